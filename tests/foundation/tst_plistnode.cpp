/*
 * Checks PlistNode, a handle over libplist nodes, in four areas. It checks parsing of XML and
 * binary bytes into a tree, and a round trip back to both encodings. It checks typed reads that
 * fall back to defaults on the wrong type, and the bounds the parser puts on nesting depth, shared
 * references and NUL bytes. It also checks ownership: copies of a handle share one holder,
 * inserting a node hands it to its new parent, and a node that already has a parent is copied
 * instead. The helpers in the anonymous namespace build binary and XML inputs by hand, so the
 * tests can feed shapes the writer itself would never produce.
 */
#include "plistnode.h"

#include <QtTest>

// Lets PlistNode be a column type in the typedReadsGiveDefaults data table.
Q_DECLARE_METATYPE(PlistNode)

namespace {

// Every date in these tests is built in UTC, so comparisons do not depend on the machine's time
// zone.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

// A dictionary with one value of every type, an array and a nested dictionary.
PlistNode sampleTree()
{
    PlistNode root = PlistNode::newDict();
    root.dictSet("flag", PlistNode(true));
    // 1 << 40 does not fit in 32 bits, so the round trip checks that full 64-bit integers survive.
    root.dictSet("count", PlistNode(quint64(1) << 40));
    root.dictSet("ratio", PlistNode(2.5));
    root.dictSet("name", PlistNode(QString::fromUtf8("Zo\xc3\xab \xe2\x9c\x93")));
    root.dictSet("blob", PlistNode(QByteArray("\x00\x01\xff", 3)));
    root.dictSet("when", PlistNode(utc(2012, 3, 4, 5, 6, 7)));
    PlistNode list = PlistNode::newArray();
    list.arrayAppend(PlistNode(QString("+8613812345678")));
    list.arrayAppend(PlistNode(QString("a@b.example")));
    root.dictSet("list", list);
    PlistNode inner = PlistNode::newDict();
    inner.dictSet("x", PlistNode(quint64(7)));
    root.dictSet("inner", inner);
    return root;
}

// Binary property list with a single ASCII string "a\0b" as its root:
// header, the object (marker 0x53 = ASCII string of 3 bytes), a one-entry
// offset table and the 32-byte trailer (offset size 1, ref size 1, 1 object,
// top object 0, offset table at byte 12).
QByteArray binaryStringWithZero()
{
    QByteArray b("bplist00");
    b.append("\x53" "a\x00" "b", 4);
    b.append(char(8));
    QByteArray trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    trailer[15] = 1;
    trailer[31] = 12;
    return b + trailer;
}

// Binary property list of `levels` arrays, each naming the next one
// `refsPerLevel` times (more than once: a reference shared by every slot),
// the last one empty. References and offsets are 4 bytes wide.
QByteArray nestedBinaryArrays(int levels, int refsPerLevel)
{
    // Each array takes 1 marker byte plus 4 bytes per reference; for levels 2 and refsPerLevel 1,
    // the objects start at bytes 8, 13 and 18, and the table starts at 19.
    QByteArray b("bplist00");
    QVector<quint32> offsets;
    for (int i = 0; i <= levels; ++i) {
        offsets.append(quint32(b.size()));
        if (i == levels) {
            b.append(char(0xA0));
            break;
        }
        // The count goes into the marker's low four bits, so refsPerLevel must stay below 15.
        b.append(char(0xA0 | refsPerLevel));
        for (int r = 0; r < refsPerLevel; ++r) {
            // Every reference of level i points at object i + 1, so all slots of one array share
            // one child.
            const quint32 next = quint32(i + 1);
            b.append(char(next >> 24)).append(char(next >> 16)).append(char(next >> 8)).append(char(next));
        }
    }
    const quint32 table = quint32(b.size());
    for (quint32 offset : offsets)
        b.append(char(offset >> 24)).append(char(offset >> 16)).append(char(offset >> 8)).append(char(offset));
    // trailer: offset 6: offset size; 7: reference size; 8..15: objects;
    // 16..23: top object; 24..31: offset table
    QByteArray trailer(32, '\0');
    trailer[6] = 4;
    trailer[7] = 4;
    // There are levels + 1 objects: the nested arrays plus the empty last one; the top object
    // stays 0, the outermost array.
    const quint64 objects = quint64(offsets.size());
    for (int k = 0; k < 8; ++k) {
        trailer[8 + k] = char(objects >> (56 - 8 * k));
        trailer[24 + k] = char(quint64(table) >> (56 - 8 * k));
    }
    return b + trailer;
}

// Binary dictionary of one entry, `key` to `value`, both strings of at most
// 14 units: ASCII (marker 0x5N), or for the value UTF-16 (0x6N) when
// `utf16Value`; one-byte offsets and references.
QByteArray binaryDictionary(const QByteArray &key, const QByteArray &value, bool utf16Value = false)
{
    QByteArray b("bplist00");
    // The offsets are known before writing: dictionary at 8, key after its 3 bytes at 11, value
    // after the key's marker and bytes; with key "k", the value starts at 13.
    const char offsets[3] = {char(b.size()), char(b.size() + 3), char(b.size() + 4 + key.size())};
    // 0xD1 is a one-entry dictionary whose key is object 1 and value object 2.
    b.append(char(0xD1)).append(char(1)).append(char(2));
    b.append(char(0x50 | key.size())).append(key);
    // A UTF-16 count is in 2-byte units, so 6 bytes give 3 units.
    b.append(char(utf16Value ? 0x60 | (value.size() / 2) : 0x50 | value.size())).append(value);
    const int table = b.size();
    b.append(offsets, 3);
    QByteArray trailer(32, '\0');
    trailer[6] = 1;
    trailer[7] = 1;
    // Byte 15 is the low byte of the object count, 3; the top object, bytes 16 to 23, stays 0 for
    // the dictionary.
    trailer[15] = 3;
    trailer[31] = char(table);
    return b + trailer;
}

// Puts `before` between the plist tag and the first array, then opens `levels` arrays and closes
// them all.
QByteArray nestedXmlArrays(int levels, const QByteArray &before = QByteArray())
{
    return "<?xml version=\"1.0\"?><plist version=\"1.0\">" + before + QByteArray("<array>").repeated(levels)
        + QByteArray("</array>").repeated(levels) + "</plist>";
}

} // namespace

class TestPlistNode : public QObject
{
    Q_OBJECT

private slots:
    void encodingsParseToTheSameTree();
    void parseResults_data();
    void parseResults();
    void typedReadsGiveDefaults_data();
    void typedReadsGiveDefaults();
    void dates();
    void stringIsCutAtZeroByte();
    void zeroBytesInDictionaries_data();
    void zeroBytesInDictionaries();
    void accessOnOtherTypes();
    void dictSetReplacesAndAdopts();
    void insertingANodeThatHasAParentCopiesIt();
    void copiesShareOneHolder();
    void toMapHandsOutOwnedCopies();
};

void TestPlistNode::encodingsParseToTheSameTree()
{
    const PlistNode built = sampleTree();
    const QString xml = built.toXml();
    const QByteArray bin = built.toBinary();
    QVERIFY(xml.startsWith("<?xml"));
    QVERIFY(bin.startsWith("bplist00"));

    const PlistNode fromXml = PlistNode::fromBytes(xml.toUtf8());
    const PlistNode fromBin = PlistNode::fromBytes(bin);
    QVERIFY(fromXml.isDict());
    QVERIFY(fromBin.isDict());
    // Both encodings, and a second round trip, write out the same XML.
    QCOMPARE(fromXml.toXml(), xml);
    QCOMPARE(fromBin.toXml(), xml);
    // A third trip, XML to binary to XML, must still give the same text.
    QCOMPARE(PlistNode::fromBytes(fromXml.toBinary()).toXml(), xml);

    // Both parsed trees must also answer each typed read, not only print the same XML.
    for (const PlistNode &tree : {fromXml, fromBin}) {
        QCOMPARE(tree.dictSize(), 8);
        QCOMPARE(tree.dictItem("flag").toBool(), true);
        QCOMPARE(tree.dictItem("count").toUInt64(), quint64(1) << 40);
        QCOMPARE(tree.dictItem("ratio").toDouble(), 2.5);
        QCOMPARE(tree.dictItem("name").toString(), QString::fromUtf8("Zo\xc3\xab \xe2\x9c\x93"));
        QCOMPARE(tree.dictItem("blob").toByteArray(), QByteArray("\x00\x01\xff", 3));
        QCOMPARE(tree.dictItem("when").toDateTime(), utc(2012, 3, 4, 5, 6, 7));
        QCOMPARE(tree.dictItem("list").arraySize(), 2);
        QCOMPARE(tree.dictItem("list").arrayItem(1).toString(), QString("a@b.example"));
        QCOMPARE(tree.dictItem("inner").dictItem("x").toUInt64(), quint64(7));
    }
}

void TestPlistNode::parseResults_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("expected"); // "none", "array", "dict", "string"

    const QByteArray bin = sampleTree().toBinary();
    QTest::newRow("empty") << QByteArray() << "none";
    // Eight bytes of the magic alone are not taken as binary, so they fall to the XML reader and
    // fail there.
    QTest::newRow("exactly bplist00 goes to the XML reader") << QByteArray("bplist00") << "none";
    QTest::newRow("nine bytes of bplist00 and junk") << QByteArray("bplist00x") << "none";
    QTest::newRow("truncated binary") << bin.left(bin.size() / 2) << "none";
    // Dropping one byte from the end shortens the trailer, which must be refused rather than read
    // past the end.
    QTest::newRow("binary with trailer cut off") << bin.left(bin.size() - 1) << "none";
    QTest::newRow("text that is no plist") << QByteArray("hello, world") << "none";
    QTest::newRow("unclosed XML") << QByteArray("<?xml version=\"1.0\"?><plist><array><string>x") << "none";
    QTest::newRow("XML array")
        << QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><array>"
                      "<string>+15551234567</string><string>x@y.example</string></array></plist>")
        << "array";
    QTest::newRow("binary dictionary") << bin << "dict";
    QTest::newRow("binary string") << binaryStringWithZero() << "string";
    // Nesting and shared references that would overflow libplist's stack or
    // build billions of nodes never reach it; within the bounds they parse.
    QTest::newRow("XML 256 nested arrays") << nestedXmlArrays(256) << "array";
    QTest::newRow("XML 257 nested arrays") << nestedXmlArrays(257) << "none";
    QTest::newRow("XML 200000 nested arrays") << nestedXmlArrays(200000) << "none";
    // The close tags inside the comment must not lower the counted depth, so 300 levels are still
    // refused.
    QTest::newRow("XML nesting behind close tags in a comment")
        << nestedXmlArrays(300, "<!--" + QByteArray("</array>").repeated(300) + "-->") << "none";
    // Stray close tags before any array must not lower the counted depth either.
    QTest::newRow("XML nesting behind stray close tags")
        << nestedXmlArrays(300, QByteArray("</dict>").repeated(300)) << "none";
    // Only the depth of 200 is tested in binary; 200000 is refused.
    QTest::newRow("binary 200 nested arrays") << nestedBinaryArrays(200, 1) << "array";
    QTest::newRow("binary 200000 nested arrays") << nestedBinaryArrays(200000, 1) << "none";
    // Two references per level double the paths at each step: 5 levels reach 2^5 = 32 leaves if
    // expanded, while 60 levels would reach 2^60, so that row is refused.
    QTest::newRow("binary 5 layers sharing their next") << nestedBinaryArrays(5, 2) << "array";
    QTest::newRow("binary 60 layers sharing their next") << nestedBinaryArrays(60, 2) << "none";
}

void TestPlistNode::parseResults()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, expected);
    const PlistNode node = PlistNode::fromBytes(bytes);
    QCOMPARE(node.isNone(), expected == "none");
    QCOMPARE(node.isArray(), expected == "array");
    QCOMPARE(node.isDict(), expected == "dict");
    QCOMPARE(node.isString(), expected == "string");
    // A none result must also make every writer and accessor give back its empty value.
    if (expected == "none") {
        QVERIFY(node.toXml().isEmpty());
        QVERIFY(node.toBinary().isEmpty());
        QVERIFY(node.toMap().isEmpty());
        QVERIFY(node.dictItem("x").isNone());
        QCOMPARE(node.arraySize(), 0);
    }
}

void TestPlistNode::typedReadsGiveDefaults_data()
{
    QTest::addColumn<PlistNode>("node");
    QTest::addColumn<QString>("kind");

    QTest::newRow("no node") << PlistNode() << "none";
    QTest::newRow("bool") << PlistNode(true) << "bool";
    QTest::newRow("uint") << PlistNode(quint64(42)) << "uint";
    QTest::newRow("real") << PlistNode(1.25) << "real";
    QTest::newRow("string") << PlistNode(QString("hi")) << "string";
    QTest::newRow("array") << PlistNode::newArray() << "array";
    QTest::newRow("dict") << PlistNode::newDict() << "dict";
    QTest::newRow("date") << PlistNode(utc(2001, 1, 2)) << "date";
    QTest::newRow("data") << PlistNode(QByteArray("xy")) << "data";
    QTest::newRow("key") << PlistNode::newKey("k") << "key";
}

void TestPlistNode::typedReadsGiveDefaults()
{
    QFETCH(PlistNode, node);
    QFETCH(QString, kind);

    // Exactly one type test holds.
    QCOMPARE(node.isNone(), kind == "none");
    // Each row is one kind, so exactly one of these tests is true per row.
    QCOMPARE(node.isBool(), kind == "bool");
    QCOMPARE(node.isUInt(), kind == "uint");
    QCOMPARE(node.isReal(), kind == "real");
    QCOMPARE(node.isString(), kind == "string");
    QCOMPARE(node.isArray(), kind == "array");
    QCOMPARE(node.isDict(), kind == "dict");
    QCOMPARE(node.isDate(), kind == "date");
    QCOMPARE(node.isData(), kind == "data");
    QCOMPARE(node.isKey(), kind == "key");

    // Every getter of another type answers its default.
    QCOMPARE(node.toBool(), kind == "bool");
    // Each row sets its value to 42, 1.25, "hi", "k" or "xy", so a match shows both the right type
    // and the stored value.
    QCOMPARE(node.toUInt64(), kind == "uint" ? quint64(42) : quint64(0));
    QCOMPARE(node.toDouble(), kind == "real" ? 1.25 : 0.0);
    QCOMPARE(node.toString(), kind == "string" ? QString("hi") : QString());
    QCOMPARE(node.keyToString(), kind == "key" ? QString("k") : QString());
    QCOMPARE(node.toByteArray(), kind == "data" ? QByteArray("xy") : QByteArray());
    QCOMPARE(node.toDateTime().isValid(), kind == "date");
    QCOMPARE(node.arraySize(), 0);
    QCOMPARE(node.dictSize(), 0);
    // Every node but none writes some XML, keys included.
    QCOMPARE(node.toXml().isEmpty(), kind == "none");
}

void TestPlistNode::dates()
{
    // libplist dates count seconds from 2001-01-01 UTC, so 0 seconds and 500000 microseconds must
    // read as half a second past that moment.
    PlistNode half(plist_new_date(0, 500000), true);
    QCOMPARE(half.toDateTime(), utc(2001, 1, 1, 0, 0, 0, 500));

    // One day after the epoch is 86400 seconds; the 999 ms must come out as 0 microseconds, so the
    // sub-second part is dropped when a date is written.
    const PlistNode day(utc(2001, 1, 2, 0, 0, 0, 999));
    int32_t seconds = -1, microseconds = -1;
    plist_get_date_val(day.node(), &seconds, &microseconds);
    QCOMPARE(seconds, 86400);
    QCOMPARE(microseconds, 0);

    // A date before 2001 lies at negative seconds and must still round-trip.
    const PlistNode before(utc(1999, 12, 31));
    QCOMPARE(before.toDateTime(), utc(1999, 12, 31));
}

void TestPlistNode::stringIsCutAtZeroByte()
{
    const PlistNode node = PlistNode::fromBytes(binaryStringWithZero());
    QVERIFY(node.isString());
    // The string's three bytes hold a NUL, and only what precedes it is kept.
    QCOMPARE(node.toString(), QString("a"));
}

// libplist aborts on a key that holds a NUL, and its copying string reader
// asserts on a value that does: the first never reaches it, the second is
// read up to the NUL.
void TestPlistNode::zeroBytesInDictionaries_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // "-" marks rows whose whole parse must give none.
    QTest::addColumn<QString>("value"); // of key "k"; "-" when refused
    QTest::newRow("plain entry") << binaryDictionary("k", "abc") << "abc";
    QTest::newRow("NUL in the value") << binaryDictionary("k", QByteArray("a\0b", 3)) << "a";
    // Big-endian UTF-16 'a', NUL, 'b' is 3 units, read up to the NUL.
    QTest::newRow("NUL in a UTF-16 value") << binaryDictionary("k", QByteArray("\0a\0\0\0b", 6), true) << "a";
    // A NUL in a key makes the parse refuse the whole input, not just cut the key.
    QTest::newRow("NUL in the key") << binaryDictionary(QByteArray("k\0x", 3), "abc") << "-";
    QTest::newRow("XML key with a character reference to 0")
        << QByteArray("<?xml version=\"1.0\"?><plist><dict><key>k&#0;</key><string>v</string></dict></plist>") << "-";
}

void TestPlistNode::zeroBytesInDictionaries()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, value);
    const PlistNode node = PlistNode::fromBytes(bytes);
    if (value == "-") {
        QVERIFY(node.isNone());
        return;
    }
    QVERIFY(node.isDict());
    QCOMPARE(node.dictItem("k").toString(), value);
    // toMap must give the same cut value as dictItem.
    QCOMPARE(node.toMap().value("k").toString(), value);
}

void TestPlistNode::accessOnOtherTypes()
{
    const PlistNode tree = sampleTree();
    const PlistNode list = tree.dictItem("list");
    // A node fetched from inside a tree is not owned by its handle; the tree frees it.
    QVERIFY(!list.isOwned());
    QVERIFY(list.dictItem("x").isNone());
    QVERIFY(tree.dictItem("name").dictItem("x").isNone());
    // Reads of the wrong kind of container, or past either end of an array, give none rather than
    // failing.
    QVERIFY(tree.arrayItem(0).isNone());
    QVERIFY(tree.dictItem("missing").isNone());
    QVERIFY(list.arrayItem(list.arraySize()).isNone());
    QVERIFY(list.arrayItem(-1).isNone());
    QVERIFY(list.arrayItem(0).isString());
    QVERIFY(list.toMap().isEmpty());

    // Changing a node of another type changes nothing and keeps the item's node.
    PlistNode name = tree.dictItem("name");
    PlistNode item(QString("kept"));
    name.arrayAppend(item);
    name.dictSet("k", item);
    // A rejected insert must leave the item owned by its handle, or the node would leak or be
    // freed twice.
    QVERIFY(item.isOwned());
    QCOMPARE(item.toString(), QString("kept"));
}

void TestPlistNode::dictSetReplacesAndAdopts()
{
    PlistNode dict = PlistNode::newDict();
    dict.dictSet("a", PlistNode(quint64(1)));
    dict.dictSet("b", PlistNode(quint64(2)));
    {
        PlistNode replacement(QString("new"));
        PlistNode copy = replacement;
        // Replacing "a" frees the old value and adopts the new one, so the count stays 2.
        dict.dictSet("a", replacement);
        // The copy shares the holder with replacement, so one hand-over clears ownership for both.
        QVERIFY2(!copy.isOwned(), "every copy of the inserted handle sees the hand-over");
        QCOMPARE(dict.dictSize(), 2);
    } // the handles go; the node stays in the dictionary (ASan would report a double free)
    QCOMPARE(dict.dictItem("a").toString(), QString("new"));

    PlistNode array = PlistNode::newArray();
    array.arrayAppend(PlistNode(true));
    // Appending a none node adds nothing, so the size stays 1.
    array.arrayAppend(PlistNode());
    QCOMPARE(array.arraySize(), 1);
    QVERIFY(array.arrayItem(0).toBool());

    PlistNode key = PlistNode::newKey(QString::fromUtf8("k\xc3\xa9y"));
    QVERIFY(key.isKey());
    QCOMPARE(key.keyToString(), QString::fromUtf8("k\xc3\xa9y"));
}

void TestPlistNode::insertingANodeThatHasAParentCopiesIt()
{
    PlistNode tree = sampleTree();
    PlistNode other = PlistNode::newArray();
    const PlistNode inner = tree.dictItem("inner");
    // inner already has a parent, so other gets a copy and tree keeps its own "inner".
    other.arrayAppend(inner);
    QCOMPARE(tree.dictItem("inner").dictSize(), 1);

    // A container put into itself would loop; the copy is a snapshot.
    tree.dictSet("self", tree);
    // Since the tree is copied rather than adopted into itself, the handle keeps its ownership.
    QVERIFY(tree.isOwned());
    QCOMPARE(tree.dictSize(), 9);
    // The snapshot holds the 8 entries that existed before "self" was added, so there is no loop.
    QCOMPARE(tree.dictItem("self").dictSize(), 8);

    PlistNode list = tree.dictItem("list");
    list.arrayAppend(tree);
    // The list held two strings, so the appended copy is at index 2, and its "self" holds the
    // 8-entry snapshot.
    QCOMPARE(list.arrayItem(2).dictItem("self").dictSize(), 8);

    tree = PlistNode(); // frees the whole tree once
    // other's copy of inner is its own node, so it outlives the freed tree.
    QCOMPARE(other.arrayItem(0).dictItem("x").toUInt64(), quint64(7));
}

void TestPlistNode::copiesShareOneHolder()
{
    PlistNode first(QString("shared"));
    plist_t raw = first.node();
    {
        // A copy points at the same libplist node, and leaving its scope must not free that node.
        PlistNode second = first;
        QCOMPARE(second.node(), raw);
    }
    QCOMPARE(first.toString(), QString("shared"));

    // deepCopy makes a new node with the same value, and a none handle copies to none.
    const PlistNode copy = first.deepCopy();
    QVERIFY(copy.node() != raw);
    QCOMPARE(copy.toString(), QString("shared"));
    QVERIFY(PlistNode().deepCopy().isNone());
}

void TestPlistNode::toMapHandsOutOwnedCopies()
{
    QMap<QString, PlistNode> map;
    {
        const PlistNode tree = sampleTree();
        // The map's values must outlive the tree they came from, so each is an owned copy.
        map = tree.toMap();
    }
    // QMap orders its keys, so the keys come out sorted and not in insertion order.
    QCOMPARE(map.keys(), QStringList({"blob", "count", "flag", "inner", "list", "name", "ratio", "when"}));
    QVERIFY(map.value("list").isOwned());
    QCOMPARE(map.value("list").arrayItem(0).toString(), QString("+8613812345678"));
    QCOMPARE(map.value("inner").dictItem("x").toUInt64(), quint64(7));
}

QTEST_GUILESS_MAIN(TestPlistNode)
#include "tst_plistnode.moc"
