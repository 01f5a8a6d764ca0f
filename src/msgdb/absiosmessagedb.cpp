#include "absiosmessagedb.h"

#include <QSet>
#include <QStringList>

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
