/*
 * Tests the vCard reader, its value helpers and the writer with Qt Test. Data rows feed raw bytes
 * to parseVCards and compare a compact text built by describe, so one string states every card,
 * property, parameter and decoded value. Other slots check charset decoding of values, splitting
 * of structured values on unescaped semicolons, a write-then-parse round trip with base64 and
 * quoted-printable values, and the low-level tokenizer's buffer after a long line. makeProperty
 * builds the properties that the value tests pass in.
 */
#include "vcard.h"
#include "vcardtokenizer.h"

#include <QtTest>

namespace {

// A compact text of the cards: {NAME(K=V,..)=value|...}{...}
QString describe(const QList<VCard> &cards)
{
    // Each card becomes a brace pair with its properties joined by '|'. An empty list gives an
    // empty string, and a card with no properties gives "{}".
    QString out;
    for (const VCard &card : cards) {
        QStringList props;
        for (const VCardProperty &p : card) {
            QStringList params;
            // QMap iterates in key order, so parameters print sorted, not in source order:
            // "TYPE=CELL;PREF" renders as "PREF=,TYPE=CELL".
            for (auto it = p.params.constBegin(); it != p.params.constEnd(); ++it)
                params << it.key() + '=' + it.value();
            // The value is read as Latin-1, so decoded bytes show one character per byte.
            props << QStringLiteral("%1(%2)=%3").arg(p.name, params.join(','), QString::fromLatin1(p.value));
        }
        out += '{' + props.join('|') + '}';
    }
    return out;
}

// Params default to empty, which gives "()" in describe's text.
VCardProperty makeProperty(const QString &name, const QByteArray &value, const QMap<QString, QString> &params = {})
{
    VCardProperty p;
    p.name = name;
    p.value = value;
    p.params = params;
    return p;
}

} // namespace

class TestVCard : public QObject
{
    Q_OBJECT

private slots:
    void parse_data();
    void parse();
    void valueToString_data();
    void valueToString();
    void splitValue_data();
    void splitValue();
    void writerRoundTrip();
    void longLineReleasesBuffer();
};

void TestVCard::parse_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("cards");

    QTest::newRow("one card, CR LF") << QByteArray("BEGIN:VCARD\r\nFN:Anne\r\nEND:VCARD\r\n") << "{FN()=Anne}";
    // Only the upper-case BEGIN:VCARD opens a card, so nothing here is kept.
    QTest::newRow("lower-case begin opens no card") << QByteArray("begin:vcard\r\nFN:Anne\r\nend:vcard\r\n") << "";
    QTest::newRow("empty input") << QByteArray() << "";
    QTest::newRow("parameters with and without value")
        << QByteArray("BEGIN:VCARD\nTEL;TYPE=CELL;PREF:+1 555\nEND:VCARD\n") << "{TEL(PREF=,TYPE=CELL)=+1 555}";
    QTest::newRow("escaped semicolon in a parameter value")
        << QByteArray("BEGIN:VCARD\nX;P=a\\;b\\\\c:v\nEND:VCARD\n") << "{X(P=a;b\\c)=v}";
    QTest::newRow("quoted-printable")
        << QByteArray("BEGIN:VCARD\nN;ENCODING=QUOTED-PRINTABLE:=41=42C\nEND:VCARD\n") << "{N(ENCODING=QUOTED-PRINTABLE)=ABC}";
    // Each break becomes one space and only the first leading space of the continuation goes:
    // "one" + " two" + " " + " three" gives "one two  three".
    QTest::newRow("folded value joins with one space")
        << QByteArray("BEGIN:VCARD\r\nNOTE:one\r\n two\r\n  three\r\nEND:VCARD\r\n") << "{NOTE()=one two  three}";
    QTest::newRow("soft break before a new property")
        << QByteArray("BEGIN:VCARD\nNOTE;QUOTED-PRINTABLE:ab=\nFN:X\nEND:VCARD\n") << "{NOTE(QUOTED-PRINTABLE=)=ab|FN()=X}";
    QTest::newRow("base64 by ENCODING=BASE64")
        << QByteArray("BEGIN:VCARD\nX;ENCODING=BASE64:QUJD\nEND:VCARD\n") << "{X(ENCODING=BASE64)=ABC}";
    QTest::newRow("base64 by ENCODING=b")
        << QByteArray("BEGIN:VCARD\nX;ENCODING=b:QUJD\nEND:VCARD\n") << "{X(ENCODING=b)=ABC}";
    QTest::newRow("base64 by bare BASE64")
        << QByteArray("BEGIN:VCARD\nX;BASE64:QUJD\nEND:VCARD\n") << "{X(BASE64=)=ABC}";
    // "QUJD" decodes to "ABC", and the trailing pair "RA" is read as if padded, adding "D".
    QTest::newRow("base64 last group of two is padded")
        << QByteArray("BEGIN:VCARD\nX;BASE64:QUJDRA\nEND:VCARD\n") << "{X(BASE64=)=ABCD}";
    QTest::newRow("base64 lone last character is dropped")
        << QByteArray("BEGIN:VCARD\nX;BASE64:QUJDR\nFN:A\nEND:VCARD\n") << "{X(BASE64=)=ABC|FN()=A}";
    // At the '*' the property keeps an empty value and nothing after it is read, so FN:B is lost.
    QTest::newRow("base64 non-digit stops the parse")
        << QByteArray("BEGIN:VCARD\nFN:A\nX;BASE64:QU*D\nFN:B\nEND:VCARD\n") << "{FN()=A|X(BASE64=)=}";
    // The blank line ends the folded photo without ending the card, so FN is still read.
    QTest::newRow("base64 photo followed by a blank line")
        << QByteArray("BEGIN:VCARD\r\nPHOTO;ENCODING=b:QUJD\r\n RA==\r\n\r\nFN:Anne\r\nEND:VCARD\r\n")
        << "{PHOTO(ENCODING=b)=ABCD|FN()=Anne}";
    QTest::newRow("blank CR LF line before END")
        << QByteArray("BEGIN:VCARD\r\nFN:Anne\r\n\r\nEND:VCARD\r\nBEGIN:VCARD\r\nFN:Bob\r\nEND:VCARD\r\n")
        << "{FN()=Anne}{FN()=Bob}";
    QTest::newRow("white space inside names is dropped")
        << QByteArray("BEGIN:VCARD\nT EL ; TY PE = HOME :1\nEND:VCARD\n") << "{TEL(TYPE=HOME)=1}";
    QTest::newRow("line break before the colon")
        << QByteArray("BEGIN:VCARD\r\nTEL;TYPE=HOME\r\n:123\r\nEND:VCARD\r\n") << "{TEL(TYPE=HOME)=123}";
    QTest::newRow("leading value space dropped, trailing kept")
        << QByteArray("BEGIN:VCARD\nFN:   Anne  \nEND:VCARD\n") << "{FN()=Anne  }";
    QTest::newRow("property between END and BEGIN is dropped")
        << QByteArray("BEGIN:VCARD\nFN:A\nEND:VCARD\nFN:Lost\nBEGIN:VCARD\nFN:B\nEND:VCARD\n") << "{FN()=A}{FN()=B}";
    QTest::newRow("card without END, last line without break")
        << QByteArray("BEGIN:VCARD\nFN:A") << "{FN()=A}";
    QTest::newRow("BEGIN after a card without END")
        << QByteArray("BEGIN:VCARD\nFN:A\nBEGIN:VCARD\nFN:B\nEND:VCARD\n") << "{FN()=A}{FN()=B}";
    QTest::newRow("line without colon is dropped")
        << QByteArray("BEGIN:VCARD\nGARBAGE\nFN:A\nEND:VCARD\n") << "{FN()=A}";
    // The second card is kept but empty, since reading stops at "TEL;:".
    QTest::newRow("colon after a semicolon stops the parse")
        << QByteArray("BEGIN:VCARD\nFN:A\nEND:VCARD\nBEGIN:VCARD\nTEL;:1\nFN:B\nEND:VCARD\n") << "{FN()=A}{}";
    // Unlike the row above, the card that was open when reading stopped is not emitted at all.
    QTest::newRow("semicolon where a parameter value begins stops the parse")
        << QByteArray("BEGIN:VCARD\nFN:A\nTEL;TYPE=;X:1\nEND:VCARD\n") << "{FN()=A}";
    // Parameters live in a map keyed by name, so a later TYPE overwrites the earlier one.
    QTest::newRow("repeated parameter keeps the last value")
        << QByteArray("BEGIN:VCARD\nTEL;TYPE=HOME;TYPE=WORK:1\nEND:VCARD\n") << "{TEL(TYPE=WORK)=1}";
}

void TestVCard::parse()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, cards);
    QCOMPARE(describe(parseVCards(data)), cards);
}

void TestVCard::valueToString_data()
{
    QTest::addColumn<QString>("paramName");
    QTest::addColumn<QString>("paramValue");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QString>("text");

    // Tests run with a UTF-8 locale, so the local 8-bit reading is UTF-8.
    QTest::newRow("CHARSET names the codec") << "CHARSET" << "ISO-8859-1" << QByteArray("Jos\xe9") << QString("Jos\u00e9");
    QTest::newRow("UTF-8 by CHARSET") << "CHARSET" << "UTF-8" << QByteArray("Jos\xc3\xa9") << QString("Jos\u00e9");
    // The key "charset" is not matched, so the bytes go through the UTF-8 local reading, where a
    // lone 0xE9 becomes U+FFFD.
    QTest::newRow("lower-case charset is not found") << "charset" << "ISO-8859-1" << QByteArray("Jos\xe9") << QString("Jos\ufffd");
    // A codec name that is not found falls back to the same local 8-bit reading.
    QTest::newRow("unknown codec reads local 8-bit") << "CHARSET" << "NO-SUCH" << QByteArray("Jos\xc3\xa9") << QString("Jos\u00e9");
}

void TestVCard::valueToString()
{
    QFETCH(QString, paramName);
    QFETCH(QString, paramValue);
    QFETCH(QByteArray, value);
    QFETCH(QString, text);
    QCOMPARE(vcardValueToString(makeProperty("FN", value, {{paramName, paramValue}})), text);
}

void TestVCard::splitValue_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("parts");

    // Six semicolons give seven pieces; the empty piece after the last one is dropped, while the
    // leading and middle empty pieces stay.
    QTest::newRow("address keeps empty parts, not a last one")
        << QByteArray(";;1 Main St;Springfield;;12345;") << QStringList{"", "", "1 Main St", "Springfield", "", "12345"};
    QTest::newRow("escaped semicolon") << QByteArray("a\\;b;c") << QStringList{"a;b", "c"};
    QTest::newRow("no separator") << QByteArray("one") << QStringList{"one"};
}

void TestVCard::splitValue()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, parts);
    QCOMPARE(splitVCardValue(makeProperty("ADR", value)), parts);
}

void TestVCard::writerRoundTrip()
{
    QByteArray photo;
    // 300 bytes of i*7 wrap through many byte values, including control and high bytes.
    for (int i = 0; i < 300; ++i)
        photo += char(i * 7);
    // The '=' and the UTF-8 bytes must be escaped by quoted-printable, and the spaces must survive
    // the round trip.
    const QByteArray note("a=b \xc3\xa9 end");

    VCard card;
    card << makeProperty("FN", "Anne Example");
    card << makeProperty("TEL", "+1 555 0100", {{"TYPE", "CELL"}, {"PREF", ""}});
    // Base64 folded at 72 columns is what puts "\r\n " into the written file.
    card << makeProperty("PHOTO", encodeBase64Folded(photo, 72), {{"ENCODING", "b"}});
    card << makeProperty("NOTE", encodeQuotedPrintable(note, 0), {{"ENCODING", "QUOTED-PRINTABLE"}});
    const QByteArray file = writeVCard(card);
    QVERIFY(file.startsWith("BEGIN:VCARD\r\n") && file.endsWith("END:VCARD\r\n"));
    QVERIFY2(file.contains("\r\n "), "the photo is folded");

    const QList<VCard> cards = parseVCards(file);
    QCOMPARE(cards.size(), 1);
    const QMap<QString, VCardProperty> byName = vcardPropertiesByName(cards.first());
    // The size check catches added or dropped properties, which the by-name map alone would hide.
    QCOMPARE(cards.first().size(), card.size());
    QCOMPARE(byName["FN"].value, QByteArray("Anne Example"));
    // Whole parameter maps are compared, so PREF's empty value must survive too.
    QCOMPARE(byName["TEL"].params, card[1].params);
    QCOMPARE(byName["TEL"].value, QByteArray("+1 555 0100"));
    QCOMPARE(byName["PHOTO"].value, photo);
    QCOMPARE(byName["NOTE"].value, note);

    // The quoted-printable soft break at the line length.
    const QByteArray folded = encodeQuotedPrintable(QByteArray(30, 'x'), 12);
    // Every piece split on '\n' must be at most 12 bytes long.
    for (const QByteArray &line : folded.split('\n'))
        QVERIFY2(line.size() <= 12, line.constData());
}

void TestVCard::longLineReleasesBuffer()
{
    // A callback-driven tokenizer: the user pointer given here reaches each handler as its first
    // argument.
    VCardTokenizer *t = vcardTokenizerCreate();
    QVERIFY(t);
    int values = 0;
    vcardTokenizerSetUserData(t, &values);
    vcardTokenizerSetPropertyHandler(t, [](void *, const char *, const VCardParam *) {});
    // Only calls with non-null bytes are counted, one per value, so the two lines fed below should
    // give 2.
    vcardTokenizerSetValueHandler(t, [](void *user, const char *bytes, int) {
        if (bytes)
            ++*static_cast<int *>(user);
    });
    // One line of 5006 bytes before its newline, far past the 1024 bound checked below.
    const QByteArray line = "PHOTO:" + QByteArray(5000, 'A') + "\n";
    QVERIFY(vcardTokenizerFeed(t, line.constData(), line.size(), false));
    QVERIFY(vcardTokenizerFeed(t, "FN:x\n", 5, true));
    QCOMPARE(values, 2);
    // The test reads the tokenizer's capacity field directly: after the long line ends, the buffer
    // must have shrunk back to 1024 or less.
    QVERIFY2(t->capacity <= 1024, "a long line's buffer is released at its end");
    vcardTokenizerDestroy(t);
}

// No application object is created, as these tests only parse, decode and write bytes.
QTEST_APPLESS_MAIN(TestVCard)
#include "tst_vcard.moc"
