// The deleted-row recovery of IOS6MessageDb (handles and messages); the class
// is declared in src/msgdb, which never calls these members.

#include "countrylibdb.h"
#include "deletedrowrecovery.h"
#include "ios6messagedb.h"
#include "messagecolumns.h"
#include "messagerecycledb.h"
#include "phonedate.h"
#include "recoverycounters.h"
#include "recoveryrows.h"
#include "sqlite3file.h"
#include "storedmessages.h"

#include <QHash>
#include <QSet>

#include <algorithm>

namespace {

bool isSmsOrIMessage(const QString &service)
{
    return service.compare(QLatin1String("SMS"), Qt::CaseInsensitive) == 0
           || service.compare(QLatin1String("iMessage"), Qt::CaseInsensitive) == 0;
}

// The handle table's fields, read by name.
enum HandleField { HandleId, HandleCountry, HandleService, HandleUncanonicalized, HandleFieldCount };
const char *const handleFieldNames[HandleFieldCount] = {"id", "country", "service", "uncanonicalized_id"};

const LayoutNames &fixedHandleNames()
{
    static const LayoutNames names(RecoveryLayouts::ios6Handle());
    return names;
}

FieldLookup &handleLookup()
{
    static thread_local FieldLookup lookup(handleFieldNames, HandleFieldCount);
    return lookup;
}

const QVector<int> &handlePositions(const LayoutNames &names)
{
    return handleLookup().positions(names);
}

// The message table's fields are its columns, in the order of MessageColumns::all().
const char *const *messageFieldNames()
{
    static const QVector<const char *> names = [] {
        QVector<const char *> list;
        for (const MessageColumn &column : MessageColumns::all())
            list.append(column.name);
        return list;
    }();
    return names.constData();
}

const int serviceField = MessageColumns::indexOf("service");

const LayoutNames &fixedMessageNames()
{
    static const LayoutNames names(RecoveryLayouts::ios6Message(51));
    return names;
}

FieldLookup &messageLookup()
{
    static thread_local FieldLookup lookup(messageFieldNames(), MessageColumns::all().size());
    return lookup;
}

const QVector<int> &messagePositions(const LayoutNames &names)
{
    return messageLookup().positions(names);
}

// "SMS" or "iMessage" in any case: a text of 3 or 8 bytes (serial types 19
// and 29) at the value position, column 0 having no serial type of its own.
SqliteTypeFilter serviceTypeFilter(int position)
{
    if (position < 1)
        return [](const quint64 *, int) { return false; };
    return [position](const quint64 *types, int count) {
        const quint64 type = position - 1 < count ? types[position - 1] : 0;
        return type == 13 + 2 * 3 || type == 13 + 2 * 8;
    };
}

bool passesHandleFilter(const NamedRow &row)
{
    return row.size() >= 5 && isSmsOrIMessage(row.text(HandleService));
}

bool passesMessageFilter(const NamedRow &row)
{
    return row.size() >= MessageColumns::ios6Count && isSmsOrIMessage(row.text(serviceField));
}

bool convertHandle(const NamedRow &row, _MsgHandle &handle, CountryLibDb &countries)
{
    ++RecoveryCounters::current().conversions;
    if (!passesHandleFilter(row))
        return false;
    handle.rowid = row.rowId();
    handle.country = row.text(HandleCountry);
    bool found = false;
    countries.countryBySn(handle.country, &found);
    if (!handle.country.isEmpty() && !found)
        return false;
    handle.id = countries.normalizedAddress(handle.country, row.text(HandleId));
    handle.service = row.text(HandleService);
    handle.uncanonicalized_id = row.text(HandleUncanonicalized);
    return true;
}

// Fills every field whose column the row's layout has; the others keep the
// record's defaults. The row must have the values of an iOS 6 phone at least.
bool convertMessage(const NamedRow &row, _MsgMessage &m)
{
    ++RecoveryCounters::current().conversions;
    if (!passesMessageFilter(row))
        return false;
    m.rowid = row.rowId();
    const QVector<MessageColumn> &columns = MessageColumns::all();
    for (int field = 0; field < columns.size(); ++field) {
        if (row.has(field))
            columns.at(field).set(m, row.value(field));
    }
    m.completeRow();
    return true;
}

// The guids of the live messages, read once (the phone database does not
// change during a run).
QSet<QString> liveGuids(IOS6MessageDb &db)
{
    QSet<QString> guids;
    db.open();
    Sqlite3Cursor cursor = db.queryThrow(QStringLiteral("select guid from message"));
    while (cursor.moveNext())
        guids.insert(cursor.getText(QStringLiteral("guid")));
    return guids;
}

class HandleRecovery : public RecoveryInstance
{
public:
    HandleRecovery(MessageRecycleDb &recycle, CountryLibDb &countries) : m_recycle(recycle), m_countries(countries) {}

    QString table() const override { return QStringLiteral("handle"); }
    QList<ColumnLayout> fixedLayouts() const override { return {RecoveryLayouts::ios6Handle()}; }

    int lastColumnRead(const LayoutNames &names) override { return handleLookup().lastPosition(names); }

    SqliteTypeFilter typeFilter(const LayoutNames &names) override
    {
        return serviceTypeFilter(handlePositions(names).value(HandleService, -1));
    }

    bool filter(const SqliteRow &row, const LayoutNames &names) override
    {
        const NamedRow named(row, handlePositions(names));
        _MsgHandle handle;
        if (!passesHandleFilter(named) || !convertHandle(named, handle, m_countries))
            return false;
        m_converted.keep(row, handle);
        return true;
    }

    void storeDecoded(const SqliteRow &row, const LayoutNames &names) override
    {
        _MsgHandle handle;
        if (convertHandle(NamedRow(row, handlePositions(names)), handle, m_countries))
            store(handle, row.rowId);
    }

    void takeCarved(const SqliteRow &row) override
    {
        _MsgHandle handle;
        if (m_converted.take(row, handle))
            m_candidates.append(handle);
    }
    void dropConverted() override { m_converted.clear(); }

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
    ConvertedRecords<_MsgHandle> m_converted;
    QList<_MsgHandle> m_candidates;
};

class MessageRecovery : public RecoveryInstance
{
public:
    MessageRecovery(IOS6MessageDb &db, MessageRecycleDb &recycle, const QList<_MsgChat *> &chats)
        : m_db(db), m_recycle(recycle), m_stored(recycle), m_chats(chats)
    {
    }

    QString table() const override { return QStringLiteral("message"); }
    QList<ColumnLayout> fixedLayouts() const override
    {
        return {RecoveryLayouts::ios6Message(38), RecoveryLayouts::ios6Message(51)};
    }

    // A handle with a one-to-one chat maps to it; one that is only in group
    // chats maps to the first of them.
    void prepare() override
    {
        m_liveGuids = liveGuids(m_db);
        for (_MsgChat *chat : m_chats) {
            if (!chat)
                continue;
            const bool group = chat->isGroupRow();
            for (_MsgHandle *handle : chat->sortedHandles()) {
                if (!group || !m_chatOfHandle.contains(handle->rowid)) {
                    m_chatOfHandle.insert(handle->rowid, chat);
                    m_addressOfHandle.insert(handle->rowid, handle->id);
                }
            }
        }
    }

    int lastColumnRead(const LayoutNames &names) override { return messageLookup().lastPosition(names); }

    SqliteTypeFilter typeFilter(const LayoutNames &names) override
    {
        return serviceTypeFilter(messagePositions(names).value(serviceField, -1));
    }

    bool filter(const SqliteRow &row, const LayoutNames &names) override
    {
        const NamedRow named(row, messagePositions(names));
        _MsgMessage message;
        if (!passesMessageFilter(named) || !take(named, message))
            return false;
        m_converted.keep(row, message);
        return true;
    }

    void storeDecoded(const SqliteRow &row, const LayoutNames &names) override
    {
        _MsgMessage message;
        if (take(NamedRow(row, messagePositions(names)), message))
            store(message, true, row.rowId);
    }

    void takeCarved(const SqliteRow &row) override
    {
        _MsgMessage message;
        if (m_converted.take(row, message))
            m_candidates.append(message);
    }
    void dropConverted() override { m_converted.clear(); }

    int candidateCount() const override { return m_candidates.size(); }
    void storeCandidate(int index) override { store(m_candidates.at(index), false, 0); }
    void clearCandidates() override { m_candidates.clear(); }
    void finishStores() override { m_stored.finish(); }
    void abandonStores() noexcept override { m_stored.abandon(); }

private:
    static bool take(const NamedRow &row, _MsgMessage &message)
    {
        return convertMessage(row, message) && message.item_type == 0;
    }

    void store(const _MsgMessage &message, bool decoded, qint64 cellRowid)
    {
        // A record in the free space of a live page whose guid is live is an
        // old copy of a live message.
        if (!decoded && m_liveGuids.contains(message.guid))
            return;
        QString chatIdentifier, address;
        qint64 srcRowid = decoded ? cellRowid : 0;
        if (_MsgChat *chat = m_chatOfHandle.value(message.handle_id, nullptr)) {
            // The handle is one of the chat's participants: its own address,
            // not whichever participant a group chat lists first.
            chatIdentifier = chat->chat_identifier;
            address = m_addressOfHandle.value(message.handle_id);
        } else {
            // A live handle that no chat lists (one who left a group) still
            // names the sender; else the handle recovered from that row.
            QString live;
            chatIdentifier = address = liveAddress(message.handle_id, live) ? live
                                                                             : recoveredHandle(message.handle_id).id;
            srcRowid = decoded ? cellRowid : message.rowid;
        }
        if (!m_stored.contains(message, address))
            m_stored.insert(message, chatIdentifier, address, srcRowid);
    }

    // The address of the live handle of a row id, asked once each: the
    // handle table is looked up by row id, so that a damaged page keeps out
    // only the handles on it. False where no readable row has that id.
    bool liveAddress(qint64 handleId, QString &address)
    {
        const auto it = m_liveAddresses.constFind(handleId);
        if (it != m_liveAddresses.constEnd()) {
            address = it.value();
            return true;
        }
        if (handleId <= 0 || m_noLiveHandle.contains(handleId))
            return false;
        if (!m_db.handleAddressOfRow(handleId, address)) {
            m_noLiveHandle.insert(handleId);
            return false;
        }
        m_liveAddresses.insert(handleId, address);
        return true;
    }

    // The handle recovered from a source row id. The handles do not change
    // during the run; each is read once, when no message is being written.
    _MsgHandle recoveredHandle(qint64 srcRowid)
    {
        const auto it = m_recoveredHandles.constFind(srcRowid);
        if (it != m_recoveredHandles.constEnd())
            return it.value();
        m_stored.finish();
        const _MsgHandle handle = m_recycle.handleBySrcRowid(srcRowid);
        m_recoveredHandles.insert(srcRowid, handle);
        return handle;
    }

    IOS6MessageDb &m_db;
    MessageRecycleDb &m_recycle;
    StoredMessages m_stored;
    QHash<qint64, _MsgHandle> m_recoveredHandles;
    QSet<QString> m_liveGuids;
    QHash<qint64, QString> m_liveAddresses; // of the live handles asked for, by row id
    QSet<qint64> m_noLiveHandle;            // row ids asked for that no readable row has
    const QList<_MsgChat *> &m_chats;
    QHash<qint64, _MsgChat *> m_chatOfHandle;
    QHash<qint64, QString> m_addressOfHandle; // the address of each handle in m_chatOfHandle
    ConvertedRecords<_MsgMessage> m_converted;
    QList<_MsgMessage> m_candidates;
};

} // namespace

bool isIOS6HandleRow(const SqliteRow &row)
{
    return passesHandleFilter(NamedRow(row, handlePositions(fixedHandleNames())));
}

bool isIOS6MessageRow(const SqliteRow &row)
{
    return passesMessageFilter(NamedRow(row, messagePositions(fixedMessageNames())));
}

bool IOS6MessageDb::handleFromRawRow(const SqliteRow &row, _MsgHandle &handle)
{
    return convertHandle(NamedRow(row, handlePositions(fixedHandleNames())), handle, m_countries);
}

bool IOS6MessageDb::messageFromRawRow(const SqliteRow &row, _MsgMessage &message)
{
    return convertMessage(NamedRow(row, messagePositions(fixedMessageNames())), message);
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
    QList<RecycledMessage> records = m_recycle.loadMessages();
    const QSet<QString> live = liveGuids(*this);
    // A message that is live again in the phone database is shown from there.
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&live](const RecycledMessage &record) { return live.contains(record.guid); }),
                  records.end());
    m_recycle.attachRecycledMessages(data, records);
}
