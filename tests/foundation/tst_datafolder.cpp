/*
 * Tests the data folder helpers: where appDataDir puts the folder and how a redirect file moves
 * it, the folder's permissions and re-creation, uniqueFilePath numbering, sanitizeFileName, md5Hex
 * and removeDirRecursively. The folder path is fixed at its first use. So each redirect case runs
 * the separate datafolder_probe program with its own HOME and XDG_DATA_HOME and compares the path
 * it prints. The other tests work in TestHome or temporary folders.
 */
#include "datafolder.h"
#include "testenv.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

class TestDataFolder : public QObject
{
    Q_OBJECT

private slots:
    void redirect_data();
    void redirect();
    void dataFolderIsPrivateAndRecreated();
    void uniqueFilePath_data();
    void uniqueFilePath();
    void sanitizeFileName_data();
    void sanitizeFileName();
    void md5Hex();
    void removeDirRecursively_data();
    void removeDirRecursively();
};

// Creates the parent folders first. A failing QVERIFY here returns only from this helper, not from
// the calling test.
static void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

void TestDataFolder::redirect_data()
{
    QTest::addColumn<QString>("content"); // "@" stands for an existing folder
    QTest::addColumn<bool>("redirected");
    QTest::newRow("no redirect file") << QString() << false;
    QTest::newRow("existing folder") << "@" << true;
    // Text after a NUL is ignored, so the folder before it is used.
    QTest::newRow("existing folder, NUL and junk after it") << QString("@") + QChar(0) + "junk" << true;
    // The content is used literally, so a trailing newline gives a folder that does not exist, and
    // there is no redirect.
    QTest::newRow("trailing line end") << "@\n" << false;
    QTest::newRow("missing folder") << "@/missing" << false;
    QTest::newRow("empty file") << "" << false;
}

void TestDataFolder::redirect()
{
    QFETCH(QString, content);
    QFETCH(bool, redirected);

    QTemporaryDir home;
    QTemporaryDir target;
    const QString dataHome = home.filePath("data");
    const QString productId = QString::fromLatin1(kProductId);
    // A null content means no redirect file at all, unlike the empty-file row.
    if (!content.isNull()) {
        QString text = content;
        text.replace("@", target.path());
        // The redirect file sits beside the product folder under the data home, named after the
        // product id.
        writeFile(dataHome + "/Corvelstane/" + productId + ".redirect", text.toUtf8());
    }

    QProcess probe;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home.path());
    env.insert("XDG_DATA_HOME", dataHome);
    probe.setProcessEnvironment(env);
    // The probe must be built next to this test binary.
    probe.start(QCoreApplication::applicationDirPath() + "/datafolder_probe", QStringList());
    QVERIFY(probe.waitForFinished(60000));
    const QString folder = QString::fromUtf8(probe.readAllStandardOutput());

    // When redirected, the folder is the product id under the target. Otherwise it is
    // Corvelstane/productId under the data home. In either case the probe must have created it.
    const QString expected = redirected ? target.path() + "/" + productId : dataHome + "/Corvelstane/" + productId;
    QCOMPARE(folder, expected);
    QVERIFY(QFileInfo(folder).isDir());
}

void TestDataFolder::dataFolderIsPrivateAndRecreated()
{
    TestHome home;
    const QDir dir = appDataDir();
    QVERIFY(dir.exists());
    QVERIFY(dir.absolutePath().startsWith(home.dataHome()));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(dir.absolutePath()).constData(), &st), 0);
    // Only the owner may read, write and enter.
    QCOMPARE(int(st.st_mode & 0777), 0700);

    // After removal, the next call recreates the folder at the same path.
    QVERIFY(QDir(dir.absolutePath()).removeRecursively());
    QVERIFY(appDataDir().exists());
    QCOMPARE(appDataDir().absolutePath(), dir.absolutePath());
}

void TestDataFolder::uniqueFilePath_data()
{
    QTest::addColumn<QStringList>("existing");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::newRow("free name") << QStringList() << "report.txt" << "report.txt";
    QTest::newRow("taken once") << QStringList{"report.txt"} << "report.txt" << "report(1).txt";
    QTest::newRow("taken twice") << QStringList{"report.txt", "report(1).txt"} << "report.txt" << "report(2).txt";
    // Only the last suffix is kept: "a.tar.gz" becomes "a(1).gz", dropping ".tar".
    QTest::newRow("two dots") << QStringList{"a.tar.gz"} << "a.tar.gz" << "a(1).gz";
    QTest::newRow("no suffix") << QStringList{"notes"} << "notes" << "notes(1)";
    // An existing folder takes the name just as a file does.
    QTest::newRow("a folder counts") << QStringList{"dir/"} << "dir" << "dir(1)";
}

void TestDataFolder::uniqueFilePath()
{
    QFETCH(QStringList, existing);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    for (const QString &name : existing) {
        if (name.endsWith('/'))
            QDir(dir.path()).mkpath(name);
        else
            writeFile(dir.filePath(name), "x");
    }
    QCOMPARE(::uniqueFilePath(dir.filePath(path)), dir.filePath(expected));
}

void TestDataFolder::sanitizeFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::newRow("plain") << "John Smith" << "John Smith";
    // Outer blanks are trimmed and forbidden characters are removed, while inner spaces stay, as
    // in "John Smith".
    QTest::newRow("blanks, colon, question mark") << " a:b?c " << "abc";
    QTest::newRow("every forbidden character") << "a\\b/c:d*e?f\"g<h>i|j" << "abcdefghij";
    // A name left empty or made only of dots becomes "_"; "../x" only loses its slash.
    QTest::newRow("nothing left") << "/:*" << "_";
    QTest::newRow("dot") << "." << "_";
    QTest::newRow("dot dot") << " .. " << "_";
    QTest::newRow("path climbing") << "../x" << "..x";
}

void TestDataFolder::sanitizeFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QCOMPARE(::sanitizeFileName(name), expected);
}

void TestDataFolder::md5Hex()
{
    // The standard MD5 vectors for "" and "abc".
    QCOMPARE(::md5Hex(""), QString("d41d8cd98f00b204e9800998ecf8427e"));
    // The UTF-8 bytes are hashed, not Latin-1.
    QCOMPARE(::md5Hex(QString::fromUtf8("\xc3\xa9")),
             QString::fromLatin1(QCryptographicHash::hash("\xc3\xa9", QCryptographicHash::Md5).toHex()));
    QCOMPARE(::md5Hex("abc"), QString("900150983cd24fb0d6963f7d28e17f72"));
}

void TestDataFolder::removeDirRecursively_data()
{
    QTest::addColumn<bool>("topIsLink");
    QTest::addColumn<QString>("pathEnd"); // appended to the path given
    QTest::newRow("folder") << false << "";
    QTest::newRow("folder, written with a slash") << false << "/";
    QTest::newRow("the path given is a link") << true << "";
    QTest::newRow("the path given is a link, written with a slash") << true << "/";
}

// The tree holds hidden entries, a dangling link, a link to a folder outside and a FIFO. Links
// must be removed, not followed.
void TestDataFolder::removeDirRecursively()
{
    QFETCH(bool, topIsLink);
    QFETCH(QString, pathEnd);
    QTemporaryDir root;
    const QString outside = root.filePath("outside");
    writeFile(outside + "/keep.txt", "keep");

    const QString tree = root.filePath("tree");
    writeFile(tree + "/.hidden", "h");
    writeFile(tree + "/sub/.dotdir/file", "f");
    writeFile(tree + "/plain.txt", "p");
    QVERIFY(QFile::link(root.filePath("nowhere"), tree + "/dangling"));
    QVERIFY(QFile::link(outside, tree + "/sub/to-outside"));
    QCOMPARE(::mkfifo(QFile::encodeName(tree + "/fifo").constData(), 0600), 0);

    if (topIsLink) {
        const QString link = root.filePath("link-to-tree");
        QVERIFY(QFile::link(tree, link));
        ::removeDirRecursively(link + pathEnd);
        QVERIFY(!QFileInfo(link).isSymLink());
        QVERIFY2(QFileInfo::exists(tree + "/plain.txt"), "what a link points to is never touched");
    } else {
        ::removeDirRecursively(tree + pathEnd);
        QVERIFY2(!QFileInfo::exists(tree) && !QFileInfo(tree).isSymLink(), "everything inside goes");
    }
    QVERIFY2(QFileInfo::exists(outside + "/keep.txt"), "the outside folder stays intact");
    ::removeDirRecursively(root.filePath("does-not-exist"));
}

QTEST_GUILESS_MAIN(TestDataFolder)
#include "tst_datafolder.moc"
