// Fuzz target: any bytes as a phone's sms.db, run through the deleted-message
// recovery of its schema generation into a fresh recovery database. Nothing
// may crash, read outside the mapping, hang or leak; SQLite refusing the file
// is an ordinary failure (an exception).

#include "absiosmessagedb.h"
#include "fuzzscratch.h"
#include "ios5messagedb.h"
#include "ios6messagedb.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

namespace {

std::unique_ptr<TestHome> g_home;
QString g_folder;

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
}

void removeSource()
{
    QDir(g_folder).removeRecursively();
    g_home.reset();
}

QString smsDbPath()
{
    return QDir(g_folder).absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietHandler);
    useMemoryBackedScratch();
    // The country table is copied into the data folder on first use.
    g_home.reset(new TestHome);
    g_folder = QDir(g_home->path()).filePath(QString("source-%1").arg(QCoreApplication::applicationPid()));
    QDir().mkpath(QFileInfo(smsDbPath()).absolutePath());
    std::atexit(removeSource);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString path = smsDbPath();
    for (const QString &name : {path, path + "-wal", path + "-shm", QDir(g_folder).filePath("recycle.db")})
        QFile::remove(name);
    {
        QFile out(path);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            out.write(reinterpret_cast<const char *>(data), qint64(size)) != qint64(size))
            abort();
    }
    try {
        if (AbsIOSMessageDb::schemaVersion(path) == 5) {
            IOS5MessageDb db{QDir(g_folder), QString()};
            db.loadDeletedMessages(nullptr);
        } else {
            IOS6MessageDb db(QDir(g_folder), QString(), false);
            db.loadDeletedHandles(nullptr);
            db.loadDeletedMessages({}, nullptr);
        }
    } catch (const std::exception &) {
        // A file SQLite refuses, or a schema without the tables.
    }
    return 0;
}
