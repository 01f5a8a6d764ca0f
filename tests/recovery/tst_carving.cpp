#include "sqlite3file.h"

#include "rawdbimage.h"
#include "recoverycounters.h"
#include "sqlitefixture.h"

#include <QTemporaryDir>
#include <QtTest>

typedef QList<QVector<QVariant>> RowList;
Q_DECLARE_METATYPE(RowList)

namespace {

QStringList g_warnings;

void recordingHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg)
        g_warnings.append(message);
}

// Records warnings instead of printing them while it lives.
struct WarningRecorder
{
    WarningRecorder() : previous(qInstallMessageHandler(recordingHandler)) { g_warnings.clear(); }
    ~WarningRecorder() { qInstallMessageHandler(previous); }
    QtMessageHandler previous;
};

// "name:TYPE:flags" with flags n (NOT NULL), d (default), p (primary key).
QList<_SqliteCol> layout(const QString &text)
{
    QList<_SqliteCol> columns;
    for (const QString &column : text.split(',')) {
        const QStringList parts = column.split(':');
        const QString flags = parts.value(2);
        columns.append(_SqliteCol(parts.at(0), parts.value(1), flags.contains('n'), flags.contains('d'),
                                  flags.contains('p')));
    }
    return columns;
}

QString describe(const QVector<QVariant> &values)
{
    QStringList parts;
    for (const QVariant &v : values)
        parts.append(v.isValid() ? QString("%1(%2)").arg(QString::fromLatin1(v.typeName()), v.toString().left(30))
                                 : "NULL");
    return "[" + parts.join(", ") + "]";
}

bool sameValues(const QVector<QVariant> &a, const QVector<QVariant> &b)
{
    if (a.size() != b.size())
        return false;
    for (int i = 0; i < a.size(); ++i) {
        if (a.at(i).isValid() != b.at(i).isValid())
            return false;
        if (!a.at(i).isValid())
            continue;
        const bool integers = (a.at(i).userType() == QMetaType::Int || a.at(i).userType() == QMetaType::LongLong) &&
                              (b.at(i).userType() == QMetaType::Int || b.at(i).userType() == QMetaType::LongLong);
        if (integers ? a.at(i).toLongLong() != b.at(i).toLongLong()
                     : (a.at(i).userType() != b.at(i).userType() || a.at(i) != b.at(i)))
            return false;
    }
    return true;
}

// A 512-byte-page file whose page 2 starts with `bytes`; further pages as given.
QString writeImage(const QTemporaryDir &dir, RawDbImage &image)
{
    const QString path = dir.filePath(QString("img%1.db").arg(qHash(image.bytes())));
    image.save(path);
    return path;
}

// The message table of the SQLite fixtures and the values of its row n.
const char *const messageTable =
    "CREATE TABLE m(id INTEGER PRIMARY KEY, guid TEXT NOT NULL, body TEXT, handle INTEGER DEFAULT 0, "
    "date INTEGER, flags INTEGER, data BLOB)";

QVector<QVariant> messageValues(int n, int bodyBytes = 0)
{
    const QString body = bodyBytes > 0 ? QString(bodyBytes, QChar('a' + n % 26))
                                       : QString("message %1 ").arg(n).repeated(n % 4 + 1);
    return {QVariant(), QString("guid-%1").arg(n), body, qlonglong(n % 5), qlonglong(600000000 + n * 37),
            n % 3 == 0 ? QVariant() : QVariant(qlonglong(n % 3)),
            n % 2 ? QVariant(QByteArray(n % 7, 'z')) : QVariant()};
}

void insertMessage(Sqlite3DB &db, int n, int bodyBytes = 0)
{
    const QVector<QVariant> values = messageValues(n, bodyBytes);
    Sqlite3Sql insert("INSERT INTO m(id, guid, body, handle, date, flags, data) VALUES(?, ?, ?, ?, ?, ?, ?)");
    insert.addInt64Param(n);
    for (int i = 1; i < values.size(); ++i)
        insert.addParam(values.at(i));
    db.executeThrow(insert);
}

// Everything the recovery carves: the free space of the table's leaves and
// every free-list page whole.
QList<SqliteRow> carveAll(const Sqlite3File &file, int root, const QList<_SqliteCol> &columns)
{
    QList<SqliteRow> found;
    for (const SqlitePage &leaf : file.collectLeafPages(file.readPage(root)))
        found += file.scanPageForDeleted(columns, leaf);
    QSet<int> seen;
    for (int t = file.firstFreelistTrunk(); t >= 1 && t <= file.pageCount() && !seen.contains(t);) {
        seen.insert(t);
        const FreelistTrunk trunk = file.readFreelistTrunk(t);
        found += file.scanRawPage(columns, t, 0);
        for (const quint32 leaf : trunk.leaves)
            found += file.scanRawPage(columns, int(leaf), 0);
        t = int(trunk.nextTrunk);
    }
    return found;
}


// A cell of the layout "id, guid, body, a, b, c, d, date": guid and body
// texts, a to d NULL, date a 4-byte integer.
const char *const overlapLayout =
    "id:INTEGER:p,guid:TEXT:n,body:TEXT,a:INTEGER,b:INTEGER,c:INTEGER,d:INTEGER,date:INTEGER";

QByteArray overlapCell(qint64 rowId, const QByteArray &guid, const QByteArray &body, quint32 date)
{
    QByteArray types = RawDbImage::varint(0) + RawDbImage::varint(13 + 2 * guid.size()) +
                       RawDbImage::varint(13 + 2 * body.size()) + QByteArray(4, '\0') + RawDbImage::varint(4);
    const QByteArray header = RawDbImage::varint(types.size() + 1) + types;
    QByteArray content = guid + body;
    for (int i = 3; i >= 0; --i)
        content += char(date >> (8 * i));
    const QByteArray record = header + content;
    return RawDbImage::varint(record.size()) + RawDbImage::varint(rowId) + record;
}

} // namespace

class TestCarving : public QObject
{
    Q_OBJECT

private slots:
    void findsRowsDeletedBySqlite_data();
    void findsRowsDeletedBySqlite();
    void columnFit_data();
    void columnFit();
    void rowIdOnlyFromAVerifiedPrefix_data();
    void rowIdOnlyFromAVerifiedPrefix();
    void laterCellCutsTheRecordItOverlaps_data();
    void laterCellCutsTheRecordItOverlaps();
    void freedLaterCellWrittenOverCuts_data();
    void freedLaterCellWrittenOverCuts();
    void overflowChains_data();
    void overflowChains();
    void overflowPagesPerCallAreCapped();
    void overflowPagesPerFileAreCapped();
    void oneColumnWarnsOncePerCall();
    void keptAndRejectedCandidatesMoveOn();
    void decodedBytesPerRegionAreCapped();
    void rawPageStaysInsideItsPage();
};

void TestCarving::findsRowsDeletedBySqlite_data()
{
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<QString>("place");
    QTest::addColumn<bool>("secureDelete");

    for (const int pageSize : {512, 4096, 65536}) {
        for (const char *place : {"freeblock", "unallocated", "free pages", "overflow"}) {
            QTest::addRow("%d %s", pageSize, place) << pageSize << QString(place) << false;
            QTest::addRow("%d %s, free space zeroed", pageSize, place) << pageSize << QString(place) << true;
        }
    }
}

void TestCarving::findsRowsDeletedBySqlite()
{
    QFETCH(int, pageSize);
    QFETCH(QString, place);
    QFETCH(bool, secureDelete);
    QTemporaryDir dir;
    const QString path = dir.filePath("t.db");

    Sqlite3DB db;
    db.openThrow(path, 6);
    execStatements(db, {QString("PRAGMA page_size=%1").arg(pageSize),
                 QString("PRAGMA secure_delete=%1").arg(secureDelete ? "ON" : "OFF"), messageTable,
                 "CREATE TABLE filler(x)", "INSERT INTO filler VALUES(1)", "BEGIN"});
    QMap<int, QVector<QVariant>> deleted;
    QString deletion;
    if (place == "free pages") {
        const int rows = pageSize * 6 / 60;
        for (int n = 1; n <= rows; ++n) {
            insertMessage(db, n);
            deleted.insert(n, messageValues(n));
        }
        deletion = "DELETE FROM m"; // frees every page below the root whole
    } else {
        const int big = place == "overflow" ? 3 * pageSize : 0;
        for (int n = 1; n <= 4; ++n)
            insertMessage(db, n, n == 2 ? big : 0);
        const int victim = place == "unallocated" ? 4 : 2; // 4 lies at the start of the content area
        deleted.insert(victim, messageValues(victim, victim == 2 ? big : 0));
        deletion = QString("DELETE FROM m WHERE id=%1").arg(victim);
    }
    // A free page first: with an empty free-list the first page freed becomes
    // a trunk and loses its first bytes.
    execStatements(db, {"COMMIT", "DROP TABLE filler", deletion});
    // Freeing a cell writes a freeblock header over its first 4 bytes; only
    // pages freed whole keep their cells' row ids.
    const bool wholeCells = place == "free pages";
    const QList<_SqliteCol> columns = tableLayout(db, "m");
    Sqlite3Cursor rootQuery = db.queryThrow("SELECT rootpage FROM sqlite_master WHERE name='m'");
    QVERIFY(rootQuery.moveNext());
    const int rootPage = rootQuery.getInt("rootpage");
    db.close();

    Sqlite3File file(path);
    file.open();
    if (place == "freeblock" || place == "overflow")
        QVERIFY2(!file.readPage(rootPage).freeblocks.isEmpty(), "the deletion left no freeblock");
    if (place == "unallocated")
        QVERIFY2(file.readPage(rootPage).freeblocks.isEmpty(), "the deletion left a freeblock");

    const QList<SqliteRow> found = carveAll(file, rootPage, columns);
    if (secureDelete) {
        for (const SqliteRow &row : found) {
            for (const QVariant &value : row.values)
                QVERIFY2(!value.isValid(), qPrintable("found in zeroed space: " + describe(row.values)));
        }
        return;
    }

    // Each deleted row is found whole. Stale copies that later cells partly
    // overwrote may be found too; they still never carry another row's id.
    QSet<int> recovered;
    for (const SqliteRow &row : found) {
        const int n = row.values.value(1).toString().mid(5).toInt();
        if (!deleted.contains(n))
            continue;
        QVERIFY2(row.rowId == n || row.rowId == 0,
                 qPrintable(QString("row %1 carved with row id %2").arg(QString::number(n), QString::number(row.rowId))));
        if (sameValues(row.values, deleted.value(n)) && (row.rowId == n || !wholeCells))
            recovered.insert(n);
    }
    for (auto it = deleted.cbegin(); it != deleted.cend(); ++it)
        QVERIFY2(recovered.contains(it.key()),
                 qPrintable(QString("row %1 not found: %2").arg(QString::number(it.key()), describe(it.value()))));
    QCOMPARE(recovered.size(), deleted.size());
}

void TestCarving::columnFit_data()
{
    QTest::addColumn<QString>("columns");
    QTest::addColumn<QByteArray>("bytes"); // from column 1's serial type on
    QTest::addColumn<RowList>("expected");

    // Values are made of 0x0a bytes, a serial type no column takes, so no
    // second candidate starts inside them.
    const QString text3("\n\n\n");
    const QString defaulted = "id:INTEGER:p,n:INTEGER:d,t:TEXT";
    QTest::newRow("default integer stored as NULL") << defaulted << QByteArray::fromHex("00130a0a0a") << RowList{};
    QTest::newRow("default integer stored as 1 byte")
        << defaulted << QByteArray::fromHex("0113050a0a0a") << RowList{{QVariant(), int(5), text3}};
    const QString plain = "id:INTEGER:p,a:INTEGER,b:TEXT";
    QTest::newRow("serial type 10") << plain << QByteArray::fromHex("0a130a0a0a") << RowList{};
    QTest::newRow("serial type 11") << plain << QByteArray::fromHex("0b130a0a0a") << RowList{};
    QTest::newRow("serial type 2^63 or more") << plain << QByteArray::fromHex("ffffffffffffffffff130a0a0a")
                                              << RowList{};
    QTest::newRow("constants 0 and 1") << plain << QByteArray::fromHex("09130a0a0a")
                                       << RowList{{QVariant(), int(1), text3}};
    const QString real = "id:INTEGER:p,r:REAL,t:TEXT";
    QTest::newRow("real column takes a real")
        << real << QByteArray::fromHex("07133ff00000000000000a0a0a") << RowList{{QVariant(), 1.0, text3}};
    // SQLite stores a whole-number real as an integer.
    QTest::newRow("real column takes an integer")
        << real << QByteArray::fromHex("0113050a0a0a") << RowList{{QVariant(), int(5), text3}};
    QTest::newRow("real column takes the constant 1")
        << real << QByteArray::fromHex("09130a0a0a") << RowList{{QVariant(), int(1), text3}};
    QTest::newRow("no content: every value NULL or a constant") << "id:INTEGER:p,a:INTEGER,b:INTEGER"
                                                                << QByteArray::fromHex("0900") << RowList{};
    QTest::newRow("numeric column takes an integer") << "id:INTEGER:p,n:NUMERIC,t:TEXT"
                                                     << QByteArray::fromHex("0113050a0a0a")
                                                     << RowList{{QVariant(), int(5), text3}};
    QTest::newRow("blob column takes a blob") << "id:INTEGER:p,b:BLOB,t:TEXT" << QByteArray::fromHex("0e130a0a0a0a")
                                              << RowList{{QVariant(), QByteArray("\n"), text3}};
    QTest::newRow("text column refuses a blob") << "id:INTEGER:p,t:TEXT,u:TEXT" << QByteArray::fromHex("0e130a0a0a0a")
                                                << RowList{};
    QTest::newRow("region ends in the serial types, nullable")
        << "id:INTEGER:p,a:INTEGER,b:TEXT,c:TEXT" << QByteArray::fromHex("01")
        << RowList{{QVariant(), int(0), QVariant(), QVariant()}};
    QTest::newRow("region ends in the serial types, NOT NULL")
        << "id:INTEGER:p,a:INTEGER,b:TEXT,c:TEXT:n" << QByteArray::fromHex("01") << RowList{};
}

void TestCarving::columnFit()
{
    QFETCH(QString, columns);
    QFETCH(QByteArray, bytes);
    QFETCH(RowList, expected);
    QTemporaryDir dir;
    RawDbImage image(512, 2);
    image.setBytes(2, 0, bytes);
    Sqlite3File file(writeImage(dir, image));
    file.open();
    const QList<SqliteRow> found = file.carveRecords(layout(columns), 512, 512, 512 + bytes.size());
    QStringList got;
    for (const SqliteRow &row : found)
        got.append(describe(row.values));
    QCOMPARE(found.size(), expected.size());
    for (int i = 0; i < found.size(); ++i) {
        QVERIFY2(sameValues(found.at(i).values, expected.at(i)), qPrintable(got.join(" ")));
        QCOMPARE(found.at(i).rowId, qint64(0));
    }
}

void TestCarving::rowIdOnlyFromAVerifiedPrefix_data()
{
    QTest::addColumn<QByteArray>("prefix"); // before column 1's serial type
    QTest::addColumn<int>("regionStart");   // offset of the region in the bytes
    QTest::addColumn<qint64>("rowId");

    // Record: header size 4, column 0 NULL, column 1 an 8-bit integer, column
    // 2 a 3-byte text: payload 8 bytes.
    const QByteArray header = QByteArray::fromHex("0400");
    QTest::newRow("whole prefix") << RawDbImage::varint(8) + RawDbImage::varint(7) + header << 0 << qint64(7);
    QTest::newRow("two-byte row id") << RawDbImage::varint(8) + RawDbImage::varint(300) + header << 0 << qint64(300);
    QTest::newRow("nine-byte negative row id")
        << RawDbImage::varint(8) + RawDbImage::varint(quint64(-5)) + header << 0 << qint64(-5);
    QTest::newRow("payload size disagrees") << RawDbImage::varint(9) + RawDbImage::varint(7) + header << 0 << qint64(0);
    QTest::newRow("header size disagrees") << RawDbImage::varint(8) + RawDbImage::varint(7) + QByteArray::fromHex("0500")
                                           << 0 << qint64(0);
    QTest::newRow("column 0 not NULL") << RawDbImage::varint(8) + RawDbImage::varint(7) + QByteArray::fromHex("0401")
                                       << 0 << qint64(0);
    QTest::newRow("payload size before the region") << RawDbImage::varint(8) + RawDbImage::varint(7) + header << 1
                                                    << qint64(0);
    QTest::newRow("freeblock header over the first 4 bytes") << QByteArray::fromHex("0000000c") << 0 << qint64(0);
    QTest::newRow("nothing before") << QByteArray() << 0 << qint64(0);
}

void TestCarving::rowIdOnlyFromAVerifiedPrefix()
{
    QFETCH(QByteArray, prefix);
    QFETCH(int, regionStart);
    QFETCH(qint64, rowId);
    const QByteArray bytes = prefix + QByteArray::fromHex("0113050a0a0a");
    QTemporaryDir dir;
    RawDbImage image(512, 2);
    image.setBytes(2, 0, bytes);
    Sqlite3File file(writeImage(dir, image));
    file.open();
    const QList<SqliteRow> found =
        file.carveRecords(layout("id:INTEGER:p,a:INTEGER:n,b:TEXT:n"), 512, 512 + regionStart, 512 + bytes.size());
    QCOMPARE(found.size(), 1);
    QCOMPARE(found.at(0).values, (QVector<QVariant>{QVariant(), int(5), QString("\n\n\n")}));
    QCOMPARE(found.at(0).rowId, rowId);
}

// A cell written after a deleted record over the record's end: the record's
// last value is the later cell's prefix, so the record is cut where that cell
// begins (a filter that wants whole records drops it), and the later record,
// which the scan used to jump over, is found.
void TestCarving::laterCellCutsTheRecordItOverlaps_data()
{
    QTest::addColumn<int>("overlap");       // bytes of the first record the later cell takes
    QTest::addColumn<qint64>("laterRowId"); // 2 bytes from 128 on
    QTest::addColumn<int>("laterBody");     // body bytes: a payload of 128 or more takes 2 bytes
    QTest::addColumn<bool>("freeblockHeader"); // over the later cell's first 4 bytes
    QTest::addColumn<int>("regionCut");     // bytes of the later cell the region leaves out
    QTest::addColumn<bool>("keepCut");      // the filter takes records cut short
    QTest::addColumn<QString>("found");     // bodies found; * marks a cut one

    QTest::newRow("whole prefix, header 2 bytes after the end") << 2 << qint64(7) << 10 << false << 0 << false << "B";
    QTest::newRow("freeblock header over the prefix, 2 bytes after the end")
        << 2 << qint64(7) << 10 << true << 0 << false << "B";
    QTest::newRow("whole 6-byte prefix, header 5 bytes after the end")
        << 1 << qint64(300) << 150 << false << 0 << false << "B";
    QTest::newRow("freeblock header over a 6-byte prefix, header 4 bytes after the end")
        << 2 << qint64(300) << 150 << true << 0 << false << "B";
    // The later cell: a 6-byte prefix, 8 bytes of types, 162 of content.
    QTest::newRow("header cut by the region's end after 5 types")
        << 1 << qint64(300) << 150 << false << 164 << false << "";
    QTest::newRow("a filter that takes cut records") << 2 << qint64(7) << 10 << false << 0 << true << "A*,B";
    QTest::newRow("adjacent, whole prefix") << 0 << qint64(7) << 10 << false << 0 << false << "A,B";
    QTest::newRow("adjacent, freeblock header over the prefix") << 0 << qint64(7) << 10 << true << 0 << false << "A,B";
    QTest::newRow("adjacent, freeblock header over a 6-byte prefix")
        << 0 << qint64(300) << 150 << true << 0 << false << "A,B";
}

void TestCarving::laterCellCutsTheRecordItOverlaps()
{
    QFETCH(int, overlap);
    QFETCH(qint64, laterRowId);
    QFETCH(int, laterBody);
    QFETCH(bool, freeblockHeader);
    QFETCH(int, regionCut);
    QFETCH(bool, keepCut);
    QFETCH(QString, found);

    const QByteArray first = overlapCell(5, "guid-aaa", "A", 0x12345678);
    QByteArray later = overlapCell(laterRowId, "guid-bbb", "B" + QByteArray(laterBody - 1, ' '), 0x12345699);
    const int start = 40;
    const int laterStart = start + first.size() - overlap;
    if (freeblockHeader)
        later.replace(0, 4, QByteArray::fromHex("0000") + QByteArray(1, char(later.size() >> 8)) + char(later.size()));
    QTemporaryDir dir;
    RawDbImage image(512, 2);
    image.setBytes(2, start, first);
    image.setBytes(2, laterStart, later);
    Sqlite3File file(writeImage(dir, image));
    file.open();
    const SqliteRowFilter filter = [keepCut](const SqliteRow &row) { return keepCut || !row.truncated; };
    const qint64 from = 512 + start;
    const qint64 to = 512 + laterStart + later.size() - regionCut;
    QStringList bodies;
    for (const SqliteRow &row : file.carveRecords(layout(overlapLayout), 512, from, to, filter)) {
        bodies.append(row.values.value(2).toString().trimmed() + (row.truncated ? "*" : ""));
        if (row.truncated)
            QVERIFY(row.recordEnd <= 512 + laterStart);
    }
    QCOMPARE(bodies.join(','), found);
}

// The cell written over the record's end was freed in turn (a freeblock
// header over its first 4 bytes, or none when the freeblock before it took
// it in) and a third cell was written over its first
// text or its header, or the region ends in its header: the record is still
// cut where the freed cell begins.
void TestCarving::freedLaterCellWrittenOverCuts_data()
{
    QTest::addColumn<bool>("freeblockHeader"); // over the later cell's first 4 bytes
    QTest::addColumn<int>("thirdAt");          // where the third cell begins, from the later cell's start
    QTest::addColumn<bool>("regionEnds");      // the region ends there instead of holding the third cell
    QTest::addColumn<QString>("found");

    // The later cell: 6-byte prefix, 10 bytes of header from offset 4 (the
    // types of columns 1 to 7 from 6), its guid from 14.
    QTest::newRow("freed, its guid broken") << true << 17 << false << "C";
    QTest::newRow("freed, its header broken after 4 types") << true << 11 << false << "C";
    QTest::newRow("freed, its header cut by the region's end after 4 types") << true << 11 << true << "";
    QTest::newRow("freed, its header cut by the region's end after 3 types") << true << 10 << true << "";
    QTest::newRow("whole prefix, its guid broken") << false << 17 << false << "C";
    // Freed next to a freeblock, which took it in: no header of its own.
    QTest::newRow("whole prefix, its header broken after 6 types") << false << 13 << false << "C";
}

void TestCarving::freedLaterCellWrittenOverCuts()
{
    QFETCH(bool, freeblockHeader);
    QFETCH(int, thirdAt);
    QFETCH(bool, regionEnds);
    QFETCH(QString, found);

    const QByteArray first = overlapCell(5, "guid-aaa", "A", 0x12345678);
    QByteArray later = overlapCell(300, "guid-bbb", "B" + QByteArray(149, ' '), 0x12345699);
    const QByteArray third = overlapCell(9, "guid-ccc", "C", 0x123456aa);
    if (freeblockHeader)
        later.replace(0, 4, QByteArray::fromHex("0000") + QByteArray(1, char(later.size() >> 8)) + char(later.size()));
    const int start = 40;
    const int laterStart = start + first.size() - 2;
    QTemporaryDir dir;
    RawDbImage image(512, 2);
    image.setBytes(2, start, first);
    image.setBytes(2, laterStart, later);
    if (!regionEnds)
        image.setBytes(2, laterStart + thirdAt, third);
    const int regionEnd = laterStart + thirdAt + (regionEnds ? 0 : third.size());
    Sqlite3File file(writeImage(dir, image));
    file.open();
    const SqliteRowFilter whole = [](const SqliteRow &row) { return !row.truncated; };
    QStringList bodies;
    for (const SqliteRow &row : file.carveRecords(layout(overlapLayout), 512, 512 + start, 512 + regionEnd, whole))
        bodies.append(row.values.value(2).toString().trimmed());
    QCOMPARE(bodies.join(','), found);
}

void TestCarving::overflowChains_data()
{
    QTest::addColumn<quint32>("firstOverflow");
    QTest::addColumn<quint32>("page3Next");
    QTest::addColumn<bool>("pointerInRegion");
    QTest::addColumn<int>("textLength"); // -1: not found

    // A 1018-byte text on 512-byte pages: P = 1022 > X = 477; K = 39 + 983 % 508
    // = 514 > X, so L = M = 39: 35 local bytes, the overflow page number, and
    // 508 + 475 bytes from the chain. (The serial type's varint is 90 01: no
    // candidate starts at its second byte.)
    QTest::newRow("whole chain") << 3u << 4u << true << 1018;
    QTest::newRow("first overflow page 0") << 0u << 4u << true << -1;
    QTest::newRow("first overflow page past the page count") << 9u << 4u << true << -1;
    QTest::newRow("overflow page number outside the region") << 3u << 4u << false << -1;
    QTest::newRow("link past the page count ends the chain") << 3u << 9u << true << 35;
    QTest::newRow("chain loops back") << 3u << 3u << true << 35 + 508;
}

void TestCarving::overflowChains()
{
    QFETCH(quint32, firstOverflow);
    QFETCH(quint32, page3Next);
    QFETCH(bool, pointerInRegion);
    QFETCH(int, textLength);
    QTemporaryDir dir;
    RawDbImage image(512, 4);
    const QByteArray types = RawDbImage::varint(13 + 2 * 1018);
    image.setBytes(2, 0, types + QByteArray(35, '\n'));
    image.setU32(2, types.size() + 35, firstOverflow);
    image.setU32(3, 0, page3Next);
    image.setBytes(3, 4, QByteArray(508, 'a'));
    image.setU32(4, 0, 0);
    image.setBytes(4, 4, QByteArray(508, 'b'));
    Sqlite3File file(writeImage(dir, image));
    file.open();
    const qint64 end = 512 + types.size() + 35 + (pointerInRegion ? 4 : 3);
    const QList<SqliteRow> found = file.carveRecords(layout("id:INTEGER:p,t:TEXT:n"), 512, 512, end);
    if (textLength < 0) {
        QVERIFY(found.isEmpty());
        return;
    }
    QCOMPARE(found.size(), 1);
    const QString text = found.at(0).values.at(1).toString();
    QCOMPARE(text.size(), textLength);
    QCOMPARE(text, (QString(35, '\n') + QString(508, 'a') + QString(475, 'b')).left(textLength));
}

void TestCarving::overflowPagesPerCallAreCapped()
{
    // 4 pages allow 16 overflow pages per call; 20 candidates each need one.
    QTemporaryDir dir;
    RawDbImage image(512, 4);
    const QByteArray types = RawDbImage::varint(13 + 2 * 506); // 88 01: P = 510, 35 bytes local
    QByteArray candidate = types + QByteArray(35, '\n') + QByteArray::fromHex("00000004") + QByteArray(4, '\n');
    image.setBytes(2, 0, candidate.repeated(20));
    image.setBytes(4, 4, QByteArray(508, 'o'));
    Sqlite3File file(writeImage(dir, image));
    file.open();
    const WarningRecorder recorder;
    const QList<SqliteRow> found =
        file.carveRecords(layout("id:INTEGER:p,t:TEXT:n"), 512, 512, 512 + candidate.size() * 20);
    QCOMPARE(found.size(), Sqlite3File::maxOverflowPagesPerPage * 4);
    QCOMPARE(g_warnings.size(), 1);
    // The next call has a budget of its own.
    QCOMPARE(file.carveRecords(layout("id:INTEGER:p,t:TEXT:n"), 512, 512, 512 + candidate.size()).size(), 1);
}

// The recovery carves every page with each layout, each call with a budget of
// its own; the object's budget bounds the calls together, decoding included.
void TestCarving::overflowPagesPerFileAreCapped()
{
    // 5 pages: 20 overflow pages per call, 80 for the object.
    QTemporaryDir dir;
    RawDbImage image(512, 5);
    const QByteArray types = RawDbImage::varint(13 + 2 * 506);
    QByteArray candidate = types + QByteArray(35, '\n') + QByteArray::fromHex("00000004") + QByteArray(4, '\n');
    image.setBytes(2, 0, candidate.repeated(20));
    image.setBytes(4, 4, QByteArray(508, 'o'));
    // A table leaf whose one cell overflows into page 4 too: payload 510,
    // 39 bytes local (a 3-byte header and 36 of the text).
    image.setBtreeHeader(5, 13, 0, 1, 100);
    image.setCellPointer(5, 0, 100);
    image.setBytes(5, 100, RawDbImage::varint(510) + RawDbImage::varint(1) + RawDbImage::varint(3) + types +
                               QByteArray(36, 'c'));
    image.setU32(5, 100 + 3 + 39, 4);
    Sqlite3File file(writeImage(dir, image));
    file.open();
    const SqlitePage leaf = file.readPage(5);
    QCOMPARE(file.rowData(file.parseCell(leaf, leaf.cells.at(0))).values.value(0).toString(),
             QString(36, 'c') + QString(470, 'o'));

    const WarningRecorder recorder;
    int found = 0;
    for (int call = 0; call < 6; ++call)
        found += file.carveRecords(layout("id:INTEGER:p,t:TEXT:n"), 512, 512, 512 + candidate.size() * 20).size();
    QCOMPARE(found, Sqlite3File::maxOverflowPagesPerFilePage * 5 - 1);
    QCOMPARE(g_warnings.size(), 1);
    QVERIFY(file.rowData(file.parseCell(leaf, leaf.cells.at(0))).values.isEmpty());
}

void TestCarving::oneColumnWarnsOncePerCall()
{
    QTemporaryDir dir;
    RawDbImage image(512, 2);
    image.setBtreeHeader(2, 13, 0, 0, 200);
    Sqlite3File file(writeImage(dir, image));
    file.open();
    const QList<_SqliteCol> one = layout("id:INTEGER:p");
    const WarningRecorder recorder;
    QVERIFY(file.carveRecords(one, 512, 512, 1024).isEmpty());
    QCOMPARE(g_warnings, QStringList{"tbCols size < 2."});
    QVERIFY(file.scanPageForDeleted(one, file.readPage(2)).isEmpty());
    QVERIFY(file.scanRawPage(one, 2, 0).isEmpty());
    QCOMPARE(g_warnings.size(), 3);
}

void TestCarving::keptAndRejectedCandidatesMoveOn()
{
    // 20 bytes 0x01 and two nullable integer columns: every position fits,
    // with two 1-byte values (the last two positions cut short by the end).
    QTemporaryDir dir;
    RawDbImage image(512, 2);
    image.setBytes(2, 88, QByteArray(20, '\x01'));
    Sqlite3File file(writeImage(dir, image));
    file.open();
    const QList<_SqliteCol> columns = layout("id:INTEGER:p,a:INTEGER,b:INTEGER");
    int tried = 0;
    const QList<SqliteRow> rejected = file.carveRecords(columns, 512, 600, 620, [&tried](const SqliteRow &) {
        ++tried;
        return false;
    });
    QVERIFY(rejected.isEmpty());
    QCOMPARE(tried, 20);

    // A kept record of 2 serial-type bytes and 2 content bytes ends 4 bytes
    // on; the scan resumes 4 bytes after that: at 0, 8, 16.
    const QList<SqliteRow> kept = file.carveRecords(columns, 512, 600, 620);
    QCOMPARE(kept.size(), 3);

    // Zeroed space fits everywhere but holds no content: no candidate at all.
    tried = 0;
    QVERIFY(file.carveRecords(columns, 512, 700, 800, [&tried](const SqliteRow &) {
                    ++tried;
                    return true;
                }).isEmpty());
    QCOMPARE(tried, 0);
}

// A 64 KiB page of a repeated two-byte pattern makes every byte a candidate of
// four texts that each reach far; with a filter that rejects them all, every
// one would be decoded and the page would cost seconds.
void TestCarving::decodedBytesPerRegionAreCapped()
{
    QTemporaryDir dir;
    const int pageSize = 65536;
    RawDbImage image(pageSize, 2);
    // 0x81 0x7f reads 255 (a text of 121 bytes), 0x7f alone 127 (57 bytes).
    image.setBytes(2, 0, QByteArray::fromHex("817f").repeated(pageSize / 2));
    Sqlite3File file(writeImage(dir, image));
    file.open();
    const QList<_SqliteCol> columns = layout("id:INTEGER:p,a:TEXT,b:TEXT,c:TEXT,d:TEXT");
    const WarningRecorder recorder;
    RecoveryCounters &counters = RecoveryCounters::current();
    counters.reset();
    int tried = 0;
    const QList<SqliteRow> found = file.scanRawPage(columns, 2, 0, [&tried](const SqliteRow &) {
        ++tried;
        return false;
    });
    QVERIFY(found.isEmpty());
    QVERIFY(tried > 0);
    QVERIFY2(counters.decodedBytes <= qint64(pageSize) * Sqlite3File::maxDecodedBytesPerRegionByte,
             qPrintable(QString::number(counters.decodedBytes)));
    QCOMPARE(counters.budgetsSpent, qint64(1));
    QCOMPARE(g_warnings.size(), 1);

    // A kept record moves the scan past it: the same page without a filter
    // stays well inside the budget.
    counters.reset();
    QVERIFY(!file.scanRawPage(columns, 2, 0).isEmpty());
    QCOMPARE(counters.budgetsSpent, qint64(0));
}

void TestCarving::rawPageStaysInsideItsPage()
{
    QTemporaryDir dir;
    RawDbImage image(512, 3);
    // At the end of page 2 a 20-byte text starts whose bytes run into page 3.
    image.setBytes(2, 500, RawDbImage::varint(13 + 2 * 20) + QByteArray(11, 'x'));
    image.setBytes(3, 0, QByteArray(9, 'y'));
    image.setBytes(2, 4, RawDbImage::varint(13 + 2 * 2) + QByteArray("zz"));
    Sqlite3File file(writeImage(dir, image));
    file.open();
    const QList<_SqliteCol> columns = layout("id:INTEGER:p,t:TEXT:n");
    const QList<SqliteRow> fromEight = file.scanRawPage(columns, 2, 8);
    QCOMPARE(fromEight.size(), 1);
    QCOMPARE(fromEight.at(0).values.at(1).toString(), QString(11, 'x'));
    QCOMPARE(file.scanRawPage(columns, 2, 0).size(), 2);
    QVERIFY(file.scanRawPage(columns, 0, 0).isEmpty());
    QVERIFY(file.scanRawPage(columns, 4, 0).isEmpty());
    QVERIFY(file.scanRawPage(columns, -1, 0).isEmpty());
}

QTEST_GUILESS_MAIN(TestCarving)
#include "tst_carving.moc"
