#include "filesizelimit.h"
#include "recordtwin.h"
#include "savefile.h"
#include "testenv.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <stdexcept>

// A file replaced through saveFile() on a disk that fills during the write
// (a file-size limit cuts it as such a disk does): the old file stays, no
// temporary is left, and the reason is the system's.
class TestSaveFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(QDir(m_home.path()).exists()); }
    void cutWritesKeepTheOldFile_data();
    void cutWritesKeepTheOldFile();
    void twinCutShortIsNamed();

private:
    TestHome m_home;
};

void TestSaveFile::cutWritesKeepTheOldFile_data()
{
    QTest::addColumn<int>("bytes");
    // Below Qt's write buffer: write() takes it all and only the flush fails.
    QTest::newRow("buffered") << 300;
    QTest::newRow("past the buffer") << 100 * 1024;
}

void TestSaveFile::cutWritesKeepTheOldFile()
{
    QFETCH(int, bytes);
    QTemporaryDir dir;
    const QString path = dir.filePath("note");
    QVERIFY(saveFile(path, "old bytes").isEmpty());
    QString why;
    {
        const FileSizeLimit limit(100);
        why = saveFile(path, QByteArray(bytes, 'x'));
    }
    QCOMPARE(why, qt_error_string(EFBIG));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("old bytes"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"note"});
    QVERIFY(saveFile(path, QByteArray(bytes, 'y')).isEmpty());
    QCOMPARE(QFileInfo(path).size(), qint64(bytes));
}

void TestSaveFile::twinCutShortIsNamed()
{
    QTemporaryDir folder;
    const RecordTwin twin("export", folder.path(), "0123abcd");
    try {
        const FileSizeLimit limit(8);
        twin.write("export 0123abcd\n");
        QFAIL("the twin was taken as written");
    } catch (const std::runtime_error &e) {
        const QString text = QString::fromUtf8(e.what());
        QVERIFY2(text.contains(twin.path()) && text.contains(qt_error_string(EFBIG)), qPrintable(text));
    }
    QVERIFY(!twin.exists());
}

QTEST_GUILESS_MAIN(TestSaveFile)
#include "tst_savefile.moc"
