/*
 * Records every statement one SQLite connection starts, with the thread that started it, through
 * sqlite3_trace_v2 from construction until destruction; tests then ask which message-table reads
 * ran on a given thread.
 */
#pragma once

#include "sqlite_qt.h"

#include <sqlite3.h>

#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

// The statements one connection runs while the log lives, each with the
// thread that ran it. Header-only.
class StatementLog
{
public:
    // When the connection is not open nothing is traced and isOn is false.
    explicit StatementLog(Sqlite3DB &db)
        : m_db(db.m_db)
    {
        if (m_db)
            sqlite3_trace_v2(m_db, SQLITE_TRACE_STMT, onStatement, this);
    }
    ~StatementLog()
    {
        if (m_db)
            sqlite3_trace_v2(m_db, 0, nullptr, nullptr);
    }
    StatementLog(const StatementLog &) = delete;
    StatementLog &operator=(const StatementLog &) = delete;

    bool isOn() const { return m_db != nullptr; }

    // The statements that read the message table, run on thread.
    QStringList messageReadsOn(const QThread *thread) const
    {
        // Matches "from message" or "join message" as whole words in any case: "FROM
        // message_attachment_join" fails because the underscore counts as a word character.
        const QRegularExpression readsMessages("\\b(from|join) message\\b", QRegularExpression::CaseInsensitiveOption);
        QMutexLocker lock(&m_mutex);
        QStringList found;
        for (const Entry &entry : m_entries) {
            if (entry.thread == thread && entry.text.contains(readsMessages))
                found << entry.text;
        }
        return found;
    }

private:
    struct Entry
    {
        const QThread *thread;
        QString text;
    };

    static int onStatement(unsigned, void *context, void *, void *text)
    {
        auto *log = static_cast<StatementLog *>(context);
        // The callback runs on whichever thread steps the statement, so the list is locked.
        QMutexLocker lock(&log->m_mutex);
        log->m_entries.append({QThread::currentThread(), QString::fromUtf8(static_cast<const char *>(text))});
        return 0;
    }

    sqlite3 *m_db;
    mutable QMutex m_mutex;
    QList<Entry> m_entries;
};
