#pragma once

#include <QSet>
#include <QString>

#include <memory>

class MessageRecycleDb;
class RecycledMessageInserter;
struct _MsgMessage;

// The messages that the recovery database holds, as
// MessageRecycleDb::findMessage compares them (same guid, or same date,
// direction and text), read once when first asked and added to as a run
// stores more through one prepared statement: one query per run instead of
// two per candidate. Only the run's own stores may change the database while
// it is used.
class StoredMessages
{
public:
    explicit StoredMessages(MessageRecycleDb &recycle);
    ~StoredMessages();

    bool contains(const _MsgMessage &message);
    // MessageRecycleDb::insertMessage, remembered for contains().
    void insert(const _MsgMessage &message, const QString &chatIdentifier, const QString &handle,
                qint64 srcRowid);

private:
    static QString contentKey(int date, int isFromMe, const QString &text);
    void load();

    MessageRecycleDb &m_recycle;
    std::unique_ptr<RecycledMessageInserter> m_inserter;
    bool m_loaded = false;
    QSet<QString> m_guids;
    QSet<QString> m_contents;
};
