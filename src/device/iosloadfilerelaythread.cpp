#include "iosloadfilerelaythread.h"

#include "cftype.h"
#include "devicebackup.h"
#include "filerelayarchive.h"
#include "iosdevice.h"
#include "mobiledevice.h"
#include "progressform.h"
#include "richtexterror.h"
#include "safepath.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <exception>
#include <stdexcept>

namespace {

const char kFileRelayService[] = "com.apple.mobile.file_relay";
const int kSendTimeoutMs = 60000;
const int kReplyTimeoutMs = 3600000;
const int kChunkTimeoutMs = 60000;

FileRelayProgress formProgress(ProgressForm *form)
{
    FileRelayProgress progress;
    progress.report = [form](const QString &status, int value, const QString &text) {
        form->postUpdateProgress(status, value, text);
    };
    progress.cancelled = [form] { return form->failed(); };
    return progress;
}

} // namespace

void mobiledevice_file_relay_start(void *device, int *socket)
{
    mobiledevice_start_service(device, kFileRelayService, socket);
}

void mobiledevice_file_relay_request(int socket, const QStringList &sources)
{
    CFType names = CFType::newArray();
    for (const QString &source : sources)
        names.append(CFType::fromString(source));
    CFType request = CFType::newDictionary();
    request.setValue(CFType::fromString(QStringLiteral("Sources")), names);
    mobiledevice_sendmsg(socket, request, false, kSendTimeoutMs);
    const CFType reply = mobiledevice_recmsg(socket, request, kReplyTimeoutMs);
    const QString status = reply.valueForKey(QStringLiteral("Status")).toString();
    if (status.compare(QLatin1String("Acknowledged"), Qt::CaseInsensitive) != 0) {
        const QString xml = QString::fromUtf8(reply.toPlistData(100));
        throw std::runtime_error(QStringLiteral("invalid feedback.\n%1").arg(xml).toStdString());
    }
}

IOSLoadFileRelayThread::IOSLoadFileRelayThread(IOSDevice *device, ProgressForm *progress, QObject *parent)
    : QThread(parent)
    , device(device)
    , progress(progress)
{
}

IOSLoadFileRelayThread::~IOSLoadFileRelayThread() = default;

void IOSLoadFileRelayThread::download(int socket, const QString &archivePath)
{
    QFile file(archivePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error(
            QStringLiteral("create %1 failed. %2").arg(archivePath, file.errorString()).toStdString());
    QByteArray buffer(kFileRelayChunkBytes, Qt::Uninitialized);
    qint64 total = 0;
    for (;;) {
        // Nothing arriving ends the stream: the phone closed it, it stayed
        // silent for a minute, or the receive failed.
        const int count = socket_receive(socket, buffer.data(), buffer.size(), kChunkTimeoutMs);
        if (count <= 0)
            break;
        if (progress->failed())
            throw -1;
        total += count;
        if (total > m_limits.maxArchiveBytes)
            throw std::runtime_error(QStringLiteral("The phone sent more than %1 MB, far more than its databases "
                                                    "take; the fetch was stopped and its files removed.")
                                         .arg(m_limits.maxArchiveBytes >> 20)
                                         .toStdString());
        progress->postUpdateProgress(QString(), 99, QStringLiteral("Received:%L1KB").arg(total / 1024));
        if (file.write(buffer.constData(), count) != count)
            throw std::runtime_error(
                QStringLiteral("write %1 failed. %2").arg(archivePath, writeFailureText(file)).toStdString());
    }
    // Small pieces wait in the file's buffer: a full disk shows only here,
    // and a cut archive would otherwise unpack as if the phone had cut it.
    if (!file.flush())
        throw std::runtime_error(
            QStringLiteral("write %1 failed. %2").arg(archivePath, writeFailureText(file)).toStdString());
}

void IOSLoadFileRelayThread::fetch(int &socket)
{
    // The id becomes a folder name: an id that may not name one stops here,
    // before the cache folder is made.
    if (!IOSDevice::isValidDeviceId(device->uniqueDeviceID))
        throw std::runtime_error(refusedDeviceIdText().toStdString());
    const QDir cache = device->cacheDir();
    mobiledevice_file_relay_start(device->amDevice, &socket);
    mobiledevice_file_relay_request(socket, {QStringLiteral("UserDatabases")});

    QDir().mkpath(cache.absolutePath());
    const QString archivePath = cache.absoluteFilePath(QStringLiteral("file-relay.cpio"));
    const QString folder = cache.absoluteFilePath(QStringLiteral("file-relay"));
    const bool folderExisted = QFileInfo::exists(folder);
    try {
        download(socket, archivePath);
        socket_close(socket);
        socket = -1;
        QDir().mkpath(folder);
        extractFileRelayArchive(archivePath, folder, formProgress(progress), m_limits);
        // Without its message database the phone shows nothing: that is the
        // error, not what SQLite later says of a missing file.
        const QString smsDb = QDir(folder).absoluteFilePath(QStringLiteral("var/mobile/Library/SMS/sms.db"));
        if (!QFileInfo(smsDb).isFile())
            throw std::runtime_error(QStringLiteral("The phone's reply holds no message database: %1 was not in it.")
                                         .arg(QDir::toNativeSeparators(smsDb))
                                         .toStdString());
    } catch (const std::exception &) {
        // A failed fetch leaves nothing of its own: the unpacking has removed
        // what it wrote, the archive and a folder made for it go here. A
        // cancel keeps the archive.
        QFile::remove(archivePath);
        if (!folderExisted)
            QDir().rmdir(folder);
        throw;
    }
    QFile::remove(archivePath);
}

void IOSLoadFileRelayThread::run()
{
    progress->postUpdateProgress(tr("IDS_LOADING_IOS_DATABASES"), 0, QString());
    int socket = -1;
    try {
        fetch(socket);
        progress->postSucceed(QString());
    } catch (int) {
        // A cancel: the form has closed already.
    } catch (const RichTextError &e) {
        qWarning("%s", e.what());
        progress->postError(QString::fromUtf8(e.what()));
    } catch (const std::exception &e) {
        qWarning("%s", e.what());
        // The error box shows rich text; the texts hold the phone's reply,
        // its entry names and file paths.
        progress->postError(QString::fromUtf8(e.what()).toHtmlEscaped());
    } catch (...) {
        qWarning("IOSLoadFileRelayThread::run, unknown failure.");
        progress->postError(QStringLiteral("IOSLoadFileRelayThread::run, unknown failure."));
    }
    if (socket != -1)
        socket_close(socket);
}
