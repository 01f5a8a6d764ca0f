/*
 * Tests for extractFileRelayArchive and cleanFileRelayEntryName. Each test builds a cpio archive
 * in memory with buildCpioArchive (odc or newc, plain or gzip'd), writes it into a fresh
 * Workspace, unpacks it into "file-relay" and checks what landed there. It also checks that
 * pathsOutsideRelay is the same before and after, so nothing beside the relay folder was made,
 * changed or removed. FileRelayProgress callbacks watch the reports and trigger cancelling,
 * FileRelayLimits shrinks the size bounds, and FileSizeLimit makes a write fail as a full disk
 * would. Failures are expected as std::runtime_error with a checked message; a cancel is expected
 * as a thrown int of -1.
 */
#include "cpioarchive.h"
#include "filerelayarchive.h"
#include "pathoflength.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <stdexcept>
#include <sys/resource.h>

// A workspace as the phone's cache folder holds it: "file-relay.cpio" and the
// folder "file-relay", beside a folder "outside" with one sentinel file that
// no archive may reach.
class Workspace
{
public:
    Workspace()
    {
        // mkpath also makes "cache", so the relay folder exists and is empty before any unpacking;
        // unreadableArchivesFail relies on it still being empty afterwards.
        QDir(m_dir.path()).mkpath("cache/file-relay");
        QDir(m_dir.path()).mkpath("outside");
        // The relay folder is root/cache/file-relay, so read("../../outside/sentinel.txt") reaches
        // this file; tests use that to prove "keep" was never overwritten. The file is flushed and
        // closed when `sentinel` leaves scope.
        QFile sentinel(outside() + "/sentinel.txt");
        sentinel.open(QIODevice::WriteOnly);
        sentinel.write("keep");
    }
    QString root() const { return m_dir.path(); }
    QString archive() const { return m_dir.path() + "/cache/file-relay.cpio"; }
    QString relay() const { return m_dir.path() + "/cache/file-relay"; }
    QString outside() const { return m_dir.path() + "/outside"; }

    // On failure QVERIFY records it and returns from this void helper only; the calling test goes
    // on with whatever the file holds.
    void writeArchive(const QByteArray &bytes) const
    {
        QFile file(archive());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // Every path below the workspace, links not followed, except those inside
    // "file-relay".
    QStringList pathsOutsideRelay() const
    {
        QStringList paths;
        // Without QDirIterator::FollowSymlinks the walk does not descend through a linked folder,
        // and QDir::System makes broken links show up, so planted or dangling links are listed as
        // paths themselves.
        QDirIterator it(root(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            // The relay folder itself, "/cache/file-relay", is kept because only paths below it
            // carry the trailing '/'.
            if (!path.startsWith(relay() + '/'))
                paths << path.mid(root().size());
        }
        // Sorted so that two snapshots compare equal regardless of the order the file system lists
        // entries in.
        paths.sort();
        return paths;
    }
    // Returns an empty array for a missing or unreadable file, so a missing file never equals
    // non-empty expected content; a path with ".." can reach outside the relay folder.
    QByteArray read(const QString &relative) const
    {
        QFile file(relay() + '/' + relative);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    // Removed with everything in it when the Workspace is destroyed, so each test starts from an
    // empty tree.
    QTemporaryDir m_dir;
};

// Needed for QList<CpioEntry> to be a QTest data column in unpacksOtherPhoneShapes_data.
Q_DECLARE_METATYPE(CpioEntry)

struct Report
{
    // One call of FileRelayProgress::report, kept so the test can check its three arguments
    // afterwards.
    QString status;
    int value;
    QString text;
};

class TestFileRelayArchive : public QObject
{
    Q_OBJECT

private slots:
    void unpacksUserDatabases_data();
    void unpacksUserDatabases();
    void unpacksOtherPhoneShapes_data();
    void unpacksOtherPhoneShapes();
    void reportsEachPiece();
    void cleansNames_data();
    void cleansNames();
    void craftedEntriesStayInside_data();
    void craftedEntriesStayInside();
    void plantedLinksAreNotFollowed_data();
    void plantedLinksAreNotFollowed();
    void filesWithoutTheirFolders();
    void entriesThatCannotBeMadeAreSkipped_data();
    void entriesThatCannotBeMadeAreSkipped();
    void aFullDiskFailsTheFile();
    void cutStreamKeepsCompleteEntries_data();
    void cutStreamKeepsCompleteEntries();
    void unreadableArchivesFail_data();
    void unreadableArchivesFail();
    void cancelStopsBeforeTheNextEntry();
    void unpackingPastTheBoundsFails_data();
    void unpackingPastTheBoundsFails();
    void longNamesAreShortened();
};

// Bytes that open with the 16-byte SQLite header and then a pattern that depends on position, so a
// piece written at the wrong offset shows up in the comparison.
static QByteArray smsBytes(int size)
{
    QByteArray bytes("SQLite format 3");
    bytes.append('\0');
    // Filler byte i is i*7 truncated to a char: index 16 gets 112, index 17 gets 119, and so on.
    while (bytes.size() < size)
        bytes.append(char(bytes.size() * 7));
    // Cuts the header itself when size is below 16.
    bytes.truncate(size);
    return bytes;
}

void TestFileRelayArchive::unpacksUserDatabases_data()
{
    QTest::addColumn<bool>("newc");
    QTest::addColumn<bool>("gzip");
    QTest::newRow("gzip'd odc, as phones send it") << false << true;
    QTest::newRow("gzip'd newc") << true << true;
    QTest::newRow("plain odc") << false << false;
}

// The whole archive must unpack whatever the cpio format or compression, with every entry counted,
// file data and modification times kept, and an empty file still made.
void TestFileRelayArchive::unpacksUserDatabases()
{
    QFETCH(bool, newc);
    QFETCH(bool, gzip);
    Workspace ws;
    const QByteArray db = smsBytes(1200000); // more than two pieces
    // The test expects from these entries at least a "." folder and var/mobile/Library/SMS/sms.db
    // with the given time, as the checks below read them.
    QList<CpioEntry> entries = userDatabaseEntries(db, 1388534400);
    entries << CpioEntry::folder("./var/mobile/Library/AddressBook")
            << CpioEntry::file("./var/mobile/Library/AddressBook/AddressBook.sqlitedb", "ab", 1388534500)
            << CpioEntry::file("./var/mobile/Library/SMS/empty.db", QByteArray());
    ws.writeArchive(buildCpioArchive(entries, {newc, gzip}));

    // The returned count is the number of archive entries, folders and "." included, not the
    // number of files.
    QCOMPARE(extractFileRelayArchive(ws.archive(), ws.relay(), {}), entries.size());

    QCOMPARE(ws.read("var/mobile/Library/SMS/sms.db"), db);
    QCOMPARE(ws.read("var/mobile/Library/AddressBook/AddressBook.sqlitedb"), QByteArray("ab"));
    QVERIFY(QFileInfo(ws.relay() + "/var/mobile/Library/SMS/empty.db").isFile());
    const QFileInfo sms(ws.relay() + "/var/mobile/Library/SMS/sms.db");
    QCOMPARE(sms.lastModified().toSecsSinceEpoch(), qint64(1388534400));
    QCOMPARE(QFileInfo(ws.relay() + "/var/mobile/Library/AddressBook/AddressBook.sqlitedb")
                 .lastModified()
                 .toSecsSinceEpoch(),
             qint64(1388534500));
    // Nothing but the archive beside "file-relay"; "." made no folder of its own.
    QCOMPARE(QDir(ws.relay()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"var"});
}

// Rows of archives shaped unlike the usual phone reply; every name listed in the third column must
// end up holding "sms".
void TestFileRelayArchive::unpacksOtherPhoneShapes_data()
{
    QTest::addColumn<bool>("newc");
    QTest::addColumn<QList<CpioEntry>>("entries");
    QTest::addColumn<QStringList>("names"); // each holds "sms"

    const QByteArray sms("sms");
    const QList<CpioEntry> folders{CpioEntry::folder("var"), CpioEntry::folder("var/mobile"),
                                   CpioEntry::folder("var/mobile/Library"),
                                   CpioEntry::folder("var/mobile/Library/SMS")};
    QTest::newRow("no \".\" entry, names without ./")
        << false << (QList<CpioEntry>(folders) << CpioEntry::file("var/mobile/Library/SMS/sms.db", sms))
        << QStringList{"var/mobile/Library/SMS/sms.db"};

    // Each component is 200 bytes, below a 255-byte name limit, while the full path runs past 400
    // bytes.
    const QByteArray longName = QByteArray(200, 'n');
    QTest::newRow("long names") << false
                                << (QList<CpioEntry>(folders)
                                    << CpioEntry::folder("var/mobile/Library/SMS/" + longName)
                                    << CpioEntry::file("var/mobile/Library/SMS/" + longName + '/' + longName, sms))
                                << QStringList{"var/mobile/Library/SMS/" + longName + '/' + longName};

    // odc stores the data with every name of a hard link.
    CpioEntry first = CpioEntry::file("var/mobile/Library/SMS/sms.db", sms);
    CpioEntry second = CpioEntry::file("var/mobile/Library/SMS/sms-link.db", sms);
    // The same inode and a link count of 2 mark the two entries as names of one file; in odc each
    // carries the data itself.
    first.inode = second.inode = 7;
    first.links = second.links = 2;
    QTest::newRow("hard link, odc") << false << (QList<CpioEntry>(folders) << first << second)
                                    << QStringList{"var/mobile/Library/SMS/sms.db",
                                                   "var/mobile/Library/SMS/sms-link.db"};
    // newc stores it once, with the last name; the others come empty before it.
    CpioEntry emptyFirst = first;
    // For newc the earlier names come with no data and the last name of the group carries it, so
    // every name must still end up with "sms".
    emptyFirst.data.clear();
    CpioEntry third = second;
    third.name = "var/mobile/Library/SMS/sms-third.db";
    // Sets three links on emptyFirst, second and third; emptySecond is copied from second after
    // this, so it also gets three.
    third.links = emptyFirst.links = second.links = 3;
    CpioEntry emptySecond = second;
    emptySecond.data.clear();
    QTest::newRow("hard links, newc") << true << (QList<CpioEntry>(folders) << emptyFirst << emptySecond << third)
                                      << QStringList{"var/mobile/Library/SMS/sms.db",
                                                     "var/mobile/Library/SMS/sms-link.db",
                                                     "var/mobile/Library/SMS/sms-third.db"};
    // `again` repeats sms.db with its data, and emptyFirst drops to two links; the earlier row
    // holds its own copies, so this change does not reach it.
    CpioEntry again = first;
    emptyFirst.links = again.links = 2;
    QTest::newRow("hard link, newc, one name twice")
        << true << (QList<CpioEntry>(folders) << emptyFirst << again) << QStringList{"var/mobile/Library/SMS/sms.db"};
}

void TestFileRelayArchive::unpacksOtherPhoneShapes()
{
    QFETCH(bool, newc);
    QFETCH(QList<CpioEntry>, entries);
    QFETCH(QStringList, names);
    Workspace ws;
    // Always gzip'd; the row decides only odc or newc.
    ws.writeArchive(buildCpioArchive(entries, {newc, true}));
    QCOMPARE(extractFileRelayArchive(ws.archive(), ws.relay(), {}), entries.size());
    for (const QString &name : names)
        QCOMPARE(ws.read(name), QByteArray("sms"));
    // Unpacking made nothing beside the relay folder: the whole tree outside it is exactly the
    // workspace's initial layout.
    QCOMPARE(ws.pathsOutsideRelay(), QStringList({"/cache", "/cache/file-relay", "/cache/file-relay.cpio",
                                                  "/outside", "/outside/sentinel.txt"}));
}

// A 1,536-byte sms.db is counted in whole KB: 1536 / 1024 gives 1, so the size text reads "1KB"
// and progress goes from 0KB to 1KB.
void TestFileRelayArchive::reportsEachPiece()
{
    Workspace ws;
    ws.writeArchive(buildCpioArchive(userDatabaseEntries(smsBytes(1536))));
    QList<Report> reports;
    FileRelayProgress progress;
    progress.report = [&](const QString &status, int value, const QString &text) {
        reports.append({status, value, text});
    };
    extractFileRelayArchive(ws.archive(), ws.relay(), progress);

    QStringList statuses;
    QStringList texts;
    for (const Report &r : reports) {
        // Every report passes -1, so a progress bar is never moved, only its texts change.
        QCOMPARE(r.value, -1); // the bar keeps its value
        if (!r.status.isEmpty())
            statuses << r.status;
        if (!r.text.isEmpty())
            texts << r.text;
    }
    // One status per entry, named by the entry's last component, with "." for the root entry.
    QCOMPARE(statuses, QStringList({"Extracting .", "Extracting var", "Extracting mobile", "Extracting Library",
                                    "Extracting SMS", "Extracting sms.db"}));
    QCOMPARE(texts, QStringList({"Extracted: 0KB / 1KB", "Extracted: 1KB / 1KB"}));
}

// Only one leading "./" is removed, the characters : * ? " < > | are dropped, and an inner "./" or
// a backslash is left as it is.
void TestFileRelayArchive::cleansNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("clean");
    QTest::newRow("leading ./") << "./var/mobile" << "var/mobile";
    QTest::newRow("only one leading ./") << "././var" << "./var";
    QTest::newRow("a single dot stays") << "." << ".";
    QTest::newRow("colon and friends") << "var/a:b*c?d\"e<f>g|h" << "var/abcdefgh";
    QTest::newRow("./ inside stays") << "var/./x" << "var/./x";
    QTest::newRow("backslash stays") << "var\\x" << "var\\x";
}

void TestFileRelayArchive::cleansNames()
{
    QFETCH(QString, name);
    QFETCH(QString, clean);
    QCOMPARE(cleanFileRelayEntryName(name), clean);
}

// Each row puts one crafted entry between ordinary ones; "written" is the one file it may leave
// inside file-relay, or empty when it must leave none.
void TestFileRelayArchive::craftedEntriesStayInside_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("written"); // relative to file-relay; empty: nothing

    QTest::newRow("climbs out") << QByteArray("../x") << int(CpioEntry::File) << QString();
    QTest::newRow("climbs out after ./") << QByteArray("./var/../../x") << int(CpioEntry::File) << QString();
    // @OUTSIDE@ is replaced at run time with the absolute path of the workspace's "outside"
    // folder.
    QTest::newRow("absolute into outside") << QByteArray("@OUTSIDE@/abs") << int(CpioEntry::File) << QString();
    QTest::newRow("absolute folder") << QByteArray("@OUTSIDE@/newdir") << int(CpioEntry::Folder) << QString();
    // A symbolic-link entry whose target points at the sentinel; no link and no file may result.
    QTest::newRow("symlink entry") << QByteArray("./var/link") << int(CpioEntry::Link) << QString();
    QTest::newRow("colon removed") << QByteArray("./var/a:b.txt") << int(CpioEntry::File) << "var/ab.txt";
    QTest::newRow("empty component skipped") << QByteArray("./var//c.txt") << int(CpioEntry::File) << "var/c.txt";
    QTest::newRow("drive-like name") << QByteArray("C:x.txt") << int(CpioEntry::File) << "Cx.txt";
    QTest::newRow("only ./") << QByteArray("./") << int(CpioEntry::File) << QString();
    QTest::newRow("UTF-8 name kept as stored") << QByteArray("./var/caf\xc3\xa9.txt") << int(CpioEntry::File)
                                               << QString::fromUtf8("var/caf\xc3\xa9.txt");
}

void TestFileRelayArchive::craftedEntriesStayInside()
{
    QFETCH(QByteArray, name);
    QFETCH(int, type);
    QFETCH(QString, written);
    Workspace ws;
    // QFile::encodeName gives the path in the local file-name encoding, matching the raw bytes a
    // cpio name holds.
    name.replace("@OUTSIDE@", QFile::encodeName(ws.outside()));
    CpioEntry crafted = type == CpioEntry::Folder ? CpioEntry::folder(name)
                        : type == CpioEntry::Link ? CpioEntry::link(name, "../../outside/sentinel.txt")
                                                  : CpioEntry::file(name, "crafted");
    // The file after the crafted entry proves the walk goes on past an entry it refuses or
    // changes.
    ws.writeArchive(buildCpioArchive({CpioEntry::folder("."), CpioEntry::folder("./var"), crafted,
                                      CpioEntry::file("./var/after.txt", "after")}));
    const QStringList before = ws.pathsOutsideRelay();

    extractFileRelayArchive(ws.archive(), ws.relay(), {});

    QCOMPARE(ws.pathsOutsideRelay(), before);
    QCOMPARE(ws.read("../../outside/sentinel.txt"), QByteArray("keep"));
    QCOMPARE(ws.read("var/after.txt"), QByteArray("after")); // the walk went on
    QStringList files;
    // Lists files, including links through QDir::System, anywhere below file-relay, so any extra
    // file or link left by the crafted entry is caught.
    QDirIterator it(ws.relay(), QDir::Files | QDir::System | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << it.next().mid(ws.relay().size() + 1);
    files.removeAll("var/after.txt");
    // Only after.txt and, when expected, the single cleaned file may exist.
    QCOMPARE(files, written.isEmpty() ? QStringList() : QStringList{written});
    if (!written.isEmpty())
        QCOMPARE(ws.read(written), QByteArray("crafted"));
}

// Links are planted inside file-relay before unpacking, as a leftover from an earlier run could
// be, and the archive then writes through their names.
void TestFileRelayArchive::plantedLinksAreNotFollowed_data()
{
    QTest::addColumn<QString>("linkPath");   // inside file-relay
    QTest::addColumn<QString>("linkTarget"); // relative to the workspace root
    QTest::addColumn<QByteArray>("entry");

    QTest::newRow("folder link to outside") << "var/planted" << "outside" << QByteArray("./var/planted/evil.txt");
    QTest::newRow("file link to outside") << "var/planted.db" << "outside/sentinel.txt"
                                          << QByteArray("./var/planted.db");
    // A link whose target is inside file-relay must not be followed either: real.db must keep
    // "real".
    QTest::newRow("file link inside file-relay") << "var/inner.db" << "cache/file-relay/var/real.db"
                                                 << QByteArray("./var/inner.db");
    QTest::newRow("folder link inside file-relay") << "var/alias" << "cache/file-relay/var/realdir"
                                                   << QByteArray("./var/alias/real.db");
    QTest::newRow("dangling link") << "var/dangling" << "outside/missing.txt" << QByteArray("./var/dangling");
}

void TestFileRelayArchive::plantedLinksAreNotFollowed()
{
    QFETCH(QString, linkPath);
    QFETCH(QString, linkTarget);
    QFETCH(QByteArray, entry);
    Workspace ws;
    QDir(ws.relay()).mkpath("var/realdir");
    for (const QString &real : {QString("var/real.db"), QString("var/realdir/real.db")}) {
        QFile file(ws.relay() + '/' + real);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("real");
    }
    // The link target is absolute, built from the workspace root.
    QVERIFY(QFile::link(ws.root() + '/' + linkTarget, ws.relay() + '/' + linkPath));
    // The folders "planted" and "alias" already exist as links when their folder entries arrive,
    // and the file entry is named below or at a link.
    ws.writeArchive(buildCpioArchive({CpioEntry::folder("./var"), CpioEntry::folder("./var/planted"),
                                      CpioEntry::folder("./var/alias"), CpioEntry::file(entry, "through")}));
    const QStringList before = ws.pathsOutsideRelay();

    extractFileRelayArchive(ws.archive(), ws.relay(), {});

    QCOMPARE(ws.pathsOutsideRelay(), before);
    QCOMPARE(ws.read("../../outside/sentinel.txt"), QByteArray("keep"));
    QCOMPARE(ws.read("var/real.db"), QByteArray("real"));
    QCOMPARE(ws.read("var/realdir/real.db"), QByteArray("real"));
    // The planted link is still a link afterwards, and every target it points to is unchanged.
    QVERIFY(QFileInfo(ws.relay() + '/' + linkPath).isSymLink());
    // A dangling link's target must not be created by writing through the link.
    QVERIFY(!QFileInfo::exists(ws.outside() + "/missing.txt"));
}

// Phones leave folders out of the archive or list them after their files:
// the folders of each file are made, inside "file-relay" only.
void TestFileRelayArchive::filesWithoutTheirFolders()
{
    // The "./var" folder entry comes after the files below it, and the deeper folders have no
    // entries at all.
    Workspace ws;
    ws.writeArchive(buildCpioArchive({CpioEntry::folder("."),
                                      CpioEntry::file("./var/mobile/Library/SMS/Attachments/0a/01/x.jpg", "picture"),
                                      CpioEntry::file("./var/mobile/Library/SMS/sms.db", "db"),
                                      CpioEntry::folder("./var")}));
    const QStringList before = ws.pathsOutsideRelay();
    // Four entries counted, the "." folder included.
    QCOMPARE(extractFileRelayArchive(ws.archive(), ws.relay(), {}), 4);
    QCOMPARE(ws.read("var/mobile/Library/SMS/Attachments/0a/01/x.jpg"), QByteArray("picture"));
    QCOMPARE(ws.read("var/mobile/Library/SMS/sms.db"), QByteArray("db"));
    QCOMPARE(ws.pathsOutsideRelay(), before);
}

// An entry the system cannot make (a path past its 4,095 bytes, a file where
// its folder goes) is skipped and logged; the rest of the archive unpacks.
void TestFileRelayArchive::entriesThatCannotBeMadeAreSkipped_data()
{
    // 4,095 bytes plus the terminating null fits the 4,096-byte PATH_MAX of Linux; 4,096 bytes
    // does not.
    QTest::addColumn<int>("bytes"); // of the entry's full path; 0: below a file
    QTest::addColumn<bool>("written");
    QTest::newRow("path of 4,095 bytes") << 4095 << true;
    QTest::newRow("path of 4,096 bytes") << 4096 << false;
    QTest::newRow("path of 5,000 bytes") << 5000 << false;
    QTest::newRow("a file where its folder goes") << 0 << false;
}

void TestFileRelayArchive::entriesThatCannotBeMadeAreSkipped()
{
    QFETCH(int, bytes);
    QFETCH(bool, written);
    Workspace ws;
    // With 0 the picture goes below "var/blocker", which the archive writes as a file just before
    // it.
    const QString name = bytes ? pathOfLength(ws.relay(), bytes, "x.jpg") : QString("var/blocker/x.jpg");
    QVERIFY(!name.isEmpty());
    ws.writeArchive(buildCpioArchive({CpioEntry::folder("."), CpioEntry::file("./var/blocker", "a file"),
                                      CpioEntry::file("./" + QFile::encodeName(name), "picture"),
                                      CpioEntry::file("./var/mobile/Library/SMS/sms.db", "db")}));
    const QStringList before = ws.pathsOutsideRelay();
    // QTest fails the test if the expected "entry skipped" warning is not emitted, so a skipped
    // entry must also be logged.
    if (!written)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("entry skipped"));

    // The skipped entry is still counted, so the total stays 4.
    QCOMPARE(extractFileRelayArchive(ws.archive(), ws.relay(), {}), 4);

    QCOMPARE(ws.read("var/mobile/Library/SMS/sms.db"), QByteArray("db"));
    QCOMPARE(ws.read("var/blocker"), QByteArray("a file"));
    if (written)
        QCOMPARE(ws.read(name), QByteArray("picture"));
    QCOMPARE(ws.pathsOutsideRelay(), before);
}

// Lowers the largest file this process may write, as a disk that fills up
// would, until it goes out of scope.
class FileSizeLimit
{
public:
    // Lowers only the soft RLIMIT_FSIZE; SIGXFSZ is ignored first, so a write past the limit fails
    // with an error instead of ending the process.
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_handler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit lowered = m_saved;
        lowered.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &lowered);
    }
    // Restores the saved limit and signal handler; it also runs during stack unwinding when the
    // tested call throws.
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_handler);
    }

private:
    rlimit m_saved;
    void (*m_handler)(int);
};

// The file is 1,000 bytes longer than one piece and the limit lets only 500 of them through, so
// the first piece fits and the last one fails.
void TestFileRelayArchive::aFullDiskFailsTheFile()
{
    // The file's last piece is small enough to wait in a buffer; it is the
    // one that does not fit.
    Workspace ws;
    const QByteArray db = smsBytes(kFileRelayUnpackChunkBytes + 1000);
    ws.writeArchive(buildCpioArchive(userDatabaseEntries(db), {false, false}));
    // `limit` lives inside the try block, so it is destroyed, and the limit lifted, before the
    // catch block runs.
    try {
        FileSizeLimit limit(kFileRelayUnpackChunkBytes + 500);
        extractFileRelayArchive(ws.archive(), ws.relay(), {});
        QFAIL("a file that did not fit was reported as written");
    } catch (const std::runtime_error &e) {
        const QString text = QString::fromUtf8(e.what());
        // The message must name the file that could not be written, with its full path below the
        // relay folder.
        QVERIFY2(text.startsWith(QString("write %1/var/mobile/Library/SMS/sms.db error. ").arg(ws.relay())),
                 e.what());
    }
}

void TestFileRelayArchive::cutStreamKeepsCompleteEntries_data()
{
    QTest::addColumn<bool>("gzip");
    QTest::newRow("plain") << false;
    QTest::newRow("gzip'd") << true;
}

// A stream that stops inside the second file must keep the first file whole and give the second
// only the bytes that arrived.
void TestFileRelayArchive::cutStreamKeepsCompleteEntries()
{
    QFETCH(bool, gzip);
    Workspace ws;
    const QByteArray first = smsBytes(3000);
    // The 200,000 'b' bytes mark where the second file's data starts in the plain archive.
    const QByteArray second = QByteArray(200000, 'b') + smsBytes(200000);
    QList<CpioEntry> entries = {CpioEntry::folder("./var"), CpioEntry::file("./var/first.db", first),
                                CpioEntry::file("./var/second.db", second)};
    const QByteArray whole = buildCpioArchive(entries, {false, false});
    // Cut in the middle of the second file's data.
    const int cut = whole.indexOf(QByteArray(200000, 'b')) + 150000;
    QVERIFY(cut > 150000);
    QByteArray bytes = whole.left(cut);
    if (gzip) {
        const QByteArray packed = buildCpioArchive(entries, {false, true});
        // For gzip the compressed stream is cut at two thirds instead; the checks below expect
        // that cut also to fall inside the second file.
        bytes = packed.left(packed.size() * 2 / 3);
    }
    ws.writeArchive(bytes);

    // Three entries are counted, the broken one included.
    QCOMPARE(extractFileRelayArchive(ws.archive(), ws.relay(), {}), 3);

    QCOMPARE(ws.read("var/first.db"), first);
    const QByteArray partial = ws.read("var/second.db");
    QVERIFY2(partial.size() < second.size(), "the broken entry holds more than the stream did");
    // Whatever was written of the second file must be an exact prefix of its data.
    QCOMPARE(partial, second.left(partial.size()));
}

// Each row must fail with the same "open <archive>(<code>) error." message, and none may leave
// anything in file-relay.
void TestFileRelayArchive::unreadableArchivesFail_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("exists");
    QTest::newRow("empty reply") << QByteArray() << true;
    QTest::newRow("garbage") << QByteArray("this is no archive at all, only text\n").repeated(20) << true;
    QTest::newRow("gzip of garbage") << QByteArray::fromHex("1f8b0800000000000003") + QByteArray(64, 'x') << true;
    // 40 bytes, shorter than one header.
    QTest::newRow("cut inside the first header") << buildCpioArchive(userDatabaseEntries("x"), {false, false}).left(40)
                                                 << true;
    QTest::newRow("no archive file") << QByteArray() << false;
}

void TestFileRelayArchive::unreadableArchivesFail()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, exists);
    Workspace ws;
    if (exists)
        ws.writeArchive(bytes);
    try {
        extractFileRelayArchive(ws.archive(), ws.relay(), {});
        QFAIL("an unreadable archive succeeded");
    } catch (const std::runtime_error &e) {
        // The code between the parentheses may be negative; the archive path is escaped so that
        // its characters match literally.
        const QRegularExpression pattern(
            QStringLiteral("^open %1\\(-?\\d+\\) error\\.$").arg(QRegularExpression::escape(ws.archive())));
        QVERIFY2(pattern.match(QString::fromUtf8(e.what())).hasMatch(), e.what());
    }
    QVERIFY(QDir(ws.relay()).isEmpty());
}

// The report callback sets `cancelled` once the status names a.db, so the check before the next
// entry stops the walk: var and a.db are made, b.db is not, and -1 is thrown.
void TestFileRelayArchive::cancelStopsBeforeTheNextEntry()
{
    Workspace ws;
    ws.writeArchive(buildCpioArchive({CpioEntry::folder("./var"), CpioEntry::file("./var/a.db", "a"),
                                      CpioEntry::file("./var/b.db", "b")}));
    bool cancelled = false;
    FileRelayProgress progress;
    progress.cancelled = [&] { return cancelled; };
    progress.report = [&](const QString &status, int, const QString &) {
        if (status.endsWith("a.db"))
            cancelled = true;
    };
    bool threw = false;
    try {
        extractFileRelayArchive(ws.archive(), ws.relay(), progress);
    } catch (int code) {
        threw = code == -1;
    }
    QVERIFY(threw);
    QVERIFY(QFileInfo(ws.relay() + "/var").isDir());
    QVERIFY(!QFileInfo::exists(ws.relay() + "/var/b.db"));
    // Cancelling leaves the archive file in place.
    QVERIFY(QFileInfo::exists(ws.archive()));
}

// Small bounds stand in for the real ones; the walk must stop at them, say
// why, and leave no file of its own behind.
void TestFileRelayArchive::unpackingPastTheBoundsFails_data()
{
    // Each row gives the limits and the size in MB that the error message must name.
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<qint64>("maxUnpacked");
    QTest::addColumn<qint64>("ratio");
    QTest::addColumn<qint64>("minAllowance");
    QTest::addColumn<qint64>("allowedMB");

    const QList<CpioEntry> zeros = {CpioEntry::folder("./var"), CpioEntry::file("./var/ok.db", "ok"),
                                    CpioEntry::file("./var/zeros.db", QByteArray(16 << 20, '\0'))};
    const QByteArray bomb = buildCpioArchive(zeros, {false, true});
    // An absolute cap of 1 << 40 bytes does not come into play here, so only the ratio and the 1
    // MiB allowance bound this row; the message must say 1 MB.
    QTest::newRow("gzip bomb past the ratio") << bomb << (qint64(1) << 40) << qint64(100) << (qint64(1) << 20)
                                              << qint64(1);
    const QByteArray plain = buildCpioArchive(zeros, {false, false});
    // The 1 GiB allowance keeps the ratio out of play, so the 2 MiB absolute cap is the bound and
    // the message says 2 MB.
    QTest::newRow("plain archive past the absolute cap") << plain << (qint64(2) << 20) << qint64(100)
                                                         << (qint64(1) << 30) << qint64(2);
    QList<CpioEntry> names = {CpioEntry::folder("./var")};
    for (int i = 0; i < 8; ++i) {
        CpioEntry name = CpioEntry::file(QByteArray("./var/copy") + QByteArray::number(i), QByteArray());
        name.inode = 7;
        name.links = 8;
        names.append(name);
    }
    // Only the last of the eight names carries 1 MiB of data; the cap of 4 MiB is passed only if
    // each name counts that 1 MiB again (8 MiB in all).
    names.last().data = QByteArray(1 << 20, 'x');
    QTest::newRow("many names of one file") << buildCpioArchive(names, {true, true}) << (qint64(4) << 20)
                                            << qint64(1000000) << qint64(0) << qint64(4);
}

void TestFileRelayArchive::unpackingPastTheBoundsFails()
{
    QFETCH(QByteArray, archive);
    QFETCH(qint64, maxUnpacked);
    QFETCH(qint64, ratio);
    QFETCH(qint64, minAllowance);
    QFETCH(qint64, allowedMB);
    Workspace ws;
    ws.writeArchive(archive);
    const QStringList before = ws.pathsOutsideRelay();
    FileRelayLimits limits;
    limits.maxUnpackedBytes = maxUnpacked;
    limits.maxExpansionRatio = ratio;
    limits.minUnpackedAllowance = minAllowance;
    try {
        extractFileRelayArchive(ws.archive(), ws.relay(), {}, limits);
        QFAIL("an archive past its bounds was unpacked whole");
    } catch (const std::runtime_error &e) {
        QVERIFY2(QString::fromUtf8(e.what()).contains(QString("unpacks to more than %1 MB").arg(allowedMB)), e.what());
    }
    // After a failure the relay folder must be empty, including the files the walk wrote before it
    // reached the bound.
    QVERIFY2(QDir(ws.relay()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty(),
             "a failed unpacking left files behind");
    QCOMPARE(ws.pathsOutsideRelay(), before);
}

// A phone allows names of 255 UTF-16 units, longer in UTF-8 than Linux takes;
// such a name is shortened and the rest of the archive still unpacks.
void TestFileRelayArchive::longNamesAreShortened()
{
    Workspace ws;
    const QByteArray cjk = QString(90, QChar(0x4E2D)).toUtf8();
    ws.writeArchive(buildCpioArchive({CpioEntry::folder("./var"), CpioEntry::folder("./var/" + cjk),
                                      CpioEntry::file("./var/" + cjk + "/" + cjk + ".jpg", "one"),
                                      CpioEntry::file("./var/" + cjk + "/" + cjk + "x.jpg", "two"),
                                      CpioEntry::file("./var/sms.db", "db")}));
    extractFileRelayArchive(ws.archive(), ws.relay(), {});
    QCOMPARE(ws.read("var/sms.db"), QByteArray("db"));
    const QStringList folders = QDir(ws.relay() + "/var").entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(folders.size(), 1);
    const QDir inner(ws.relay() + "/var/" + folders.first());
    const QStringList files = inner.entryList(QDir::Files);
    QCOMPARE(files.size(), 2);
    QByteArrayList contents;
    for (const QString &file : files) {
        QVERIFY(file.endsWith(".jpg"));
        QVERIFY(QFile::encodeName(file).size() <= 255);
        QFile f(inner.filePath(file));
        QVERIFY(f.open(QIODevice::ReadOnly));
        contents << f.readAll();
    }
    // Sorted because the directory lists the shortened names in no fixed order.
    std::sort(contents.begin(), contents.end());
    QCOMPARE(contents, QByteArrayList({"one", "two"}));
}

QTEST_GUILESS_MAIN(TestFileRelayArchive)
#include "tst_filerelayarchive.moc"
