/*
 * Checks the converters that turn raw carved SQLite rows into message and handle records for the
 * iOS 5 and iOS 6 databases, and the FieldLookup that maps column names to positions. rowOf builds
 * a row from a list of column names and a name-to-value map. Data rows change one value of an SMS
 * or iMessage baseline. Each test checks the quick row filter (isIOS5MessageRow, isIOS6MessageRow,
 * isIOS6HandleRow) against the full converter, then checks the converted fields. iOS 5 rows are
 * converted by name through LayoutNames and, except in phone column order, also by fixed position.
 */
#include "countrylibdb.h"
#include "ios5messagedb.h"
#include "ios6messagedb.h"
#include "messagerecycledb.h"
#include "recoverylayouts.h"
#include "recoveryrows.h"
#include "sqliterow.h"
#include "testenv.h"

#include <QDateTime>
#include <QtTest>

#include <memory>

typedef QHash<QString, QVariant> Values;
// Registering Values lets it be a QTest data column.
Q_DECLARE_METATYPE(Values)

namespace {

const qint64 unixEpochOffset = 978307200; // 2001-01-01 in Unix time
const qint64 smsDate = 1325376000;        // 2012-01-01, Unix time as SMS rows hold it
const qint64 madridDate = 350000000;      // iMessage rows count from 2001-01-01

QStringList names(const ColumnLayout &layout)
{
    QStringList list;
    for (const _SqliteCol &column : layout)
        list.append(column.name());
    return list;
}

// The iOS 5 message columns in the order of a database the phone created.
QStringList ios5PhoneOrder()
{
    // The phone's order differs from the 33-column layout only in where madrid_account_guid sits:
    // right after madrid_account.
    QStringList list = names(RecoveryLayouts::ios5Message(33));
    list.removeAll("madrid_account_guid");
    list.insert(list.indexOf("madrid_account") + 1, "madrid_account_guid");
    return list;
}

// A row in the given column order: NULL except where `values` says otherwise
// (names compared without regard to case, as the converters do).
SqliteRow rowOf(const QStringList &columns, const Values &values)
{
    SqliteRow row;
    // Every converted record is expected to carry this row id, 42.
    row.rowId = 42;
    for (const QString &column : columns) {
        QVariant value;
        // Names absent from values stay as a null QVariant. If two keys differ only in case, the
        // one met last wins.
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            if (it.key().compare(column, Qt::CaseInsensitive) == 0)
                value = it.value();
        }
        row.values.append(value);
    }
    return row;
}

// An SMS row as a phone writes it: 0 in the integer iMessage columns.
Values sms(const Values &changes = {})
{
    // flags 3 is the value the iOS 5 test maps to is_from_me 1, and date is in Unix seconds.
    Values v{{"address", "+15551234567"}, {"date", smsDate}, {"text", "hello"}, {"flags", 3}, {"replace", 0},
             {"UIFlags", 4}, {"version", 0}, {"country", "us"}, {"read", 1}, {"is_madrid", 0},
             {"madrid_version", 0}, {"madrid_type", 0}, {"madrid_error", 0}, {"madrid_date_read", 0},
             {"madrid_date_delivered", 0}};
    // Changes replace baseline values or add new columns. A null QVariant in changes makes that
    // column NULL.
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        v.insert(it.key(), it.value());
    return v;
}

Values imessage(const Values &changes = {})
{
    Values v{{"date", madridDate}, {"text", "hi"}, {"UIFlags", 0}, {"read", 1}, {"is_madrid", 1},
             {"madrid_handle", "+15557654321"}, {"madrid_guid", "11111111-2222-3333-4444-555555555555"},
             {"madrid_service", "Madrid"}, {"madrid_account", "p:+15550000000"}, {"madrid_flags", 12345},
             {"madrid_error", 0}, {"madrid_date_read", 0}, {"madrid_date_delivered", madridDate + 3},
             {"madrid_account_guid", "ACCOUNT-GUID"}};
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        v.insert(it.key(), it.value());
    return v;
}

// The same overlay as sms() and imessage(), for any base.
Values merged(Values base, const Values &changes)
{
    for (auto it = changes.cbegin(); it != changes.cend(); ++it)
        base.insert(it.key(), it.value());
    return base;
}

} // namespace

class TestRowConverters : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void ios5Message_data();
    void ios5Message();
    void ios6Message_data();
    void ios6Message();
    void ios6Handle_data();
    void ios6Handle();
    void fieldLookupStaysSmall();

private:
    // Created in initTestCase and held for the whole run.
    std::unique_ptr<TestHome> m_home;
    // Passed as the source directory to each database object. The shown tests write nothing into
    // it.
    QTemporaryDir m_source;
};

void TestRowConverters::initTestCase()
{
    m_home.reset(new TestHome);
}

void TestRowConverters::ios5Message_data()
{
    QTest::addColumn<QString>("order"); // "upgraded", "phone", or a count of fixed columns
    QTest::addColumn<Values>("values");
    QTest::addColumn<bool>("passesFilter");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("service"); // of the record when accepted
    QTest::addColumn<QString>("chat");

    // Read once while the data rows are built; the sixty-second offsets leave margin for the run.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    const QString u("upgraded"), p("phone");
    QTest::newRow("SMS, upgraded order") << u << sms() << true << true << "SMS" << "+15551234567";
    QTest::newRow("SMS, phone order") << p << sms() << true << true << "SMS" << "+15551234567";
    // NULL in the integer iMessage columns is accepted just as 0 is.
    QTest::newRow("SMS, iMessage integers NULL") << u
        << sms({{"madrid_version", {}}, {"madrid_type", {}}, {"madrid_error", {}}}) << true << true << "SMS"
        << "+15551234567";
    QTest::newRow("SMS, madrid_flags 0") << p << sms({{"madrid_flags", 0}}) << true << true << "SMS"
                                         << "+15551234567";
    // A nonzero madrid_error, any madrid_roomname (even empty), a madrid_handle, or an empty
    // address passes the filter but fails the converter.
    QTest::newRow("SMS, madrid_error 5") << p << sms({{"madrid_error", 5}}) << true << false << "" << "";
    QTest::newRow("SMS, empty madrid_roomname") << p << sms({{"madrid_roomname", ""}}) << true << false << ""
                                                << "";
    QTest::newRow("SMS, a madrid_handle") << u << sms({{"madrid_handle", "+15550000001"}}) << true << false << ""
                                          << "";
    QTest::newRow("SMS, empty address") << u << sms({{"address", ""}}) << true << false << "" << "";
    // read 2 or -1 fails the filter itself.
    QTest::newRow("read 2") << u << sms({{"read", 2}}) << false << false << "" << "";
    QTest::newRow("read -1") << u << sms({{"read", -1}}) << false << false << "" << "";
    // UIFlags 1, 3, 7 and -1 fail the filter, while 6 and the baseline 4 pass it.
    for (const int flags : {1, 3, 7, -1})
        QTest::addRow("UIFlags %d", flags) << u << sms({{"UIFlags", flags}}) << false << false << "" << "";
    QTest::newRow("UIFlags 6") << u << sms({{"UIFlags", 6}}) << true << true << "SMS" << "+15551234567";
    QTest::newRow("is_madrid 2") << p << sms({{"is_madrid", 2}}) << false << false << "" << "";
    // Converted date: 978307200 - 978307200 = 0, which is rejected.
    QTest::newRow("date 978307200") << u << sms({{"date", unixEpochOffset}}) << true << false << "" << "";
    QTest::newRow("date a minute ago") << u << sms({{"date", now - 60}}) << true << true << "SMS"
                                       << "+15551234567";
    // A date in the future is rejected.
    QTest::newRow("date a minute ahead") << u << sms({{"date", now + 60}}) << true << false << "" << "";
    // An unknown country code makes the converter reject the row.
    QTest::newRow("country zz") << u << sms({{"country", "zz"}}) << true << false << "" << "";
    // The country is matched without regard to case, and the local address is normalised for it.
    // The expected chat is computed when the test runs.
    QTest::newRow("country US, local number") << u << sms({{"country", "US"}, {"address", "(555) 123-4567"}})
                                              << true << true << "SMS" << "normalised for us";

    QTest::newRow("iMessage, upgraded order") << u << imessage() << true << true << "iMessage" << "+15557654321";
    QTest::newRow("iMessage, phone order") << p << imessage() << true << true << "iMessage" << "+15557654321";
    QTest::newRow("iMessage in a room") << p << imessage({{"madrid_roomname", "chat123"}}) << true << true
                                        << "iMessage" << "chat123";
    // The iOS 5 converter needs the service name's exact case, unlike the iOS 6 one (service in
    // lower case accepted).
    QTest::newRow("iMessage, service in lower case") << p << imessage({{"madrid_service", "madrid"}}) << true
                                                     << false << "" << "";
    // iMessage dates count from the later epoch, so now - unixEpochOffset + 60 is a minute ahead.
    QTest::newRow("iMessage, date ahead") << u << imessage({{"date", now - unixEpochOffset + 60}}) << true
                                          << false << "" << "";
    // 32 values are read as SMS whatever is_madrid says.
    QTest::newRow("32 values, is_madrid 1, no address") << "32" << imessage() << true << false << "" << "";
    // Given an address and a Unix-time date, the 32-value row is accepted as SMS.
    QTest::newRow("32 values, is_madrid 1, an address")
        << "32" << merged(imessage(), {{"address", "+15551234567"}, {"date", smsDate}}) << true << true << "SMS"
        << "+15551234567";
    // Seventeen leading columns are enough; sixteen fail the filter.
    QTest::newRow("17 values") << "17" << sms() << true << true << "SMS" << "+15551234567";
    QTest::newRow("16 values") << "16" << sms() << false << false << "" << "";
}

void TestRowConverters::ios5Message()
{
    QFETCH(QString, order);
    QFETCH(Values, values);
    QFETCH(bool, passesFilter);
    QFETCH(bool, accepted);
    QFETCH(QString, service);
    QFETCH(QString, chat);

    QStringList columns;
    // "phone" and "upgraded" use all 33 columns; a number takes that many leading columns of the
    // upgraded layout.
    if (order == "phone")
        columns = ios5PhoneOrder();
    else if (order == "upgraded")
        columns = names(RecoveryLayouts::ios5Message(33));
    else
        columns = names(RecoveryLayouts::ios5Message(33)).mid(0, order.toInt());
    const SqliteRow row = rowOf(columns, values);
    IOS5MessageDb db(QDir(m_source.path()), QString());
    const LayoutNames layout(columns);
    RecycledMessage message;
    QCOMPARE(db.messageFromRawRow(row, layout, message), accepted);
    // Fixed positions follow the upgraded layout, so phone-ordered rows are only converted by
    // name.
    if (order != "phone") {
        // The fixed layout's positions agree with its names.
        QCOMPARE(isIOS5MessageRow(row), passesFilter);
        RecycledMessage byPosition;
        QCOMPARE(db.messageFromRawRow(row, byPosition), accepted);
    }
    if (!accepted)
        return;
    // The converted record must not be left open as a row.
    QVERIFY2(!message.rowOpen(), "the converted row is complete");
    QCOMPARE(message.traits().service, service);
    if (chat == "normalised for us") {
        CountryLibDb countries{QString()};
        // Must differ from the raw address, so the row shows that normalisation took place.
        chat = normalizePhoneNumber(countries.countryBySn("us"), values.value("address").toString());
        QVERIFY(chat != values.value("address").toString());
    }
    QCOMPARE(message.chatIdentifier, chat);
    QCOMPARE(message.rowid, qint64(42));
    if (service == "SMS") {
        // SMS dates move to the iMessage epoch: 1325376000 - 978307200 = 347068800.
        QCOMPARE(qint64(message.date), values.value("date").toLongLong() - unixEpochOffset);
        // flags 3 means sent by the phone's owner; any other value gives 0.
        QCOMPARE(message.is_from_me, values.value("flags").toInt() == 3 ? 1 : 0);
        QCOMPARE(message.handle, chat);
    } else {
        QCOMPARE(message.guid, values.value("madrid_guid").toString());
        QCOMPARE(message.account_guid, QString("ACCOUNT-GUID"));
        // An iMessage date passes through unchanged.
        QCOMPARE(qint64(message.date), values.value("date").toLongLong());
        QCOMPARE(message.is_from_me, 1);
        QCOMPARE(message.handle, QString("+15557654321"));
    }
}

void TestRowConverters::ios6Message_data()
{
    QTest::addColumn<int>("columns");
    QTest::addColumn<Values>("values");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("itemType");

    const Values base{{"guid", "11111111-2222-3333-4444-555555555555"}, {"text", "hello"}, {"handle_id", 3},
                      {"service", "SMS"}, {"date", 400000000}, {"is_from_me", 1}};
    // All 38 leading columns of the 51-column layout are enough; 37 are not.
    QTest::newRow("38 columns") << 38 << base << true << 0;
    // The service is matched without regard to case, but an unknown service like Fax is rejected.
    QTest::newRow("service in lower case") << 38 << merged(base, {{"service", "imessage"}}) << true << 0;
    QTest::newRow("service Fax") << 38 << merged(base, {{"service", "Fax"}}) << false << 0;
    QTest::newRow("37 values") << 37 << base << false << 0;
    QTest::newRow("51 columns, item_type 1") << 51 << merged(base, {{"item_type", 1}}) << true << 1;
    // A date in nanoseconds is scaled to seconds: 400000000 × 10^9 becomes 400000000, as checked
    // below.
    QTest::newRow("nanosecond date") << 51 << merged(base, {{"date", 400000000LL * 1000000000LL}}) << true << 0;
}

void TestRowConverters::ios6Message()
{
    QFETCH(int, columns);
    QFETCH(Values, values);
    QFETCH(bool, accepted);
    QFETCH(int, itemType);
    const QStringList fixed = names(RecoveryLayouts::ios6Message(51)).mid(0, columns);
    const SqliteRow row = rowOf(fixed, values);
    // In each row the filter's verdict equals the converter's.
    QCOMPARE(isIOS6MessageRow(row), accepted);
    IOS6MessageDb db(QDir(m_source.path()), QString(), false);
    _MsgMessage message;
    QCOMPARE(db.messageFromRawRow(row, message), accepted);
    if (!accepted)
        return;
    QVERIFY2(!message.rowOpen(), "the converted row is complete");
    QCOMPARE(message.guid, values.value("guid").toString());
    QCOMPARE(message.handle_id, qint64(3));
    QCOMPARE(message.date, 400000000);
    QCOMPARE(message.is_from_me, 1);
    QCOMPARE(message.item_type, itemType);
}

void TestRowConverters::ios6Handle_data()
{
    QTest::addColumn<Values>("values");
    QTest::addColumn<int>("columns");
    QTest::addColumn<bool>("passesFilter");
    QTest::addColumn<bool>("accepted");

    const Values base{{"id", "(555) 123-4567"}, {"country", "us"}, {"service", "SMS"}};
    // An empty country passes; the unknown country zz passes the filter but fails the converter.
    QTest::newRow("lower-case country") << base << 5 << true << true;
    QTest::newRow("no country") << merged(base, {{"country", ""}}) << 5 << true << true;
    QTest::newRow("country zz") << merged(base, {{"country", "zz"}}) << 5 << true << false;
    QTest::newRow("service in lower case") << merged(base, {{"service", "imessage"}}) << 5 << true << true;
    // An unknown service or a row of four values fails the filter itself.
    QTest::newRow("service Fax") << merged(base, {{"service", "Fax"}}) << 5 << false << false;
    QTest::newRow("four values") << base << 4 << false << false;
}

void TestRowConverters::ios6Handle()
{
    QFETCH(Values, values);
    QFETCH(int, columns);
    QFETCH(bool, passesFilter);
    QFETCH(bool, accepted);
    const SqliteRow row = rowOf(names(RecoveryLayouts::ios6Handle()).mid(0, columns), values);
    QCOMPARE(isIOS6HandleRow(row), passesFilter);
    IOS6MessageDb db(QDir(m_source.path()), QString(), false);
    _MsgHandle handle;
    QCOMPARE(db.handleFromRawRow(row, handle), accepted);
    if (!accepted)
        return;
    // Normalised for the row's country, or the phone's own when it has none.
    CountryLibDb countries{QString()};
    const QString id = normalizePhoneNumber(countries.countryBySn(values.value("country").toString()),
                                            values.value("id").toString());
    // The test id is not already normalised, so the comparison shows the converter changed it.
    QVERIFY(id != values.value("id").toString());
    QCOMPARE(handle.id, id);
    QCOMPARE(handle.service, values.value("service").toString());
    QCOMPARE(handle.rowid, qint64(42));
}

// Each run names its layouts anew: a thread's lookup must not keep them all.
void TestRowConverters::fieldLookupStaysSmall()
{
    static const char *const fields[] = {"address", "date"};
    // Positions are returned in the order of fields, matched without regard to case. In the first
    // layout address is ADDRESS at 3 and date is at 1, giving {3, 1}.
    FieldLookup lookup(fields, 2);
    const LayoutNames first(QStringList{"ROWID", "date", "text", "ADDRESS"});
    QCOMPARE(lookup.positions(first), (QVector<int>{3, 1}));
    // A thousand new LayoutNames objects with one name list give {1, 3}, with 3 as the last
    // position.
    for (int i = 0; i < 1000; ++i) {
        const LayoutNames names(QStringList{"ROWID", "Address", "text", "date"});
        QCOMPARE(lookup.positions(names), (QVector<int>{1, 3}));
        QCOMPARE(lookup.lastPosition(names), 3);
    }
    QVERIFY2(lookup.cachedLayouts() <= FieldLookup::maxCachedLayouts,
             qPrintable(QString::number(lookup.cachedLayouts())));
    // New objects of a layout it knows add nothing: a run leaves no storage behind.
    QCOMPARE(lookup.cachedLayouts(), 2);
    // The first layout still resolves to the same positions after the loop.
    QCOMPARE(lookup.positions(first), (QVector<int>{3, 1}));
}

QTEST_MAIN(TestRowConverters)
#include "tst_rowconverters.moc"
