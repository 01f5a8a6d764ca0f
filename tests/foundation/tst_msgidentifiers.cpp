/*
 * Tests the identifier and date helpers the message code uses. These cover group chat identifiers
 * and GUIDs made from digests. They also cover phone dates, held as int seconds from the start of
 * 2001 UTC, converted to local and fixed-offset QDateTime values, and the date text shown for a
 * message. The last group builds an attachment's attributed body around a GUID. Tests that change
 * the zone set TZ and call tzset through useZone, and cleanup restores the TZ saved in
 * initTestCase after every test function.
 */
#include "msgidentifiers.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <QtTest>

#include <ctime>
#include <limits>
#include <stdexcept>

namespace {

// The attachment body around the GUID, with the length byte 0x24 at the end
// of the head.
const char head36[] =
    "040B73747265616D747970656481E803840140848484194E534D757461626C6541747472696275746564537472696E67"
    "008484124E5341747472696275746564537472696E67008484084E534F626A6563740085928484840F4E534D75746162"
    "6C65537472696E67018484084E53537472696E67019584012B03EFBFBC86840269490101928484840C4E534469637469"
    "6F6E61727900958401690292849898225F5F6B494D46696C655472616E73666572475549444174747269627574654E61"
    "6D65869284989824";
// The bytes after the GUID. The size check in attributedBody expects them to make 72 bytes.
const char tail[] =
    "86928498981D5F5F6B494D4D657373616765506172744174747269627574654E616D658692848484084E534E756D6265"
    "72008484074E5356616C7565009584012A849B9B00868686";

} // namespace

class TestMsgIdentifiers : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void groupChatIdentifier_data();
    void groupChatIdentifier();
    void guids();
    void appleTime_data();
    void appleTime();
    void dateText_data();
    void dateText();
    void localOffset_data();
    void localOffset();
    void localOffsetAtEveryChange_data();
    void localOffsetAtEveryChange();
    void attributedBody_data();
    void attributedBody();
    void attributedBodyRefusesLongGuid();

private:
    // The TZ value found before any test ran, restored after each test function.
    QByteArray m_zone;
};

namespace {

// The zone of this process, as the program would find it at start.
void useZone(const QByteArray &zone)
{
    // tzset makes the C library read the new TZ. Without it, local-time conversions would keep
    // using the old zone.
    qputenv("TZ", zone);
    tzset();
}

// Empty when the offset form of a phone date has the local date and time of
// the local form; otherwise what differs.
QString localTimeMismatch(int seconds)
{
    const QDateTime local = appleTimeToDateTime(seconds);
    const QDateTime offset = appleTimeAtLocalOffset(seconds);
    // The offset form passes only if three things hold. It must use a fixed UTC offset. It must
    // show the same wall-clock date and time as the local form. It must stand for the same
    // instant, seconds plus the epoch offset since 1970.
    if (offset.timeSpec() == Qt::OffsetFromUTC && offset.date() == local.date() && offset.time() == local.time()
        && offset.toSecsSinceEpoch() == qint64(seconds) + kAppleEpochOffset)
        return QString();
    return QStringLiteral("%1: local %2, at offset %3").arg(QString::number(seconds), local.toString(Qt::ISODate),
                                                            offset.toString(Qt::ISODate));
}

} // namespace

void TestMsgIdentifiers::initTestCase()
{
    m_zone = qgetenv("TZ");
}

void TestMsgIdentifiers::cleanup()
{
    useZone(m_zone);
}

void TestMsgIdentifiers::groupChatIdentifier_data()
{
    QTest::addColumn<QString>("seed");
    QTest::addColumn<QString>("expected"); // worked out by hand from the digest rule

    QTest::newRow("empty seed") << "" << "chat922209552194357126";
    QTest::newRow("phone number") << "+4915112345678" << "chat530795642980510615";
    QTest::newRow("non-ASCII seed as UTF-8") << QString::fromUtf8("Grüße") << "chat194868927943910562";
}

void TestMsgIdentifiers::groupChatIdentifier()
{
    QFETCH(QString, seed);
    QFETCH(QString, expected);
    QCOMPARE(makeGroupChatIdentifier(seed), expected);
    // Called twice to show that the result depends only on the seed.
    QCOMPARE(makeGroupChatIdentifier(seed), expected);
    // Checks that the expected values themselves have the identifier shape: chat, an optional
    // minus sign, then 17 or 18 digits.
    QVERIFY(QRegularExpression("^chat-?[0-9]{17,18}$").match(expected).hasMatch());
}

void TestMsgIdentifiers::guids()
{
    const QRegularExpression form("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
    // Two fresh GUIDs must both have the upper-case 8-4-4-4-12 form and must differ.
    const QString a = makeGuid();
    const QString b = makeGuid();
    QVERIFY2(form.match(a).hasMatch(), qPrintable(a));
    QVERIFY(a != b);

    // guidFromHash gives the MD5 digest of its input as upper-case hex split 8-4-4-4-12. The first
    // expected value is the digest of no bytes, the second that of abc.
    QCOMPARE(guidFromHash(QByteArray()), QString("D41D8CD9-8F00-B204-E980-0998ECF8427E"));
    QCOMPARE(guidFromHash("abc"), QString("90015098-3CD2-4FB0-D696-3F7D28E17F72"));
    QCOMPARE(guidFromHash("abc"), guidFromHash(QByteArray("abc")));
    QVERIFY(guidFromHash("abc") != guidFromHash("abd"));
}

void TestMsgIdentifiers::appleTime_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<QDateTime>("utc");

    QTest::newRow("epoch") << 0 << QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("a day before") << -86400 << QDateTime(QDate(2000, 12, 31), QTime(0, 0), Qt::UTC);
    // The largest int, 2147483647 seconds after the 2001 epoch, must reach 2069-01-19 03:14:07
    // UTC.
    QTest::newRow("largest int stays after 2001")
        << std::numeric_limits<int>::max() << QDateTime(QDate(2069, 1, 19), QTime(3, 14, 7), Qt::UTC);
    // The 32-bit unsigned sum would wrap to 2106; 64 bits give the real date.
    QTest::newRow("smallest int stays before 1970")
        << std::numeric_limits<int>::min() << QDateTime(QDate(1932, 12, 13), QTime(20, 45, 52), Qt::UTC);
}

void TestMsgIdentifiers::appleTime()
{
    QFETCH(int, seconds);
    QFETCH(QDateTime, utc);
    const QDateTime local = appleTimeToDateTime(seconds);
    // The result must be in local time. It is compared through toUTC so the check holds in any
    // zone.
    QCOMPARE(local.timeSpec(), Qt::LocalTime);
    QCOMPARE(local.toUTC(), utc);
}

void TestMsgIdentifiers::dateText_data()
{
    QTest::addColumn<QDateTime>("local");
    QTest::addColumn<QString>("shown");

    // Expected form: two-digit day, three-letter month, year, then a 12-hour clock with no leading
    // zero on the hour and two-digit minutes. Seconds are dropped, so 22:45:59 shows as 10:45 PM.
    QTest::newRow("minutes below ten keep their zero")
        << QDateTime(QDate(2014, 3, 5), QTime(15, 5), Qt::LocalTime) << "05 Mar 2014 3:05 PM";
    QTest::newRow("full hour") << QDateTime(QDate(2014, 3, 5), QTime(9, 0), Qt::LocalTime) << "05 Mar 2014 9:00 AM";
    QTest::newRow("midnight") << QDateTime(QDate(2014, 12, 31), QTime(0, 7), Qt::LocalTime) << "31 Dec 2014 12:07 AM";
    QTest::newRow("two-digit hour and minutes")
        << QDateTime(QDate(2013, 11, 20), QTime(22, 45, 59), Qt::LocalTime) << "20 Nov 2013 10:45 PM";
}

void TestMsgIdentifiers::dateText()
{
    QFETCH(QDateTime, local);
    QFETCH(QString, shown);
    // Turns the local date back into phone seconds by subtracting the epoch offset. These dates
    // all fit in an int.
    QCOMPARE(messageDateText(int(local.toSecsSinceEpoch() - kAppleEpochOffset)), shown);
}

void TestMsgIdentifiers::localOffset_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<int>("seconds");

    // Each row stores a UTC instant as phone seconds, the int the helpers take.
    auto at = [](const QByteArray &zone, const char *name, const QDateTime &utc) {
        QTest::newRow(name) << zone << int(utc.toSecsSinceEpoch() - kAppleEpochOffset);
    };
    auto utc = [](int year, int month, int day, int hour, int minute, int second) {
        return QDateTime(QDate(year, month, day), QTime(hour, minute, second), Qt::UTC);
    };
    const QByteArray berlin = "Europe/Berlin";
    const QByteArray newYork = "America/New_York";
    // The Berlin rows sit one second either side of each 2014 clock change, where a wrong offset
    // would show as an hour off.
    at(berlin, "Berlin, last second of winter time", utc(2014, 3, 30, 0, 59, 59));
    at(berlin, "Berlin, first second of summer time", utc(2014, 3, 30, 1, 0, 0));
    at(berlin, "Berlin, last second of summer time", utc(2014, 10, 26, 0, 59, 59));
    at(berlin, "Berlin, first second of winter time", utc(2014, 10, 26, 1, 0, 0));
    // Rows before 1970 and after 2037 lie outside the range of 32-bit seconds since 1970. The test
    // only requires the offset form to match the local one there.
    at(berlin, "Berlin, summer of 1945 before 1970: standard time", utc(1945, 6, 1, 12, 0, 0));
    at(berlin, "Berlin, summer after 2037", utc(2050, 7, 1, 12, 0, 0));
    // 2040's change is a few days before 2037's; Qt takes 2037's offset.
    at(berlin, "Berlin, after 2037's last change day", utc(2040, 3, 26, 12, 0, 0));
    at(berlin, "Berlin, 29 February after 2037", utc(2048, 2, 29, 23, 30, 0));
    at(newYork, "New York, last second of standard time", utc(2014, 3, 9, 6, 59, 59));
    at(newYork, "New York, first second of daylight time", utc(2014, 3, 9, 7, 0, 0));
    at(newYork, "New York, last second of daylight time", utc(2014, 11, 2, 5, 59, 59));
    at(newYork, "New York, first second of standard time", utc(2014, 11, 2, 6, 0, 0));
    at(newYork, "New York, summer of 1960 before 1970: standard time", utc(1960, 7, 1, 16, 0, 0));
    at(newYork, "New York, last second before 1970", utc(1969, 12, 31, 23, 59, 59));
    at(newYork, "New York, first second of 1970", utc(1970, 1, 1, 0, 0, 0));
    at(newYork, "New York, last second before 2038", utc(2037, 12, 31, 23, 59, 59));
    at(newYork, "New York, first second of 2038", utc(2038, 1, 1, 0, 0, 0));
    // Later phones store nanoseconds; a reader hands on whole seconds.
    QTest::newRow("New York, a date read from nanoseconds") << newYork << int(424546871987654321LL / 1000000000LL);
    // Both zones also get the edge values 0 and -1, one 365-day year (31536000 s) before the
    // epoch, and the int limits.
    for (const QByteArray &zone : {berlin, newYork}) {
        QTest::newRow((zone + ", 0").constData()) << zone << 0;
        QTest::newRow((zone + ", -1").constData()) << zone << -1;
        QTest::newRow((zone + ", a year before 2001").constData()) << zone << -31536000;
        QTest::newRow((zone + ", smallest int").constData()) << zone << std::numeric_limits<int>::min();
        QTest::newRow((zone + ", largest int").constData()) << zone << std::numeric_limits<int>::max();
    }
    // Kolkata's offset is +5:30, so an offset rounded to whole hours would show up as a mismatch.
    QTest::newRow("Kolkata, half-hour offset") << QByteArray("Asia/Kolkata") << 0;
}

void TestMsgIdentifiers::localOffset()
{
    QFETCH(QByteArray, zone);
    QFETCH(int, seconds);
    useZone(zone);
    // The zone is set before any conversion, so both forms read the same zone.
    const QString mismatch = localTimeMismatch(seconds);
    QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    // Formatted in the system locale's short format, both forms must read the same.
    QCOMPARE(QLocale::system().toString(appleTimeAtLocalOffset(seconds), QLocale::ShortFormat),
             QLocale::system().toString(appleTimeToDateTime(seconds), QLocale::ShortFormat));
}

void TestMsgIdentifiers::localOffsetAtEveryChange_data()
{
    QTest::addColumn<QByteArray>("zone");

    QTest::newRow("Berlin") << QByteArray("Europe/Berlin");
    QTest::newRow("New York") << QByteArray("America/New_York");
    // Half an hour of daylight saving.
    QTest::newRow("Lord Howe") << QByteArray("Australia/Lord_Howe");
}

// Each second around each change of the zone's offset that a phone date can
// reach, and a date every few days in between.
void TestMsgIdentifiers::localOffsetAtEveryChange()
{
    QFETCH(QByteArray, zone);
    useZone(zone);
    // first and last are the seconds since 1970 of the smallest and largest phone dates an int can
    // hold. They need 64 bits because adding the offset to the largest int overflows int.
    const qint64 first = qint64(std::numeric_limits<int>::min()) + kAppleEpochOffset;
    const qint64 last = qint64(std::numeric_limits<int>::max()) + kAppleEpochOffset;
    QList<qint64> moments;
    // The zone's offset changes within that range. The test requires at least one.
    const QTimeZone::OffsetDataList changes = QTimeZone(zone).transitions(QDateTime::fromSecsSinceEpoch(first, Qt::UTC),
                                                                          QDateTime::fromSecsSinceEpoch(last, Qt::UTC));
    QVERIFY(!changes.isEmpty());
    for (const QTimeZone::OffsetData &change : changes) {
        // Each change contributes the second before it, the second it happens and the second
        // after.
        for (qint64 moment = change.atUtc.toSecsSinceEpoch() - 1; moment <= change.atUtc.toSecsSinceEpoch() + 1; ++moment)
            moments.append(moment);
    }
    // The step of 259201 s is three days and one second, so successive samples drift through the
    // time of day instead of all landing on one clock time.
    for (qint64 moment = first; moment < last; moment += 259201)
        moments.append(moment);
    moments.append(last);
    for (const qint64 moment : qAsConst(moments)) {
        // A change near either end of the range can push its neighbours outside it, and the int
        // cast below needs every moment within first to last.
        if (moment < first || moment > last)
            continue;
        const QString mismatch = localTimeMismatch(int(moment - kAppleEpochOffset));
        QVERIFY2(mismatch.isEmpty(), qPrintable(mismatch));
    }
}

void TestMsgIdentifiers::attributedBody_data()
{
    QTest::addColumn<QString>("guid");
    QTest::addColumn<QByteArray>("expected");

    // headNoLength drops the head's last byte, the length byte, so each row can put in its own.
    const QByteArray head = QByteArray::fromHex(head36);
    const QByteArray headNoLength = head.left(head.size() - 1);
    const QString guid36 = "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9";
    QTest::newRow("36 characters: the template as it stands")
        << guid36 << head + guid36.toLatin1() + QByteArray::fromHex(tail);
    QTest::newRow("shorter GUID from a phone database")
        << "abc" << headNoLength + char(3) + "abc" + QByteArray::fromHex(tail);
    QTest::newRow("empty GUID") << "" << headNoLength + char(0) + QByteArray::fromHex(tail);
    // é is two UTF-8 bytes, so this 36-character GUID needs the length 37 followed by its UTF-8
    // bytes.
    const QString wide = QString::fromUtf8("é") + QString(35, 'A');
    QTest::newRow("length counts UTF-8 bytes")
        << wide << headNoLength + char(37) + wide.toUtf8() + QByteArray::fromHex(tail);
    // 127 is the largest length these rows put in the single length byte.
    const QString longest(127, 'G');
    QTest::newRow("127 bytes, the longest one-byte length")
        << longest << headNoLength + char(127) + longest.toLatin1() + QByteArray::fromHex(tail);
}

void TestMsgIdentifiers::attributedBody()
{
    QFETCH(QString, guid);
    QFETCH(QByteArray, expected);
    const QByteArray body = makeAttachmentAttributedBody(guid);
    QCOMPARE(body.toHex(), expected.toHex());
    // 200 head bytes, then the GUID's UTF-8 bytes, then 72 tail bytes.
    QCOMPARE(body.size(), 200 + guid.toUtf8().size() + 72);
}

void TestMsgIdentifiers::attributedBodyRefusesLongGuid()
{
    // 128 ASCII characters and 64 two-byte characters both come to 128 UTF-8 bytes, so both must
    // throw. This shows the limit counts bytes, not characters.
    QVERIFY_EXCEPTION_THROWN(makeAttachmentAttributedBody(QString(128, 'G')), std::runtime_error);
    QVERIFY_EXCEPTION_THROWN(makeAttachmentAttributedBody(QString(64, QChar(0xE9))), std::runtime_error);
}

QTEST_GUILESS_MAIN(TestMsgIdentifiers)
#include "tst_msgidentifiers.moc"
