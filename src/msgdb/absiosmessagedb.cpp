/*
 * Judges an iOS sms.db before a reader opens it. schemaVersion picks generation 5 or 6 from the
 * table names through the program's SQLite wrapper and throws on failure. readSchema first asks
 * readEntry what stands at the path (lstat, then a trial open), then runs one query on
 * sqlite_master through peekDatabase and maps SQLite's result codes to a SchemaRead. isGeneration6
 * serves both judgements, and unreadableReason turns each refusal into a translated phrase.
 */
#include "absiosmessagedb.h"
#include "sqlitepeek.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStringList>

#include <sqlite3.h>

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The tables the readers of iOS 6 and later read first; the iOS 5 reader's
// are "message" and "msg_group". Names compared exactly.
const char *const kGeneration6Tables[] = {"chat", "handle", "chat_handle_join", "message", "chat_message_join"};

// True only when all five names are in the set, so an empty set gives false.
bool isGeneration6(const QSet<QString> &tables)
{
    for (const char *name : kGeneration6Tables) {
        if (!tables.contains(QLatin1String(name)))
            return false;
    }
    return true;
}

} // namespace

int AbsIOSMessageDb::schemaVersion(const QString &path)
{
    QSet<QString> tables;
    {
        // Read-only: closing a read-write connection would checkpoint a
        // write-ahead log into the file, and a missing file must not be created.
        Sqlite3DB db;
        db.openThrow(path, 1);
        Sqlite3Cursor cursor = db.queryThrow("select * from sqlite_master where type='table'");
        while (cursor.moveNext())
            tables.insert(cursor.getText("name"));
    }
    // Any set lacking one of the five tables, an empty one too, counts as 5; message and msg_group
    // are not checked here.
    return isGeneration6(tables) ? 6 : 5;
}

AbsIOSMessageDb::SchemaRead AbsIOSMessageDb::readEntry(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat info;
    if (::lstat(name.constData(), &info) != 0)
        return errno == EACCES ? SchemaRead::NotReadable : SchemaRead::Read;
    if (S_ISDIR(info.st_mode))
        return SchemaRead::Folder;
    if (S_ISLNK(info.st_mode))
        return SchemaRead::Link;
    if (!S_ISREG(info.st_mode))
        return SchemaRead::NotAFile;
    // Not following a link, not waiting on a pipe put in its place since.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    // Only a denied right counts as NotReadable; other failures, such as ELOOP when a link now
    // stands where lstat saw a file, answer Read.
    if (fd < 0)
        return errno == EACCES || errno == EPERM ? SchemaRead::NotReadable : SchemaRead::Read;
    ::close(fd);
    return SchemaRead::Read;
}

AbsIOSMessageDb::SchemaRead AbsIOSMessageDb::readSchema(const QString &path)
{
    const SchemaRead entry = readEntry(path);
    // Folder, NotAFile and NotReadable are final; only Read and Link go on to the bytes.
    if (entry != SchemaRead::Read && entry != SchemaRead::Link)
        return entry;
    // SQLite takes an empty file for an empty database; no phone leaves one.
    const QFileInfo file(path);
    if (file.isFile() && file.size() == 0)
        return SchemaRead::NotADatabase;
    const SqlitePeek db = peekDatabase(path);
    // A database that cannot be opened at all is left to the reader.
    if (!db)
        return SchemaRead::Read;
    sqlite3 *raw = db.get();
    // SQLite reads the header and the schema at the first statement.
    sqlite3_stmt *rawStatement = nullptr;
    int rc = sqlite3_prepare_v2(raw, "select name, type from sqlite_master", -1, &rawStatement, nullptr);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(rawStatement, &sqlite3_finalize);
    QSet<QString> tables;
    // A failed prepare leaves its error code in rc, so the loop is skipped and that code is judged
    // below; otherwise rc ends as SQLITE_DONE or the step's error.
    while (rc == SQLITE_OK || rc == SQLITE_ROW) {
        rc = sqlite3_step(rawStatement);
        if (rc == SQLITE_ROW
            && qstrcmp(reinterpret_cast<const char *>(sqlite3_column_text(rawStatement, 1)), "table") == 0)
            tables.insert(QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(rawStatement, 0))));
    }
    // Extended result codes keep their primary code in the low byte, so the mask also catches the
    // extended variants of NOTADB and CORRUPT.
    if ((rc & 0xff) == SQLITE_NOTADB)
        return SchemaRead::NotADatabase;
    if ((rc & 0xff) == SQLITE_CORRUPT)
        return SchemaRead::Damaged;
    const bool generation5 =
        tables.contains(QStringLiteral("message")) && tables.contains(QStringLiteral("msg_group"));
    // Only a schema read to its end can prove the tables absent; a step stopped by another error,
    // such as SQLITE_BUSY, still answers Read.
    if (rc == SQLITE_DONE && !isGeneration6(tables) && !generation5)
        return SchemaRead::NoMessageTables;
    return SchemaRead::Read;
}

QString AbsIOSMessageDb::unreadableReason(SchemaRead read)
{
    switch (read) {
    case SchemaRead::NotADatabase:
        return QCoreApplication::translate("AbsIOSMessageDb", "its message database is no database");
    case SchemaRead::Damaged:
        return QCoreApplication::translate("AbsIOSMessageDb", "its message database is damaged");
    case SchemaRead::NoMessageTables:
        return QCoreApplication::translate("AbsIOSMessageDb", "its message database has no message tables");
    case SchemaRead::Folder:
        return QCoreApplication::translate("AbsIOSMessageDb", "its message database is a folder, not a file");
    case SchemaRead::NotReadable:
        return QCoreApplication::translate("AbsIOSMessageDb", "its message database is not readable by this user");
    case SchemaRead::NotAFile:
        return QCoreApplication::translate("AbsIOSMessageDb", "its message database is not a regular file");
    case SchemaRead::Link:
        return QCoreApplication::translate("AbsIOSMessageDb", "its message database is a link, not a file");
    case SchemaRead::Read:
        break;
    }
    // Read, the only case that breaks out of the switch, gives the empty text.
    return QString();
}
