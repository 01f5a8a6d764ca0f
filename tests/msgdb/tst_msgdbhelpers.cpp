/*
 * Checks the helper functions of the message-database code: turning an attachment's stored name
 * into a path below a file-relay folder, naming why an attachment that is there is not read,
 * turning a stored phone date into clamped seconds, and building a new database from an SQL
 * script. Each data-driven pair has a _data slot that lists rows and a slot that builds a scratch
 * QTemporaryDir tree, calls the helper once and compares the result. An empty expected string
 * marks a refused name or an unrefused file. The database test runs its steps in order on one
 * folder, so each later step also checks what earlier failures left behind.
 */
#include "attachmentpath.h"
#include "filesizelimit.h"
#include "phonedate.h"
#include "safepath.h"
#include "scriptdb.h"
#include "sqlite_qt.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

class TestMsgDbHelpers : public QObject
{
    Q_OBJECT

private slots:
    void attachmentLocalPath_data();
    void attachmentLocalPath();
    void attachmentRefusal_data();
    void attachmentRefusal();
    void phoneDateSeconds_data();
    void phoneDateSeconds();
    void createsDatabaseWholeOrNotAtAll();
};

void TestMsgDbHelpers::attachmentLocalPath_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("expected"); // relative to file-relay; empty: refused

    // A leading tilde stands for the home folder and becomes var/mobile below file-relay; a
    // leading single slash is dropped.
    QTest::newRow("home folder") << "~/Library/SMS/Attachments/3a/10/AB12/IMG_0001.JPG"
                                 << "var/mobile/Library/SMS/Attachments/3a/10/AB12/IMG_0001.JPG";
    QTest::newRow("absolute, bar removed") << "/var/mobile/Library/SMS/Parts/a|b.jpg"
                                           << "var/mobile/Library/SMS/Parts/ab.jpg";
    QTest::newRow("only the first slash goes") << "/private/var/mobile/x.jpg" << "private/var/mobile/x.jpg";
    // Each of : * ? " < > is dropped, so w:h*a?t"<> joins up to what.
    QTest::newRow("Windows characters removed") << "/var/mobile/w:h*a?t\"<>.jpg" << "var/mobile/what.jpg";
    // Two dots inside a name are kept; only a whole component of two dots is refused.
    QTest::newRow("two dots inside a name") << "/var/mobile/IMG..jpg" << "var/mobile/IMG..jpg";
    QTest::newRow("backslash separates folders") << "/var/mobile/a\\b.jpg" << "var/mobile/a/b.jpg";

    // From here on every row expects an empty result. A doubled leading slash is refused, not
    // reduced to one.
    QTest::newRow("leading double slash") << "//etc/passwd" << "";
    QTest::newRow("parent components") << "/var/mobile/../../../etc/passwd" << "";
    QTest::newRow("parent from home") << "~/../../../etc/passwd" << "";
    QTest::newRow("parent with backslashes") << "/var/mobile/..\\..\\..\\etc\\passwd" << "";
    // Characters are removed before parent components are looked for, so each .:. becomes .. and
    // the name is refused.
    QTest::newRow("parent made by removing a colon") << "/var/mobile/.:./.:./.:./etc/passwd" << "";
    QTest::newRow("parent alone") << ".." << "";
    QTest::newRow("slash alone") << "/" << "";
    QTest::newRow("empty") << "" << "";
    QTest::newRow("NUL inside") << QString("/var/mobile/a") + QChar(0) + "b.jpg" << "";
    // outlink is a link to a folder outside the tree, made by the test slot below, so a name that
    // stays inside by its text but leads out through the link is refused.
    QTest::newRow("through a link out of the folder") << "/var/mobile/outlink/secret.txt" << "";
}

void TestMsgDbHelpers::attachmentLocalPath()
{
    QFETCH(QString, filename);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString source = dir.filePath("source");
    const QString outside = dir.filePath("outside");
    QVERIFY(QDir().mkpath(source + "/file-relay/var/mobile"));
    QVERIFY(QDir().mkpath(outside));
    // The link gives the last data row its way out of the folder.
    QVERIFY(QFile::link(outside, source + "/file-relay/var/mobile/outlink"));
    const QDir fileRelay(source + "/file-relay");

    // The global scope operator calls the free helper rather than this slot of the same name.
    const QString path = ::attachmentLocalPath(fileRelay, filename);
    if (expected.isEmpty()) {
        QVERIFY2(path.isEmpty(), qPrintable(path));
        return;
    }
    QCOMPARE(path, fileRelay.absoluteFilePath(expected));
    // The result must also lie inside the file-relay folder.
    QVERIFY2(isPathInside(fileRelay.absolutePath(), path), qPrintable(path));
}

void TestMsgDbHelpers::attachmentRefusal_data()
{
    QTest::addColumn<QString>("filename");
    QTest::addColumn<QString>("why"); // empty: not refused

    QTest::newRow("a readable file") << "~/pic.jpg" << "";
    QTest::newRow("nothing there") << "~/none.jpg" << "";
    QTest::newRow("link to a file inside") << "~/inlink.jpg" << "";
    // A refusal for a link out goes on to name where the link leads, so the rows hold only the
    // start of the text.
    const QString out = "a link that leads out of the phone folder, to ";
    QTest::newRow("link to a file outside") << "~/outfile.jpg" << out;
    QTest::newRow("file below a folder link out") << "~/outlink/secret.txt" << out;
    // When nothing stands at the place, there is nothing to refuse, even below a link that leads
    // out.
    QTest::newRow("nothing there below a folder link out") << "~/outlink/none.txt" << "";
    QTest::newRow("link that leads nowhere") << "~/dangling.jpg" << "a link that leads nowhere";
    QTest::newRow("a FIFO") << "~/pipe.jpg" << "not a regular file";
    QTest::newRow("a folder") << "~/Library" << "not a regular file";
    // A name that leaves the folder draws no refusal from this helper.
    QTest::newRow("name out of the folder") << "~/../../../etc/passwd" << "";
    // The reason carries the system's own text for ELOOP.
    const QString loop = "a loop of links: " + qt_error_string(ELOOP);
    QTest::newRow("link to itself") << "~/self.jpg" << loop;
    QTest::newRow("two links to each other") << "~/ping.jpg" << loop;
    QTest::newRow("file below a folder link to itself") << "~/selfdir/pic.jpg" << loop;
}

// Whatever stands at an attachment's place and is not read, is named with why.
void TestMsgDbHelpers::attachmentRefusal()
{
    QFETCH(QString, filename);
    QFETCH(QString, why);
    QTemporaryDir dir;
    const QString mobile = dir.filePath("source/file-relay/var/mobile");
    const QString outside = dir.filePath("outside");
    QVERIFY(QDir().mkpath(mobile + "/Library") && QDir().mkpath(outside));
    // Two readable files of four bytes each: one inside var/mobile, one outside it.
    for (const QString &path : {mobile + "/pic.jpg", outside + "/secret.txt"}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("\xff\xd8\xff\xd9", 4) == 4);
    }
    QVERIFY(QFile::link(mobile + "/pic.jpg", mobile + "/inlink.jpg"));
    QVERIFY(QFile::link(outside + "/secret.txt", mobile + "/outfile.jpg"));
    QVERIFY(QFile::link(outside, mobile + "/outlink"));
    QVERIFY(QFile::link(dir.filePath("nonexistent"), mobile + "/dangling.jpg"));
    // mkfifo returns 0 on success.
    QCOMPARE(::mkfifo(QFile::encodeName(mobile + "/pipe.jpg").constData(), 0600), 0);
    // A link whose target is its own name, so following it never ends.
    QVERIFY(QFile::link(mobile + "/self.jpg", mobile + "/self.jpg"));
    QVERIFY(QFile::link(mobile + "/pong.jpg", mobile + "/ping.jpg"));
    QVERIFY(QFile::link(mobile + "/ping.jpg", mobile + "/pong.jpg"));
    // A folder name that links to itself, so any file below it also ends in a loop.
    QVERIFY(QFile::link(mobile + "/selfdir", mobile + "/selfdir"));
    const QDir fileRelay(dir.filePath("source/file-relay"));

    const QString refusal = ::attachmentRefusal(fileRelay, filename);
    if (why.isEmpty()) {
        QVERIFY2(refusal.isEmpty(), qPrintable(refusal));
        return;
    }
    const QString named = fileRelay.absoluteFilePath("var/mobile/" + filename.mid(2));
    QVERIFY2(refusal.startsWith(named + " (" + why), qPrintable(refusal));
}

void TestMsgDbHelpers::phoneDateSeconds_data()
{
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<int>("seconds");
    QTest::newRow("zero") << qint64(0) << 0;
    QTest::newRow("seconds") << qint64(400000000) << 400000000;
    QTest::newRow("negative seconds") << qint64(-400000000) << -400000000;
    // 400000000 × 10^9 is far above 10^11, so it is read as nanoseconds and divided back to
    // 400000000.
    QTest::newRow("nanoseconds") << qint64(400000000) * 1000000000 << 400000000;
    QTest::newRow("negative nanoseconds") << qint64(-400000000) * 1000000000 << -400000000;
    // 100000000001 exceeds 10^11 and is read as nanoseconds: divided by 10^9 and truncated, it
    // gives 100.
    QTest::newRow("just beyond 10^11") << qint64(100000000001LL) << 100;
    // Exactly 10^11 still counts as seconds; it is beyond int, so the result is clamped to the int
    // maximum.
    QTest::newRow("10^11 is still seconds, clamped") << qint64(100000000000LL) << std::numeric_limits<int>::max();
    QTest::newRow("seconds beyond 32 bits clamped") << qint64(3000000000LL) << std::numeric_limits<int>::max();
    QTest::newRow("seconds below 32 bits clamped") << qint64(-3000000000LL) << std::numeric_limits<int>::min();
}

void TestMsgDbHelpers::phoneDateSeconds()
{
    QFETCH(qint64, stored);
    QFETCH(int, seconds);
    QCOMPARE(::phoneDateSeconds(stored), seconds);
}

void TestMsgDbHelpers::createsDatabaseWholeOrNotAtAll()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("new.db");
    try {
        // The first CREATE succeeds and the second fails, so whatever the first one wrote must not
        // survive.
        createDatabaseFromScript(path, "CREATE TABLE a (x); CREATE TABLE a (y);", "create Test error. %1");
        QFAIL("a failing script must throw");
    } catch (const std::runtime_error &e) {
        const QString text = QString::fromUtf8(e.what());
        // %1 receives the native path, ": " and SQLite's text, so the message holds the prefix,
        // the path and "already exists".
        QVERIFY2(text.startsWith("create Test error. ") && text.contains("already exists"), e.what());
        QVERIFY2(text.contains(QDir::toNativeSeparators(path) + ": "), e.what());
    }
    // Neither the database nor any journal may remain in the folder.
    QVERIFY2(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty(),
             "a failed creation leaves no file behind");

    createDatabaseFromScript(path, "CREATE TABLE a (x); INSERT INTO a VALUES (1);", "create Test error. %1");
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList("new.db"));
    {
        Sqlite3DB db;
        // Reads the row back through a new connection to show that the script's insert was kept.
        db.openThrow(path, 1);
        Sqlite3Cursor cursor = db.queryThrow("select x from a");
        QVERIFY(cursor.moveNext());
        QCOMPARE(cursor.getInt("x"), 1);
    }

    // An existing file is never replaced.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();
    QVERIFY_EXCEPTION_THROWN(createDatabaseFromScript(path, "CREATE TABLE b (x);", "create Test error. %1"),
                             std::runtime_error);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The failed call must leave the existing file byte for byte as it was.
    QCOMPARE(file.readAll(), before);
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList("new.db"));

    // A disk that fills while the script runs: the file and the system's
    // reason named (the size limit stands in for the full disk, which SQLite
    // reports as an I/O error with the system's EFBIG).
    const QString full = dir.filePath("full.db");
    try {
        // The limit object lives only inside the try block.
        const FileSizeLimit limit(2048);
        createDatabaseFromScript(full, "CREATE TABLE a (x); CREATE TABLE b (y); CREATE TABLE c (z);",
                                 "create Test error. %1");
        QFAIL("a creation on a full disk must throw");
    } catch (const std::runtime_error &e) {
        const QString text = QString::fromUtf8(e.what());
        // The path comes right after the prefix and is followed by ": " and the reason.
        QVERIFY2(text.startsWith(QString("create Test error. %1: ").arg(QDir::toNativeSeparators(full))), e.what());
        QVERIFY2(text.contains(qt_error_string(EFBIG)), e.what());
    }
    // full.db must be gone, and new.db is the only file.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList("new.db"));
}

// Runs the tests without creating a GUI application object.
QTEST_GUILESS_MAIN(TestMsgDbHelpers)
#include "tst_msgdbhelpers.moc"
