#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <sqlite3.h>

#include <memory>
#include <stdexcept>

// Leaves the SQLite database at `path` (in rollback-journal mode) as a copy
// taken while a writer was in the middle of a transaction leaves it: `sql`
// runs in a transaction that is never committed, through a cache smaller
// than the pages it changes, so that changed pages already stand in the main
// file and their committed content in the hot journal beside it. The two
// files are taken while the transaction is open, then put back in place
// after the writer has gone. Throws when SQLite kept every change in its
// cache, so that no test passes on a file that was never half written.
// Header-only.
inline void leaveHalfWritten(const QString &path, const QString &sql)
{
    const auto readAll = [](const QString &name) {
        QFile file(name);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const auto writeAll = [](const QString &name, const QByteArray &bytes) {
        QFile file(name);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            throw std::runtime_error("leaveHalfWritten: cannot write " + name.toStdString());
    };
    const QString journal = path + QStringLiteral("-journal");
    const QByteArray committed = readAll(path);
    QByteArray mainFile;
    QByteArray hotJournal;
    {
        sqlite3 *raw = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
            sqlite3_close(raw);
            throw std::runtime_error("leaveHalfWritten: cannot open " + path.toStdString());
        }
        const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> writer(raw, &sqlite3_close);
        const QByteArray statements =
            ("PRAGMA journal_mode=DELETE; PRAGMA cache_size=10; BEGIN; " + sql).toUtf8();
        char *error = nullptr;
        if (sqlite3_exec(raw, statements.constData(), nullptr, nullptr, &error) != SQLITE_OK) {
            const std::string text = error ? error : "?";
            sqlite3_free(error);
            throw std::runtime_error("leaveHalfWritten: " + text);
        }
        mainFile = readAll(path);
        hotJournal = readAll(journal);
        // Closing rolls the transaction back and removes the journal.
    }
    if (hotJournal.isEmpty() || mainFile == committed)
        throw std::runtime_error("leaveHalfWritten: the writer's cache held every change");
    writeAll(path, mainFile);
    writeAll(journal, hotJournal);
}
