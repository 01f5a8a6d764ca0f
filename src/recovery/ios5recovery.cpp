// The deleted-message recovery of IOS5MessageDb; the class is declared in
// src/msgdb, which never calls these members.

#include "countrylibdb.h"
#include "deletedrowrecovery.h"
#include "ios5messagedb.h"
#include "messagerecycledb.h"
#include "msgidentifiers.h"
#include "phonedate.h"
#include "recoveryrows.h"
#include "sqlite3file.h"

#include <QDateTime>
#include <QSet>

namespace {

// Value positions of the iOS 5 message table.
enum Ios5Column {
    Address = 1, Date = 2, Text = 3, Flags = 4, Replace = 5, SvcCenter = 6, UIFlags = 10, Version = 11,
    Subject = 12, CountryCode = 13, Read = 16, MadridHandle = 18, MadridGuid = 20, MadridRoomname = 22,
    MadridService = 23, MadridAccount = 24, MadridError = 28, IsMadrid = 29, MadridDateRead = 30,
    MadridDateDelivered = 31, MadridAccountGuid = 32
};

QString textAt(const SqliteRow &row, int i) { return row.values.value(i).toString(); }
qint64 int64At(const SqliteRow &row, int i) { return row.values.value(i).toLongLong(); }
bool isNullAt(const SqliteRow &row, int i)
{
    const QVariant value = row.values.value(i);
    return !value.isValid() || value.isNull();
}

bool isZeroOrOne(qint64 value) { return value == 0 || value == 1; }
bool isKnownUIFlags(qint64 value) { return value == 0 || value == 4 || value == 5 || value == 6; }

// An SMS stores Unix time; the date test below runs on 64 bits, so a carved
// value outside the 32-bit range can never wrap into a plausible date.
qint64 smsDate(const SqliteRow &row) { return phoneDateSeconds64(int64At(row, Date)) - 978307200; }

bool convertMessage(const SqliteRow &row, RecycledMessage &m, CountryLibDb &countries)
{
    const int n = row.values.size();
    if (n <= 16)
        return false;
    m.rowid = row.rowId;
    m.replace = int(int64At(row, Replace));
    if (!isZeroOrOne(int64At(row, Read)) || !isKnownUIFlags(int64At(row, UIFlags)))
        return false;
    m.text = textAt(row, Text);
    m.service_center = textAt(row, SvcCenter);
    m.subject = textAt(row, Subject);
    m.country = textAt(row, CountryCode);
    bool found = false;
    const Country country = countries.countryBySn(m.country, &found);
    if (!m.country.isEmpty() && !found)
        return false;
    m.version = int(int64At(row, Version));
    m.type = 0;
    m.handle_id = 0;
    m.is_finished = m.is_prepared = m.is_read = m.is_sent = m.was_data_detected = 1;
    m.is_delivered = m.is_emote = m.is_empty = m.is_delayed = m.is_auto_reply = m.is_system_message = 0;
    m.has_dd_results = m.is_service_message = m.is_forward = m.was_downgraded = m.is_archive = 0;
    m.cache_has_attachments = m.was_deduplicated = 0;

    bool iMessage = false;
    if (n >= 33) {
        const qint64 isMadrid = int64At(row, IsMadrid);
        if (!isZeroOrOne(isMadrid))
            return false;
        if (isMadrid == 0) {
            for (int i = 17; i <= 31; ++i) {
                if (i != IsMadrid && !isNullAt(row, i))
                    return false;
            }
        }
        iMessage = isMadrid == 1;
    }

    qint64 date = 0;
    if (!iMessage) {
        m.guid = makeGuid();
        m.service = QStringLiteral("SMS");
        m.account = QStringLiteral("e:");
        m.error = 0;
        date = smsDate(row);
        m.is_from_me = int64At(row, Flags) == 3 ? 1 : 0;
        const QString address = textAt(row, Address);
        if (address.isEmpty())
            return false;
        m.chatIdentifier = m.handle = normalizePhoneNumber(country, address);
    } else {
        if (textAt(row, MadridService) != QLatin1String("Madrid"))
            return false;
        m.guid = textAt(row, MadridGuid);
        m.service = QStringLiteral("iMessage");
        m.account = textAt(row, MadridAccount);
        m.account_guid = textAt(row, MadridAccountGuid);
        m.error = int(int64At(row, MadridError));
        date = phoneDateSeconds(int64At(row, Date));
        m.handle = normalizePhoneNumber(country, textAt(row, MadridHandle));
        const QString room = textAt(row, MadridRoomname);
        m.chatIdentifier = room.isEmpty() ? m.handle : room;
    }
    const qint64 now = QDateTime::currentSecsSinceEpoch() - 978307200;
    if (date <= 0 || date > now)
        return false;
    m.date = int(date);
    if (iMessage) {
        m.date_read = phoneDateSeconds(int64At(row, MadridDateRead));
        m.date_delivered = phoneDateSeconds(int64At(row, MadridDateDelivered));
        m.is_from_me = m.date_delivered > 0 ? 1 : 0;
    } else {
        m.date_read = m.date_delivered = m.date;
    }
    return true;
}

QByteArray liveKey(const QVariant &first, qint64 date, const QString &text)
{
    QByteArray key = first.toString().toUtf8();
    key += '\x1f';
    key += QByteArray::number(date);
    key += '\x1f';
    key += text.toUtf8();
    return key;
}

class MessageRecovery : public RecoveryInstance
{
public:
    MessageRecovery(IOS5MessageDb &db, MessageRecycleDb &recycle, CountryLibDb &countries)
        : m_db(db), m_recycle(recycle), m_countries(countries)
    {
    }

    QString table() const override { return QStringLiteral("message"); }
    QList<ColumnLayout> fixedLayouts() const override
    {
        return {RecoveryLayouts::ios5Message(33), RecoveryLayouts::ios5Message(32), RecoveryLayouts::ios5Message(17)};
    }

    // SQLite's rebalancing leaves exact copies of live rows on free-list pages
    // and in free space; with a new random guid per SMS, the live rows must be
    // known to tell such a copy from a deleted message.
    void prepare() override
    {
        const bool madrid = m_db.tbInfo(QStringLiteral("message")).contains(QStringLiteral("madrid_handle"));
        QString sql = QStringLiteral("select rowid, address, date, text");
        if (madrid)
            sql += QStringLiteral(", madrid_handle");
        sql += QStringLiteral(" from message");
        Sqlite3Cursor cursor = m_db.queryThrow(sql);
        while (cursor.moveNext()) {
            const qint64 date = cursor.getInt64("date");
            const QString text = cursor.getText("text");
            m_liveByRowid.insert(liveKey(cursor.getInt64("rowid"), date, text));
            m_liveByAddress.insert(liveKey(cursor.getText("address"), date, text));
            if (madrid) {
                const QString handle = cursor.getText("madrid_handle");
                if (!handle.isEmpty())
                    m_liveByAddress.insert(liveKey(handle, date, text));
            }
        }
    }

    bool filter(const SqliteRow &row) override
    {
        RecycledMessage scratch;
        return isIOS5MessageRow(row) && convertMessage(row, scratch, m_countries);
    }

    void storeDecoded(const SqliteRow &row) override
    {
        RecycledMessage message;
        if (!convertMessage(row, message, m_countries))
            return;
        if (m_liveByRowid.contains(liveKey(row.rowId, int64At(row, Date), textAt(row, Text))))
            return;
        store(message, row.rowId);
    }

    bool takeCarved(const SqliteRow &row) override
    {
        RecycledMessage message;
        if (!convertMessage(row, message, m_countries))
            return false;
        // A copy of a live row is a record all the same: it is taken so that no
        // shorter layout reads a part of it, but it is not stored.
        if (!isLiveCopy(row))
            m_candidates.append(message);
        return true;
    }

    int candidateCount() const override { return m_candidates.size(); }
    void storeCandidate(int index) override
    {
        const RecycledMessage &message = m_candidates.at(index);
        store(message, message.rowid);
    }
    void clearCandidates() override { m_candidates.clear(); }

private:
    bool isLiveCopy(const SqliteRow &row) const
    {
        const qint64 date = int64At(row, Date);
        const QString text = textAt(row, Text);
        if (m_liveByAddress.contains(liveKey(textAt(row, Address), date, text)))
            return true;
        const QString handle = textAt(row, MadridHandle);
        return !handle.isEmpty() && m_liveByAddress.contains(liveKey(handle, date, text));
    }

    void store(const RecycledMessage &message, qint64 srcRowid)
    {
        if (m_recycle.findMessage(message) == 0)
            m_recycle.insertMessage(message, message.chatIdentifier, message.handle, srcRowid);
    }

    IOS5MessageDb &m_db;
    MessageRecycleDb &m_recycle;
    CountryLibDb &m_countries;
    QSet<QByteArray> m_liveByRowid;
    QSet<QByteArray> m_liveByAddress;
    QList<RecycledMessage> m_candidates;
};

} // namespace

bool isIOS5MessageRow(const SqliteRow &row)
{
    const int n = row.values.size();
    if (n <= 16)
        return false;
    if (!isZeroOrOne(int64At(row, Read)) || !isKnownUIFlags(int64At(row, UIFlags)))
        return false;
    if (n <= 32)
        return true;
    return isZeroOrOne(int64At(row, IsMadrid));
}

bool IOS5MessageDb::messageFromRawRow(const SqliteRow &row, RecycledMessage &message)
{
    return convertMessage(row, message, m_countries);
}

void IOS5MessageDb::loadDeletedMessages(ProgressForm *progress)
{
    MessageRecovery instance(*this, m_recycle, m_countries);
    DeletedRowRecovery(*this, m_dbPath, m_recycle, progress).run(instance);
}

void IOS5MessageDb::recycledMessages(const MsgDataPtr &data)
{
    open();
    const QList<RecycledMessage> records = m_recycle.loadMessages();
    m_recycle.attachRecycledMessages(data, records);
}
