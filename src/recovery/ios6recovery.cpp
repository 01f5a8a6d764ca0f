// The deleted-row recovery of IOS6MessageDb (handles and messages); the class
// is declared in src/msgdb, which never calls these members.

#include "countrylibdb.h"
#include "deletedrowrecovery.h"
#include "ios6messagedb.h"
#include "messagerecycledb.h"
#include "phonedate.h"
#include "recoveryrows.h"
#include "sqlite3file.h"

#include <QHash>

namespace {

bool isSmsOrIMessage(const QString &service)
{
    return service.compare(QLatin1String("SMS"), Qt::CaseInsensitive) == 0
           || service.compare(QLatin1String("iMessage"), Qt::CaseInsensitive) == 0;
}

QString textAt(const SqliteRow &row, int i) { return row.values.value(i).toString(); }
int intAt(const SqliteRow &row, int i) { return row.values.value(i).toInt(); }
qint64 int64At(const SqliteRow &row, int i) { return row.values.value(i).toLongLong(); }
int dateAt(const SqliteRow &row, int i) { return phoneDateSeconds(int64At(row, i)); }

bool convertHandle(const SqliteRow &row, _MsgHandle &handle, CountryLibDb &countries)
{
    if (row.values.size() < 5)
        return false;
    handle.rowid = row.rowId;
    handle.id = textAt(row, 1);
    handle.country = textAt(row, 2);
    bool found = false;
    const Country country = countries.countryBySn(handle.country, &found);
    if (!handle.country.isEmpty() && !found)
        return false;
    handle.id = normalizePhoneNumber(country, handle.id);
    handle.service = textAt(row, 3);
    if (!isSmsOrIMessage(handle.service))
        return false;
    handle.uncanonicalized_id = textAt(row, 4);
    return true;
}

bool convertMessage(const SqliteRow &row, _MsgMessage &m)
{
    const int n = row.values.size();
    if (n < 38)
        return false;
    m.rowid = row.rowId;
    m.guid = textAt(row, 1);
    m.text = textAt(row, 2);
    m.replace = intAt(row, 3);
    m.service_center = textAt(row, 4);
    m.handle_id = int64At(row, 5);
    m.subject = textAt(row, 6);
    m.country = textAt(row, 7);
    m.attributedBody = row.values.value(8).toByteArray();
    m.version = intAt(row, 9);
    m.type = intAt(row, 10);
    m.service = textAt(row, 11);
    if (!isSmsOrIMessage(m.service))
        return false;
    m.account = textAt(row, 12);
    m.account_guid = textAt(row, 13);
    m.error = intAt(row, 14);
    m.date = dateAt(row, 15);
    m.date_read = dateAt(row, 16);
    m.date_delivered = dateAt(row, 17);
    m.is_delivered = intAt(row, 18);
    m.is_finished = intAt(row, 19);
    m.is_emote = intAt(row, 20);
    m.is_from_me = intAt(row, 21);
    m.is_empty = intAt(row, 22);
    m.is_delayed = intAt(row, 23);
    m.is_auto_reply = intAt(row, 24);
    m.is_prepared = intAt(row, 25);
    m.is_read = intAt(row, 26);
    m.is_system_message = intAt(row, 27);
    m.is_sent = intAt(row, 28);
    m.has_dd_results = intAt(row, 29);
    m.is_service_message = intAt(row, 30);
    m.is_forward = intAt(row, 31);
    m.was_downgraded = intAt(row, 32);
    m.is_archive = intAt(row, 33);
    m.cache_has_attachments = intAt(row, 34);
    m.cache_roomnames = textAt(row, 35);
    m.was_data_detected = intAt(row, 36);
    m.was_deduplicated = intAt(row, 37);
    if (n < 50)
        return true;
    m.is_audio_message = intAt(row, 38);
    m.is_played = intAt(row, 39);
    m.date_played = dateAt(row, 40);
    m.item_type = intAt(row, 41);
    m.other_handle = intAt(row, 42);
    m.group_title = textAt(row, 43);
    m.group_action_type = intAt(row, 44);
    m.share_status = intAt(row, 45);
    m.share_direction = intAt(row, 46);
    m.is_expirable = intAt(row, 47);
    m.expire_state = intAt(row, 48);
    m.message_action_type = intAt(row, 49);
    return true;
}

class HandleRecovery : public RecoveryInstance
{
public:
    HandleRecovery(MessageRecycleDb &recycle, CountryLibDb &countries) : m_recycle(recycle), m_countries(countries) {}

    QString table() const override { return QStringLiteral("handle"); }
    QList<ColumnLayout> fixedLayouts() const override { return {RecoveryLayouts::ios6Handle()}; }

    bool filter(const SqliteRow &row) override
    {
        _MsgHandle scratch;
        return isIOS6HandleRow(row) && convertHandle(row, scratch, m_countries);
    }

    void storeDecoded(const SqliteRow &row) override
    {
        _MsgHandle handle;
        if (convertHandle(row, handle, m_countries))
            store(handle, row.rowId);
    }

    bool takeCarved(const SqliteRow &row) override
    {
        _MsgHandle handle;
        if (!convertHandle(row, handle, m_countries))
            return false;
        m_candidates.append(handle);
        return true;
    }

    int candidateCount() const override { return m_candidates.size(); }
    // A carved handle's row id is not trusted to tie messages to it.
    void storeCandidate(int index) override { store(m_candidates.at(index), 0); }
    void clearCandidates() override { m_candidates.clear(); }

private:
    void store(const _MsgHandle &handle, qint64 srcRowid)
    {
        if (m_recycle.findHandle(handle) == 0)
            m_recycle.insertHandle(handle, srcRowid);
    }

    MessageRecycleDb &m_recycle;
    CountryLibDb &m_countries;
    QList<_MsgHandle> m_candidates;
};

class MessageRecovery : public RecoveryInstance
{
public:
    MessageRecovery(IOS6MessageDb &db, MessageRecycleDb &recycle, const QList<_MsgChat *> &chats)
        : m_db(db), m_recycle(recycle), m_chats(chats)
    {
    }

    QString table() const override { return QStringLiteral("message"); }
    QList<ColumnLayout> fixedLayouts() const override
    {
        return {RecoveryLayouts::ios6Message(38), RecoveryLayouts::ios6Message(51)};
    }
    // The converter never reads message_source, the last fixed column.
    int positionsRead() const override { return 50; }

    // A handle with a one-to-one chat maps to it; one that is only in group
    // chats maps to the first of them.
    void prepare() override
    {
        for (_MsgChat *chat : m_chats) {
            if (!chat)
                continue;
            const bool group = chat->isGroup();
            for (_MsgHandle *handle : chat->sortedHandles()) {
                if (!group || !m_chatOfHandle.contains(handle->rowid))
                    m_chatOfHandle.insert(handle->rowid, chat);
            }
        }
    }

    bool filter(const SqliteRow &row) override
    {
        _MsgMessage scratch;
        return isIOS6MessageRow(row) && take(row, scratch);
    }

    void storeDecoded(const SqliteRow &row) override
    {
        _MsgMessage message;
        if (take(row, message))
            store(message, true, row.rowId);
    }

    bool takeCarved(const SqliteRow &row) override
    {
        _MsgMessage message;
        if (!take(row, message))
            return false;
        m_candidates.append(message);
        return true;
    }

    int candidateCount() const override { return m_candidates.size(); }
    void storeCandidate(int index) override { store(m_candidates.at(index), false, 0); }
    void clearCandidates() override { m_candidates.clear(); }

private:
    static bool take(const SqliteRow &row, _MsgMessage &message)
    {
        return convertMessage(row, message) && message.item_type == 0;
    }

    void store(const _MsgMessage &message, bool decoded, qint64 cellRowid)
    {
        if (m_recycle.findMessage(message) != 0)
            return;
        // A record in the free space of a live page whose guid is live is an
        // old copy of a live message.
        if (!decoded && m_db.messageIdByGuid(message.guid) != 0)
            return;
        if (_MsgChat *chat = m_chatOfHandle.value(message.handle_id, nullptr)) {
            // The handle is one of the chat's participants: its own address,
            // not whichever participant a group chat lists first.
            QString address;
            for (_MsgHandle *participant : chat->sortedHandles()) {
                if (participant->rowid == message.handle_id) {
                    address = participant->id;
                    break;
                }
            }
            m_recycle.insertMessage(message, chat->chat_identifier, address, decoded ? cellRowid : 0);
            return;
        }
        const _MsgHandle handle = m_recycle.handleBySrcRowid(message.handle_id);
        m_recycle.insertMessage(message, handle.id, handle.id, decoded ? cellRowid : message.rowid);
    }

    IOS6MessageDb &m_db;
    MessageRecycleDb &m_recycle;
    const QList<_MsgChat *> &m_chats;
    QHash<qint64, _MsgChat *> m_chatOfHandle;
    QList<_MsgMessage> m_candidates;
};

} // namespace

bool isIOS6HandleRow(const SqliteRow &row)
{
    return row.values.size() >= 5 && isSmsOrIMessage(textAt(row, 3));
}

bool isIOS6MessageRow(const SqliteRow &row)
{
    return row.values.size() >= 38 && isSmsOrIMessage(textAt(row, 11));
}

bool IOS6MessageDb::handleFromRawRow(const SqliteRow &row, _MsgHandle &handle)
{
    return convertHandle(row, handle, m_countries);
}

bool IOS6MessageDb::messageFromRawRow(const SqliteRow &row, _MsgMessage &message)
{
    return convertMessage(row, message);
}

void IOS6MessageDb::loadDeletedHandles(ProgressForm *progress)
{
    HandleRecovery instance(m_recycle, m_countries);
    DeletedRowRecovery(*this, m_dbPath, m_recycle, progress).run(instance);
}

void IOS6MessageDb::loadDeletedMessages(const QList<_MsgChat *> &chats, ProgressForm *progress)
{
    MessageRecovery instance(*this, m_recycle, chats);
    DeletedRowRecovery(*this, m_dbPath, m_recycle, progress).run(instance);
}

void IOS6MessageDb::recycledMessages(const MsgDataPtr &data)
{
    open();
    const QList<RecycledMessage> stored = m_recycle.loadMessages();
    QList<RecycledMessage> records;
    records.reserve(stored.size());
    for (const RecycledMessage &record : stored) {
        // A message that is live again in the phone database is shown from there.
        if (messageIdByGuid(record.guid) == 0)
            records.append(record);
    }
    m_recycle.attachRecycledMessages(data, records);
}
