/*
 * Writes each Qt message as one timed line to a dated log file, and debug messages also to
 * standard output. installLogHandler sets the folder, prunes old files and installs the handler;
 * the file itself is opened on the first message. One mutex guards the folder, the file and every
 * write, so lines from different threads never mix.
 */
#include "logwriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QMutexLocker>

#include <cstdio>
#include <cstdlib>

namespace {

QString g_logFolder;
QFile g_logFile;
QMutex g_logLock;

QString linePattern(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return QStringLiteral("(D %1) %2\n");
    case QtWarningMsg:
        return QStringLiteral("(W %1) %2\n");
    case QtCriticalMsg:
        return QStringLiteral("(C %1) %2\n");
    case QtFatalMsg:
        return QStringLiteral("(F %1) %2\n");
    default:
        return QStringLiteral("(%1) %2\n");
    }
}

} // namespace

void installLogHandler(const QString &folder, int keep)
{
    {
        QMutexLocker lock(&g_logLock);
        g_logFolder = folder;
    }
    QDir dir(folder);
    // Log files are named by date, so the smallest names are the oldest.
    const QStringList files = dir.entryList(QDir::Files, QDir::Name);
    // With 10 files and keep 7 the first 3 by name go; with keep at or above the count none does.
    // Every plain file counts, not only log files.
    for (int i = 0; i < files.size() - keep; ++i)
        QFile::remove(dir.absoluteFilePath(files.at(i)));
    qInstallMessageHandler(logMessageHandler);
}

void logMessageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&g_logLock);
    // Opened once: the date is taken at the first message, so a run past midnight goes on writing
    // that day's file.
    if (!g_logFile.isOpen()) {
        const QString name = QString("log-%1.txt").arg(QDate::currentDate().toString("yyyyMMdd"));
        QDir dir(g_logFolder);
        if (!dir.exists())
            QDir().mkpath(g_logFolder);
        g_logFile.setFileName(QDir(g_logFolder).absoluteFilePath(name));
        // If the open fails, lines are not written, but a fatal message still aborts.
        g_logFile.open(QIODevice::ReadWrite | QIODevice::Append);
    }
    const QString time = QTime::currentTime().toString("hh:mm:ss");
    // Standard output gets the bare message, without time or type.
    if (type == QtDebugMsg)
        printLine(message);
    // Both fields in one call: a "%1" inside the message stays as it is.
    const QString line = linePattern(type).arg(time, message);
    if (g_logFile.isOpen()) {
        g_logFile.write(line.toUtf8());
        g_logFile.flush();
    }
    // Aborts only after the line has been written and flushed.
    if (type == QtFatalMsg)
        std::abort();
}

void printLine(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}
