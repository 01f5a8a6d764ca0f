#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sqlite3.h>

// The first column of every row that `sql` gives, read from a copy of the
// database and its log: opening a WAL database adds files beside it.
// Header-only.
inline QStringList queryColumn(const QString &path, const char *sql)
{
    QTemporaryDir dir;
    const QString copy = dir.filePath("copy.db");
    QFile::copy(path, copy);
    if (QFileInfo::exists(path + "-wal"))
        QFile::copy(path + "-wal", copy + "-wal");
    QStringList values;
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(copy).constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                values << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return values;
}
