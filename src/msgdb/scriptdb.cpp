#include "scriptdb.h"

#include "safepath.h"
#include "sqlite_qt.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

void removeDatabaseFiles(const QString &path)
{
    QFile::remove(path);
    QFile::remove(path + "-journal");
    QFile::remove(path + "-wal");
    QFile::remove(path + "-shm");
}

} // namespace

void createDatabaseFromScript(const QString &path, const QString &script, const QString &failureText)
{
    // A link at one of the names would lead the file elsewhere, a pipe would
    // hold SQLite's first read of it for ever.
    const QString refused = sqliteNonRegularFile(path);
    if (!refused.isEmpty())
        throw std::runtime_error(failureText.arg(refused).toUtf8().constData());
    const QString temporary = QString("%1.new-%2").arg(path, QUuid::createUuid().toString(QUuid::Id128).left(12));
    try {
        Sqlite3DB db;
        db.setNoFollow(true);
        db.openThrow(temporary, 6);
        // One transaction: each statement on its own would be a commit, with
        // its syncs, of its own. The file is new and no one else's, and goes
        // when the script fails: it needs no journal to roll back, only the
        // sync of its pages before it takes its name.
        char *message = nullptr;
        int rc = sqlite3_exec(db.m_db, "PRAGMA journal_mode = OFF", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db.m_db, "BEGIN", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db.m_db, script.toUtf8().constData(), nullptr, nullptr, &message);
        if (rc == SQLITE_OK)
            rc = sqlite3_exec(db.m_db, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            // The file the user knows, with the system's reason where a write
            // failed ("database or disk is full (No space left on device)").
            const QString why = sqliteErrorText(db.m_db, rc);
            sqlite3_free(message);
            throw Sqlite3Error(failureText.arg(QStringLiteral("%1: %2").arg(QDir::toNativeSeparators(path), why)),
                               db.m_db, rc);
        }
        db.close();
        const int error = renameWithoutReplacing(temporary, path);
        if (error == EEXIST)
            throw std::runtime_error(failureText.arg(QString("%1 appeared while it was being created.").arg(path)).toUtf8().constData());
        if (error != 0)
            throw std::runtime_error(failureText
                                         .arg(QString("cannot rename %1 to %2 (%3).")
                                                  .arg(temporary, path, QString::fromLocal8Bit(std::strerror(error))))
                                         .toUtf8()
                                         .constData());
    } catch (...) {
        removeDatabaseFiles(temporary);
        throw;
    }
}
