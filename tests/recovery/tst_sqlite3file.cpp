/*
 * Checks a raw SQLite file reader, Sqlite3File with its ByteView helper, against the SQLite engine
 * and against hand-built byte images. Tables built through Sqlite3DB are read two ways: by SQL,
 * and by walking b-tree pages, leaf cells and records with the reader. The decoded rows, the leaf
 * order and the freelist size must match what the engine reports. RawDbImage files then set single
 * header fields, pointers and chains to test page sizes, varints, serial types, freeblock and
 * trunk loops, overflow repeats, interior cycles and broken record headers. Damaged and randomly
 * mutated files are walked with log output silenced; open may throw std::runtime_error, and the
 * later reads must stay inside the file.
 */
#include "sqlite3file.h"

#include "rawdbimage.h"
#include "rawfilewalk.h"
#include "sqlitefixture.h"

#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

#include <climits>

namespace {

// Discards every message it is given; QuietLog installs it.
void quietHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
}

// Silences the reader's warnings while damaged files are walked.
struct QuietLog
{
    // Installs the discarding handler and keeps the one it replaced, so the destructor can put it
    // back; the object's scope is the span of silence.
    QuietLog() : previous(qInstallMessageHandler(quietHandler)) {}
    ~QuietLog() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

// True when a value decoded from the raw file is the value SQLite returns.
bool sameValue(const QVariant &raw, const QVariant &engine)
{
    // A NULL from the engine matches only an invalid raw value, so a decoded empty text or blob
    // does not pass for NULL.
    if (!engine.isValid())
        return !raw.isValid();
    switch (engine.userType()) {
    case QMetaType::LongLong:
        // The decoder gives an int for narrow serial types and a qlonglong for wide ones (see
        // serialTypes), so either counts as an integer here.
        return (raw.userType() == QMetaType::Int || raw.userType() == QMetaType::LongLong) &&
               raw.toLongLong() == engine.toLongLong();
    case QMetaType::Double:
        // A REAL column stores a whole number as an integer; SQLite converts it when read.
        if (raw.userType() == QMetaType::Int || raw.userType() == QMetaType::LongLong)
            return double(raw.toLongLong()) == engine.toDouble();
        return raw.userType() == QMetaType::Double && raw.toDouble() == engine.toDouble();
    case QMetaType::QString:
        return raw.userType() == QMetaType::QString && raw.toString() == engine.toString();
    case QMetaType::QByteArray:
        return raw.userType() == QMetaType::QByteArray && raw.toByteArray() == engine.toByteArray();
    }
    // Any other engine type counts as a mismatch.
    return false;
}

// Used only in failure messages: the type name and at most the first 40 characters of the value.
QString describe(const QVariant &v)
{
    return v.isValid() ? QString("%1(%2)").arg(QString::fromLatin1(v.typeName()), v.toString().left(40)) : "NULL";
}

// Values of every serial type: small and wide integers with their signs,
// the constants 0 and 1, reals, texts (some overflowing), blobs and NULL.
QVariant fixtureValue(int row, int column, int pageSize)
{
    // Sixteen integers, indexed by row % 16, pairing the largest and smallest values of several
    // integer widths, so the reader meets each width and its sign.
    static const qint64 integers[] = {0,           1,           -1,         127,         -128,     32767,
                                      -32768,      8388607,     -8388608,   2147483647,  -2147483648LL,
                                      140737488355327LL, -140737488355328LL, LLONG_MAX, LLONG_MIN, 16777216};
    // The kind depends on row + column, so each column cycles through all six kinds as rows go by;
    // for example row 1, column 1 gives (1 + 1) % 6 = 2, a text.
    switch ((row + column) % 6) {
    case 0:
        return qlonglong(integers[row % 16]);
    case 1:
        // row * 0.5 - 3.25 always ends in .25 or .75, so these reals are never whole; the
        // integer-in-REAL path comes from case 0 landing in column r.
        return row * 0.5 - 3.25;
    case 2:
        // Every 37th row stores a text three pages long, which forces an overflow chain.
        if (row % 37 == 0)
            return QString(3 * pageSize, QChar('a' + row % 26)); // overflows
        // Multi-byte UTF-8 characters repeated row % 5 times; rows divisible by 5 get an empty
        // string.
        return QString::fromUtf8("\xc3\xbc\xe2\x82\xac\xf0\x9f\x98\x80 row %1").arg(row).repeated(row % 5);
    case 3:
        // Blob length is row % 9, so rows divisible by 9 store an empty blob.
        return QByteArray(row % 9, char(row));
    case 4:
        return QVariant();
    default:
        return QString::number(row);
    }
}

// Writes rows rows into table t inside one transaction.
void buildTable(const QString &path, int pageSize, int rows)
{
    Sqlite3DB db;
    db.openThrow(path, 6);
    // The page size must be set before the table is created; secure_delete is turned off so that
    // deleted content is not overwritten with zeros.
    execStatements(db, {QString("PRAGMA page_size=%1").arg(pageSize), "PRAGMA secure_delete=OFF",
                 "CREATE TABLE t(id INTEGER PRIMARY KEY, i INTEGER, r REAL, s TEXT, b BLOB, x)", "BEGIN"});
    for (int row = 1; row <= rows; ++row) {
        Sqlite3Sql insert("INSERT INTO t(id, i, r, s, b, x) VALUES(?, ?, ?, ?, ?, ?)");
        // id is an INTEGER PRIMARY KEY, an alias of the row id, so row 1 gets row id 3 and row ids
        // are not consecutive.
        insert.addInt64Param(row * 3);
        for (int column = 1; column <= 5; ++column)
            insert.addParam(fixtureValue(row, column, pageSize));
        db.executeThrow(insert);
    }
    execStatements(db, {"COMMIT"});
}

// Returns 0 when no table of that name exists.
int rootPage(Sqlite3DB &db, const QString &table)
{
    Sqlite3Cursor cursor = db.queryThrow(
        Sqlite3Sql("SELECT rootpage FROM sqlite_master WHERE type='table' AND name=?").addTextParam(table));
    return cursor.moveNext() ? cursor.getInt("rootpage") : 0;
}

} // namespace

class TestSqlite3File : public QObject
{
    Q_OBJECT

private slots:
    void readersAgreeWithSqlite_data();
    void readersAgreeWithSqlite();
    void freeListAgreesWithSqlite();
    void pageSizeField_data();
    void pageSizeField();
    void missingFileThrows();
    void fileShorterThanAPage();
    void varints_data();
    void varints();
    void serialTypes_data();
    void serialTypes();
    void pageOneHeaderFollowsDatabaseHeader();
    void freeblockChainEndsAtLoop_data();
    void freeblockChainEndsAtLoop();
    void pointersStayInsideThePage();
    void trunkLeavesFitTheirPage();
    void overflowChainStopsAtRepeat();
    void cellsSharingOneChainAreBounded();
    void leafWalkTakesRightChildAndEndsOnCycles();
    void brokenRecordHeaders_data();
    void brokenRecordHeaders();
    void damagedFilesAreReadSafely_data();
    void damagedFilesAreReadSafely();
    void mutatedDatabasesAreReadSafely();
};

// The smallest, the default and the largest page size.
void TestSqlite3File::readersAgreeWithSqlite_data()
{
    QTest::addColumn<int>("pageSize");
    QTest::newRow("512") << 512;
    QTest::newRow("4096") << 4096;
    QTest::newRow("65536") << 65536;
}

void TestSqlite3File::readersAgreeWithSqlite()
{
    QFETCH(int, pageSize);
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    // Enough rows for an interior level on every page size.
    const int rows = pageSize == 65536 ? 3000 : 700;
    buildTable(path, pageSize, rows);

    Sqlite3DB db;
    db.openThrow(path, 1);
    QList<int> expectedLeaves;
    // The dbstat virtual table lists the leaf pages of t; ordering by path gives them in b-tree
    // order, which the raw walk must reproduce.
    Sqlite3Cursor stat = db.queryThrow("SELECT pageno FROM dbstat WHERE name='t' AND pagetype='leaf' ORDER BY path");
    while (stat.moveNext())
        expectedLeaves.append(stat.getInt("pageno"));
    // More than one leaf means the root is an interior page.
    QVERIFY(expectedLeaves.size() > 1);

    Sqlite3File file(path);
    file.open();
    QCOMPARE(file.pageSize(), pageSize);
    const SqlitePage root = file.readPage(rootPage(db, "t"));
    QVERIFY(root.isBtreePage() && !root.isLeaf());
    QList<int> leaves;
    QList<SqliteRow> decoded;
    for (const SqlitePage &leaf : file.collectLeafPages(root)) {
        leaves.append(leaf.pageNumber);
        // Type byte 13 marks a table leaf page.
        QCOMPARE(int(leaf.type), 13);
        for (const qint64 cell : leaf.cells)
            decoded.append(file.rowData(file.parseCell(leaf, cell)));
    }
    // Same pages in the same order, not just the same set.
    QCOMPARE(leaves, expectedLeaves);

    // Ordering by id matches the raw order, because table leaves hold cells in row-id order.
    Sqlite3Cursor cursor = db.queryThrow("SELECT id, i, r, s, b, x FROM t ORDER BY id");
    int index = 0;
    while (cursor.moveNext()) {
        QVERIFY2(index < decoded.size(), "SQLite has more rows than the raw file");
        const SqliteRow &row = decoded.at(index++);
        const Sqlite3Row engine = cursor.getRow();
        QCOMPARE(row.rowId, engine.value("id").toLongLong());
        QCOMPARE(row.values.size(), 6);
        QVERIFY(!row.values.at(0).isValid()); // the row id alias is stored as NULL
        const QStringList names = {"id", "i", "r", "s", "b", "x"};
        for (int column = 1; column < 6; ++column) {
            QVERIFY2(sameValue(row.values.at(column), engine.value(names.at(column))),
                     qPrintable(QString("row %1 column %2: raw %3, SQLite %4")
                                    .arg(QString::number(row.rowId), names.at(column),
                                         describe(row.values.at(column)), describe(engine.value(names.at(column))))));
        }
    }
    // The raw file must not yield rows the engine does not see either.
    QCOMPARE(index, decoded.size());
}

void TestSqlite3File::freeListAgreesWithSqlite()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    // 1500 rows on 512-byte pages give many pages to free.
    buildTable(path, 512, 1500);
    Sqlite3DB db;
    db.openThrow(path, 2);
    // Only ids divisible by 4 and at most 900 survive, so most pages land on the freelist.
    execStatements(db, {"DELETE FROM t WHERE id % 4 <> 0 OR id > 900"});
    Sqlite3Cursor count = db.queryThrow("PRAGMA freelist_count");
    QVERIFY(count.moveNext());
    const int freePages = count.getInt64(0);
    // A 512-byte trunk holds 512 / 4 - 2 = 126 leaf numbers, so this count needs the chain to
    // follow further trunks.
    QVERIFY2(freePages > 126, qPrintable(QString::number(freePages))); // more than one trunk on 512-byte pages
    // Closed before the raw read, so the deletions are on disk.
    db.close();

    Sqlite3File file(path);
    file.open();
    QSet<int> seen;
    // Follows trunks until a next pointer of 0; seen both catches a repeating chain and counts
    // trunks and leaves together.
    for (int t = file.firstFreelistTrunk(); t != 0;) {
        QVERIFY2(!seen.contains(t), "trunk chain repeats");
        seen.insert(t);
        const FreelistTrunk trunk = file.readFreelistTrunk(t);
        QCOMPARE(trunk.pageNumber, t);
        for (const quint32 leaf : trunk.leaves) {
            // Page 1 holds the database header and can never be free.
            QVERIFY(leaf >= 2 && leaf <= quint32(file.pageCount()));
            QVERIFY(!seen.contains(int(leaf)));
            seen.insert(int(leaf));
        }
        t = int(trunk.nextTrunk);
    }
    // freelist_count counts trunk pages and leaf pages alike, which is what seen holds.
    QCOMPARE(seen.size(), freePages);
}

void TestSqlite3File::pageSizeField_data()
{
    QTest::addColumn<int>("field");
    QTest::addColumn<int>("expected"); // 0: refused

    // The field is 16 bits wide, so 1 stands for 65536.
    QTest::newRow("1 means 65536") << 1 << 65536;
    QTest::newRow("512") << 512 << 512;
    QTest::newRow("32768") << 32768 << 32768;
    QTest::newRow("0") << 0 << 0;
    QTest::newRow("3") << 3 << 0;
    // Below the smallest page size of 512.
    QTest::newRow("256") << 256 << 0;
    QTest::newRow("not a power of two") << 1536 << 0;
}

void TestSqlite3File::pageSizeField()
{
    QFETCH(int, field);
    QFETCH(int, expected);
    QTemporaryDir dir;
    // Two 512-byte pages make a 1024-byte file, so the page count is 1024 / expected; with 65536
    // it is 0.
    RawDbImage image(512, 2);
    // Offset 16 of page 1 is the page-size field of the database header.
    image.setU16(1, 16, field);
    QVERIFY(image.save(dir.filePath("t.db")));

    Sqlite3File file(dir.filePath("t.db"));
    if (expected == 0) {
        QVERIFY_EXCEPTION_THROWN(file.open(), std::runtime_error);
        // A second reader is opened only to read the exception's message text.
        try {
            Sqlite3File again(dir.filePath("t.db"));
            again.open();
        } catch (const std::runtime_error &e) {
            QCOMPARE(QString::fromUtf8(e.what()), QString("invalid page size."));
        }
        return;
    }
    file.open();
    QCOMPARE(file.pageSize(), expected);
    QCOMPARE(file.pageCount(), 1024 / expected);
}

void TestSqlite3File::missingFileThrows()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("none.db");
    Sqlite3File file(path);
    try {
        file.open();
        QFAIL("open of a missing file succeeded");
    } catch (const std::runtime_error &e) {
        // The message starts with the path; whatever follows it is not checked.
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(QString("open %1 failed. ").arg(path)), e.what());
    }

    QFile empty(dir.filePath("empty.db"));
    QVERIFY(empty.open(QIODevice::WriteOnly));
    empty.close();
    Sqlite3File emptyFile(empty.fileName());
    // A zero-length file has no header and must be refused too.
    QVERIFY_EXCEPTION_THROWN(emptyFile.open(), std::runtime_error);
}

void TestSqlite3File::fileShorterThanAPage()
{
    QTemporaryDir dir;
    // 100 bytes is just the database header: the page size reads but no whole page exists, so the
    // page count is 0.
    RawDbImage image(4096, 1);
    image.bytes().truncate(100);
    QVERIFY(image.save(dir.filePath("t.db")));
    Sqlite3File file(dir.filePath("t.db"));
    file.open();
    QCOMPARE(file.pageSize(), 4096);
    QCOMPARE(file.pageCount(), 0);
    // Reading a page that does not exist gives page number 0 and no cells rather than throwing.
    QCOMPARE(file.readPage(1).pageNumber, 0);
    QVERIFY(file.readPage(1).cells.isEmpty());
    QCOMPARE(file.readFreelistTrunk(1).pageNumber, 0);
    // Walking a file with no pages reports 0.
    QCOMPARE(walkRawFile(file, {}), qint64(0));
}

void TestSqlite3File::varints_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<qint64>("value");
    QTest::addColumn<int>("length"); // 0: unreadable

    // Each byte gives 7 bits while its top bit is set: 81 00 is (1 << 7) | 0 = 128, and 81 81 00
    // is (1 << 14) + (1 << 7) = 16512.
    QTest::newRow("one byte") << QByteArray::fromHex("7f") << qint64(127) << 1;
    QTest::newRow("81 00 is 128") << QByteArray::fromHex("8100") << qint64(128) << 2;
    QTest::newRow("81 81 00 is 16512") << QByteArray::fromHex("818100") << qint64(16512) << 3;
    // The ninth byte contributes all 8 bits, so eight ff bytes (56 ones) and a ninth ff make 64
    // ones, which is -1.
    QTest::newRow("ninth byte adds 8 bits") << QByteArray::fromHex("ffffffffffffffffff") << qint64(-1) << 9;
    QTest::newRow("ninth byte after zeros") << QByteArray::fromHex("8080808080808080ff") << qint64(255) << 9;
    // A length of 0 means the varint ran off the data; the value is then 0.
    QTest::newRow("runs past the end") << QByteArray::fromHex("8181") << qint64(0) << 0;
    QTest::newRow("nine bytes cut at eight") << QByteArray::fromHex("ffffffffffffffff") << qint64(0) << 0;
    QTest::newRow("empty") << QByteArray() << qint64(0) << 0;
}

void TestSqlite3File::varints()
{
    QFETCH(QByteArray, bytes);
    QFETCH(qint64, value);
    QFETCH(int, length);
    // Starts at a nonzero value so the test sees that a failed read resets it to 0.
    qint64 read = 12345;
    QCOMPARE(ByteView(bytes).readVarint(0, read), length);
    QCOMPARE(read, value);
    if (length > 0) {
        // Round trip: the encoder of the test image writes the same bytes back
        // for minimal encodings, and varintLength agrees with their length.
        QCOMPARE(ByteView::varintLength(quint64(value)), RawDbImage::varint(quint64(value)).size());
        qint64 again = 0;
        const QByteArray encoded = RawDbImage::varint(quint64(value));
        QCOMPARE(ByteView(encoded).readVarint(0, again), encoded.size());
        QCOMPARE(again, value);
    }
    // The length of each boundary value, both ways.
    for (int bits = 7; bits <= 63; bits += 7) {
        const quint64 top = (quint64(1) << bits) - 1;
        QCOMPARE(ByteView::varintLength(top), qMin(bits / 7, 9));
        QCOMPARE(ByteView::varintLength(top + 1), qMin(bits / 7 + 1, 9));
    }
}

void TestSqlite3File::serialTypes_data()
{
    QTest::addColumn<QList<quint64>>("types");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QVariantList>("expected");

    using L = QList<quint64>;
    // Types 1 to 6 are big-endian two's-complement integers of 1, 2, 3, 4, 6 and 8 bytes; 7 is an
    // 8-byte real; 8 and 9 are the constants 0 and 1.
    QTest::newRow("NULL") << L{0} << QByteArray() << QVariantList{QVariant()};
    QTest::newRow("8-bit -128") << L{1} << QByteArray::fromHex("80") << QVariantList{int(-128)};
    QTest::newRow("16-bit") << L{2} << QByteArray::fromHex("0102") << QVariantList{int(258)};
    // 24-bit FF FF FE is sign-extended to -2.
    QTest::newRow("24-bit FF FF FE is -2") << L{3} << QByteArray::fromHex("fffffe") << QVariantList{int(-2)};
    QTest::newRow("32-bit min") << L{4} << QByteArray::fromHex("80000000") << QVariantList{int(INT_MIN)};
    // 00 00 01 00 00 00 is 2^24, which the 48-bit type returns as a qlonglong rather than an int.
    QTest::newRow("48-bit 16777216") << L{5} << QByteArray::fromHex("000001000000") << QVariantList{qlonglong(16777216)};
    QTest::newRow("48-bit negative") << L{5} << QByteArray::fromHex("ffffffffffff") << QVariantList{qlonglong(-1)};
    QTest::newRow("64-bit min") << L{6} << QByteArray::fromHex("8000000000000000") << QVariantList{qlonglong(LLONG_MIN)};
    QTest::newRow("real 1.0") << L{7} << QByteArray::fromHex("3ff0000000000000") << QVariantList{1.0};
    QTest::newRow("constants") << L{8, 9} << QByteArray() << QVariantList{int(0), int(1)};
    // Reserved types decode to NULL and take no bytes, so the two bytes of data stay unread.
    QTest::newRow("reserved 10 and 11") << L{10, 11} << QByteArray("xx") << QVariantList{QVariant(), QVariant()};
    // A type this large decodes to NULL and consumes nothing, so the following 8-bit type still
    // reads 05.
    QTest::newRow("2^63 takes no bytes") << L{quint64(1) << 63, 1} << QByteArray::fromHex("05")
                                         << QVariantList{QVariant(), int(5)};
    // Text types are 13 + 2n for n bytes; this 7-byte text stops at the zero byte.
    QTest::newRow("text ends at zero byte") << L{13 + 2 * 7} << QByteArray("abc\0def", 7) << QVariantList{QString("abc")};
    QTest::newRow("text as UTF-8") << L{13 + 2 * 2} << QByteArray("\xc3\xbc") << QVariantList{QString::fromUtf8("\xc3\xbc")};
    // Blob types are 12 + 2n; the blob keeps its zero byte.
    QTest::newRow("blob keeps zero bytes") << L{12 + 2 * 3} << QByteArray("a\0b", 3) << QVariantList{QByteArray("a\0b", 3)};
    // Types 13 and 12 are an empty text and an empty blob, which must not come out as NULL.
    QTest::newRow("empty text and blob") << L{13, 12} << QByteArray() << QVariantList{QString(""), QByteArray("")};
    QTest::newRow("last 32-bit int ends at the end") << L{1, 4} << QByteArray::fromHex("0100000005")
                                                     << QVariantList{int(1), int(5)};
    // A fixed-size value that does not fit in the remaining bytes reads as 0.
    QTest::newRow("int cut short reads 0") << L{4} << QByteArray::fromHex("000005") << QVariantList{int(0)};
    // The short real reads 0.0 and uses up the data, so the following 8-bit integer also reads 0.
    QTest::newRow("real cut short reads 0") << L{7, 1} << QByteArray::fromHex("3ff0") << QVariantList{0.0, int(0)};
    // A text longer than the data keeps the bytes that are there, and nothing is left for the next
    // value.
    QTest::newRow("text cut short takes what is there")
        << L{13 + 2 * 10, 1} << QByteArray("abc") << QVariantList{QString("abc"), int(0)};
}

void TestSqlite3File::serialTypes()
{
    QFETCH(QList<quint64>, types);
    QFETCH(QByteArray, bytes);
    QFETCH(QVariantList, expected);
    QVector<QVariant> values;
    // Decodes from offset 0 of the data, one value per type.
    Sqlite3File::decodeValues(ByteView(bytes), 0, types.toVector(), values);
    QCOMPARE(values.size(), expected.size());
    // An empty text or blob is told from NULL by its type and by the value's own null-ness.
    const auto isNullValue = [](const QVariant &v) {
        return !v.isValid() || (v.userType() == QMetaType::QString && v.toString().isNull())
            || (v.userType() == QMetaType::QByteArray && v.toByteArray().isNull());
    };
    for (int i = 0; i < values.size(); ++i) {
        // Type, value and null-ness must all agree, so an empty text is not mistaken for a null
        // one.
        QVERIFY2(values.at(i).userType() == expected.at(i).userType() && values.at(i) == expected.at(i)
                     && isNullValue(values.at(i)) == isNullValue(expected.at(i)),
                 qPrintable(QString("value %1: %2, expected %3")
                                .arg(QString::number(i), describe(values.at(i)), describe(expected.at(i)))));
    }
}

void TestSqlite3File::pageOneHeaderFollowsDatabaseHeader()
{
    QTemporaryDir dir;
    RawDbImage image(512, 2);
    // Page 1's b-tree header sits after the 100-byte database header: a table leaf with one cell
    // whose content starts at 400.
    image.setBtreeHeader(1, 13, 0, 1, 400);
    image.setCellPointer(1, 0, 400);
    // payload 4, row id 7, header size 2, serial type 1, value 9
    image.setBytes(1, 400, QByteArray::fromHex("0407020109"));
    QVERIFY(image.save(dir.filePath("t.db")));

    Sqlite3File file(dir.filePath("t.db"));
    file.open();
    const SqlitePage page = file.readPage(1);
    // The page header offset is 100 on page 1 and 0 on any other page.
    QCOMPARE(page.header, qint64(100));
    QCOMPARE(page.cells, QVector<qint64>{400});
    const SqliteRow row = file.rowData(file.parseCell(page, page.cells.at(0)));
    QCOMPARE(row.rowId, qint64(7));
    QCOMPARE(row.values, QVector<QVariant>{int(9)});
}

void TestSqlite3File::freeblockChainEndsAtLoop_data()
{
    // First freeblock at 100 links to the second at 200; secondLink is the second one's next
    // pointer.
    QTest::addColumn<int>("secondLink");
    QTest::addColumn<int>("expectedCount");

    QTest::newRow("ends normally") << 0 << 2;
    // A third freeblock at 300; a link past the page (600) is still listed, while a link back to
    // 200 or 100 ends the chain.
    QTest::newRow("third freeblock further on") << 300 << 3;
    QTest::newRow("loops back to itself") << 200 << 2;
    QTest::newRow("loops back to an earlier one") << 100 << 2;
    QTest::newRow("points past the page") << 600 << 3;
}

void TestSqlite3File::freeblockChainEndsAtLoop()
{
    QFETCH(int, secondLink);
    QFETCH(int, expectedCount);
    QTemporaryDir dir;
    RawDbImage image(512, 2);
    // Page 2 is a table leaf with its first freeblock at 100, no cells and content starting at
    // 100; each freeblock is 8 bytes long.
    image.setBtreeHeader(2, 13, 100, 0, 100);
    image.setU16(2, 100, 200);
    image.setU16(2, 102, 8);
    image.setU16(2, 200, secondLink);
    image.setU16(2, 202, 8);
    if (secondLink == 300)
        image.setU16(2, 302, 8);
    QVERIFY(image.save(dir.filePath("t.db")));

    Sqlite3File file(dir.filePath("t.db"));
    file.open();
    const SqlitePage page = file.readPage(2);
    QCOMPARE(page.freeblocks.size(), expectedCount);
    // Offsets must strictly increase, which is how a loop is cut off.
    for (int i = 1; i < page.freeblocks.size(); ++i)
        QVERIFY(page.freeblocks.at(i) > page.freeblocks.at(i - 1));
    // Free space regions never reach past the page.
    for (const ByteRange &region : file.freeSpaceRegions(page))
        QVERIFY(region.from >= page.pageStart && region.to <= page.pageStart + 512 && region.from < region.to);
}

void TestSqlite3File::pointersStayInsideThePage()
{
    QTemporaryDir dir;
    RawDbImage image(512, 3);
    // Page 2 claims 65535 cells, two of them past the page; content start 0.
    image.setBtreeHeader(2, 13, 0, 65535, 0);
    image.setCellPointer(2, 0, 60000);
    image.setCellPointer(2, 1, 511);
    // Page 3 is all 0xff, so a varint starting at the last byte of page 2 would keep running into
    // it.
    image.setBytes(3, 0, QByteArray(512, char(0xff)));
    QVERIFY(image.save(dir.filePath("t.db")));

    Sqlite3File file(dir.filePath("t.db"));
    file.open();
    const SqlitePage page = file.readPage(2);
    QCOMPARE(page.cellContentStart, quint32(65536));
    // The pointer array starts at offset 8 and has room for only (512 - 8) / 2 = 252 entries, so
    // the 65535 claimed cells are cut to that.
    QCOMPARE(page.cells.size(), (512 - 8) / 2);
    const SqliteCell outside = file.parseCell(page, page.cells.at(0));
    // A cell pointer past the page gives an empty cell: zero payload, zero row id and no values.
    QCOMPARE(outside.payloadSize, qint64(0));
    QCOMPARE(outside.rowId, qint64(0));
    QVERIFY(file.rowData(outside).values.isEmpty());
    // The last byte of the page starts a varint that would run into page 3.
    const SqliteCell atEnd = file.parseCell(page, page.cells.at(1));
    // The varint would have to read beyond the page, so the cell is treated as empty.
    QCOMPARE(atEnd.payloadSize, qint64(0));
    QVERIFY(file.cellPayload(atEnd).isEmpty());
}

void TestSqlite3File::trunkLeavesFitTheirPage()
{
    QTemporaryDir dir;
    RawDbImage image(4096, 3);
    // Offset 32 of the database header holds the first freelist trunk page.
    image.setU32(1, 32, 2);
    image.setU32(2, 0, 3);
    // The trunk claims 100000 leaves while a 4096-byte page has room for 4096 / 4 - 2 = 1022, so
    // the list is capped at that.
    image.setU32(2, 4, 100000);
    image.setU32(2, 8, 3);
    // The last slot of the page, offset 4092, is the 1022nd leaf.
    image.setU32(2, 4092, 77);
    QVERIFY(image.save(dir.filePath("t.db")));

    Sqlite3File file(dir.filePath("t.db"));
    file.open();
    QCOMPARE(file.firstFreelistTrunk(), 2);
    const FreelistTrunk trunk = file.readFreelistTrunk(2);
    QCOMPARE(trunk.nextTrunk, quint32(3));
    QCOMPARE(trunk.leaves.size(), 1022);
    QCOMPARE(trunk.leaves.first(), quint32(3));
    QCOMPARE(trunk.leaves.last(), quint32(77));
    // Page 0 and pages past the file give an empty trunk with page number 0.
    QCOMPARE(file.readFreelistTrunk(0).pageNumber, 0);
    QCOMPARE(file.readFreelistTrunk(4).pageNumber, 0);
}

void TestSqlite3File::overflowChainStopsAtRepeat()
{
    QTemporaryDir dir;
    RawDbImage image(512, 4);
    // A table leaf cell with a 5000-byte payload: local size 489 on 512-byte
    // pages is too big, so M = 39 bytes stay local (K = 39 + 4961 % 508 = 428
    // fits X = 477: local 428).
    image.setBtreeHeader(2, 13, 0, 1, 20);
    image.setCellPointer(2, 0, 20);
    // Cell prefix: payload size (2-byte varint) and row id 1; the overflow pointer follows the 428
    // local bytes.
    const QByteArray prefix = RawDbImage::varint(5000) + RawDbImage::varint(1);
    image.setBytes(2, 20, prefix);
    image.setBytes(2, 20 + prefix.size(), QByteArray(428, 'L'));
    image.setU32(2, 20 + prefix.size() + 428, 3);
    image.setU32(3, 0, 4); // 3 -> 4 -> 3: loops
    image.setBytes(3, 4, QByteArray(508, 'a'));
    image.setU32(4, 0, 3);
    image.setBytes(4, 4, QByteArray(508, 'b'));
    QVERIFY(image.save(dir.filePath("t.db")));

    Sqlite3File file(dir.filePath("t.db"));
    file.open();
    const SqlitePage page = file.readPage(2);
    const SqliteCell cell = file.parseCell(page, page.cells.at(0));
    QCOMPARE(cell.payloadSize, qint64(5000));
    QCOMPARE(cell.localSize, quint32(428));
    QCOMPARE(cell.firstOverflowPage, quint32(3));
    const QByteArray payload = file.cellPayload(cell);
    // The chain is read only until a page repeats, so 428 + 508 + 508 = 1444 bytes come back
    // though the cell claims 5000.
    QCOMPARE(payload, QByteArray(428, 'L') + QByteArray(508, 'a') + QByteArray(508, 'b'));
}

// Each overflow page of a valid file belongs to one chain. A hostile page can
// list one cell 25 times, its chain as long as the file: every decode
// would copy the whole chain again. One object follows at most a fixed
// multiple of the page count of overflow pages; past that a cell with
// overflow decodes to no values, with one warning.
void TestSqlite3File::cellsSharingOneChainAreBounded()
{
    QTemporaryDir dir;
    // Twelve pages: header page, one leaf and a nine-page chain from 3 to 11.
    const int pages = 12;
    RawDbImage image(512, pages);
    // Payload 5003: a 3-byte header (size, then serial type 10013 for a
    // 5000-byte text); K = 39 + 4964 % 508 = 431 local bytes, then
    // 4572 = 9 x 508 bytes on the overflow pages 3 to 11.
    const int cells = 25; // the pointer array ends at 58
    // All 25 cell pointers point at the same cell at offset 60.
    image.setBtreeHeader(2, 13, 0, cells, 60);
    for (int i = 0; i < cells; ++i)
        image.setCellPointer(2, i, 60);
    // The record is 431 bytes: a 1-byte header size, a 2-byte serial type and 428 text bytes, all
    // of it local.
    const QByteArray record = RawDbImage::varint(3) + RawDbImage::varint(13 + 2 * 5000) + QByteArray(428, 'L');
    image.setBytes(2, 60, RawDbImage::varint(5003) + RawDbImage::varint(1) + record);
    // The 3-byte cell prefix plus 431 local bytes puts the overflow pointer at 494.
    image.setU32(2, 60 + 3 + 431, 3);
    for (int p = 3; p <= 11; ++p) {
        // Each page links to the next, and page 11 ends the chain with 0.
        image.setU32(p, 0, p < 11 ? p + 1 : 0);
        image.setBytes(p, 4, QByteArray(508, 'o'));
    }
    QVERIFY(image.save(dir.filePath("t.db")));

    Sqlite3File file(dir.filePath("t.db"));
    file.open();
    const SqlitePage page = file.readPage(2);
    QCOMPARE(page.cells.size(), cells);
    // The test expects the reader to warn once about overflow pages.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("overflow pages"));
    int whole = 0;
    for (const qint64 cell : page.cells) {
        const SqliteRow row = file.rowData(file.parseCell(page, cell));
        if (row.values.isEmpty())
            continue;
        QCOMPARE(row.values.size(), 1);
        // 428 local bytes and 9 x 508 = 4572 chain bytes make the 5000-byte text.
        QCOMPARE(row.values.at(0).toString(), QString(428, 'L') + QString(4572, 'o'));
        ++whole;
    }
    // Each whole decode uses 9 overflow pages, so the budget of maxOverflowPagesPerFilePage times
    // 12 pages covers that many cells, rounded down.
    QCOMPARE(whole, Sqlite3File::maxOverflowPagesPerFilePage * pages / 9);
}

void TestSqlite3File::leafWalkTakesRightChildAndEndsOnCycles()
{
    QTemporaryDir dir;
    RawDbImage image(512, 6);
    // 2: table interior, cells -> 3 and 4, right child 5.
    // 4: table interior pointing back at 2 and at itself, right child 6.
    image.setBtreeHeader(2, 5, 0, 2, 400, 5);
    image.setCellPointer(2, 0, 400);
    image.setCellPointer(2, 1, 410);
    image.setU32(2, 400, 3);
    image.setU32(2, 410, 4);
    image.setBtreeHeader(3, 13, 0, 0, 512);
    image.setBtreeHeader(4, 5, 0, 2, 400, 6);
    image.setCellPointer(4, 0, 400);
    image.setCellPointer(4, 1, 410);
    image.setU32(4, 400, 2);
    image.setU32(4, 410, 4);
    image.setBtreeHeader(5, 13, 0, 0, 512);
    image.setBtreeHeader(6, 13, 0, 0, 512);
    QVERIFY(image.save(dir.filePath("t.db")));

    Sqlite3File file(dir.filePath("t.db"));
    file.open();
    QList<int> leaves;
    for (const SqlitePage &leaf : file.collectLeafPages(file.readPage(2)))
        leaves.append(leaf.pageNumber);
    // Depth first, cell children before the right child: 3, then page 4, whose links to 2 and to
    // itself are skipped, giving 6, then 5, the right child of 2.
    QCOMPARE(leaves, (QList<int>{3, 6, 5}));
    // A leaf gives itself; a page that is no b-tree page gives nothing.
    QCOMPARE(file.collectLeafPages(file.readPage(3)).size(), 1);
    // Page 1 here has a zeroed page header, so it is not a b-tree page.
    QVERIFY(file.collectLeafPages(file.readPage(1)).isEmpty());
}

void TestSqlite3File::brokenRecordHeaders_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("warning");
    QTest::addColumn<int>("valueCount");

    // The payload is only two bytes and the header-size varint needs a third.
    QTest::newRow("header size runs past the payload")
        << QByteArray::fromHex("8181") << "Sqlite3File::rowData, read header length failed." << 0;
    // Header size 5, type 1, then ff starts a varint past the end.
    QTest::newRow("serial type runs past the payload")
        << QByteArray::fromHex("0501ff") << "Sqlite3File::rowData, read column type failed." << 0;
    // Both types read, but the header claims 9 bytes of a 3-byte record, so reading further types
    // fails.
    QTest::newRow("header larger than the record, types readable")
        << QByteArray::fromHex("090101") << "Sqlite3File::rowData, read column type failed." << 0;
    // Header size 0 yields no values and no warning.
    QTest::newRow("header size 0") << QByteArray::fromHex("000101") << QString() << 0;
    // Header 03 01 02 and a 1-byte body: the 16-bit value is cut short and reads 0, yet both
    // values count.
    QTest::newRow("whole") << QByteArray::fromHex("03010209") << QString() << 2;
}

void TestSqlite3File::brokenRecordHeaders()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, warning);
    QFETCH(int, valueCount);
    QTemporaryDir dir;
    RawDbImage image(512, 2);
    image.setBtreeHeader(2, 13, 0, 1, 100);
    image.setCellPointer(2, 0, 100);
    // Cell: payload size, row id 5, then the record under test.
    image.setBytes(2, 100, RawDbImage::varint(quint64(record.size())) + RawDbImage::varint(5) + record);
    QVERIFY(image.save(dir.filePath("t.db")));

    Sqlite3File file(dir.filePath("t.db"));
    file.open();
    const SqlitePage page = file.readPage(2);
    // An empty warning means no warning is expected.
    if (!warning.isEmpty())
        QTest::ignoreMessage(QtWarningMsg, qPrintable(warning));
    const SqliteRow row = file.rowData(file.parseCell(page, page.cells.at(0)));
    QCOMPARE(row.rowId, qint64(5));
    QCOMPARE(row.values.size(), valueCount);
}

void TestSqlite3File::damagedFilesAreReadSafely_data()
{
    QTest::addColumn<QByteArray>("bytes");
    // opens tells whether open() may succeed; when it may not, it must throw std::runtime_error.
    QTest::addColumn<bool>("opens");

    auto image = [](int pageSize, int pages) { return RawDbImage(pageSize, pages); };

    RawDbImage truncated = image(512, 4);
    truncated.setBtreeHeader(2, 13, 0, 3, 300);
    // The file ends 200 bytes into page 2, leaving its three claimed cells partly beyond the end.
    truncated.bytes().truncate(512 + 200);
    QTest::newRow("truncated inside a page") << truncated.bytes() << true;

    RawDbImage badSize = image(512, 2);
    // 1000 is not a power of two.
    badSize.setU16(1, 16, 1000);
    QTest::newRow("bad page size") << badSize.bytes() << false;

    RawDbImage header = image(512, 1);
    // 17 bytes leaves only the first byte of the 2-byte page-size field.
    header.bytes().truncate(17);
    QTest::newRow("header cut inside the page size") << header.bytes() << false;

    RawDbImage pointers = image(512, 3);
    // An interior page with 300 cells whose right child is itself, and pointers far past its end.
    pointers.setBtreeHeader(2, 5, 0, 300, 0, 2);
    for (int i = 0; i < 250; ++i)
        pointers.setCellPointer(2, i, 0xfff0 - i);
    QTest::newRow("cell pointers past the page, interior points to itself") << pointers.bytes() << true;

    RawDbImage freeblocks = image(512, 2);
    freeblocks.setBtreeHeader(2, 13, 8, 0, 0);
    // The freeblock at 8 links to itself and claims a size of 0xffff.
    freeblocks.setU16(2, 8, 8);
    freeblocks.setU16(2, 10, 0xffff);
    QTest::newRow("freeblock loops, size past the page") << freeblocks.bytes() << true;

    RawDbImage trunks = image(512, 4);
    trunks.setU32(1, 32, 2);
    trunks.setU32(2, 0, 3);
    // Trunk 2 claims 0xffffffff leaves; trunk 3 links back to 2 and lists leaves 0xffffffff and 0.
    trunks.setU32(2, 4, 0xffffffff);
    trunks.setU32(3, 0, 2);
    trunks.setU32(3, 4, 2);
    trunks.setU32(3, 8, 0xffffffff);
    trunks.setU32(3, 12, 0);
    QTest::newRow("trunks loop and claim too many leaves") << trunks.bytes() << true;

    RawDbImage overflow = image(512, 4);
    overflow.setBtreeHeader(2, 13, 0, 1, 20);
    overflow.setCellPointer(2, 0, 20);
    // A payload size of 2^62; page 3 links to itself and page 4 to a page far past the file.
    overflow.setBytes(2, 20, RawDbImage::varint(quint64(1) << 62) + RawDbImage::varint(1));
    overflow.setU32(3, 0, 3);
    overflow.setU32(4, 0, 0xffffffff);
    for (int at = 24; at < 512; at += 4)
        overflow.setU32(2, at, 3);
    QTest::newRow("overflow loop and a huge payload size") << overflow.bytes() << true;

    RawDbImage varints = image(512, 2);
    varints.setBtreeHeader(2, 13, 0, 1, 503);
    varints.setCellPointer(2, 0, 503);
    // The 9-byte payload varint ends exactly at the page end, so the row-id varint starts past it.
    varints.setBytes(2, 503, QByteArray(9, char(0xff)));
    QTest::newRow("varints running past the end") << varints.bytes() << true;

    RawDbImage huge = image(65536, 2);
    huge.setBtreeHeader(2, 13, 0, 0, 0);
    // Every byte has its top bit set, so each varint on this page runs up to the 9-byte limit.
    huge.setBytes(2, 8, QByteArray(65528, char(0x81)));
    QTest::newRow("65536-byte page of endless varints") << huge.bytes() << true;
}

void TestSqlite3File::damagedFilesAreReadSafely()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, opens);
    QTemporaryDir dir;
    QFile out(dir.filePath("t.db"));
    // Written with QFile so that truncated or malformed bytes reach disk unchanged.
    QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    out.close();

    Sqlite3File file(out.fileName());
    if (!opens) {
        QVERIFY_EXCEPTION_THROWN(file.open(), std::runtime_error);
        return;
    }
    file.open();
    const QuietLog quiet;
    // Two column layouts with different declared types, so the walk decodes each page under both.
    const QList<_SqliteCol> allNullable = {_SqliteCol("id", "INTEGER", false, false, true),
                                           _SqliteCol("a", "INTEGER", false, false, false),
                                           _SqliteCol("b", "TEXT", false, false, false)};
    const QList<_SqliteCol> anyValue = {_SqliteCol("id", "INTEGER", false, false, true),
                                        _SqliteCol("a", "", false, false, false),
                                        _SqliteCol("b", "NUMERIC", false, false, false)};
    walkRawFile(file, {allNullable, anyValue});
    // Every address the reader gives lies in the file.
    for (int p = 1; p <= file.pageCount(); ++p) {
        const SqlitePage page = file.readPage(p);
        QVERIFY(page.pageStart + file.pageSize() <= file.fileSize());
        for (const ByteRange &region : file.freeSpaceRegions(page))
            QVERIFY(region.from >= page.pageStart && region.to <= page.pageStart + file.pageSize());
    }
}

void TestSqlite3File::mutatedDatabasesAreReadSafely()
{
    // A real database, damaged a few bytes at a time; under the sanitizers
    // this catches any read that leaves the mapping.
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");
    // 60 rows, a third of them then deleted, leave freed cells and free pages to walk.
    buildTable(path, 512, 60);
    {
        Sqlite3DB db;
        db.openThrow(path, 2);
        execStatements(db, {"DELETE FROM t WHERE id % 3 = 0"});
    }
    QFile source(path);
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QByteArray original = source.readAll();
    const QList<_SqliteCol> layout = {_SqliteCol("id", "INTEGER", false, false, true),
                                      _SqliteCol("i", "INTEGER", false, false, false),
                                      _SqliteCol("r", "REAL", false, false, false),
                                      _SqliteCol("s", "TEXT", false, false, false),
                                      _SqliteCol("b", "BLOB", false, false, false),
                                      _SqliteCol("x", "", false, false, false)};
    const QuietLog quiet;
    // A fixed seed makes every round repeatable.
    QRandomGenerator random(20240611);
    for (int round = 0; round < 150; ++round) {
        QByteArray bytes = original;
        // 1 to 8 random bytes overwritten in each round.
        const int flips = 1 + random.bounded(8);
        for (int i = 0; i < flips; ++i)
            bytes[random.bounded(bytes.size())] = char(random.bounded(256));
        // Every tenth round the file is also cut at a random length, possibly to nothing.
        if (round % 10 == 0)
            bytes.truncate(random.bounded(bytes.size()));
        const QString mutated = dir.filePath(QString("m%1.db").arg(round));
        QFile out(mutated);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
        out.close();
        Sqlite3File file(mutated);
        try {
            // A mutated header may be refused; that round is then skipped.
            file.open();
        } catch (const std::runtime_error &) {
            continue;
        }
        // Only the walk is tested here, so its result is ignored.
        walkRawFile(file, {layout});
    }
}

// Runs the tests without a GUI application.
QTEST_GUILESS_MAIN(TestSqlite3File)
#include "tst_sqlite3file.moc"
