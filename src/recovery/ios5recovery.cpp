// The deleted-message recovery of IOS5MessageDb; the class is declared in
// src/msgdb, which never calls these members.

#include "countrylibdb.h"
#include "deletedrowrecovery.h"
#include "ios5messagedb.h"
#include "messagerecycledb.h"
#include "phonedate.h"
#include "recoverycounters.h"
#include "recoveryrows.h"
#include "sqlite3file.h"
#include "storedmessages.h"

#include <QDateTime>
#include <QSet>

namespace {

// The fields of the iOS 5 message table that the filter and the converter read.
enum Field {
    // Each value indexes fieldNames and sizes the lookup through FieldCount, so the two lists must
    // stay in the same order: a field added here needs its column name at the same index there.
    Address, Date, Text, Flags, Replace, SvcCenter, UIFlags, Version, Subject, CountryCode, Read,
    MadridAttributedBody, MadridHandle, MadridVersion, MadridGuid, MadridType, MadridRoomname, MadridService,
    MadridAccount, MadridFlags, MadridAttachmentInfo, MadridUrl, MadridError, IsMadrid, MadridDateRead,
    MadridDateDelivered, MadridAccountGuid, FieldCount
};

const char *const fieldNames[FieldCount] = {
    "address", "date", "text", "flags", "replace", "svc_center", "UIFlags", "version", "subject", "country", "read",
    "madrid_attributedBody", "madrid_handle", "madrid_version", "madrid_guid", "madrid_type", "madrid_roomname",
    "madrid_service", "madrid_account", "madrid_flags", "madrid_attachmentInfo", "madrid_url", "madrid_error",
    "is_madrid", "madrid_date_read", "madrid_date_delivered", "madrid_account_guid",
};

// The iMessage columns that an SMS row leaves empty: texts and blobs NULL,
// integers NULL or 0 (phones write 0 there).
const Field madridTexts[] = {MadridAttributedBody, MadridHandle, MadridGuid, MadridRoomname, MadridService,
                             MadridAccount, MadridAttachmentInfo, MadridUrl};
// Unlike madridTexts, which must be NULL exactly, these pass when NULL or any numeric zero (see
// isNullOrZero).
const Field madridIntegers[] = {MadridVersion, MadridType, MadridFlags, MadridError, MadridDateRead,
                                MadridDateDelivered};

// Built once on first use and shared by isIOS5MessageRow and the one-argument messageFromRawRow,
// which both read rows with the 33-value layout.
const LayoutNames &fixedNames()
{
    static const LayoutNames names(RecoveryLayouts::ios5Message(33));
    return names;
}

FieldLookup &fieldLookup()
{
    // Each thread has its own lookup, so the position vectors that positionsOf hands out belong to
    // the calling thread's lookup and are never shared between threads.
    static thread_local FieldLookup lookup(fieldNames, FieldCount);
    return lookup;
}

const QVector<int> &positionsOf(const LayoutNames &names)
{
    return fieldLookup().positions(names);
}

bool isZeroOrOne(qint64 value) { return value == 0 || value == 1; }
bool isKnownUIFlags(qint64 value) { return value == 0 || value == 4 || value == 5 || value == 6; }

// An invalid QVariant stands for NULL. Only numeric types are compared, as doubles, so 0.0 counts
// as zero while a text or blob holding "0" returns false and rejects the SMS row.
bool isNullOrZero(const QVariant &value)
{
    if (!value.isValid())
        return true;
    switch (value.userType()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::Double:
        return value.toDouble() == 0;
    default:
        return false;
    }
}

// More than 16 values, read 0 or 1, UIFlags 0, 4, 5 or 6, and with more than
// 32 values is_madrid 0 or 1.
bool passesFilter(const NamedRow &row)
{
    const int n = row.size();
    // The 17-value layout is the shortest one this accepts; at 32 values is_madrid is not tested,
    // and from 33 values up it must be 0 or 1.
    if (n <= 16)
        return false;
    if (!isZeroOrOne(row.int64(Read)) || !isKnownUIFlags(row.int64(UIFlags)))
        return false;
    return n <= 32 || isZeroOrOne(row.int64(IsMadrid));
}

// The date in seconds since 2001-01-01: SMS rows hold Unix time, iMessage
// rows the phone's own count. On 64 bits, so a carved value outside the
// 32-bit range can never wrap into a plausible date.
qint64 messageDate(const NamedRow &row, bool iMessage)
{
    const qint64 stored = row.int64(Date);
    // Worked example: an SMS date stored as 978307260 becomes 60, one minute after the 2001 epoch,
    // while an iMessage value goes through phoneDateSeconds unchanged in epoch.
    return iMessage ? phoneDateSeconds(stored) : phoneDateSeconds64(stored) - 978307200;
}

bool convertMessage(const NamedRow &row, RecycledMessage &m, CountryLibDb &countries)
{
    ++RecoveryCounters::current().conversions;
    const int n = row.size();
    if (!passesFilter(row))
        return false;

    // The cheap tests first: most carved candidates fail one of them.
    bool iMessage = false;
    // Only a 33-value layout holds the iMessage columns; rows read with 32 or 17 values stay SMS,
    // so an iMessage row carved with a shorter layout fails the address test or another check
    // below.
    if (n >= 33) {
        iMessage = row.int64(IsMadrid) == 1;
        if (!iMessage) {
            for (const Field field : madridTexts) {
                if (!row.isNull(field))
                    return false;
            }
            for (const Field field : madridIntegers) {
                if (!isNullOrZero(row.value(field)))
                    return false;
            }
        } else if (row.text(MadridService) != QLatin1String("Madrid")) {
            return false;
        }
    }
    const qint64 date = messageDate(row, iMessage);
    // The clock is moved to the same epoch, so a date of 0 or less, or one later than now, rejects
    // the candidate.
    const qint64 now = QDateTime::currentSecsSinceEpoch() - 978307200;
    if (date <= 0 || date > now)
        return false;
    const QString address = iMessage ? row.text(MadridHandle) : row.text(Address);
    // An SMS needs an address; an iMessage may carry an empty handle.
    if (!iMessage && address.isEmpty())
        return false;
    const QString countryCode = row.text(CountryCode);
    bool found = false;
    // An empty country code passes without a match; a non-empty one must be known to the country
    // table.
    countries.countryBySn(countryCode, &found);
    if (!countryCode.isEmpty() && !found)
        return false;

    MsgTraits &t = m.editTraits();
    t.country = countryCode;
    m.rowid = row.rowId();
    m.replace = row.integer(Replace);
    m.text = row.text(Text);
    t.service_center = row.text(SvcCenter);
    t.subject = row.text(Subject);
    t.version = row.integer(Version);
    m.type = 0;
    m.handle_id = 0;
    // These traits are set to fixed values for every recovered message rather than read from the
    // row.
    t.is_finished = t.is_prepared = t.is_read = t.is_sent = t.was_data_detected = 1;
    t.is_delivered = t.is_emote = t.is_empty = t.is_delayed = t.is_auto_reply = t.is_system_message = 0;
    t.has_dd_results = t.is_service_message = t.is_forward = t.was_downgraded = t.is_archive = 0;
    t.cache_has_attachments = t.was_deduplicated = 0;
    m.date = int(date);
    m.handle = countries.normalizedAddress(countryCode, address);
    if (!iMessage) {
        // An SMS row has no guid: the recovery database gives the message a
        // new one when it is stored.
        m.guid.clear();
        t.service = QStringLiteral("SMS");
        t.account = QStringLiteral("e:");
        t.error = 0;
        m.is_from_me = row.int64(Flags) == 3 ? 1 : 0;
        m.chatIdentifier = m.handle;
        // An SMS row carries no separate read or delivered time, so both take the message date.
        m.date_read = m.date_delivered = m.date;
    } else {
        m.guid = row.text(MadridGuid);
        t.service = QStringLiteral("iMessage");
        t.account = row.text(MadridAccount);
        m.account_guid = row.text(MadridAccountGuid);
        t.error = row.integer(MadridError);
        const QString room = row.text(MadridRoomname);
        // Group chats are keyed by room name; without one the chat falls back to the normalized
        // handle.
        m.chatIdentifier = room.isEmpty() ? m.handle : room;
        m.date_read = phoneDateSeconds(row.int64(MadridDateRead));
        m.date_delivered = phoneDateSeconds(row.int64(MadridDateDelivered));
        // is_from_me is inferred only from a delivered time above zero.
        m.is_from_me = m.date_delivered > 0 ? 1 : 0;
    }
    m.completeRow();
    return true;
}

// Joins the three parts with 0x1f separators so neighbours cannot run together: address "123",
// date 5, text "hi" gives "123\x1f5\x1fhi". An integer rowid becomes decimal text through
// QVariant.
QByteArray liveKey(const QVariant &first, qint64 date, const QString &text)
{
    QByteArray key = first.toString().toUtf8();
    key += '\x1f';
    key += QByteArray::number(date);
    key += '\x1f';
    key += text.toUtf8();
    return key;
}

// prepare gathers live-row keys; filter converts each carved candidate and keeps the result by
// record offset; takeCarved moves accepted records into the page's candidates; storeCandidate and
// storeDecoded write through store, which skips messages already stored.
class MessageRecovery : public RecoveryInstance
{
public:
    MessageRecovery(IOS5MessageDb &db, MessageRecycleDb &recycle, CountryLibDb &countries)
        : m_db(db), m_stored(recycle), m_countries(countries)
    {
    }

    QString table() const override { return QStringLiteral("message"); }
    QList<ColumnLayout> fixedLayouts() const override
    {
        // Tried in this order after the live layout; 17 values is the least that passesFilter
        // accepts.
        return {RecoveryLayouts::ios5Message(33), RecoveryLayouts::ios5Message(32), RecoveryLayouts::ios5Message(17)};
    }

    // SQLite's rebalancing leaves exact copies of live rows on free-list pages
    // and in free space; with a new random guid per SMS, the live rows must be
    // known to tell such a copy from a deleted message.
    void prepare() override
    {
        // Older tables lack madrid_handle, so the query names it only when the table has it.
        const bool madrid = m_db.tbInfo(QStringLiteral("message")).contains(QStringLiteral("madrid_handle"));
        QString sql = QStringLiteral("select rowid, address, date, text");
        if (madrid)
            sql += QStringLiteral(", madrid_handle");
        sql += QStringLiteral(" from message");
        Sqlite3Cursor cursor = m_db.queryThrow(sql);
        while (cursor.moveNext()) {
            const qint64 date = cursor.getInt64("date");
            const QString text = cursor.getText("text");
            // Keys by rowid serve storeDecoded, whose free-list cells keep their row id; carved
            // records are matched by address or handle instead.
            m_liveByRowid.insert(liveKey(cursor.getInt64("rowid"), date, text));
            m_liveByAddress.insert(liveKey(cursor.getText("address"), date, text));
            if (madrid) {
                const QString handle = cursor.getText("madrid_handle");
                if (!handle.isEmpty())
                    m_liveByAddress.insert(liveKey(handle, date, text));
            }
        }
    }

    // A page whose rows one layout reads needs no shorter one.
    bool onePageOneLayout() const override { return true; }

    int lastColumnRead(const LayoutNames &names) override { return fieldLookup().lastPosition(names); }

    // A date of NULL or the constant 0 is rejected whatever the rest holds.
    SqliteTypeFilter typeFilter(const LayoutNames &names) override
    {
        // Positions count from 1, column 0 being the row id; a layout with no date (-1) or a date
        // at 0 rejects every candidate.
        const int position = positionsOf(names).value(Date, -1);
        if (position < 1)
            return [](const quint64 *, int) { return false; };
        return [position](const quint64 *types, int count) {
            // Missing types count as 0, i.e. NULL. Example: date at position 2 with types {1, 8}
            // reads types[1] = 8 and rejects.
            const quint64 type = position - 1 < count ? types[position - 1] : 0;
            return type != 0 && type != 8;
        };
    }

    bool filter(const SqliteRow &row, const LayoutNames &names) override
    {
        const NamedRow named(row, positionsOf(names));
        if (!passesFilter(named))
            return false;
        RecycledMessage message;
        if (!convertMessage(named, message, m_countries))
            return false;
        // A copy of a live row is a record all the same: it is taken so that
        // no shorter layout reads a part of it, but it is not stored.
        m_converted.keep(row, isLiveCopy(named) ? RecycledMessage() : message);
        return true;
    }

    void storeDecoded(const SqliteRow &row, const LayoutNames &names) override
    {
        const NamedRow named(row, positionsOf(names));
        RecycledMessage message;
        if (!convertMessage(named, message, m_countries))
            return;
        // Same rowid, date and text as a live row means the leaf cell is a stale copy, not a
        // deletion.
        if (m_liveByRowid.contains(liveKey(row.rowId, named.int64(Date), named.text(Text))))
            return;
        store(message, row.rowId);
    }

    void takeCarved(const SqliteRow &row) override
    {
        RecycledMessage message;
        // take fails for rows not converted since the last dropConverted, and removes the record
        // so it is taken at most once.
        if (m_converted.take(row, message) && !message.traits().service.isEmpty())
            m_candidates.append(message);
    }
    void dropConverted() override { m_converted.clear(); }

    int candidateCount() const override { return m_candidates.size(); }
    void storeCandidate(int index) override
    {
        const RecycledMessage &message = m_candidates.at(index);
        // The row id comes from convertMessage, which copies the carved row's own row id.
        store(message, message.rowid);
    }
    void clearCandidates() override { m_candidates.clear(); }
    void finishStores() override { m_stored.finish(); }
    void abandonStores() noexcept override { m_stored.abandon(); }

private:
    bool isLiveCopy(const NamedRow &row) const
    {
        const qint64 date = row.int64(Date);
        const QString text = row.text(Text);
        if (m_liveByAddress.contains(liveKey(row.text(Address), date, text)))
            return true;
        const QString handle = row.text(MadridHandle);
        return !handle.isEmpty() && m_liveByAddress.contains(liveKey(handle, date, text));
    }

    void store(const RecycledMessage &message, qint64 srcRowid)
    {
        // StoredMessages decides by message and handle whether it is already in the recovery
        // database; only new messages are inserted.
        if (!m_stored.contains(message, message.handle))
            m_stored.insert(message, message.chatIdentifier, message.handle, srcRowid);
    }

    IOS5MessageDb &m_db;
    StoredMessages m_stored;
    CountryLibDb &m_countries;
    QSet<QByteArray> m_liveByRowid;
    QSet<QByteArray> m_liveByAddress;
    ConvertedRecords<RecycledMessage> m_converted;
    QList<RecycledMessage> m_candidates;
};

} // namespace

bool isIOS5MessageRow(const SqliteRow &row)
{
    return passesFilter(NamedRow(row, positionsOf(fixedNames())));
}

bool IOS5MessageDb::messageFromRawRow(const SqliteRow &row, RecycledMessage &message)
{
    return messageFromRawRow(row, fixedNames(), message);
}

bool IOS5MessageDb::messageFromRawRow(const SqliteRow &row, const LayoutNames &names, RecycledMessage &message)
{
    return convertMessage(NamedRow(row, positionsOf(names)), message, m_countries);
}

void IOS5MessageDb::loadDeletedMessages(ProgressForm *progress)
{
    MessageRecovery instance(*this, m_recycle, m_countries);
    // The instance lives only for this run; run fills the recovery database in one transaction and
    // rethrows any failure after rolling back.
    DeletedRowRecovery(*this, m_dbPath, m_recycle, progress).run(instance);
}

void IOS5MessageDb::recycledMessages(const MsgDataPtr &data)
{
    // Opened before the recovery database is read; the loaded records are then attached to data.
    open();
    const QList<RecycledMessage> records = m_recycle.loadMessages();
    m_recycle.attachRecycledMessages(data, records);
}
