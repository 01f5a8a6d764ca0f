/*
 * Tests reading, writing and editing of the backup manifest. MbdbBytes builds a manifest by hand
 * in big-endian order, and sampleManifest uses it to make three records while noting offsets where
 * a cut must fail. The readFromBytes and writeToBytes helpers run readMbdb and writeMbdb over
 * in-memory QBuffers. The tests check a byte-for-byte round trip, which truncations throw
 * std::runtime_error and which yield a partial record count, sorting on write, the string length
 * limit, folder detection, SHA-1 of files, and how putBackupFile adds or updates records and any
 * missing parent folders.
 */
#include "mbdbrecord.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// A manifest assembled by hand, field by field, as a phone writes one.
class MbdbBytes
{
public:
    // Starts with the six header bytes; a cut at exactly 6 bytes reads as a valid manifest with no
    // records.
    MbdbBytes() : bytes("mbdb\x05\x00", 6) {}
    // Writes a 2-byte length and then the bytes, so an empty QByteArray gives length 0, an empty
    // string rather than a null one.
    MbdbBytes &str(const QByteArray &text) { return u16(quint16(text.size())).raw(text); }
    // A null string is only the length 0xFFFF with no bytes after it; the reader must keep this
    // apart from emptyStr.
    MbdbBytes &nullStr() { return u16(0xFFFF); }
    MbdbBytes &emptyStr() { return u16(0); }
    MbdbBytes &u8(quint8 v) { bytes.append(char(v)); return *this; }
    MbdbBytes &u16(quint16 v) { return be(v); }
    MbdbBytes &u32(quint32 v) { return be(v); }
    MbdbBytes &u64(quint64 v) { return be(v); }
    MbdbBytes &raw(const QByteArray &b) { bytes += b; return *this; }
    // mode, inode high and low, uid, gid, mtime, atime, ctime, size, class
    MbdbBytes &fields(quint16 mode, quint32 inodeHigh, quint32 inodeLow, quint64 size)
    {
        return u16(mode).u32(inodeHigh).u32(inodeLow).u32(501).u32(501).u32(1400000001).u32(1400000002)
            .u32(1400000003).u64(size).u8(4);
    }
    QByteArray bytes;

private:
    template <typename T>
    MbdbBytes &be(T v)
    {
        // Fills a buffer of exactly sizeof(T) bytes, so u16, u32 and u64 append 2, 4 and 8 bytes.
        QByteArray b(int(sizeof(T)), '\0');
        qToBigEndian<T>(v, b.data());
        bytes += b;
        return *this;
    }
};

// Records sorted by domain then path; offsets of interesting places are kept.
struct SampleManifest
{
    QByteArray bytes;
    // Offset just past each record, in order; a cut there must end the read cleanly with that many
    // records.
    QList<int> recordEnds;
    int insideLength = 0;   // inside the 2-byte length of the first domain
    int insideBytes = 0;    // inside the first domain's bytes
    int insideNumber = 0;   // inside the first record's size
    int insideProperty = 0; // inside the second record's 100th property
    int insideLastString = 0;
};

SampleManifest sampleManifest()
{
    SampleManifest s;
    MbdbBytes m;
    // The header is 6 bytes, so the first domain's length sits at offsets 6 and 7, and 7 is its
    // second byte.
    s.insideLength = m.bytes.size() + 1;
    // The domain bytes start at offset 8, so offset 11 falls inside "HomeDomain".
    s.insideBytes = m.bytes.size() + 5;
    m.str("HomeDomain").emptyStr().nullStr().nullStr().nullStr();
    m.u16(0x41ED).u32(0).u32(7).u32(501).u32(501).u32(1).u32(2).u32(3);
    // The 8-byte size comes next, so three bytes into it is mid-number.
    s.insideNumber = m.bytes.size() + 3;
    // Size 0, protection class 0 and a property count of 0 close the first record.
    m.u64(0).u8(0).u8(0);
    s.recordEnds << m.bytes.size();

    // Empty link target, a 20-byte data hash and a null encryption key.
    m.str("HomeDomain").str("Library/SMS/sms.db").emptyStr().str(QByteArray(20, '\x5a')).nullStr();
    // A size above 32 bits and an inode low word with its top bit set check that full widths
    // survive the round trip.
    m.fields(0x81A4, 0x00000001, 0x80000002, Q_UINT64_C(0x0000000100000010)).u8(200);
    for (int i = 0; i < 200; ++i) {
        if (i == 100)
            s.insideProperty = m.bytes.size() + 3;
        // Even properties get a value with an embedded zero byte; odd ones get an empty value of
        // length 0.
        m.str("com.apple.attr" + QByteArray::number(i)).str(i % 2 ? QByteArray() : QByteArray("v\0x", 3));
    }
    s.recordEnds << m.bytes.size();

    m.str("MediaDomain").str("Library/SMS/Attachments/ab/12/a.jpg").nullStr()
        .str(QByteArray(20, '\x11')).str(QByteArray(44, '\x22'));
    m.fields(0x81A4, 0, 9, 12345).u8(1).str("name").str("value");
    // Cutting here drops the last two bytes of "value", the final string in the file.
    s.insideLastString = m.bytes.size() - 2;
    s.recordEnds << m.bytes.size();
    s.bytes = m.bytes;
    return s;
}

// Takes the list by value because writeMbdb reorders the list it is given, so the caller's list
// stays untouched.
QByteArray writeToBytes(QList<MbdbRecord> records)
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    writeMbdb(&records, buffer);
    return buffer.data();
}

MbdbManifest readFromBytes(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return readMbdb(buffer);
}

MbdbString mbdb(const QByteArray &bytes)
{
    MbdbString s;
    s.set(bytes);
    return s;
}

} // namespace

class TestMbdb : public QObject
{
    Q_OBJECT

private slots:
    void fileIdKnownAnswer()
    {
        QCOMPARE(backupFileId("HomeDomain", "Library/SMS/sms.db"),
                 QString("3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
        MbdbRecord record;
        record.domain = mbdb("HomeDomain");
        record.path = mbdb("Library/SMS/sms.db");
        QCOMPARE(record.fileId(), QString("3d0d7e5fb2ce288813306e4d4636395e047a3d28"));
    }

    void roundTripIsByteForByte()
    {
        const SampleManifest sample = sampleManifest();
        // The manifest is looked up by file id, as computed by backupFileId from domain and path.
        const MbdbManifest records = readFromBytes(sample.bytes);
        QCOMPARE(records.size(), 3);

        const MbdbRecord sms = records.value(backupFileId("HomeDomain", "Library/SMS/sms.db"));
        QCOMPARE(sms.properties.size(), 200);
        QCOMPARE(sms.inodeHigh, quint32(1));
        QCOMPARE(sms.inodeLow, quint32(0x80000002));
        QCOMPARE(sms.size, Q_UINT64_C(0x0000000100000010));
        // The link target was written empty and the key null; both read back as empty text, so
        // only length keeps them apart for writing.
        QCOMPARE(sms.linkTarget.length, quint16(0));
        QCOMPARE(sms.encryptionKey.length, quint16(0xFFFF));
        QVERIFY(sms.linkTarget.toString().isEmpty() && sms.encryptionKey.toString().isEmpty());
        // toString stops at the first zero byte, while bytes keeps all three.
        QCOMPARE(sms.properties.at(0).value.toString(), QString("v")); // up to the zero byte
        QCOMPARE(sms.properties.at(0).value.bytes, QByteArray("v\0x", 3));

        // values() need not come out in manifest order; writeMbdb sorts by domain then path, so
        // the output still matches the input exactly.
        QCOMPARE(writeToBytes(records.values()), sample.bytes);
    }

    void cutFileThrows_data()
    {
        QTest::addColumn<int>("cut");
        // A count of 0 or more means the cut file reads without throwing and yields that many
        // records.
        QTest::addColumn<int>("records"); // -1: throws
        const SampleManifest s = sampleManifest();
        QTest::newRow("header only") << 6 << 0;
        // Four bytes do not even hold the header, yet the expected result is zero records rather
        // than an exception.
        QTest::newRow("short header") << 4 << 0;
        QTest::newRow("inside a length") << s.insideLength << -1;
        QTest::newRow("inside string bytes") << s.insideBytes << -1;
        QTest::newRow("inside a number") << s.insideNumber << -1;
        QTest::newRow("inside a property") << s.insideProperty << -1;
        QTest::newRow("inside the last string") << s.insideLastString << -1;
        QTest::newRow("one byte short") << s.bytes.size() - 1 << -1;
        QTest::newRow("after the first record") << s.recordEnds.at(0) << 1;
        QTest::newRow("after the second record") << s.recordEnds.at(1) << 2;
        QTest::newRow("whole file") << s.bytes.size() << 3;
    }

    void cutFileThrows()
    {
        QFETCH(int, cut);
        QFETCH(int, records);
        const QByteArray bytes = sampleManifest().bytes.left(cut);
        if (records < 0) {
            QVERIFY_EXCEPTION_THROWN(readFromBytes(bytes), std::runtime_error);
        } else {
            QCOMPARE(readFromBytes(bytes).size(), records);
        }
    }

    void readFromFileAndMissingFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("Manifest.mbdb");
        // The path overload throws when the file does not exist yet.
        QVERIFY_EXCEPTION_THROWN(readMbdb(path), std::runtime_error);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(sampleManifest().bytes);
        file.close();
        MbdbManifest records = readMbdb(path);
        QCOMPARE(records.size(), 3);
        QList<MbdbRecord> list = records.values();
        writeMbdb(&list, dir.filePath("copy.mbdb"));
        // Written by path and compared by digest, so the file overloads must also round-trip byte
        // for byte.
        QCOMPARE(sha1OfFile(dir.filePath("copy.mbdb")), sha1OfFile(path));
    }

    void writeSortsByDomainThenPath()
    {
        QList<MbdbRecord> records;
        const QList<QPair<QByteArray, QByteArray>> pairs = {
            {"MediaDomain", "b"}, {"HomeDomain", "b"}, {"HomeDomain", "B"}, {"HomeDomain", "b"}, {"AppDomain-x", ""}};
        for (const auto &pair : pairs) {
            MbdbRecord record;
            record.domain = mbdb(pair.first);
            // An empty second item gives a null path, which prints as nothing, so "AppDomain-x/"
            // sorts first.
            record.path = pair.second.isEmpty() ? MbdbString() : mbdb(pair.second);
            records << record;
        }
        QBuffer buffer;
        buffer.open(QIODevice::WriteOnly);
        writeMbdb(&records, buffer);
        QStringList order;
        for (const MbdbRecord &record : records)
            order << record.domain.toString() + '/' + record.path.toString();
        // Uppercase "B" sorts before "b", which is byte order, and the two identical
        // "HomeDomain/b" records are both kept.
        QCOMPARE(order, QStringList({"AppDomain-x/", "HomeDomain/B", "HomeDomain/b", "HomeDomain/b",
                                     "MediaDomain/b"}));
    }

    void stringLimits()
    {
        MbdbString s;
        // A default string is null, length 0xFFFF.
        QCOMPARE(s.length, quint16(0xFFFF));
        s.set(QByteArray(65534, 'a'));
        QCOMPARE(s.length, quint16(65534));
        // 65535 would equal the null marker, so 65534 is the longest string set accepts.
        QVERIFY_EXCEPTION_THROWN(s.set(QByteArray(65535, 'a')), std::runtime_error);
        QVERIFY_EXCEPTION_THROWN(s.set(QByteArray(65536, 'a')), std::runtime_error);
        QCOMPARE(s.length, quint16(65534)); // unchanged by the refused set
    }

    void isFolder_data()
    {
        QTest::addColumn<quint64>("size");
        QTest::addColumn<QByteArray>("link");
        QTest::addColumn<bool>("folder");
        QTest::newRow("size 0, no link") << quint64(0) << QByteArray() << true;
        QTest::newRow("size 0, link") << quint64(0) << QByteArray("../x") << false;
        QTest::newRow("file") << quint64(1) << QByteArray() << false;
    }

    void isFolder()
    {
        QFETCH(quint64, size);
        QFETCH(QByteArray, link);
        QFETCH(bool, folder);
        MbdbRecord record;
        record.mode = 0x81A4; // never consulted
        record.size = size;
        // Without a link the target stays null; a folder needs size 0 and no link target.
        if (!link.isEmpty())
            record.linkTarget = mbdb(link);
        QCOMPARE(record.isFolder(), folder);
    }

    void sha1OfFileStreams()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("big");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QByteArray content;
        // About 489 thousand bytes of decimal digits, written as one file.
        for (int i = 0; i < 100000; ++i)
            content += QByteArray::number(i);
        file.write(content);
        file.close();
        QCOMPARE(sha1OfFile(path), QCryptographicHash::hash(content, QCryptographicHash::Sha1));
        // A missing file yields an empty digest rather than an exception.
        QVERIFY(sha1OfFile(dir.filePath("missing")).isEmpty());
    }

    void putBackupFileAddsMissingParents()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath("file");
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("picture");
        file.close();

        MbdbManifest records;
        MbdbRecord attachments;
        attachments.domain = mbdb("MediaDomain");
        attachments.path = mbdb("Library/SMS/Attachments");
        // New records must continue after the largest existing inode, here 40.
        attachments.inodeLow = 40;
        records.insert(attachments.fileId(), attachments);
        MbdbRecord other;
        // Since new numbers start at 41, 0xFFFFFFF0 must count as -16 when finding the largest.
        other.inodeLow = 0xFFFFFFF0; // negative as a signed number: not the largest
        other.domain = mbdb("HomeDomain");
        records.insert(other.fileId(), other);

        putBackupFile(&records, local, "MediaDomain", "Library/SMS/Attachments/ab/12/ID/a.jpg");
        // The two existing records plus three missing folders plus the file make 6.
        QCOMPARE(records.size(), 6);
        const QStringList paths = {"Library/SMS/Attachments/ab/12/ID", "Library/SMS/Attachments/ab/12",
                                   "Library/SMS/Attachments/ab", "Library/SMS/Attachments/ab/12/ID/a.jpg"};
        for (int i = 0; i < paths.size(); ++i) {
            const MbdbRecord record = records.value(backupFileId("MediaDomain", paths.at(i)));
            QCOMPARE(record.path.toString(), paths.at(i));
            // Inodes go to the deepest missing folder first: ab/12/ID gets 41, ab/12 42, ab 43,
            // and the file 44.
            QCOMPARE(record.inodeLow, quint32(41 + i));
            QCOMPARE(record.mode, quint16(i < 3 ? 0x41C0 : 0x81A4));
            // Folders get size 0; the file gets 7, the length of "picture".
            QCOMPARE(record.size, quint64(i < 3 ? 0 : 7));
            QCOMPARE(record.uid, quint32(501));
            QCOMPARE(record.protectionClass, quint8(4));
            QVERIFY(record.ctime != 0xFFFFFFFF && record.ctime != 0);
            // Each new record, folders included, takes its mtime from the local file.
            QCOMPARE(record.mtime, quint32(QFileInfo(local).lastModified().toSecsSinceEpoch()));
        }
        QCOMPARE(records.value(backupFileId("MediaDomain", paths.last())).dataHash.bytes,
                 QCryptographicHash::hash("picture", QCryptographicHash::Sha1));
    }

    void putBackupFileUpdatesExistingRecord()
    {
        QTemporaryDir dir;
        const QString local = dir.filePath("sms.db");
        QFile file(local);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("new database");
        file.close();

        MbdbManifest records;
        // Every parent folder already exists, so putBackupFile must add no records here.
        for (const char *path : {"Library", "Library/SMS", "Library/SMS/sms.db"}) {
            MbdbRecord record;
            record.domain = mbdb("HomeDomain");
            record.path = mbdb(path);
            record.inodeLow = 5;
            record.mode = 0x81B6;
            record.protectionClass = 3;
            record.encryptionKey = mbdb("key");
            records.insert(record.fileId(), record);
        }
        putBackupFile(&records, local, "HomeDomain", "Library/SMS/sms.db");
        QCOMPARE(records.size(), 3);
        const MbdbRecord sms = records.value("3d0d7e5fb2ce288813306e4d4636395e047a3d28");
        // Size and hash follow the new content, 12 bytes for "new database", while mode, inode,
        // class and key below keep their old values.
        QCOMPARE(sms.size, quint64(12));
        QCOMPARE(sms.dataHash.length, quint16(20));
        QCOMPARE(sms.mode, quint16(0x81B6));
        QCOMPARE(sms.inodeLow, quint32(5));
        QCOMPARE(sms.protectionClass, quint8(3));
        QCOMPARE(sms.encryptionKey.toString(), QString("key"));

        // An unreadable file stores an empty digest.
        putBackupFile(&records, dir.filePath("missing"), "HomeDomain", "Library/SMS/sms.db");
        // The digest is stored with length 0, empty rather than null.
        QCOMPARE(records.value("3d0d7e5fb2ce288813306e4d4636395e047a3d28").dataHash.length, quint16(0));
    }
};

// Runs the tests without a GUI application object.
QTEST_GUILESS_MAIN(TestMbdb)
#include "tst_mbdb.moc"
