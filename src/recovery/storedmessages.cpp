/*
 * Keeps an in-memory index of the message keys in the recovery database and passes new rows to one
 * writer thread. load() reads every stored key once, on the first call to contains() or insert().
 * insert() hands the message to the Writer's bounded queue and records its key at once, so
 * contains() sees it before it is written. The Writer takes the whole queue as one batch per pass.
 * Its first exception is kept and thrown again by each later push() and finish().
 */
#include "storedmessages.h"

#include "msgrecords.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// One insert() call's arguments, moved from the caller's thread to the writer's.
struct PendingMessage
{
    _MsgMessage message;
    QString chatIdentifier;
    QString handle;
    qint64 srcRowid;
};

// Enough to keep the writer busy; bounds what waits in memory.
const size_t maxPending = 512;

} // namespace

// One thread that writes the handed messages in the order given. The first
// failure stops it: later messages are dropped and the caller is told at its
// next call.
class StoredMessages::Writer
{
public:
    explicit Writer(MessageRecycleDb &db) : m_inserter(db), m_thread(&Writer::loop, this) {}
    ~Writer() { abandon(); }

    void push(PendingMessage &&pending)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // Blocks the caller while 512 messages wait. A stored error also ends the wait, so the
        // failure is thrown instead of waiting for room that never comes.
        m_room.wait(lock, [this] { return m_queue.size() < maxPending || m_error; });
        if (m_error)
            std::rethrow_exception(m_error);
        m_queue.push_back(std::move(pending));
        m_work.notify_one();
    }

    void finish()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        // The loop empties the queue as soon as it takes a batch, so an empty queue alone does not
        // mean done. m_busy stays true until that batch is written.
        m_room.wait(lock, [this] { return (m_queue.empty() && !m_busy) || m_error; });
        if (m_error)
            std::rethrow_exception(m_error);
    }

    void abandon() noexcept
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // m_stop is read only between batches, so the join below waits for a batch that is
            // already being written to finish.
            m_queue.clear();
            m_stop = true;
        }
        m_work.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

private:
    void loop()
    {
        std::vector<PendingMessage> batch;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                // Clearing m_busy here, before the next wait, is what lets finish() return after
                // the last batch.
                m_busy = false;
                m_room.notify_all();
                m_work.wait(lock, [this] { return !m_queue.empty() || m_stop; });
                if (m_stop)
                    return;
                // Takes the whole queue so the lock is not held during the inserts. The notify
                // wakes a push() that was waiting for room.
                batch.assign(std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
                m_queue.clear();
                m_busy = true;
                m_room.notify_all();
            }
            try {
                for (const PendingMessage &p : batch)
                    m_inserter.insert(p.message, p.chatIdentifier, p.handle, p.srcRowid);
            } catch (...) {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_error = std::current_exception();
                m_queue.clear();
            }
            batch.clear();
        }
    }

    RecycledMessageInserter m_inserter;
    std::mutex m_mutex;
    std::condition_variable m_work; // the writer waits for messages
    std::condition_variable m_room; // the caller waits for room or for the end
    std::deque<PendingMessage> m_queue;
    bool m_busy = false;
    bool m_stop = false;
    std::exception_ptr m_error;
    std::thread m_thread; // last: starts once the rest is built
};

StoredMessages::StoredMessages(MessageRecycleDb &recycle) : m_recycle(recycle)
{
}

StoredMessages::~StoredMessages()
{
    abandon();
}

// Date 100, isFromMe 1 and text "hi" give "100,1:hi". Keys that are equal here share one bucket,
// and isCopyOf decides between them.
QString StoredMessages::contentKey(const MessageRecycleDb::MessageKey &key)
{
    return QString::number(key.date) + QLatin1Char(',') + QString::number(key.isFromMe) + QLatin1Char(':') + key.text;
}

void StoredMessages::remember(const MessageRecycleDb::MessageKey &key)
{
    if (!key.guid.isEmpty())
        m_guids.insert(key.guid);
    m_contents[contentKey(key)].append(key);
}

void StoredMessages::load()
{
    if (m_loaded)
        return;
    for (const MessageRecycleDb::MessageKey &key : m_recycle.messageKeys())
        remember(key);
    m_loaded = true;
}

bool StoredMessages::contains(const _MsgMessage &message, const QString &handle)
{
    load();
    const MessageRecycleDb::MessageKey candidate = MessageRecycleDb::keyOf(message, handle);
    // A matching guid is enough. Otherwise only the keys with the same date, direction and text
    // are compared.
    if (!candidate.guid.isEmpty() && m_guids.contains(candidate.guid))
        return true;
    const auto it = m_contents.constFind(contentKey(candidate));
    if (it == m_contents.constEnd())
        return false;
    for (const MessageRecycleDb::MessageKey &stored : it.value()) {
        if (MessageRecycleDb::isCopyOf(stored, candidate))
            return true;
    }
    return false;
}

void StoredMessages::insert(const _MsgMessage &message, const QString &chatIdentifier, const QString &handle,
                            qint64 srcRowid)
{
    load();
    if (!m_writer)
        m_writer.reset(new Writer(m_recycle));
    // Pushed before remember(): if push() throws, the key is not recorded.
    m_writer->push({message, chatIdentifier, handle, srcRowid});
    MessageRecycleDb::MessageKey key = MessageRecycleDb::keyOf(message, handle);
    // A guid that the database replaces by a new one is never found again.
    if (key.guidOrigin != MessageRecycleDb::MessageKey::GuidOfPhone)
        key.guid.clear();
    remember(key);
}

void StoredMessages::finish()
{
    if (m_writer)
        m_writer->finish();
}

void StoredMessages::abandon() noexcept
{
    // The Writer's destructor calls its abandon(), which joins the thread. A later insert() starts
    // a new Writer.
    m_writer.reset();
}
