/*
 * Tests the path and file helpers from safepath.h against real entries in fresh temporary folders,
 * using Qt Test's data-driven slots: each _data slot builds a table of rows, and its paired slot
 * fetches one row and checks one helper. The helpers checked are containedPath, which must resolve
 * a relative name under a folder or return an empty string; entryExists, which must see an entry
 * without following it; fitFileName, which must shrink names to kMaxFileNameBytes and give the
 * same answer each time; writeFailureText, which must give the system's reason for a failed write;
 * and readRegularFile, which must refuse anything but a bounded regular file. Rows share no state,
 * because every row makes its own QTemporaryDir.
 */
#include "safepath.h"

#include "filesizelimit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <sys/stat.h>
#include <memory>

class TestSafePath : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void linkLeadingOutIsRefused();
    void takenNames_data();
    void takenNames();
    void longNames_data();
    void longNames();
    void fitsFileNames_data();
    void fitsFileNames();
    void writeFailures_data();
    void writeFailures();
    void boundedReads_data();
    void boundedReads();
};

void TestSafePath::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // relative to the folder; "-" when refused

    QTest::newRow("plain file") << "a.jpg" << "a.jpg";
    QTest::newRow("nested") << "Library/SMS/x.jpg" << "Library/SMS/x.jpg";
    QTest::newRow("double dot inside a name") << "IMG..jpg" << "IMG..jpg";
    QTest::newRow("empty") << "" << "-";
    QTest::newRow("dot") << "." << "-";
    QTest::newRow("dot dot") << ".." << "-";
    QTest::newRow("parent component") << "a/../../etc/passwd" << "-";
    QTest::newRow("backslash parent") << "a\\..\\..\\x" << "-";
    QTest::newRow("absolute") << "/etc/passwd" << "-";
    QTest::newRow("leading double slash") << "//host/share" << "-";
    QTest::newRow("drive letter") << "C:evil" << "-";
    QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << "-";
    QTest::newRow("only slashes inside") << "a//b" << "a/b";
    // 300 copies of the 9-character "abcdefgh/" plus "x" make 2,701 characters with short
    // components, so the whole path is accepted, unlike the 5,000-character single name in
    // longNames.
    QTest::newRow("path within the system's limit") << QString("abcdefgh/").repeated(300) + "x" << QString("abcdefgh/").repeated(300) + "x";
}

void TestSafePath::names()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    // containedPath returns the absolute path on success and an empty string on refusal, so one
    // QString carries both outcomes.
    const QString result = containedPath(dir.path(), name);
    if (expected == "-") {
        QVERIFY2(result.isEmpty(), qPrintable(result));
    } else {
        // The expected value goes through absoluteFilePath, so the "a//b" row must come back with
        // the doubled slash collapsed to "a/b".
        QCOMPARE(result, QDir(dir.path()).absoluteFilePath(expected));
        // Cross-checks the accepted result against isPathInside, so the two helpers must agree on
        // every accepted row.
        QVERIFY(isPathInside(dir.path(), result));
    }
}

void TestSafePath::linkLeadingOutIsRefused()
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    // The name "out/x.jpg" stays inside as text, but its first component is a link to another
    // folder, so it must be refused.
    QVERIFY(QFile::link(outside.path(), dir.filePath("out")));
    QVERIFY(containedPath(dir.path(), "out/x.jpg").isEmpty());
    // The dangling link points inside the folder at a missing entry, and it must still be refused.
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling")));
    QVERIFY(containedPath(dir.path(), "dangling").isEmpty());
    QDir(dir.path()).mkpath("in");
    QVERIFY(QFile::link(dir.filePath("in"), dir.filePath("inlink")));
    // A link whose target stays inside is accepted, and the result keeps the link's name rather
    // than the resolved target.
    QCOMPARE(containedPath(dir.path(), "inlink/y"), dir.filePath("inlink/y"));
}

// A name is taken by anything that has it, never followed; only a name
// that surely holds nothing is free.
void TestSafePath::takenNames_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("taken");
    QTest::newRow("regular file") << "file" << true;
    QTest::newRow("folder") << "folder" << true;
    QTest::newRow("dangling link") << "dangling" << true;
    QTest::newRow("link to a file") << "link" << true;
    QTest::newRow("pipe") << "pipe" << true;
    QTest::newRow("nothing") << "nothing" << false;
    QTest::newRow("below a file") << "below file" << false;
}

void TestSafePath::takenNames()
{
    QFETCH(QString, kind);
    QFETCH(bool, taken);
    QTemporaryDir dir;
    QString path = dir.filePath("name");
    // This empty file is made in every row: it is the source for the copy and the link rows, and
    // the parent for the "below file" row.
    QFile file(dir.filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    if (kind == "file")
        QVERIFY(QFile::copy(file.fileName(), path));
    else if (kind == "folder")
        QVERIFY(QDir(dir.path()).mkdir("name"));
    else if (kind == "dangling")
        QVERIFY(QFile::link(dir.filePath("nowhere"), path));
    else if (kind == "link")
        QVERIFY(QFile::link(file.fileName(), path));
    else if (kind == "pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else if (kind == "below file")
        path = file.fileName() + "/name";
    QCOMPARE(entryExists(path), taken);
}

// Names longer than any path the system opens are refused, and doing so
// ends: the walk up an absent path once never ended when a "/" lay past
// character 32,767.
void TestSafePath::longNames_data()
{
    QTest::addColumn<QString>("name");
    // 32,768 'a' characters put the slash at index 32,768, one place past 32,767.
    QTest::newRow("slash past 32767") << QString(32768, 'a') + "/b.jpg";
    // 17,000 copies of "x/" make 34,000 characters, with slashes on both sides of character
    // 32,767.
    QTest::newRow("slash past 32767, several levels") << QString("x/").repeated(17000) + "c.jpg";
    QTest::newRow("one level past the system's limit") << QString(5000, 'n');
}

void TestSafePath::longNames()
{
    QFETCH(QString, name);
    QTemporaryDir dir;
    QVERIFY(containedPath(dir.path(), name).isEmpty());
}

void TestSafePath::fitsFileNames_data()
{
    const QString cjk90 = QString(90, QChar(0x4E2D)); // 270 bytes in UTF-8
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("extension"); // what the result must end with
    QTest::newRow("short name unchanged") << "IMG_0001.JPG" << "IMG_0001.JPG";
    // 251 characters plus ".jpg" make exactly 255 bytes, so this row is unchanged under the check
    // below that keeps any name within kMaxFileNameBytes.
    QTest::newRow("exactly 255 bytes unchanged") << QString(251, 'a') + ".jpg" << QString(251, 'a') + ".jpg";
    QTest::newRow("90 CJK characters") << cjk90 << QString();
    QTest::newRow("90 CJK characters with extension") << cjk90 + ".jpeg" << ".jpeg";
    // Each character here takes four UTF-8 bytes and two UTF-16 units; 80 of them plus ".png" make
    // 324 bytes, so the cut falls among surrogate pairs.
    QTest::newRow("emoji pairs at the cut") << QString::fromUtf8("\xF0\x9F\x98\x80").repeated(80) + ".png" << ".png";
    // The extension alone is over 300 bytes, so it cannot be kept, and the row requires no
    // particular ending.
    QTest::newRow("over-long extension is cut too") << "a." + QString(300, 'e') << QString();
    // 300 characters plus ".mov" make 304 single-byte characters, 49 over 255, so the name part
    // must shrink while ".mov" stays.
    QTest::newRow("300 ASCII characters") << QString(300, 'b') + ".mov" << ".mov";
}

void TestSafePath::fitsFileNames()
{
    QFETCH(QString, name);
    QFETCH(QString, extension);
    const QString fitted = fitFileName(name);
    // encodeName gives the bytes the file system stores, which is what the limit counts, rather
    // than QString's length.
    QVERIFY2(QFile::encodeName(fitted).size() <= kMaxFileNameBytes, qPrintable(fitted));
    QVERIFY(fitted.endsWith(extension));
    // A second call must give the same result, so the same long name always maps to the same file.
    QCOMPARE(fitFileName(name), fitted);
    QCOMPARE(QString::fromUtf8(fitted.toUtf8()), fitted); // no half surrogate pair
    if (QFile::encodeName(name).size() <= kMaxFileNameBytes) {
        QCOMPARE(fitted, name);
        return;
    }
    // A longer name that differs only at its end gets another name.
    QVERIFY(fitFileName(name + "z") != fitted);
    // The file can be made.
    QTemporaryDir dir;
    QFile file(dir.filePath(fitted));
    QVERIFY2(file.open(QIODevice::WriteOnly), qPrintable(file.errorString()));
    // fitPathComponents must fit each component on its own and leave the short "a/" as it is.
    QCOMPARE(fitPathComponents("a/" + name), "a/" + fitted);
}

void TestSafePath::writeFailures_data()
{
    QTest::addColumn<bool>("cutShort");
    QTest::addColumn<int>("reason");
    // /dev/full takes no byte and QFile keeps the reason; a write that the
    // file size limit cuts short, as a filling disk does, leaves QFile none.
    QTest::newRow("full") << false << ENOSPC;
    QTest::newRow("cut short") << true << EFBIG;
}

void TestSafePath::writeFailures()
{
    QFETCH(bool, cutShort);
    QFETCH(int, reason);
    QTemporaryDir dir;
    // /dev/full refuses every byte; the other row writes a normal file in the temporary folder.
    const QString path = cutShort ? dir.filePath("out") : QStringLiteral("/dev/full");
    if (!cutShort && !QFileInfo::exists(path))
        QSKIP("no /dev/full here");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    bool written = false;
    QString text;
    {
        // The FileSizeLimit exists only in the cut-short row and only inside this block; in the
        // other row the pointer is null.
        std::unique_ptr<FileSizeLimit> limit(cutShort ? new FileSizeLimit(100) : nullptr);
        // 204,800 bytes is far past the 100-byte limit.
        const QByteArray data(200 * 1024, 'x');
        // Both the count and the flush are checked, because a write that Qt buffers can report
        // every byte taken while only the flush fails.
        written = file.write(data) == data.size() && file.flush();
        // The reason is read inside the block, while the limit still holds.
        text = writeFailureText(file);
    }
    QVERIFY(!written);
    QCOMPARE(text, qt_error_string(reason));
    if (cutShort)
        QCOMPARE(QFileInfo(path).size(), qint64(100)); // the probe is cut off again
}

void TestSafePath::boundedReads_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("read");
    QTest::newRow("regular file within the bound") << "file" << true;
    QTest::newRow("regular file past the bound") << "large" << false;
    QTest::newRow("FIFO, no writer") << "fifo" << false;
    // readRegularFile must refuse a link even when its target is a regular file within the bound.
    QTest::newRow("link to a regular file") << "link" << false;
    QTest::newRow("link to /dev/zero") << "zero" << false;
    QTest::newRow("folder") << "folder" << false;
    QTest::newRow("absent") << "absent" << false;
}

// A FIFO without a writer would block a plain open, and /dev/zero would
// never end: both must come back at once with a reason.
void TestSafePath::boundedReads()
{
    QFETCH(QString, kind);
    QFETCH(bool, read);
    QTemporaryDir dir;
    const QString path = dir.filePath("Manifest.plist");
    // The bound passed to readRegularFile is this array's size, 64 bytes.
    const QByteArray bytes(64, 'p');
    auto write = [](const QString &to, const QByteArray &data) {
        QFile file(to);
        return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
    };
    if (kind == "file" || kind == "large") {
        // The "large" row writes 65 bytes, one past the 64-byte bound.
        QVERIFY(write(path, kind == "file" ? bytes : bytes + 'x'));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "link") {
        QVERIFY(write(dir.filePath("real"), bytes));
        QVERIFY(QFile::link(dir.filePath("real"), path));
    } else if (kind == "zero") {
        QVERIFY(QFile::link("/dev/zero", path));
    } else if (kind == "folder") {
        QVERIFY(QDir(dir.path()).mkdir("Manifest.plist"));
    }
    QByteArray content;
    QString error;
    // A refused read must leave content empty and set a non-empty error, which is checked below.
    QCOMPARE(readRegularFile(path, bytes.size(), &content, &error), read);
    if (read) {
        QCOMPARE(content, bytes);
    } else {
        QVERIFY(content.isEmpty());
        QVERIFY2(!error.isEmpty(), qPrintable(kind));
    }
}

QTEST_GUILESS_MAIN(TestSafePath)
#include "tst_safepath.moc"
