#include "backup2tool.h"

#include "mobiledevice.h"
#include "programfiles.h"
#include "volumes.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QtDebug>

#include <memory>
#include <stdexcept>

namespace {

const char kToolRelativePath[] = "Apple/Mobile Device Support/AppleMobileBackup";
const int kStartWaitMs = 60000;
const int kPollMs = 200;
// How long a killed tool may take to be reaped before run() returns.
const int kKillWaitMs = 1000;

// The tool's standard error, a line feed and its standard output, up to the
// first zero byte.
QString toolOutput(QProcess &process)
{
    QByteArray bytes = process.readAllStandardError();
    bytes += '\n';
    bytes += process.readAllStandardOutput();
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(bytes);
}

} // namespace

backup2tool::backup2tool(void *device, const QString &udid, const QDir &root, QObject *parent)
    : QObject(parent)
    , m_device(device)
    , m_udid(udid)
    , m_root(root)
{
}

QString backup2tool::toolPath()
{
    // An empty folder leaves the path empty, which fails to start, rather than
    // a bare name that would be searched for along PATH.
    const QString common = os::commonProgramFilesFolder();
    const QString first = common.isEmpty() ? QString() : QDir(common).absoluteFilePath(kToolRelativePath);
    if (!first.isEmpty() && QFileInfo::exists(first))
        return first;
    const QString variable = qEnvironmentVariable("CommonProgramFiles");
    if (!variable.isEmpty() && QDir(variable).exists())
        return QDir(variable).absoluteFilePath(kToolRelativePath);
    return first;
}

QStringList backup2tool::arguments(int op, const QString &udid, const QDir &root)
{
    const QString rootPath = QDir::toNativeSeparators(root.absolutePath());
    switch (op) {
    case backup2tool_backup:
        return {"-u", udid, "--backup", "--target", udid, "--root", rootPath};
    case backup2tool_restore:
        return {"-u", udid, "--restore", "--target", udid, "--root", rootPath, "--source", udid};
    default:
        throw std::runtime_error("unknown backup2tool_op.");
    }
}

qint64 backup2tool::expectedSeconds(qint64 totalBytes, qint64 availableBytes)
{
    // The phone's numbers are outside input: a difference that does not fit
    // counts as unknown.
    qint64 used = 0;
    if (__builtin_sub_overflow(totalBytes, availableBytes, &used))
        return 60;
    const qint64 usedMB = used / 1024 / 1024;
    if (usedMB <= 0)
        return 60;
    return static_cast<qint64>(usedMB * 0.03);
}

double backup2tool::progressAfter(qint64 elapsedSeconds, qint64 expectedSeconds)
{
    if (expectedSeconds <= 0)
        return 99;
    const double progress = double(qMax<qint64>(elapsedSeconds, 0)) / double(expectedSeconds) * 99;
    return qMin(progress, 99.0);
}

qint64 backup2tool::queryExpectedSeconds()
{
    // Any failure to ask the phone leaves the estimate for an unknown usage.
    try {
        const QList<CFType> values =
            mobiledevice_copy_values(m_device, QStringList{QString()}, QStringLiteral("com.apple.disk_usage"));
        if (values.isEmpty())
            return 60;
        const CFType &usage = values.first();
        return expectedSeconds(usage.valueForKey(QStringLiteral("TotalDataCapacity")).toLongLong(0),
                               usage.valueForKey(QStringLiteral("AmountDataAvailable")).toLongLong(0));
    } catch (...) {
        return 60;
    }
}

void backup2tool::cancel()
{
    m_cancelled = true;
}

void backup2tool::run(const Backup2ToolOptions &options)
{
    m_progress = 0;
    const QStringList args = arguments(options.op, m_udid, m_root);
    // A cancel that came before the run is kept, not cleared: the form has
    // closed already, and its thread waits for this run to end. Each cancel
    // stops one run.
    if (m_cancelled.exchange(false))
        return;
    const qint64 expected = queryExpectedSeconds();

    auto process = std::make_unique<QProcess>();
    process->start(toolPath(), args, QIODevice::ReadOnly);
    if (!process->waitForStarted(kStartWaitMs))
        throw std::runtime_error("can not start AppleMobileBackup process.");

    QElapsedTimer clock;
    clock.start();
    for (;;) {
        if (m_cancelled.exchange(false)) {
            process->kill();
            process->waitForFinished(kKillWaitMs);
            return;
        }
        if (process->waitForFinished(kPollMs) || process->state() == QProcess::NotRunning)
            break;
        const qint64 elapsed = clock.elapsed() / 1000;
        m_progress = progressAfter(elapsed, expected);
        emit update(m_progress, QString(), QStringLiteral("%1 seconds passed").arg(elapsed));
    }

    const QString output = toolOutput(*process);
    qDebug("backup2tool::run, tool output: %s", qUtf8Printable(output));
    if (output.contains(QLatin1String("error"), Qt::CaseInsensitive))
        throw std::runtime_error(output.toUtf8().toStdString());
    // The exit code means nothing, but a tool killed by a signal (not ours:
    // a cancel returned above) never finished its backup or restore.
    if (process->exitStatus() == QProcess::CrashExit)
        throw std::runtime_error("AppleMobileBackup process crashed.");
}

quint64 diskFreeBytes(const QDir &dir)
{
    const qint64 available = os::volumeFreeBytes(dir.absolutePath());
    return available < 0 ? 0 : quint64(available);
}
