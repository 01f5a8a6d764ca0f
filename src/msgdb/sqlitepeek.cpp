/*
 * Opens a database read-only through a file URI, marked immutable only when no -wal file sits
 * beside it.
 */
#include "sqlitepeek.h"

#include <QFile>
#include <QUrl>

SqlitePeek peekDatabase(const QString &path)
{
    QByteArray name = QUrl::fromLocalFile(path).toEncoded();
    if (!QFile::exists(path + QStringLiteral("-wal")))
        name += "?immutable=1";
    sqlite3 *raw = nullptr;
    const int rc = sqlite3_open_v2(name.constData(), &raw, SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr);
    // The handle is owned before rc is checked, so one SQLite returns on a failed open is still
    // closed by reset().
    SqlitePeek db(raw, &sqlite3_close);
    if (rc != SQLITE_OK)
        db.reset();
    return db;
}
