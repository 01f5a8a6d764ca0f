/*
 * Tests of BackupManifest::extractFile on plain and encrypted backups. extractOne and the longer
 * tests follow the same order of calls: BackupWriter writes the backup, the manifest runs
 * loadInfo, then unlock when encrypted, then load, then findNode locates the record by path and
 * extractFile writes the copy. The tests check that sizes recorded wrongly in the records never
 * cut the output and that progress counts stored bytes per read. They also check that files the
 * key cannot open are copied as stored, that times are applied, that failure messages hold, that a
 * failed unlock drops old keys, and that a whole backup comes back intact.
 */
#include "backupmanifest.h"
#include "backupwriter.h"
#include "ios6fixture.h"

#include <QCryptographicHash>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

namespace {

// The non-ASCII letter makes the writer (given UTF-8 bytes) and unlock (given a QString) agree on
// one encoding.
const QString kPassword = "s3cret pässword";

// Gives deterministic bytes that vary with the position, so a lost, shifted or repeated block
// shows. The i / 251 term changes the cycle every 251 bytes. The seed lets several files differ.
QByteArray pattern(int size, int seed = 0)
{
    QByteArray out(size, '\0');
    for (int i = 0; i < size; ++i)
        out[i] = char((i * 31 + seed * 7 + i / 251) & 0xFF);
    if (size > 0)
        out[size - 1] = 'z'; // never looks like padding
    return out;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    // A failed open returns a marker instead of empty bytes, so it cannot equal the empty content
    // of the 0-byte row.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// Depth-first search matching record.path exactly. It returns the first match, or null when no
// node has that path.
const BackupFileNode *findNode(const BackupFileNode &node, const QString &path)
{
    for (const BackupFileNode *child : node.children) {
        if (child->record.path.toString() == path)
            return child;
        if (const BackupFileNode *found = findNode(*child, path))
            return found;
    }
    return nullptr;
}

struct Progress
{
    // -1 stays when the callback is never called, so a missing call cannot pass for a report of 0.
    qint64 total = -1;
    qint64 done = -1;
    int calls = 0;
};

// Matches extractFile's callback. userData carries the Progress given with it, and each call keeps
// the last values and counts one more.
void onProgress(qint64 total, qint64 done, void *userData)
{
    auto *progress = static_cast<Progress *>(userData);
    progress->total = total;
    progress->done = done;
    ++progress->calls;
}

// Writes a one-file backup and extracts that file; returns the copy's bytes.
QByteArray extractOne(const BackupWriter::Entry &entry, bool encrypted, QString *error = nullptr,
                      Progress *progress = nullptr)
{
    QTemporaryDir dir;
    BackupWriter writer(dir.filePath("backup"));
    if (encrypted)
        writer.setEncrypted(kPassword.toUtf8(), 8);
    // A Library folder record in the entry's domain gives Library/file.bin a parent, so the file
    // node sits below it rather than at the root.
    writer.addFolder(entry.domain, "Library");
    writer.entries().append(entry);
    writer.write();

    BackupManifest manifest(dir.filePath("backup"));
    manifest.loadInfo();
    // Marker strings are returned for each failed step, and none of them can equal generated
    // content.
    if (encrypted && !manifest.unlock(kPassword))
        return "<not unlocked>";
    manifest.load();
    const BackupFileNode *node = findNode(manifest.root, entry.path);
    if (!node)
        return "<no node>";
    try {
        // The callback is passed only together with a Progress to fill.
        manifest.extractFile(node, dir.filePath("out"), progress, progress ? onProgress : nullptr);
    } catch (const std::runtime_error &e) {
        if (error)
            *error = QString::fromUtf8(e.what());
        return "<error>";
    }
    return readAll(dir.filePath("out"));
}

BackupWriter::Entry fileEntry(const QByteArray &content, qint64 recordedSize = -1)
{
    BackupWriter::Entry entry;
    entry.domain = "HomeDomain";
    entry.path = "Library/file.bin";
    entry.content = content;
    // -1 is the value the data rows use for "record the real size".
    entry.recordedSize = recordedSize;
    return entry;
}

QString integrityCheck(const QString &path)
{
    sqlite3 *db = nullptr;
    QString result = "<cannot open>";
    // The database is opened read-only, so the check changes nothing.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            result = QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    // sqlite3_close is also reached when the open failed; SQLite accepts a null handle there.
    sqlite3_close(db);
    return result;
}

} // namespace

class TestExtractFile : public QObject
{
    Q_OBJECT

private slots:
    void decryptsWholeFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<qint64>("recordedSize"); // -1: the real size
        // The sizes sit around the 16-byte block (0, 15 and 16, where 16 needs a whole padding
        // block) and around the 8192-byte read (8190, 8192, 8193).
        for (int size : {0, 15, 16, 8190, 8192, 8193, 20000})
            QTest::addRow("%d bytes", size) << size << qint64(-1);
        // Real backups record sizes that lie; neither may cut the file.
        QTest::newRow("too small, 1 before a read's end") << 20000 << qint64(8191);
        QTest::newRow("too small, 16 before a read's end") << 20000 << qint64(8176);
        QTest::newRow("too small, inside the last read") << 20000 << qint64(19990);
        QTest::newRow("zero") << 20000 << qint64(0);
        QTest::newRow("too large by 5") << 20000 << qint64(20005);
        QTest::newRow("too large by 1 MB") << 20000 << qint64(1020000);
        QTest::newRow("too large, 16 bytes") << 16 << qint64(32);
    }

    void decryptsWholeFile()
    {
        QFETCH(int, size);
        QFETCH(qint64, recordedSize);
        const QByteArray content = pattern(size);
        Progress progress;
        QCOMPARE(extractOne(fileEntry(content, recordedSize), true, nullptr, &progress), content);
        // Stored bytes are the content plus padding, always at least one byte. For example, 20000
        // gives 20016 stored bytes and 3 progress calls, 16 gives 32 and 1, and 0 gives 16 and 1.
        const qint64 stored = (size / 16 + 1) * 16;
        QCOMPARE(progress.total, stored);
        QCOMPARE(progress.done, stored);
        // One call per read of up to 8192 stored bytes, so calls is the stored size divided by
        // 8192, rounded up.
        QCOMPARE(progress.calls, int((stored + 8191) / 8192));
    }

    void unpaddedTailCutOnlyBySize_data()
    {
        QTest::addColumn<qint64>("recordedSize");
        QTest::addColumn<int>("expected");
        QTest::newRow("size in the last block") << qint64(8192 + 27) << 8192 + 27;
        QTest::newRow("size before the last block") << qint64(100) << 8192 + 32;
        QTest::newRow("size beyond the end") << qint64(9000) << 8192 + 32;
    }

    void unpaddedTailCutOnlyBySize()
    {
        // A stored file without its padding block: its last block ends in 'z'.
        QFETCH(qint64, recordedSize);
        QFETCH(int, expected);
        QTemporaryDir dir;
        // 8224 bytes, a whole number of 16-byte blocks; the writer stores it with one more padding
        // block.
        const QByteArray content = pattern(8192 + 32);
        BackupWriter writer(dir.path());
        writer.setEncrypted(kPassword.toUtf8(), 8);
        writer.addFile("HomeDomain", "f", content).recordedSize = recordedSize;
        writer.write();
        QFile stored(dir.filePath(BackupWriter::fileId("HomeDomain", "f")));
        // Truncating to the content size drops that padding block, so the last stored block is
        // pure data ending in 'z'.
        QVERIFY(stored.resize(content.size()));

        BackupManifest manifest(dir.path());
        manifest.loadInfo();
        QVERIFY(manifest.unlock(kPassword));
        manifest.load();
        // "f" has no parent record, so it is the root's first child.
        manifest.extractFile(manifest.root.children.value(0), dir.filePath("out"), nullptr, nullptr);
        // The recorded size cuts the output only when it falls inside the last block. 8219 lies
        // within bytes 8208 to 8224 and cuts there; 100 and 9000 leave all 8224 bytes.
        QCOMPARE(readAll(dir.filePath("out")), content.left(expected));
    }

    void copiedAsStored_data()
    {
        QTest::addColumn<QByteArray>("wrappedKey");
        QTest::addColumn<int>("protectionClass");
        // Wrapped keys of unusual lengths, or a protection class missing from the keybag, give no
        // file key; the expected output is the stored file byte for byte.
        QTest::newRow("wrapped key of 39 bytes") << QByteArray(39, 'k') << 3;
        QTest::newRow("wrapped key of 41 bytes") << QByteArray(41, 'k') << 3;
        QTest::newRow("class not in the keybag") << QByteArray() << 12;
    }

    void copiedAsStored()
    {
        QFETCH(QByteArray, wrappedKey);
        QFETCH(int, protectionClass);
        QTemporaryDir dir;
        BackupWriter writer(dir.path());
        writer.setEncrypted(kPassword.toUtf8(), 8);
        BackupWriter::Entry &entry = writer.addFile("HomeDomain", "f", pattern(100));
        entry.wrappedKeyOverride = wrappedKey;
        entry.protectionClass = quint8(protectionClass);
        writer.write();

        BackupManifest manifest(dir.path());
        manifest.loadInfo();
        QVERIFY(manifest.unlock(kPassword));
        manifest.load();
        manifest.extractFile(manifest.root.children.value(0), dir.filePath("out"), nullptr, nullptr);
        QCOMPARE(readAll(dir.filePath("out")), readAll(dir.filePath(BackupWriter::fileId("HomeDomain", "f"))));
    }

    void plainBackupCopiesBytesAndTimes()
    {
        // The recorded size of 5 must not cut a plain copy; all 20000 bytes are expected.
        BackupWriter::Entry entry = fileEntry(pattern(20000), 5); // the size is not consulted
        entry.mtime = 1300000000;
        QTemporaryDir dir;
        BackupWriter writer(dir.path());
        writer.entries().append(entry);
        writer.write();
        BackupManifest manifest(dir.path());
        manifest.loadInfo();
        manifest.load();
        const QString out = dir.filePath("out");
        manifest.extractFile(findNode(manifest.root, entry.path), out, nullptr, nullptr);
        // Before reading it: a read may move the access time.
        QCOMPARE(QFileInfo(out).lastRead().toSecsSinceEpoch(), qint64(1300000000));
        // The record's mtime must land on both the access time and the modification time of the
        // copy.
        QCOMPARE(QFileInfo(out).lastModified().toSecsSinceEpoch(), qint64(1300000000));
        QCOMPARE(readAll(out), entry.content);
    }

    void failures()
    {
        QTemporaryDir dir;
        BackupWriter writer(dir.path());
        writer.setEncrypted(kPassword.toUtf8(), 8);
        // Two files share one encrypted backup: one gets cut below a block, the other is written
        // without its stored file.
        writer.addFile("HomeDomain", "cut", pattern(100));
        writer.addFile("HomeDomain", "missing", pattern(100)).stored = false;
        writer.write();
        const QString cutId = BackupWriter::fileId("HomeDomain", "cut");
        QFile cut(dir.filePath(cutId));
        QVERIFY(cut.resize(100)); // not a whole number of blocks

        BackupManifest manifest(dir.path());
        manifest.loadInfo();
        QVERIFY(manifest.unlock(kPassword));
        manifest.load();
        try {
            manifest.extractFile(findNode(manifest.root, "cut"), dir.filePath("out"), nullptr, nullptr);
            QFAIL("a cut file decrypted");
        } catch (const std::runtime_error &e) {
            // The message is the stored file's id followed by the AES length error, exactly as
            // thrown.
            QCOMPARE(QString::fromUtf8(e.what()), cutId + ", POLARSSL_ERR_AES_INVALID_INPUT_LENGTH.");
        }
        QVERIFY_EXCEPTION_THROWN(
            manifest.extractFile(findNode(manifest.root, "missing"), dir.filePath("out2"), nullptr, nullptr),
            std::runtime_error);
        // A missing source must throw before any destination file is created.
        QVERIFY2(!QFile::exists(dir.filePath("out2")), "the destination was made before the source opened");
        // A destination inside a folder that does not exist must also throw.
        QVERIFY_EXCEPTION_THROWN(
            manifest.extractFile(findNode(manifest.root, "cut"), dir.filePath("no/such/folder"), nullptr, nullptr),
            std::runtime_error);
    }

    void wrongPasswordThenRight()
    {
        QTemporaryDir dir;
        BackupWriter writer(dir.path());
        writer.setEncrypted(kPassword.toUtf8(), 8);
        writer.addFile("HomeDomain", "f", pattern(50));
        writer.write();
        BackupManifest manifest(dir.path());
        manifest.loadInfo();
        QVERIFY(manifest.info.isEncrypted);
        // unlock returns false for a wrong password and true for the right one, in any order, on
        // the same object.
        QVERIFY(!manifest.unlock("wrong"));
        QVERIFY(manifest.unlock(kPassword));
        QVERIFY(!manifest.unlock("wrong")); // a later failure starts afresh
        // After the last, failed unlock, no class key other than class 1 may still hold a KEY
        // field.
        for (const auto &entry : manifest.keyBag.classKeys)
            QVERIFY2(!entry.contains("KEY") || keyBagInt(entry, "CLAS") == 1, "keys of an earlier unlock kept");
    }

    // A whole encrypted backup, its sms.db record understating the size, comes
    // back byte for byte. The backup (password above) and the decrypted
    // sms.db stay under the build folder for a person to look at.
    void encryptedBackupRoundTrip()
    {
        // SNAPSHOT_DIR comes from the build. Removing the folder first keeps files of an earlier
        // run from mixing into this one.
        const QString snapshots = QString(SNAPSHOT_DIR) + "/encrypted-backup";
        QDir(snapshots).removeRecursively();
        QTemporaryDir work;
        // The sample message database is larger than one 8192-byte read, which the next check
        // confirms.
        const QString smsDb = Ios6Fixture::createSample(work.path(), Ios6Fixture::Later);
        const QByteArray smsBytes = readAll(smsDb);
        QVERIFY(smsBytes.size() > 8192);

        BackupWriter writer(snapshots + "/backup");
        writer.setEncrypted(kPassword.toUtf8(), 10);
        writer.setBinaryPlist(true);
        writer.addFolder("HomeDomain", "");
        writer.addFolder("HomeDomain", "Library");
        writer.addFolder("HomeDomain", "Library/SMS");
        // The record understates the size by 4099 bytes, which is not a multiple of 16; the full
        // database must come back all the same.
        writer.addFile("HomeDomain", "Library/SMS/sms.db", smsBytes).recordedSize = smsBytes.size() - 4096 - 3;
        writer.addFolder("HomeDomain", "Library/AddressBook");
        writer.addFile("HomeDomain", "Library/AddressBook/AddressBook.sqlitedb", pattern(12288, 1));
        writer.addFolder("MediaDomain", "Library/SMS/Attachments");
        writer.addFolder("MediaDomain", "Library/SMS/Attachments/ab");
        // Protection classes 2 and 4 make extraction use more than one class key of the keybag.
        writer.addFile("MediaDomain", "Library/SMS/Attachments/ab/IMG_0001.JPG", pattern(33333, 2)).protectionClass = 2;
        writer.addFile("MediaDomain", "Library/SMS/Attachments/ab/empty.txt", "x").protectionClass = 4;
        writer.write();

        BackupManifest manifest(snapshots + "/backup");
        manifest.loadInfo();
        QVERIFY(manifest.unlock(kPassword));
        manifest.load();
        QDir().mkpath(snapshots + "/decrypted");
        // writer.entries() still holds every entry after write, so each file's content and mtime
        // serve as the expected values. Folder entries are skipped.
        for (const BackupWriter::Entry &entry : writer.entries()) {
            if (entry.kind != BackupWriter::Kind::File)
                continue;
            const BackupFileNode *node = findNode(manifest.root, entry.path);
            QVERIFY2(node, qPrintable(entry.path));
            const QString out = snapshots + "/decrypted/" + QFileInfo(entry.path).fileName();
            manifest.extractFile(node, out, nullptr, nullptr);
            QVERIFY2(readAll(out) == entry.content, qPrintable(entry.path));
            QCOMPARE(QFileInfo(out).lastModified().toSecsSinceEpoch(), qint64(entry.mtime));
        }
        // An intact database proves the decrypted sms.db was not cut at its understated recorded
        // size.
        QCOMPARE(integrityCheck(snapshots + "/decrypted/sms.db"), QString("ok"));
    }
};

// The tests need no GUI, so the GUI-less test entry point is enough.
QTEST_GUILESS_MAIN(TestExtractFile)
#include "tst_extractfile.moc"
