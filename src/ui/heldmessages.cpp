#include "heldmessages.h"

#include "absmessagedb.h"
#include "freedmemory.h"
#include "stablesort.h"

#include <sqlite3.h>

namespace HeldMessages {

namespace {

// SQLite calls this every hundred steps of a statement on the reading
// thread; a non-zero answer ends the statement with SQLITE_INTERRUPT.
int stopWhenCancelled(void *flag)
{
    return static_cast<const std::atomic<bool> *>(flag)->load() ? 1 : 0;
}

// Installs the stop for one read on an open connection, removes it after.
class StopOnCancel
{
public:
    StopOnCancel(sqlite3 *db, const std::atomic<bool> &cancelled)
        : m_db(db)
    {
        if (m_db)
            sqlite3_progress_handler(m_db, 100, stopWhenCancelled, const_cast<std::atomic<bool> *>(&cancelled));
    }
    ~StopOnCancel()
    {
        if (m_db)
            sqlite3_progress_handler(m_db, 0, nullptr, nullptr);
    }

private:
    Q_DISABLE_COPY(StopOnCancel)
    sqlite3 *m_db;
};

} // namespace

QList<int> sourcesToGiveBack(const QVector<Source> &sources, qint64 kept)
{
    qint64 held = 0;
    QList<int> givable;
    for (int i = 0; i < sources.size(); ++i) {
        held += sources.at(i).liveMessages;
        if (!sources.at(i).spared && sources.at(i).liveMessages > 0)
            givable.append(i);
    }
    stableSort(givable, [&sources](int a, int b) { return sources.at(a).lastUse < sources.at(b).lastUse; });
    QList<int> given;
    for (int i : qAsConst(givable)) {
        if (held <= kept)
            break;
        held -= sources.at(i).liveMessages;
        given.append(i);
    }
    return given;
}

void readMessages(AbsMessageDb &database, MsgDataPtr &data, const QList<qint64> &chatIds,
                  const std::atomic<bool> &cancelled)
{
    // The connection is opened here so that the stop is in place before the
    // first row; it stays open, and the same, for the whole read.
    database.open();
    StopOnCancel stop(database.m_db, cancelled);
    if (chatIds.isEmpty()) {
        database.messages(data, 0);
        return;
    }
    for (qint64 chatId : chatIds) {
        if (cancelled)
            return;
        database.messages(data, chatId);
    }
}

void giveBack(const QList<MsgDataPtr> &records)
{
    for (const MsgDataPtr &data : records)
        data->releaseLiveMessages();
    // The records were many small blocks: without this the pages they held
    // stay with the process.
    returnFreedMemory();
}

} // namespace HeldMessages
