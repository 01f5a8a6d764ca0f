/*
 * Exercises RecordTwin, a file named from a kind string, a folder and an optional key, which can
 * be written, compared with a given record, checked for and removed. The tests check that a match
 * needs exactly the written bytes, that the name follows the resolved folder, kind and key, and
 * that the file and its folder are shut to other users.
 */
#include "recordtwin.h"
#include "testenv.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

class TestRecordTwin : public QObject
{
    Q_OBJECT

private slots:
    // Only checks that the TestHome member's folder exists before any test runs.
    void initTestCase() { QVERIFY(QDir(m_home.path()).exists()); }
    void matchesOnlyItsOwnBytes();
    void namedByResolvedFolderAndKey();
    void privateAndOutsideTheCaches();

private:
    TestHome m_home;
};

void TestRecordTwin::matchesOnlyItsOwnBytes()
{
    QTemporaryDir folder;
    const RecordTwin twin("merge", folder.path());
    QVERIFY(!twin.exists());
    // With no file written yet, nothing matches, not even the record about to be written.
    QVERIFY(!twin.matches("record"));
    twin.write("record");
    QVERIFY(twin.matches("record"));
    // A prefix, a trailing newline and the empty string all fail, so the whole content is compared
    // exactly.
    QVERIFY(!twin.matches("recor"));
    QVERIFY(!twin.matches("record\n"));
    QVERIFY(!twin.matches(""));
    // A second write replaces the content rather than adding to it.
    twin.write("another");
    QVERIFY(twin.matches("another"));
    twin.remove();
    QVERIFY(!twin.exists());
    QVERIFY(!twin.matches("another"));

    // A link standing as the twin is not read through.
    QFile target(folder.filePath("target"));
    QVERIFY(target.open(QIODevice::WriteOnly));
    target.write("record");
    target.close();
    // A symbolic link to a file holding the right bytes is put at the twin's path; matches must
    // still be false.
    QVERIFY(QFile::link(target.fileName(), twin.path()));
    QVERIFY(!twin.matches("record"));
    // The link is removed by hand so nothing is left at the twin's path.
    QFile::remove(twin.path());
}

void TestRecordTwin::namedByResolvedFolderAndKey()
{
    QTemporaryDir folder;
    QTemporaryDir other;
    const QString link = other.filePath("link");
    QVERIFY(QFile::link(folder.path(), link));
    // A link to the folder and the folder spelled with a trailing "/./" must give one path, so the
    // folder is resolved before naming.
    QCOMPARE(RecordTwin("export", link).path(), RecordTwin("export", folder.path() + "/./").path());
    // Kind, key and folder each change the name on their own.
    QVERIFY(RecordTwin("export", folder.path()).path() != RecordTwin("merge", folder.path()).path());
    QVERIFY(RecordTwin("export", folder.path(), "a").path() != RecordTwin("export", folder.path(), "b").path());
    QVERIFY(RecordTwin("export", folder.path()).path() != RecordTwin("export", other.path()).path());
}

void TestRecordTwin::privateAndOutsideTheCaches()
{
    QTemporaryDir folder;
    const RecordTwin twin("merge", folder.path());
    twin.write("x");
    const QFileInfo file(twin.path());
    // The twin file must have no read or write bits for group or others.
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
             QFile::Permissions());
    const QFileInfo dir(file.absolutePath());
    QCOMPARE(dir.fileName(), QString("records"));
    // The directory holding it is named records and is neither readable by group nor readable or
    // enterable by others.
    QCOMPARE(dir.permissions() & (QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup), QFile::Permissions());
    twin.remove();
}

QTEST_GUILESS_MAIN(TestRecordTwin)
#include "tst_recordtwin.moc"
