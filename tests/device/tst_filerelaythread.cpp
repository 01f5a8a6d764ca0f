/*
 * Tests the thread that fetches a phone's user databases over file_relay while a recording
 * progress form runs its loop. Each test builds a simulated phone with makePhone, often tunes its
 * reply through switch fragments or an archive file written into m_phoneFolder, then calls fetch
 * and inspects the form's result, the message boxes caught by MessageBoxSink and what is left in
 * the device's cache folder. Phones live in one temporary folder for the whole case, and
 * m_phoneCount keeps their IDs and data-row names distinct. A result of 1 means the databases were
 * unpacked; 0 means failure or cancel.
 */
#include "cpioarchive.h"
#include "datafolder.h"
#include "devicetestkit.h"
#include "filesizelimit.h"
#include "iosdevice.h"
#include "iosloadfilerelaythread.h"
#include "messagebox.h"
#include "simphones.h"
#include "testenv.h"

#include <QDateTime>
#include <QDirIterator>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cerrno>
#include <memory>

// The file_relay fetch from simulated phones, behind a progress form.
class TestFileRelayThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void fetchesTheUserDatabases();
    void judgesTheStatus_data();
    void judgesTheStatus();
    void craftedArchiveWritesNothingOutside();
    void cutStreamKeepsCompleteEntries();
    void cancelKeepsTheArchive();
    void replyWithoutMessageDatabaseIsNamed();
    void unreadableRepliesFail_data();
    void unreadableRepliesFail();
    void refusesAnIdThatCannotNameAFolder();
    void errorTextIsEscaped();
    void ownMarkupIsShown_data();
    void ownMarkupIsShown();
    void overlongRepliesFailAndLeaveNothing_data();
    void overlongRepliesFailAndLeaveNothing();

private:
    // A phone with sms.db (1536 bytes) and an address book; its handle.
    IOSDevice makePhone(const QString &name, const QString &switches = QString(),
                        const QMap<QString, int> &resultCodes = {}, const QMap<QString, int> &serviceCodes = {});
    // Runs one fetch to its end and returns the form's exec code: 1 in the success tests below, 0
    // after a refusal, an error or a cancel.
    int fetch(const IOSDevice &device, RecordingForm &form, const FileRelayLimits &limits = FileRelayLimits());

    // Kept for the whole case so every phone and cache folder shares one home.
    QScopedPointer<TestHome> m_home;
    QScopedPointer<QTemporaryDir> m_phones;
    // Counts phones made so far; it feeds each unique ID and, through the data rows, each phone's
    // folder name.
    int m_phoneCount = 0;
    // Folder of the phone made last; tests write their archive files here, so they must call
    // makePhone first.
    QString m_phoneFolder;
};

// Builds the message database contents: the 16-byte SQLite header string, its closing NUL
// included, then filler up to 1536 bytes where each byte is its index modulo 251, so index 16
// holds 16 and index 251 holds 0.
static QByteArray smsDb()
{
    QByteArray bytes("SQLite format 3", 16);
    while (bytes.size() < 1536)
        bytes.append(char(bytes.size() % 251));
    return bytes;
}

// Modification time given to sms.db; the success test checks it survives extraction.
static const qint64 kSmsMtime = 1388534400;

void TestFileRelayThread::initTestCase()
{
    m_home.reset(new TestHome);
    m_phones.reset(new QTemporaryDir);
    // Set before simphones loads, so the simulated library reads its phones from this temporary
    // folder.
    qputenv("CHATRESCUE_SIMULATED_PHONES", m_phones->path().toUtf8());
    QVERIFY(simphones::loadStandIns());
}

void TestFileRelayThread::init()
{
    // Clears the call log so the tests that search it see only their own calls.
    simphones::clearCallLog();
}

IOSDevice TestFileRelayThread::makePhone(const QString &name, const QString &switches,
                                         const QMap<QString, int> &resultCodes, const QMap<QString, int> &serviceCodes)
{
    simphones::PhoneSetup setup;
    setup.resultCodes = resultCodes;
    setup.serviceCodes = serviceCodes;
    // Pads the count to 36 digits after the 4-character prefix, giving a 40-character ID; the
    // first phone gets the prefix, 35 zeros and "1".
    setup.uniqueDeviceID = QString("f00d%1").arg(++m_phoneCount, 36, 10, QChar('0'));
    m_phoneFolder = m_phones->path() + '/' + name;
    simphones::writePhone(m_phones->path(), name, setup);
    const QString sms = m_phoneFolder + "/fs/var/mobile/Library/SMS/sms.db";
    QFile file(sms);
    file.open(QIODevice::WriteOnly);
    file.write(smsDb());
    // Flushed first so the write already in the buffer cannot land after setFileTime and replace
    // the time set here.
    file.flush();
    file.setFileTime(QDateTime::fromSecsSinceEpoch(kSmsMtime), QFileDevice::FileModificationTime);
    file.close();
    QDir().mkpath(m_phoneFolder + "/fs/var/mobile/Library/AddressBook");
    QFile book(m_phoneFolder + "/fs/var/mobile/Library/AddressBook/AddressBook.sqlitedb");
    book.open(QIODevice::WriteOnly);
    book.write("book");
    book.close();
    // Switches are plist fragments that change how this phone answers file_relay.
    if (!switches.isEmpty())
        addPhoneSwitches(m_phoneFolder, switches);
    IOSDevice device;
    device.amDevice = attachWrittenPhone(name);
    device.uniqueDeviceID = setup.uniqueDeviceID;
    device.productVersion = "7.1.2";
    return device;
}

int TestFileRelayThread::fetch(const IOSDevice &device, RecordingForm &form, const FileRelayLimits &limits)
{
    // The thread takes a non-const pointer, so it works on a copy and the caller's device stays as
    // it was.
    IOSDevice record = device;
    IOSLoadFileRelayThread thread(&record, &form);
    thread.setLimits(limits);
    // Hooked up before start so no progress report from the thread is missed.
    form.watchWorker(&thread);
    thread.start();
    // Runs the form's event loop until the thread finishes or the form is cancelled.
    const int result = form.exec();
    // Waits up to two minutes, so the thread is done before it and the copied device go out of
    // scope.
    thread.wait(120000);
    return result;
}

void TestFileRelayThread::fetchesTheUserDatabases()
{
    const IOSDevice device = makePhone("plain");
    QVERIFY(device.amDevice);
    MessageBoxSink boxes;
    RecordingForm form;

    QCOMPARE(fetch(device, form), 1);

    QVERIFY(boxes.boxes.isEmpty());
    const QString cache = device.cacheDir().absolutePath();
    QFile sms(cache + "/file-relay/var/mobile/Library/SMS/sms.db");
    QVERIFY(sms.open(QIODevice::ReadOnly));
    QCOMPARE(sms.readAll(), smsDb());
    QCOMPARE(QFileInfo(sms).lastModified().toSecsSinceEpoch(), kSmsMtime);
    QVERIFY(QFileInfo(cache + "/file-relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb").isFile());
    // On success the downloaded archive is deleted once it is unpacked.
    QVERIFY(!QFileInfo::exists(cache + "/file-relay.cpio"));

    QCOMPARE(form.reports.first().status,
             QCoreApplication::translate("IOSLoadFileRelayThread", "IDS_LOADING_IOS_DATABASES"));
    QCOMPARE(form.reports.first().progress, 0);
    const QStringList texts = form.texts();
    QVERIFY2(texts.first().startsWith("Received:"), qPrintable(texts.first()));
    // The 1536-byte database counts as 1KB in these texts; the count starts at 0KB and the next
    // text reaches 1KB.
    const int first = texts.indexOf("Extracted: 0KB / 1KB");
    QVERIFY(first >= 0);
    QCOMPARE(texts.value(first + 1), QString("Extracted: 1KB / 1KB"));
    QVERIFY(simphones::callLog().contains("AMDeviceStartService(\"com.apple.mobile.file_relay\")"));
}

void TestFileRelayThread::judgesTheStatus_data()
{
    QTest::addColumn<QString>("switches");
    QTest::addColumn<bool>("accepted");
    // Accepted even though the status is written in lower case.
    QTest::newRow("lower case") << "<key>FileRelay</key><dict><key>Status</key><string>acknowledged</string></dict>"
                                << true;
    QTest::newRow("other status") << "<key>FileRelay</key><dict><key>Status</key><string>Denied</string></dict>"
                                  << false;
    // A reply without any status counts as a refusal.
    QTest::newRow("no status") << "<key>FileRelay</key><dict><key>OmitStatus</key><true/></dict>" << false;
}

void TestFileRelayThread::judgesTheStatus()
{
    QFETCH(QString, switches);
    QFETCH(bool, accepted);
    const IOSDevice device = makePhone(QString("status%1").arg(m_phoneCount), switches);
    MessageBoxSink boxes;
    RecordingForm form;

    QCOMPARE(fetch(device, form), accepted ? 1 : 0);

    const QString cache = device.cacheDir().absolutePath();
    QCOMPARE(QFileInfo::exists(cache + "/file-relay/var/mobile/Library/SMS/sms.db"), accepted);
    if (!accepted) {
        QCOMPARE(boxes.boxes.size(), 1);
        // The rejected reply is shown in the box with its markup escaped, after the words naming
        // it invalid.
        QVERIFY2(boxes.boxes.first().text.contains("invalid feedback.\n&lt;?xml"), qPrintable(boxes.boxes.first().text));
        QCOMPARE(boxes.boxes.first().text.contains("Denied"), switches.contains("Denied"));
        QVERIFY(!QFileInfo::exists(cache + "/file-relay.cpio"));
    }
}

void TestFileRelayThread::craftedArchiveWritesNothingOutside()
{
    // Entries that try to leave the extraction folder: a parent path, an absolute path, a symlink
    // pointing three levels up with a file written through it, a name holding a colon, and a file
    // whose folder has no entry of its own.
    const QByteArray crafted = buildCpioArchive(
        {CpioEntry::folder("."), CpioEntry::folder("./var"), CpioEntry::file("../x", "up"),
         CpioEntry::file("/tmp/chatrescue-abs-test", "abs"), CpioEntry::link("./var/link", "../../.."),
         CpioEntry::file("./var/a:b.db", "colon"), CpioEntry::file("./var/link/through.db", "through"),
         CpioEntry::file("./var/late/file.db", "late"), CpioEntry::file("./var/mobile/Library/SMS/sms.db", "db")});
    const IOSDevice device = makePhone("crafted", "<key>FileRelay</key><dict><key>Archive</key>"
                                                  "<string>crafted.cpio.gz</string></dict>");
    QFile archive(m_phoneFolder + "/crafted.cpio.gz");
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.write(crafted);
    archive.close();
    const QString cache = device.cacheDir().absolutePath();
    // Made before the listing so that "before" already holds file-relay and the later comparison
    // shows nothing else was added.
    QDir().mkpath(cache + "/file-relay");
    const QStringList before = QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    MessageBoxSink boxes;
    RecordingForm form;

    // No link is made: the file below it gets a real folder of its own
    // inside "file-relay", as any file whose folder the archive leaves out.
    QCOMPARE(fetch(device, form), 1);
    QCOMPARE(boxes.boxes.size(), 0);
    // The same listing afterwards also shows that the archive file was removed.
    QCOMPARE(QDir(cache).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    QVERIFY(!QFileInfo::exists("/tmp/chatrescue-abs-test"));
    QVERIFY(!QFileInfo::exists(cache + "/x"));
    const QFileInfo link(cache + "/file-relay/var/link");
    QVERIFY(link.isDir() && !link.isSymLink());
    QCOMPARE(QDir(cache + "/file-relay/var/link").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList{"through.db"});
    // The colon is dropped from the name, so "a:b.db" is written as "ab.db".
    QVERIFY(QFileInfo::exists(cache + "/file-relay/var/ab.db"));
    QVERIFY(QFileInfo::exists(cache + "/file-relay/var/late/file.db"));
}

void TestFileRelayThread::cutStreamKeepsCompleteEntries()
{
    // The first file is complete in the first bytes of the stream.
    const QByteArray whole =
        buildCpioArchive({CpioEntry::folder("./var"), CpioEntry::file("./var/first.db", "first"),
                          CpioEntry::file("./var/mobile/Library/SMS/sms.db", "db"),
                          CpioEntry::file("./var/second.db", QByteArray(300000, 's'))},
                         {false, false});
    // The phone stops sending after 100000 bytes, in the middle of the 300000-byte second.db.
    const IOSDevice device = makePhone("cut", "<key>FileRelay</key><dict><key>Archive</key>"
                                              "<string>cut.cpio</string><key>CutAfterBytes</key>"
                                              "<integer>100000</integer></dict>");
    QFile archive(m_phoneFolder + "/cut.cpio");
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.write(whole);
    archive.close();
    MessageBoxSink boxes;
    RecordingForm form;

    // Accepted because sms.db lies wholly before the cut.
    QCOMPARE(fetch(device, form), 1);

    const QString relay = device.cacheDir().absolutePath() + "/file-relay/var/";
    QFile first(relay + "first.db");
    QVERIFY(first.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), QByteArray("first"));
    // What reached disk of the cut entry is kept, and it is smaller than the 100000 bytes sent.
    QVERIFY(QFileInfo(relay + "second.db").size() < 100000);
}

void TestFileRelayThread::cancelKeepsTheArchive()
{
    // 700000 bytes sent with a 30 ms delay between pieces, so the cancel below comes long before
    // the reply ends.
    QByteArray noise(700000, '\0');
    for (int i = 0; i < noise.size(); ++i)
        noise[i] = char((i * 2654435761u) >> 13);
    const IOSDevice device = makePhone("cancel", "<key>FileRelay</key><dict><key>Archive</key>"
                                                 "<string>slow.bin</string><key>DelayMs</key>"
                                                 "<integer>30</integer></dict>");
    QFile archive(m_phoneFolder + "/slow.bin");
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.write(noise);
    archive.close();
    MessageBoxSink boxes;
    RecordingForm form;
    // A zero-delay timer fires only once form.exec starts its loop, so the cancel lands in the
    // middle of the transfer.
    QTimer::singleShot(0, &form, &ProgressForm::cancel);

    QCOMPARE(fetch(device, form), 0);

    QVERIFY(boxes.boxes.isEmpty());
    const QString cache = device.cacheDir().absolutePath();
    // After a cancel the partial archive is kept, while no extraction folder is made.
    QVERIFY(QFileInfo::exists(cache + "/file-relay.cpio"));
    QVERIFY(!QFileInfo::exists(cache + "/file-relay"));
}

// A reply of the user databases without the messages: the box names the
// missing file, not SQLite's failure to open it.
void TestFileRelayThread::replyWithoutMessageDatabaseIsNamed()
{
    const QByteArray reply = buildCpioArchive(
        {CpioEntry::folder("."), CpioEntry::folder("./var"), CpioEntry::folder("./var/mobile"),
         CpioEntry::folder("./var/mobile/Library"), CpioEntry::folder("./var/mobile/Library/AddressBook"),
         CpioEntry::file("./var/mobile/Library/AddressBook/AddressBook.sqlitedb", "book")});
    const IOSDevice device = makePhone("nosms", "<key>FileRelay</key><dict><key>Archive</key>"
                                                "<string>reply.cpio.gz</string></dict>");
    QFile archive(m_phoneFolder + "/reply.cpio.gz");
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.write(reply);
    archive.close();
    MessageBoxSink boxes;
    RecordingForm form;

    QCOMPARE(fetch(device, form), 0);

    QCOMPARE(boxes.boxes.size(), 1);
    // The box names the full path where sms.db should have been unpacked.
    const QString sms = device.cacheDir().absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db");
    QVERIFY2(boxes.boxes.first().text.contains(sms + " was not in it"), qPrintable(boxes.boxes.first().text));
    // The archive is deleted even when the fetch fails this way.
    QVERIFY(!QFileInfo::exists(device.cacheDir().absoluteFilePath("file-relay.cpio")));
}

void TestFileRelayThread::unreadableRepliesFail_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::newRow("empty reply") << QByteArray();
    // 16 bytes repeated 40 times: 640 bytes that are not an archive.
    QTest::newRow("garbage") << QByteArray("no archive here\n").repeated(40);
}

void TestFileRelayThread::unreadableRepliesFail()
{
    QFETCH(QByteArray, archive);
    const IOSDevice device = makePhone(QString("unreadable%1").arg(m_phoneCount),
                                       "<key>FileRelay</key><dict><key>Archive</key>"
                                       "<string>reply.bin</string></dict>");
    QFile file(m_phoneFolder + "/reply.bin");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(archive);
    file.close();
    MessageBoxSink boxes;
    RecordingForm form;

    QCOMPARE(fetch(device, form), 0);

    QCOMPARE(boxes.boxes.size(), 1);
    const QString cpio = device.cacheDir().absoluteFilePath("file-relay.cpio");
    // Expects "open <archive path>(<number>) error." where the number may be negative.
    QVERIFY2(boxes.boxes.first().text.contains(QRegularExpression(
                 "open " + QRegularExpression::escape(cpio) + "\\(-?\\d+\\) error\\.")),
             qPrintable(boxes.boxes.first().text));
    QVERIFY(QDir(device.cacheDir().absoluteFilePath("file-relay")).isEmpty());
}

void TestFileRelayThread::refusesAnIdThatCannotNameAFolder()
{
    IOSDevice device = makePhone("badid");
    // An ID that would climb out of the cache root when used as a folder name.
    device.uniqueDeviceID = "../../escape";
    MessageBoxSink boxes;
    RecordingForm form;
    const QString cacheRoot = appDataDir().absolutePath();
    const QStringList before = QDir(cacheRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    QCOMPARE(fetch(device, form), 0);

    QCOMPARE(boxes.boxes.size(), 1);
    // No folder is made under the cache root for the rejected ID.
    QCOMPARE(QDir(cacheRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    // Refused before any service is started on the phone.
    QVERIFY(!simphones::callLog().contains("AMDeviceStartService(\"com.apple.mobile.file_relay\")"));
}

void TestFileRelayThread::errorTextIsEscaped()
{
    // A file that does not fit on the disk fails with its name in the text;
    // the box shows rich text, so the name must appear as it is, not as
    // markup. (Zeros: the archive itself stays far below the limit.)
    const QByteArray crafted = buildCpioArchive({CpioEntry::file("./R&amp;D/x.db", QByteArray(1 << 20, '\0'))});
    const IOSDevice device = makePhone("escaped", "<key>FileRelay</key><dict><key>Archive</key>"
                                                  "<string>crafted.cpio.gz</string></dict>");
    QFile archive(m_phoneFolder + "/crafted.cpio.gz");
    QVERIFY(archive.open(QIODevice::WriteOnly));
    archive.write(crafted);
    archive.close();
    MessageBoxSink boxes;
    RecordingForm form;

    int result = -1;
    {
        // Holds the file size limit for the fetch only; it ends with this block, before the
        // checks. 256 KiB is a quarter of the 1 MiB entry, so writing it fails.
        const FileSizeLimit limit(256 * 1024);
        result = fetch(device, form);
    }
    QCOMPARE(result, 0);
    QCOMPARE(boxes.boxes.size(), 1);
    // The name's "&" is escaped once more, so the box shows "R&amp;D" as it stands in the archive.
    QVERIFY2(boxes.boxes.first().text.contains("/file-relay/R&amp;amp;D/x.db error."),
             qPrintable(boxes.boxes.first().text));
}

void TestFileRelayThread::ownMarkupIsShown_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<bool>("service");
    QTest::addColumn<QString>("markup");
    // The service row puts the code -5 among the service codes; the session row puts it among the
    // call result codes.
    QTest::newRow("service refused") << "com.apple.mobile.file_relay" << true
                                     << "Wifi Sync on iTunes to try again.<br/>To do this:  Launch iTunes -&gt; Connect";
    QTest::newRow("session refused") << "AMDeviceStartSession" << false << "\"Trust\".<br/><br/>Error code: ";
}

void TestFileRelayThread::ownMarkupIsShown()
{
    // The box shows rich text: the program's own line breaks and arrows must
    // arrive as markup, not escaped a second time.
    QFETCH(QString, call);
    QFETCH(bool, service);
    QFETCH(QString, markup);
    const QMap<QString, int> codes{{call, -5}};
    const IOSDevice device = makePhone(QString("markup%1").arg(m_phoneCount), QString(), service ? QMap<QString, int>() : codes,
                                       service ? codes : QMap<QString, int>());
    MessageBoxSink boxes;
    RecordingForm form;

    QCOMPARE(fetch(device, form), 0);
    QCOMPARE(boxes.boxes.size(), 1);
    const QString text = boxes.boxes.first().text;
    QVERIFY2(text.contains(markup), qPrintable(text));
    // Nothing in the box has been escaped twice.
    QVERIFY2(!text.contains("&amp;") && !text.contains("&lt;"), qPrintable(text));
}

// A phone that sends without end, or an archive that unpacks far past its
// size, fails the fetch at the bounds (small ones here), says why, and
// leaves neither the archive nor a partial tree.
void TestFileRelayThread::overlongRepliesFailAndLeaveNothing_data()
{
    QTest::addColumn<QString>("switches");
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QString>("why");
    // A non-zero value caps the size of any file the fetch writes, in bytes.
    QTest::addColumn<qint64>("fileSizeLimit"); // 0: none
    QTest::newRow("endless reply") << "<key>FileRelay</key><dict><key>Endless</key><true/></dict>" << QByteArray()
                                   << "The phone sent more than 2 MB" << qint64(0);
    // Files may not grow past 1 MB: the archive's write is cut short, as on
    // a disk that fills, and the box says why.
    QTest::newRow("disk fills") << "<key>FileRelay</key><dict><key>Endless</key><true/></dict>" << QByteArray()
                                << qt_error_string(EFBIG) << qint64((1 << 20) + 100);
    // 16 MiB of zeros packs to a small archive; the box names 1 MB, the unpacked allowance, which
    // here is larger than ten times the archive's size.
    const QByteArray bomb = buildCpioArchive(
        {CpioEntry::folder("./var"), CpioEntry::file("./var/a.db", "a"),
         CpioEntry::file("./var/zeros.db", QByteArray(16 << 20, '\0'))},
        {false, true});
    QTest::newRow("gzip bomb") << "<key>FileRelay</key><dict><key>Archive</key><string>bomb.cpio</string></dict>"
                               << bomb << "unpacks to more than 1 MB" << qint64(0);
}

void TestFileRelayThread::overlongRepliesFailAndLeaveNothing()
{
    QFETCH(QString, switches);
    QFETCH(QByteArray, archive);
    QFETCH(QString, why);
    QFETCH(qint64, fileSizeLimit);
    const IOSDevice device = makePhone(QString("overlong%1").arg(m_phoneCount), switches);
    if (!archive.isEmpty()) {
        // The file name matches the Archive switch of the gzip bomb row, the only row with archive
        // bytes.
        QFile file(m_phoneFolder + "/bomb.cpio");
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(archive);
    }
    FileRelayLimits limits;
    // 2 << 20 is 2097152 bytes, the "2 MB" in the endless reply's message.
    limits.maxArchiveBytes = qint64(2) << 20;
    limits.maxExpansionRatio = 10;
    // Unpacking may reach at least 1 MiB, or ten times the archive's size when that is larger.
    limits.minUnpackedAllowance = qint64(1) << 20;
    MessageBoxSink boxes;
    RecordingForm form;

    int result = -1;
    {
        // Null when the row sets no limit, so no file size limit is in force for that fetch.
        std::unique_ptr<FileSizeLimit> limit(fileSizeLimit > 0 ? new FileSizeLimit(rlim_t(fileSizeLimit)) : nullptr);
        result = fetch(device, form, limits);
    }
    QCOMPARE(result, 0);

    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY2(boxes.boxes.first().text.contains(why), qPrintable(boxes.boxes.first().text));
    const QString cache = device.cacheDir().absolutePath();
    QVERIFY(!QFileInfo::exists(cache + "/file-relay.cpio"));
    // Both the archive and the partial tree are removed after these failures.
    QVERIFY(!QFileInfo::exists(cache + "/file-relay"));
}

QTEST_MAIN(TestFileRelayThread)
#include "tst_filerelaythread.moc"
