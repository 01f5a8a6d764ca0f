#pragma once

#include "messagerecycledb.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QVector>

#include <memory>

// The messages that the recovery database holds, as
// MessageRecycleDb::findMessage compares them (MessageRecycleDb::isCopyOf),
// read once when first asked and added to as a run stores more: one query per
// run instead of two per candidate. Only the run's own stores may change the
// database while it is used.
//
// The rows are written on a thread of their own, through one prepared
// statement, while the caller goes on finding the next ones: contains()
// answers at once for every message handed to insert(). The database
// connection belongs to that thread from the first insert() until finish()
// or abandon(): the caller uses it only after one of them.
class StoredMessages
{
public:
    explicit StoredMessages(MessageRecycleDb &recycle);
    // Drops what is not written yet, as abandon() does.
    ~StoredMessages();

    // Whether the message, to be stored with the handle address given, is held.
    bool contains(const _MsgMessage &message, const QString &handle);
    // MessageRecycleDb::insertMessage, remembered for contains(). Throws what
    // an earlier write threw.
    void insert(const _MsgMessage &message, const QString &chatIdentifier, const QString &handle,
                qint64 srcRowid);
    // Returns when every message handed to insert() is written; throws what
    // a write threw.
    void finish();
    // Stops the writing and drops the messages not written yet; never throws.
    // For a run whose transaction is rolled back.
    void abandon() noexcept;

private:
    class Writer;

    static QString contentKey(const MessageRecycleDb::MessageKey &key);
    void load();
    void remember(const MessageRecycleDb::MessageKey &key);

    MessageRecycleDb &m_recycle;
    std::unique_ptr<Writer> m_writer;
    bool m_loaded = false;
    QSet<QString> m_guids;
    // The keys of each date, direction and text.
    QHash<QString, QVector<MessageRecycleDb::MessageKey>> m_contents;
};
