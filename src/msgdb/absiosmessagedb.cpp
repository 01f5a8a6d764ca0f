#include "absiosmessagedb.h"
#include "sqlitepeek.h"

#include <QSet>
#include <QStringList>

#include <sqlite3.h>

#include <memory>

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
    const QStringList generation6 = {"chat", "handle", "chat_handle_join", "message", "chat_message_join"};
    for (const QString &name : generation6) {
        if (!tables.contains(name))
            return 5;
    }
    return 6;
}

AbsIOSMessageDb::SchemaRead AbsIOSMessageDb::readSchema(const QString &path)
{
    const SqlitePeek db = peekDatabase(path);
    if (!db)
        return SchemaRead::Read;
    sqlite3 *raw = db.get();
    // SQLite reads the header and the schema at the first statement.
    sqlite3_stmt *rawStatement = nullptr;
    int rc = sqlite3_prepare_v2(raw, "select name, sql from sqlite_master", -1, &rawStatement, nullptr);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(rawStatement, &sqlite3_finalize);
    while (rc == SQLITE_OK || rc == SQLITE_ROW)
        rc = sqlite3_step(rawStatement);
    if ((rc & 0xff) == SQLITE_NOTADB)
        return SchemaRead::NotADatabase;
    if ((rc & 0xff) == SQLITE_CORRUPT)
        return SchemaRead::Damaged;
    return SchemaRead::Read;
}
