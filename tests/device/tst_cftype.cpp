/*
 * Tests the CFType wrapper and the CoreFoundation functions it resolves, against a library that
 * mobiledevice_load_frameworks loads after initTestCase has checked that every operation gives its
 * default while nothing is loaded. init records the library's live-object count and cleanup
 * compares it again, so a test that leaks or over-releases a value fails. Plist tests build XML
 * (format 100) and binary (format 200) bytes, either from values or byte by byte with small
 * helpers. They check what parses, what is refused and what survives a round trip. Misuse that
 * must abort runs in a child copy of this executable, which main sends to runMisuse when it is
 * given --misuse.
 */
#include "cftype.h"
#include "frameworkloader.h"

#include <plist/plist.h>

#include <QCoreApplication>
#include <QProcess>
#include <QtTest>

#include <cstdio>
#include <cstring>

// CoreFoundation values over the stand-in library, loaded as the program
// loads it. Every test must leave the library's live-object count where it
// found it.
class TestCFType : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void everyNameResolves();
    void toBool_data();
    void toBool();
    void stringRoundTrip_data();
    void stringRoundTrip();
    void stringBytes();
    void wrongKindGivesNull_data();
    void wrongKindGivesNull();
    void nullMemberIsRefused();
    void toText_data();
    void toText();
    void numberConversions();
    void plistRoundTrip_data();
    void plistRoundTrip();
    void plistDefaults_data();
    void plistDefaults();
    void xmlParsesWithLibplist();
    void keysHoldingNul_data();
    void keysHoldingNul();
    void sharedObjects_data();
    void sharedObjects();
    void keysEqualByContent();
    void copiesReleaseOnce();
    void cloneOutlivesDictionary();
    void nestedBuildAndDrop();
    void gregorianDates_data();
    void gregorianDates();
    void dateTimeZones();
    void misuseAborts_data();
    void misuseAborts();

private:
    // Reads the count through the resolved CFStandInLiveObjectCount symbol, and gives -1 when that
    // symbol cannot be found, which init treats as a failure.
    long liveObjects() const;
    // Set before each test function and compared after it, so each data row is checked on its own.
    long m_liveAtStart = 0;
};

// Lets CFType be a column type for QTest::addColumn and QFETCH in the data-driven tests.
Q_DECLARE_METATYPE(CFType)

using LiveCountFn = long();

// Points the two directory variables at the build-time directories before loading; the loader's
// error text is dropped and only success is returned.
static bool loadStandIn()
{
    qputenv("CHATRESCUE_MOBILE_DEVICE_DIR", FAKE_MOBILE_DEVICE_DIR);
    qputenv("CHATRESCUE_APP_SUPPORT_DIR", STANDIN_LIB_DIR);
    QString error;
    return mobiledevice_load_frameworks(error);
}

long TestCFType::liveObjects() const
{
    // The count is a plain function exported by the loaded library, so it is looked up by name
    // like any other symbol.
    auto count = reinterpret_cast<LiveCountFn *>(cf_resolve("CFStandInLiveObjectCount"));
    return count ? count() : -1;
}

void TestCFType::initTestCase()
{
    // Before the library is there every operation gives its default, and the
    // callback tables are still found once it is.
    QVERIFY(!CFType::fromString("x").ref());
    // These checks must come before loadStandIn, because loading affects the whole process and
    // cannot be undone within one run.
    QVERIFY(!CFType::newDictionary().ref());
    QCOMPARE(CFType::fromInt32(5).toInt(-1), -1);
    QVERIFY(CFType::fromPlistData("<plist/>").toPlistData(100).isEmpty());

    // After loading, containers can be created, which shows that the callback tables the
    // dictionary and array constructors need were resolved.
    QVERIFY(loadStandIn());
    QVERIFY(CFType::newDictionary().isDictionary());
    QVERIFY(CFType::newArray().isArray());
}

void TestCFType::init()
{
    m_liveAtStart = liveObjects();
    // A negative count means the counting symbol is missing, and any later comparison would be
    // meaningless.
    QVERIFY(m_liveAtStart >= 0);
}

void TestCFType::cleanup()
{
    // A mismatch here names the test that left objects alive or released too many.
    QCOMPARE(liveObjects(), m_liveAtStart);
}

void TestCFType::everyNameResolves()
{
// Each X-macro entry expands to its name as a string literal followed by a comma, so the
// initializer lists every function and every variable name.
#define NAME_OF_FUNCTION(result, name, parameters) #name,
#define NAME_OF_VARIABLE(type, name) #name,
    const char *names[] = {DEVICELINK_CF_FUNCTIONS(NAME_OF_FUNCTION) DEVICELINK_CF_VARIABLES(NAME_OF_VARIABLE)};
    // QVERIFY2 prints the name that failed to resolve.
    for (const char *name : names)
        QVERIFY2(cf_resolve(name), name);
}

void TestCFType::toBool_data()
{
    QTest::addColumn<CFType>("value");
    QTest::addColumn<bool>("def");
    QTest::addColumn<bool>("expected");
    // Only boolean values convert; the rows for a number and a string expect false, and the null
    // row gives back its default true.
    QTest::newRow("true constant") << CFType::fromBool(true) << false << true;
    QTest::newRow("false constant") << CFType::fromBool(false) << true << false;
    QTest::newRow("number 1") << CFType::fromInt32(1) << false << false;
    QTest::newRow("string true") << CFType::fromString("true") << false << false;
    QTest::newRow("null") << CFType() << true << true;
}

void TestCFType::toBool()
{
    QFETCH(CFType, value);
    QFETCH(bool, def);
    QFETCH(bool, expected);
    QCOMPARE(value.toBool(def), expected);
}

void TestCFType::stringRoundTrip_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString("");
    QTest::newRow("ascii") << QString("iPhone");
    QTest::newRow("accents") << QString::fromUtf8("Grüße, café, ñandú");
    QTest::newRow("CJK") << QString::fromUtf8("短信恢复");
    // Characters outside the BMP take two UTF-16 units each, so "ok 😀👍🏽" has 3 + 2 + 2 + 2 = 9
    // units, and the length check below counts units, not characters.
    QTest::newRow("emoji outside the BMP") << QString::fromUtf8("ok 😀👍🏽");
}

void TestCFType::stringRoundTrip()
{
    QFETCH(QString, text);
    const CFType value = CFType::fromString(text);
    QVERIFY(value.isString());
    QCOMPARE(value.stringLength(), qint64(text.size())); // UTF-16 units
    QCOMPARE(value.toString(), text);
    QCOMPARE(value.toText(), text);
    // Uses the binary format (200) for the round trip through plist bytes.
    QCOMPARE(CFType::fromPlistData(value.toPlistData(200)).toString(), text);
}

void TestCFType::stringBytes()
{
    auto create = reinterpret_cast<CFStringCreateWithBytesFn *>(cf_resolve("CFStringCreateWithBytes"));
    auto getBytes = reinterpret_cast<CFStringGetBytesFn *>(cf_resolve("CFStringGetBytes"));

    // Bytes that are not UTF-8: a bad continuation, an overlong "/", a
    // surrogate, a cut sequence.
    for (const char *bad : {"\xc3\x28", "\xc0\xaf", "\xed\xa0\x80", "ab\xe2\x82"}) {
        // Each sequence must be refused, not repaired with replacement characters, so a null
        // reference is expected.
        const CFStringRef s = create(nullptr, reinterpret_cast<const UInt8 *>(bad), CFIndex(std::strlen(bad)),
                                     kCFStringEncodingUTF8, false);
        QVERIFY2(!s, bad);
    }

    // "aé😀": 4 units, 1 + 2 + 4 bytes; a buffer of 5 takes the first two
    // characters only.
    const CFType s = CFType::fromString(QString::fromUtf8("aé😀"));
    const auto ref = static_cast<CFStringRef>(s.ref());
    CFIndex used = -1;
    // With a null buffer the call only measures: all 4 units convert, needing 1 + 2 + 4 = 7 bytes.
    QCOMPARE(getBytes(ref, {0, 4}, kCFStringEncodingUTF8, '?', false, nullptr, 0, &used), CFIndex(4));
    QCOMPARE(used, CFIndex(7));
    UInt8 buffer[8] = {};
    // With 5 bytes, 'a' (1) and 'é' (2) fill 3 bytes; the emoji's 4 bytes would reach 7 > 5, so 2
    // units convert and 3 bytes are used.
    QCOMPARE(getBytes(ref, {0, 4}, kCFStringEncodingUTF8, '?', false, buffer, 5, &used), CFIndex(2));
    QCOMPARE(used, CFIndex(3));
    QCOMPARE(QByteArray(reinterpret_cast<char *>(buffer), 3), QString::fromUtf8("aé").toUtf8());
}

void TestCFType::wrongKindGivesNull_data()
{
    QTest::addColumn<int>("kind"); // 0 array, 1 dictionary
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("key");
    QTest::newRow("valueForKey on an array") << 0 << -1 << "a";
    QTest::newRow("at on a dictionary") << 1 << 0 << "";
    QTest::newRow("at one past the end") << 0 << 1 << "";
    QTest::newRow("at -1") << 0 << -1 << "";
    QTest::newRow("missing key") << 1 << -1 << "b";
}

void TestCFType::wrongKindGivesNull()
{
    QFETCH(int, kind);
    QFETCH(int, index);
    QFETCH(QString, key);
    // The wrong-kind call of the next two lines must do nothing, which the count check verifies:
    // one member for an array, one entry for a dictionary.
    CFType container = kind == 0 ? CFType::newArray() : CFType::newDictionary();
    container.append(CFType::fromString("x"));
    container.setValue(CFType::fromString("a"), CFType::fromString("y"));
    QCOMPARE(container.arrayCount() + container.dictionaryCount(), qint64(1));
    // An empty key selects the index lookup; otherwise the key lookup is used.
    const CFType found = key.isEmpty() ? container.at(index) : container.valueForKey(key);
    QVERIFY(!found.ref());
    // A missing result must behave exactly like a default-constructed CFType, down to its type id
    // and string.
    QCOMPARE(found.typeId(), CFType().typeId());
    QCOMPARE(found.toString(), QString());
}

void TestCFType::toText_data()
{
    QTest::addColumn<CFType>("value");
    QTest::addColumn<QString>("expected");
    QTest::newRow("int8 negative") << CFType::fromInt8(-5) << "-5";
    QTest::newRow("int16") << CFType::fromInt16(-32768) << "-32768";
    QTest::newRow("int32 minimum") << CFType::fromInt32(-2147483647 - 1) << "-2147483648";
    // This value is 2^53 + 1, which no double holds exactly, so text made through a double would
    // end in ...992.
    QTest::newRow("int64 past double precision") << CFType::fromInt64(-9007199254740993LL) << "-9007199254740993";
    QTest::newRow("index fits int") << CFType::fromIndex(14) << "14";
    // Read as a 32-bit number, which an index past that range is not.
    QTest::newRow("index past int") << CFType::fromIndex(1L << 40) << "0";
    QTest::newRow("float") << CFType::fromFloat(1.5f) << "1.5";
    // The expected text keeps six significant digits, so -3.14159265 gives "-3.14159".
    QTest::newRow("double, six digits") << CFType::fromDouble(-3.14159265) << "-3.14159";
    QTest::newRow("true") << CFType::fromBool(true) << "1";
    QTest::newRow("false") << CFType::fromBool(false) << "0";
    // Data values are shown by decoding their bytes as UTF-8.
    QTest::newRow("data as UTF-8") << CFType::fromBytes(QString::fromUtf8("né").toUtf8()) << QString::fromUtf8("né");
    QTest::newRow("date, local form")
        << CFType::fromDateTime(QDateTime(QDate(2014, 7, 1), QTime(9, 5, 7)))
        << QDateTime(QDate(2014, 7, 1), QTime(9, 5, 7)).toString(Qt::TextDate);
    // Containers and null values give empty text.
    QTest::newRow("dictionary") << CFType::newDictionary() << "";
    QTest::newRow("null") << CFType() << "";
}

void TestCFType::toText()
{
    QFETCH(CFType, value);
    QFETCH(QString, expected);
    QCOMPARE(value.toText(), expected);
}

void TestCFType::numberConversions()
{
    // A lossy conversion stores the converted value and reports false;
    // the wrapper then gives the default.
    auto getValue = reinterpret_cast<CFNumberGetValueFn *>(cf_resolve("CFNumberGetValue"));
    // 2.75 has a fraction, so reading it as a 32-bit integer is lossy.
    const CFType real = CFType::fromDouble(2.75);
    int32_t truncated = 0;
    QVERIFY(!getValue(static_cast<CFNumberRef>(real.ref()), kCFNumberSInt32Type, &truncated));
    // The truncated value 2 is still written to the out parameter, even though the call reports
    // false.
    QCOMPARE(truncated, 2);
    QCOMPARE(real.toInt(-1), -1);
    QCOMPARE(real.toDouble(-1), 2.75);

    const CFType big = CFType::fromInt64(qint64(1) << 40);
    // 2^40 does not fit 32 bits, so toInt gives the default, while the 64-bit and double reads
    // succeed.
    QCOMPARE(big.toInt(-1), -1);
    QCOMPARE(big.toLongLong(-1), qint64(1) << 40);
    QCOMPARE(big.toDouble(-1), double(qint64(1) << 40));
    // 2^53 + 1 would round as a double, so that conversion gives the default instead.
    QCOMPARE(CFType::fromInt64(9007199254740993LL).toDouble(-1), -1.0);
    // Strings are not parsed as numbers.
    QCOMPARE(CFType::fromString("7").toInt(-1), -1);

    // Parsed numbers: integers are 64-bit (type 4), reals 64-bit floats
    // (type 6), whatever they were made as.
    auto typeOf = reinterpret_cast<CFNumberGetTypeFn *>(cf_resolve("CFNumberGetType"));
    CFType array = CFType::newArray();
    array.append(CFType::fromInt8(-3)).append(CFType::fromFloat(0.5f));
    // Both encodings must collapse an 8-bit integer and a 32-bit float to the same wide number
    // types.
    for (int format : {100, 200}) {
        const CFType parsed = CFType::fromPlistData(array.toPlistData(format));
        QCOMPARE(typeOf(static_cast<CFNumberRef>(parsed.at(0).ref())), CFNumberType(kCFNumberSInt64Type));
        QCOMPARE(parsed.at(0).toInt(0), -3);
        QCOMPARE(typeOf(static_cast<CFNumberRef>(parsed.at(1).ref())), CFNumberType(kCFNumberFloat64Type));
        QCOMPARE(parsed.at(1).toDouble(0), 0.5);
    }
}

// Builds a six-key dictionary that mixes every value kind, an inner dictionary, an array, data
// holding a zero byte and an empty array; several tests serialize it.
static CFType nestedValue()
{
    CFType inner = CFType::newDictionary();
    inner.setValue(CFType::fromString("Count"), CFType::fromInt32(3));
    inner.setValue(CFType::fromString("Negative"), CFType::fromInt64(-1234567890123LL));
    CFType list = CFType::newArray();
    list.append(inner)
        .append(CFType::fromString(QString::fromUtf8("日本 😀")))
        .append(CFType::fromBytes(QByteArray("\x00\xff\x10", 3)))
        .append(CFType::fromBool(false));
    CFType root = CFType::newDictionary();
    root.setValue(CFType::fromString("DeviceName"), CFType::fromString("Anna's phone"));
    root.setValue(CFType::fromString("Ratio"), CFType::fromDouble(0.25));
    root.setValue(CFType::fromString("Enabled"), CFType::fromBool(true));
    root.setValue(CFType::fromString("When"), CFType::fromDateTime(QDateTime(QDate(2013, 3, 9), QTime(23, 59, 1))));
    root.setValue(CFType::fromString("List"), list);
    root.setValue(CFType::fromString("Empty"), CFType::newArray());
    return root;
}

void TestCFType::plistRoundTrip_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("XML") << 100;
    QTest::newRow("binary") << 200;
}

void TestCFType::plistRoundTrip()
{
    QFETCH(int, format);
    const CFType original = nestedValue();
    const QByteArray bytes = original.toPlistData(format);
    // XML output starts with the XML declaration, binary output with the eight-byte "bplist00"
    // magic.
    QVERIFY(bytes.startsWith(format == 100 ? QByteArray("<?xml") : QByteArray("bplist00")));
    const CFType parsed = CFType::fromPlistData(bytes);
    QVERIFY(parsed.isDictionary());
    // All six keys of nestedValue must survive parsing.
    QCOMPARE(parsed.dictionaryCount(), qint64(6));
    QCOMPARE(parsed.valueForKey("DeviceName").toString(), QString("Anna's phone"));
    QCOMPARE(parsed.valueForKey("Ratio").toDouble(0), 0.25);
    QVERIFY(parsed.valueForKey("Enabled").toBool(false));
    // The date comes back as the same local fields it was made from.
    QCOMPARE(parsed.valueForKey("When").toDateTime(), QDateTime(QDate(2013, 3, 9), QTime(23, 59, 1)));
    const CFType list = parsed.valueForKey("List");
    QCOMPARE(list.arrayCount(), qint64(4));
    QCOMPARE(list.at(0).valueForKey("Negative").toLongLong(0), -1234567890123LL);
    QCOMPARE(list.at(1).toString(), QString::fromUtf8("日本 😀"));
    QCOMPARE(list.at(2).toBytes(), QByteArray("\x00\xff\x10", 3));
    QVERIFY(list.at(3).isBoolean());
    QVERIFY(!list.at(3).toBool(true));
    QCOMPARE(parsed.valueForKey("Empty").arrayCount(), qint64(0));
    // Written again, the parsed value gives the same bytes, in both encodings.
    QCOMPARE(parsed.toPlistData(100), original.toPlistData(100));
    QCOMPARE(parsed.toPlistData(200), original.toPlistData(200));
}

void TestCFType::plistDefaults_data()
{
    QTest::addColumn<CFType>("value");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("writes");
    QTest::addColumn<bool>("parses");
    CFType numberKey = CFType::newDictionary();
    // A dictionary whose key is a number cannot be written in either plist format.
    numberKey.setValue(CFType::fromInt32(1), CFType::fromString("x"));
    CFType nullInside = CFType::newArray();
    // cf_resolve on a variable name gives the variable's address, so it is dereferenced to get the
    // kCFNull value; the handle is borrowed (false) so it is never released.
    nullInside.append(CFType(cf_resolve("kCFNull") ? *static_cast<const CFNullRef *>(cf_resolve("kCFNull")) : nullptr,
                             false));
    QTest::newRow("null value, empty bytes") << CFType() << QByteArray() << false << false;
    QTest::newRow("key that is not a string") << numberKey << QByteArray("bplist00") << false << false;
    QTest::newRow("null inside an array") << nullInside << QByteArray("<plist>") << false << false;
    // An 11-byte blob that matches neither format.
    QTest::newRow("garbage") << CFType::fromString("x") << QByteArray("\x01\x02garbage\xff", 11) << true << false;
    // The first 40 bytes of a valid binary plist end before its trailer, so no value can be read.
    QTest::newRow("truncated binary") << CFType::fromInt32(1) << nestedValue().toPlistData(200).left(40) << true
                                      << false;
    QTest::newRow("truncated XML") << CFType::fromInt32(1) << nestedValue().toPlistData(100).left(200) << true
                                   << false;
}

void TestCFType::plistDefaults()
{
    QFETCH(CFType, value);
    QFETCH(QByteArray, bytes);
    QFETCH(bool, writes);
    QFETCH(bool, parses);
    // Rows whose value can be written give non-empty bytes in both formats; rows that cannot give
    // empty bytes.
    QCOMPARE(!value.toPlistData(100).isEmpty(), writes);
    QCOMPARE(!value.toPlistData(200).isEmpty(), writes);
    QCOMPARE(bool(CFType::fromPlistData(bytes).ref()), parses);
    // Format 300 gives empty bytes for every row, including writable values.
    QVERIFY(value.toPlistData(300).isEmpty());
}

void TestCFType::xmlParsesWithLibplist()
{
    const QByteArray xml = nestedValue().toPlistData(100);
    plist_t root = nullptr;
    // The XML output must be readable by libplist, not only by this wrapper's own parser.
    plist_from_xml(xml.constData(), uint32_t(xml.size()), &root);
    QVERIFY(root);
    char *name = nullptr;
    plist_get_string_val(plist_dict_get_item(root, "DeviceName"), &name);
    QCOMPARE(QString::fromUtf8(name), QString("Anna's phone"));
    // libplist allocates the returned string, so the caller frees it.
    free(name);
    uint64_t count = 0;
    // The inner dictionary's Count key is read as an unsigned integer, so a positive 32-bit value
    // must come out as 3.
    plist_get_uint_val(plist_dict_get_item(plist_array_get_item(plist_dict_get_item(root, "List"), 0), "Count"),
                       &count);
    QCOMPARE(count, uint64_t(3));
    plist_free(root);
}

// A dictionary {key: 1} in the binary form, with one-byte offsets and refs.
static QByteArray binaryDictionary(const QByteArray &asciiKey)
{
    // The key must stay short enough that every offset and the table position fit in one byte; for
    // "ab" the value sits at 11 + 1 + 2 = 14 and the table at 16.
    QByteArray bytes = "bplist00";
    bytes += QByteArray("\xd1\x01\x02", 3);                    // object 0 at 8: dict, key 1, value 2
    bytes += char(0x50 + asciiKey.size()) + asciiKey;           // object 1 at 11: ASCII string
    const char valueAt = char(bytes.size());
    bytes += QByteArray("\x10\x01", 2);                        // object 2: integer 1
    const char tableAt = char(bytes.size());
    bytes += QByteArray("\x08\x0b", 2) + valueAt;              // offset table
    // The 32-byte trailer starts with six unused bytes, then the offset size and the reference
    // size.
    bytes += QByteArray(6, '\0') + QByteArray("\x01\x01", 2);  // trailer: offset and ref sizes
    // Then eight bytes each for the object count (3), the top object (0) and the table offset.
    bytes += QByteArray(7, '\0') + '\x03' + QByteArray(8, '\0') + QByteArray(7, '\0') + tableAt;
    return bytes;
}

// A dictionary {key: 1} whose key is `keyBytes` letters long, with two-byte
// offsets; `extraOffsets` more entries of the offset table name the key again.
static QByteArray binaryDictionaryNamingKeyAgain(int keyBytes, int extraOffsets)
{
    QByteArray bytes = "bplist00";
    bytes += QByteArray("\xd1\x01\x02", 3); // object 0 at 8: dict, key 1, value 2
    // Marker 0x5f followed by an integer marker with a two-byte length; a 300-letter key puts the
    // value at 11 + 4 + 300 = 315, past one byte, so offsets need two bytes.
    bytes += QByteArray("\x5f\x11", 2) + char(keyBytes >> 8) + char(keyBytes & 0xff); // object 1 at 11
    bytes += QByteArray(keyBytes, 'k');
    const int valueAt = bytes.size();
    bytes += QByteArray("\x10\x01", 2); // object 2: integer 1
    const int tableAt = bytes.size();
    QList<int> offsets = {8, 11, valueAt};
    // Each extra offset table entry points at offset 11 again, so the one key string is listed
    // under many object numbers.
    for (int i = 0; i < extraOffsets; ++i)
        offsets.append(11);
    for (int at : offsets)
        bytes += QByteArray(1, char(at >> 8)) + char(at & 0xff);
    // trailer: offset size 2, ref size 1, object count, top object 0, table
    bytes += QByteArray(6, '\0') + QByteArray("\x02\x01", 2);
    // The object count is 3 plus the extra entries, for example 203 with 200 extra offsets.
    bytes += QByteArray(6, '\0') + char(offsets.size() >> 8) + char(offsets.size() & 0xff) + QByteArray(8, '\0');
    bytes += QByteArray(6, '\0') + char(tableAt >> 8) + char(tableAt & 0xff);
    return bytes;
}

void TestCFType::keysHoldingNul_data()
{
    // libplist would abort on such a key: the bytes are refused before.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("parses");
    QTest::newRow("binary, plain key") << binaryDictionary("ab") << true;
    QTest::newRow("binary, key with NUL") << binaryDictionary(QByteArray("a\0", 2)) << false;
    const QByteArray xml = "<plist version=\"1.0\"><dict><key>a%1</key><integer>1</integer></dict></plist>";
    // The character reference expands to an ordinary letter, so this key is kept.
    QTest::newRow("XML, reference to A") << QByteArray(xml).replace("%1", "&#65;") << true;
    // Decimal and hex references to code point zero, and a raw zero byte, all put a NUL in the key
    // and must be refused.
    QTest::newRow("XML, reference to 0") << QByteArray(xml).replace("%1", "&#0;") << false;
    QTest::newRow("XML, hex reference to 0") << QByteArray(xml).replace("%1", "&#x000;") << false;
    QTest::newRow("XML, NUL byte") << QByteArray(xml).replace("%1", QByteArray("\0", 1)) << false;
    // The scan for NULs reads each string once: a file naming one string
    // under many offsets would have it read again and again.
    QTest::newRow("binary, long key") << binaryDictionaryNamingKeyAgain(300, 0) << true;
    // The same long key listed 200 more times is refused, while the row above, with none, parses.
    QTest::newRow("binary, key named by 200 offsets") << binaryDictionaryNamingKeyAgain(300, 200) << false;
}

void TestCFType::keysHoldingNul()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, parses);
    const CFType value = CFType::fromPlistData(bytes);
    QCOMPARE(value.isDictionary(), parses);
    // The first key of a parsed dictionary must look up the integer 1 it was stored with.
    if (parses)
        QCOMPARE(value.valueForKey(value.keys().value(0)).toInt(0), 1);
}

// The binary form of `objects` (object 0 on top), with 4-byte offsets and
// references of `refSize` bytes.
static QByteArray binaryPlist(const QList<QByteArray> &objects, int refSize)
{
    // Writes the low `size` bytes of value, most significant first, as the binary plist format
    // needs.
    const auto bigEndian = [](quint64 value, int size) {
        QByteArray out;
        for (int shift = (size - 1) * 8; shift >= 0; shift -= 8)
            out += char((value >> shift) & 0xff);
        return out;
    };
    QByteArray bytes = "bplist00";
    QByteArray table;
    for (const QByteArray &object : objects) {
        // Each object's offset is taken before the object is appended, so entry i points at object
        // i.
        table += bigEndian(quint64(bytes.size()), 4);
        bytes += object;
    }
    const int tableAt = bytes.size();
    // trailer: offset size, ref size, object count, top object 0, table
    return bytes + table + QByteArray(6, '\0') + char(4) + char(refSize) + bigEndian(quint64(objects.size()), 8)
        + bigEndian(0, 8) + bigEndian(quint64(tableAt), 8);
}

// An array (marker 0xAN, or 0xAF and a 1-byte count) naming each of `refs`.
static QByteArray arrayObject(const QList<int> &refs)
{
    // Counts of 15 or more use the 0xAF marker, then an integer marker and one count byte, so at
    // most 255 members fit.
    QByteArray object = refs.size() < 15 ? QByteArray(1, char(0xa0 + refs.size()))
                                         : QByteArray("\xaf\x10", 2) + char(refs.size());
    // Each reference is written as one byte, which fits only while references are below 256 and
    // refSize is 1.
    for (int ref : refs)
        object += char(ref);
    return object;
}

void TestCFType::sharedObjects_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("count"); // members of the top array; -1: refused

    // Phones name one key string from many dictionaries: objects 1-6 are
    // {Name: 7}, all naming the key 7 and the value 8.
    QList<QByteArray> sharedKey = {arrayObject({1, 2, 3, 4, 5, 6})};
    for (int i = 0; i < 6; ++i)
        sharedKey.append(QByteArray("\xd1\x07\x08", 3));
    sharedKey << QByteArray("\x54Name", 5) << QByteArray("\x10\x07", 2);
    // Sharing is accepted: the top array comes back with its six dictionaries.
    QTest::newRow("one key under many dictionaries") << binaryPlist(sharedKey, 1) << 6;

    // Four layers of arrays, each naming the next layer 16 times: 16^4
    // nodes out of 150 bytes (a few more layers make billions).
    QList<QByteArray> layers;
    for (int layer = 0; layer < 4; ++layer)
        layers.append(arrayObject(QVector<int>(16, layer + 1).toList()));
    layers.append(QByteArray("\x10\x01", 2));
    QTest::newRow("layers naming the next one 16 times") << binaryPlist(layers, 1) << -1;

    // A chain of 300 arrays (link i names link i + 1, the last an integer)
    // that the top array names from its end first: no value is kept that
    // deep, however the chain is first reached.
    const int links = 300;
    // A 0xAF array whose count follows as a two-byte integer, because 300 does not fit one byte;
    // its references are two bytes each.
    QByteArray top = QByteArray("\xaf\x11", 2) + char(links >> 8) + char(links & 0xff);
    for (int link = links; link >= 1; --link)
        top += QByteArray(1, char(link >> 8)) + char(link & 0xff);
    QList<QByteArray> chain = {top};
    for (int link = 1; link <= links; ++link)
        chain.append(QByteArray("\xa1", 1) + char((link + 1) >> 8) + char((link + 1) & 0xff));
    chain.append(QByteArray("\x10\x01", 2));
    // References here need two bytes, so refSize is 2.
    QTest::newRow("long chain named from its end") << binaryPlist(chain, 2) << -1;
}

// libplist builds a node for every reference: shared objects are fine, but
// layers of them that would build more nodes than the bytes allow, or
// nesting deeper than values are kept, are refused before it builds any.
void TestCFType::sharedObjects()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, count);
    const CFType value = CFType::fromPlistData(bytes);
    // An array result is reduced to its member count, anything else to -1, matching the column's
    // meaning.
    QCOMPARE(value.isArray() ? int(value.arrayCount()) : -1, count);
}

void TestCFType::keysEqualByContent()
{
    CFType d = CFType::newDictionary();
    const CFType key = CFType::fromString("UniqueDeviceID");
    d.setValue(key, CFType::fromString("first"));
    d.setValue(CFType::fromInt32(5), CFType::fromString("five"));
    const CFType other = CFType::fromString("UniqueDeviceID");
    // Two separately created strings with the same content are distinct objects, so a lookup must
    // compare content, not pointers.
    QVERIFY(other.ref() != key.ref());
    QCOMPARE(d.valueForKey(other).toString(), QString("first"));
    // A 32-bit and a 64-bit number with the same value count as the same key.
    QCOMPARE(d.valueForKey(CFType::fromInt64(5)).toString(), QString("five"));
    // A second value under an equal key replaces the first.
    d.setValue(CFType::fromString("UniqueDeviceID"), CFType::fromString("second"));
    QCOMPARE(d.dictionaryCount(), qint64(2));
    QCOMPARE(d.valueForKey("UniqueDeviceID").toString(), QString("second"));
    // keys() lists the dictionary's two entries, and the test expects the string key first after
    // its value was replaced.
    QCOMPARE(d.keys().size(), 2);
    QCOMPARE(d.keys().first().toString(), QString("UniqueDeviceID"));
}

void TestCFType::copiesReleaseOnce()
{
    const long before = liveObjects();
    {
        CFType first = CFType::fromString("shared");
        // One string is exactly one new live object.
        QCOMPARE(liveObjects(), before + 1);
        {
            const CFType second = first;
            // Clearing first must not release the object, because second still holds it.
            first = CFType();
            QCOMPARE(liveObjects(), before + 1);
            QCOMPARE(second.toString(), QString("shared"));
        }
        // Leaving the inner scope drops the last owning handle, which releases the object exactly
        // once.
        QCOMPARE(liveObjects(), before);
    }
    // Borrowed handles never release.
    CFType borrowed(CFType::fromBool(true).ref(), false);
    QVERIFY(borrowed.toBool(false));
}

void TestCFType::cloneOutlivesDictionary()
{
    CFType copy;
    {
        CFType entry = CFType::newDictionary();
        entry.setValue(CFType::fromString("ProductVersion"), CFType::fromString("7.1.2"));
        CFType d = CFType::newDictionary();
        d.setValue(CFType::fromString("general"), entry);
        entry = CFType();
        // Lookup results point into d, so they do not own what they return.
        const CFType borrowed = d.valueForKey("general");
        // clone gives a value of its own that stays readable after entry and d are released at the
        // end of the block.
        copy = CFType::clone(borrowed);
    }
    QCOMPARE(copy.valueForKey("ProductVersion").toString(), QString("7.1.2"));
}

void TestCFType::nestedBuildAndDrop()
{
    const long before = liveObjects();
    {
        const CFType value = nestedValue();
        const CFType parsed = CFType::fromPlistData(value.toPlistData(200));
        // Building and parsing create many objects; the check after the block shows all of them
        // are released.
        QVERIFY(liveObjects() > before);
    }
    QCOMPARE(liveObjects(), before);
}

void TestCFType::gregorianDates_data()
{
    QTest::addColumn<double>("absolute");
    QTest::newRow("reference date") << 0.0;
    QTest::newRow("one second before") << -1.0;
    // Adds 5 hours and 7 seconds to the row's base value, so the time fields are checked as well
    // as the date.
    QTest::newRow("leap day 2004") << 99748800.0 + 3600 * 5 + 7;
    QTest::newRow("year 2038 and after") << 1.2e9;
    QTest::newRow("1906") << -3e9;
    // floor drops the .75, so the expected time is that of 400000000 seconds; for the negative row
    // floor(-1.0) stays -1.
    QTest::newRow("fraction truncated") << 400000000.75;
}

void TestCFType::gregorianDates()
{
    QFETCH(double, absolute);
    auto create = reinterpret_cast<CFDateCreateFn *>(cf_resolve("CFDateCreate"));
    // Owned (true), because the create call returns a new reference that this handle must release.
    const CFType date(create(nullptr, absolute), true);
    // 978307200 is the number of Unix seconds at CoreFoundation's reference date, so adding the
    // floored absolute time gives the UTC instant.
    const QDateTime utc = QDateTime::fromSecsSinceEpoch(978307200 + qint64(std::floor(absolute)), Qt::UTC);
    // toDateTime returns the UTC fields tagged as local time, not the instant converted to the
    // local zone.
    QCOMPARE(date.toDateTime(), QDateTime(utc.date(), utc.time(), Qt::LocalTime));
    const QDateTime plusTwo = utc.addSecs(7200);
    // An offset in seconds shifts the fields: 7200 moves them two hours later.
    QCOMPARE(date.toDateTime(7200), QDateTime(plusTwo.date(), plusTwo.time(), Qt::LocalTime));
    // fromDateTime reads the fields as GMT: the round trip keeps them.
    const CFType back = CFType::fromDateTime(date.toDateTime());
    QCOMPARE(back.toDateTime(), date.toDateTime());
}

void TestCFType::dateTimeZones()
{
    const QDateTime fields(QDate(2012, 12, 31), QTime(23, 30, 0));
    const CFType date = CFType::fromDateTime(fields);
    // An empty name, "GMT" and "UTC" all give back the fields unchanged.
    QCOMPARE(date.toDateTime(QString()), fields);
    QCOMPARE(date.toDateTime(QString("GMT")), fields);
    QCOMPARE(date.toDateTime(QString("UTC")), fields);
    // Fields are stored as GMT, so +3600 turns 23:30 into 00:30 on the next day.
    QCOMPARE(date.toDateTime(3600), QDateTime(QDate(2013, 1, 1), QTime(0, 30, 0)));
    // -18000 seconds turns 23:30 into 18:30 on the same day.
    QCOMPARE(date.toDateTime(-3600 * 5), QDateTime(QDate(2012, 12, 31), QTime(18, 30, 0)));
    // The named zone tested here gives an invalid date-time.
    QVERIFY(!date.toDateTime(QString("Europe/Berlin")).isValid());
    QVERIFY(!CFType::fromString("2012").toDateTime().isValid());
    // An invalid QDateTime gives a null value, not a date.
    QVERIFY(!CFType::fromDateTime(QDateTime()).ref());
}

void TestCFType::misuseAborts_data()
{
    QTest::addColumn<QString>("misuse");
    QTest::addColumn<QString>("message");
    QTest::newRow("release of null") << "release-null" << "null value";
    QTest::newRow("release after the last") << "release-twice" << "not a live object";
    QTest::newRow("foreign pointer") << "foreign" << "not a live object";
    QTest::newRow("wrong type") << "wrong-type" << "wrong type";
}

void TestCFType::misuseAborts()
{
    QFETCH(QString, misuse);
    QFETCH(QString, message);
    QProcess child;
    // Runs this same executable with two arguments, which main routes to runMisuse instead of the
    // tests.
    child.start(QCoreApplication::applicationFilePath(), {"--misuse", misuse});
    QVERIFY(child.waitForFinished(60000));
    // A normal exit, including runMisuse's return of 0 or 2, fails this check; the library must
    // abort.
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    const QString stderrText = QString::fromUtf8(child.readAllStandardError());
    // The library's message must carry the "CoreFoundation: " prefix and the expected reason; the
    // whole stderr text is printed on failure.
    QVERIFY2(stderrText.contains("CoreFoundation: ") && stderrText.contains(message), qPrintable(stderrText));
}

// The child side of misuseAborts: returns only when the library did not
// abort.
static int runMisuse(const QByteArray &misuse)
{
    // Exit code 2 tells a failed load apart from a misuse that did not abort.
    if (!loadStandIn())
        return 2;
    auto release = reinterpret_cast<CFReleaseFn *>(cf_resolve("CFRelease"));
    auto create = reinterpret_cast<CFDataCreateFn *>(cf_resolve("CFDataCreate"));
    auto length = reinterpret_cast<CFStringGetLengthFn *>(cf_resolve("CFStringGetLength"));
    if (misuse == "release-null") {
        release(nullptr);
    } else if (misuse == "release-twice") {
        // An empty data object, created with a null byte pointer and length 0.
        CFDataRef data = create(nullptr, nullptr, 0);
        release(data);
        // The first release drops the only reference, so this second one is on an object that is
        // no longer live.
        release(data);
    } else if (misuse == "foreign") {
        long local[4] = {};
        // A stack array the library never created, passed as if it were an object.
        release(local);
    } else if (misuse == "wrong-type") {
        CFDataRef data = create(nullptr, nullptr, 0);
        // A data object passed where a string is expected.
        length(reinterpret_cast<CFStringRef>(data));
    }
    return 0;
}

void TestCFType::nullMemberIsRefused()
{
    // A member left out would shift the later ones of a message.
    CFType array = CFType::newArray();
    array.append(CFType::fromString("first"));
    // The throw must leave the array unchanged, which the next check confirms.
    QVERIFY_EXCEPTION_THROWN(array.append(CFType()), std::runtime_error);
    QCOMPARE(array.arrayCount(), qint64(1));
}

int main(int argc, char **argv)
{
    // The application object must exist before runMisuse, since loading uses Qt calls.
    QCoreApplication app(argc, argv);
    // Exactly two arguments after the program name select the child role; any other command line
    // runs the tests.
    if (argc == 3 && std::strcmp(argv[1], "--misuse") == 0)
        return runMisuse(argv[2]);
    TestCFType test;
    // Records this file's directory so QTest can locate test data relative to the source.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_cftype.moc"
