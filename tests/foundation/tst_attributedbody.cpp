/*
 * Checks that attributedBodyText gets the text out of archived message bodies built by the
 * streamtyped helpers, and gives the empty null string for any malformed blob in these rows. Rows
 * cover the length forms: one byte up to 127, 0x81 with two bytes and 0x82 with four. Other rows
 * declare a length that runs past the end, where the text is cut at the object's closing mark.
 * Still others break the header, the class name, the '+' position or the UTF-8.
 */
#include "attributedbody.h"
#include "msgidentifiers.h"
#include "streamtypedbody.h"

#include <QtTest>

class TestAttributedBody : public QObject
{
    Q_OBJECT

private slots:
    void decode_data();
    void decode();
};

void TestAttributedBody::decode_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    const QByteArray hello = streamtypedBody("Hello there");
    const QString longText = QString(300, QLatin1Char('x')) + QStringLiteral("end");
    const QString mixed = QStringLiteral("Привет, 你好 \U0001F600");
    const QString withAttachment = QStringLiteral("look") + QChar(0xFFFC) + QStringLiteral("!");

    QTest::newRow("short, one-byte length") << hello << "Hello there";
    QTest::newRow("long, 0x81 and two bytes") << streamtypedBody(longText.toUtf8()) << longText;
    // The second argument sets the width of the length field: 2 selects the 0x81 form and 4 the
    // 0x82 form, even for a short string.
    QTest::newRow("short in the 0x81 form") << streamtypedBody("hi", 2) << "hi";
    QTest::newRow("0x82 and four bytes") << streamtypedBody("four", 4) << "four";
    QTest::newRow("127 bytes, the longest one-byte length")
        << streamtypedBody(QByteArray(127, 'a')) << QString(127, QLatin1Char('a'));
    QTest::newRow("non-Latin with an emoji") << streamtypedBody(mixed.toUtf8()) << mixed;
    QTest::newRow("U+FFFC kept for the attachment's place") << streamtypedBody(withAttachment.toUtf8()) << withAttachment;
    QTest::newRow("empty string") << streamtypedBody("") << "";
    // The program's own attachment body decodes to the single object replacement character U+FFFC.
    QTest::newRow("the program's own attachment body")
        << makeAttachmentAttributedBody(QStringLiteral("0A1B2C3D")) << QString(QChar(0xFFFC));

    QByteArray wrongHeader = hello;
    // Changing byte 2 breaks the archive header.
    wrongHeader[2] = 'S';
    QTest::newRow("wrong header") << wrongHeader << "";
    QTest::newRow("empty blob") << QByteArray() << "";
    // Only the first 16 bytes: a header with no string after it.
    QTest::newRow("header only") << hello.left(16) << "";
    QTest::newRow("plain text, not an archive") << QByteArray("Hello there") << "";
    QByteArray noString = hello;
    noString.replace("NSString", "NSStrinG");
    QTest::newRow("no NSString class") << noString << "";
    QByteArray farPlus = hello;
    // Extra bytes between the class name and '+' push the '+' beyond where the decoder looks for
    // it.
    farPlus.replace(QByteArray("NSString\x01\x95\x84\x01+", 13), QByteArray("NSString\x01\x95\x84\x01\x01\x01\x01\x01\x01+", 18));
    QTest::newRow("'+' too far after the class name") << farPlus << "";
    // Offset of the length prefix: "NSString" is 8 bytes and the four bytes plus '+' after it add
    // 5.
    const int plus = hello.indexOf("NSString") + 13;
    // A length past the end: the string ends where its object does (86 84).
    const QByteArray parsing("This is parsing  ");
    QTest::newRow("157 declared for 17 bytes, as a real blob")
        << streamtypedBodyDeclaring(parsing, 157) << "This is parsing  ";
    // Confirms that the row really runs past the end, with fewer than 157 bytes after the length.
    QVERIFY(streamtypedBodyDeclaring(parsing, 157).size() - (plus + 3) < 157);
    QByteArray pastEnd = hello;
    // A one-byte length of 127 for the 11 bytes of "Hello there".
    pastEnd[plus] = char(0x7F);
    // Text fills plus+1 to plus+11 and the two mark bytes follow. Cut at plus+12 the mark is
    // missing, and at plus+13 only its first byte is left, so both of those give empty.
    QTest::newRow("length past the end, object mark follows") << pastEnd.left(plus + 20) << "Hello there";
    QTest::newRow("length past the end, no object mark") << pastEnd.left(plus + 12) << "";
    QTest::newRow("length past the end, first mark byte only") << pastEnd.left(plus + 13) << "";
    QTest::newRow("length past the end, bad UTF-8 before the mark")
        << streamtypedBodyDeclaring("ab\xff" "cd", 200) << "";
    // The bytes 86 84 inside the three-byte character U+1184 are not taken as the mark; the
    // character decodes whole.
    QTest::newRow("length past the end, mark inside a character")
        << streamtypedBodyDeclaring("\xe1\x86\x84x", 200) << QString(QChar(0x1184)) + QLatin1Char('x');
    QTest::newRow("length past the end, mark right after the length") << streamtypedBodyDeclaring("", 200) << "";
    QTest::newRow("two-byte length cut off") << streamtypedBody(longText.toUtf8()).left(plus + 2) << "";
    // Even a four-byte length of 0xFFFFFFFF falls back on the closing mark; cut inside the string,
    // it gives empty.
    QTest::newRow("four-byte length of 4 GiB - 1")
        << streamtypedBody("four", 4).replace(QByteArray("\x82\x04\x00\x00\x00", 5), QByteArray("\x82\xff\xff\xff\xff", 5))
        << "four";
    QTest::newRow("four-byte length of 4 GiB - 1, cut in the string")
        << streamtypedBody("four", 4).replace(QByteArray("\x82\x04\x00\x00\x00", 5), QByteArray("\x82\xff\xff\xff\xff", 5)).left(plus + 7)
        << "";
    QByteArray badPrefix = hello;
    // 0x83 is not a known length prefix.
    badPrefix[plus] = char(0x83);
    QTest::newRow("unknown length prefix") << badPrefix << "";
    QTest::newRow("bad UTF-8") << streamtypedBody("ab\xff\xfe" "cd") << "";
    // Three bytes of the mixed text end halfway through the second Cyrillic letter, which takes
    // two bytes.
    QTest::newRow("UTF-8 sequence cut by the length") << streamtypedBody(mixed.toUtf8().left(3)) << "";
    QTest::newRow("truncated inside the string") << hello.left(plus + 5) << "";
}

void TestAttributedBody::decode()
{
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    const QString decoded = attributedBodyText(body);
    QCOMPARE(decoded, text);
    // An empty result is the null string as well, so callers can test either.
    QCOMPARE(decoded.isEmpty(), text.isEmpty());
}

QTEST_APPLESS_MAIN(TestAttributedBody)
#include "tst_attributedbody.moc"
