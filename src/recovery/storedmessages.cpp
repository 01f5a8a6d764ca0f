#include "storedmessages.h"

#include "messagerecycledb.h"

StoredMessages::StoredMessages(MessageRecycleDb &recycle) : m_recycle(recycle)
{
}

StoredMessages::~StoredMessages() = default;

QString StoredMessages::contentKey(int date, int isFromMe, const QString &text)
{
    return QString::number(date) + QLatin1Char(',') + QString::number(isFromMe) + QLatin1Char(':') + text;
}

void StoredMessages::load()
{
    if (m_loaded)
        return;
    for (const MessageRecycleDb::MessageKey &key : m_recycle.messageKeys()) {
        m_guids.insert(key.guid);
        m_contents.insert(contentKey(key.date, key.isFromMe, key.text));
    }
    m_loaded = true;
}

bool StoredMessages::contains(const _MsgMessage &message)
{
    load();
    return m_guids.contains(message.guid)
           || m_contents.contains(contentKey(message.date, message.is_from_me, message.text));
}

void StoredMessages::insert(const _MsgMessage &message, const QString &chatIdentifier, const QString &handle,
                            qint64 srcRowid)
{
    load();
    if (!m_inserter)
        m_inserter.reset(new RecycledMessageInserter(m_recycle));
    m_inserter->insert(message, chatIdentifier, handle, srcRowid);
    // A guid that the database replaces by a new one is never found again.
    if (MessageRecycleDb::keepsGuid(message.guid))
        m_guids.insert(message.guid);
    m_contents.insert(contentKey(message.date, message.is_from_me, message.text));
}
