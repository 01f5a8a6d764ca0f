#include "attachmentpath.h"
#include "cachefolder.h"
#include "datafolder.h"
#include "exportmessagesthread.h"
#include "exportoutputs.h"
#include "filelock.h"
#include "filesizelimit.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "messagebox.h"
#include "messagerecycledb.h"
#include "progressform.h"
#include "recordtwin.h"
#include "renderfixture.h"
#include "safepath.h"
#include "sqlitefixture.h"
#include "streamtypedbody.h"
#include "testenv.h"

#include <QDirIterator>
#include <QProcess>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <thread>

namespace {

// Records every progress report that reaches the form; can cancel at a
// chosen progress text, as a person pressing Cancel would.
class RecordingForm : public ProgressForm
{
    Q_OBJECT

public:
    RecordingForm() : ProgressForm(QString()) {}

    QList<int> values;
    QStringList texts;
    QString cancelAt;
    // Called at the progress text cancelAt instead of cancelling, when set.
    std::function<void()> actAt;

public slots:
    void updateProgress(QString status, int curProgress, QString progressText)
    {
        values << curProgress;
        texts << progressText;
        ProgressForm::updateProgress(status, curProgress, progressText);
        if (!cancelAt.isEmpty() && progressText == cancelAt)
            actAt ? actAt() : cancel();
    }
};

struct Run
{
    int result = -1;
    QList<MessageBoxSink::Box> boxes;
    QList<int> values;
    QStringList texts;
};

// Where a test holds the worker: called in it before each message (from 1).
std::function<void(int)> g_beforeMessage;

// Holds the worker before message `at` until released.
struct HeldRun
{
    explicit HeldRun(int at)
    {
        g_beforeMessage = [this, at](int n) {
            if (n == at)
                m_go.acquire();
        };
    }
    ~HeldRun() { g_beforeMessage = nullptr; }
    void release() { m_go.release(); }

private:
    QSemaphore m_go;
};

// Runs an export behind a progress form, as the main window does. `afterExec`
// runs when the form has closed, while the worker may still be running.
Run runExport(const MsgMessageList &list, const QString &outPath, unsigned format, const QString &cancelAt = QString(),
    const std::function<void()> &afterExec = {}, const PdfSizeLimits &pdfLimits = PdfSizeLimits(),
    const std::function<void(ProgressForm &)> &actAt = {})
{
    Run run;
    MessageBoxSink sink;
    RecordingForm form;
    form.cancelAt = cancelAt;
    if (actAt)
        form.actAt = [&form, actAt] { actAt(form); };
    ExportMessagesThread thread(list, outPath, format, &form);
    thread.setPdfSizeLimits(pdfLimits);
    thread.setBeforeMessageHook(g_beforeMessage);
    form.watchWorker(&thread);
    thread.start();
    run.result = form.exec();
    if (afterExec)
        afterExec();
    if (!thread.wait(120000))
        qFatal("the export did not end");
    QCoreApplication::processEvents();
    run.boxes = sink.boxes;
    run.values = form.values;
    run.texts = form.texts;
    return run;
}

QString exportText(const char *key)
{
    return QCoreApplication::translate("ExportMessagesThread", key);
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

// Every file below the folder with its bytes.
QMap<QString, QByteArray> tree(const QString &folder)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(folder, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(QDir(folder).relativeFilePath(path), readFile(path));
    }
    return files;
}

// Exit code and standard output of a poppler tool run on a file.
QPair<int, QString> popplerTool(const QString &tool, const QStringList &args)
{
    QProcess p;
    p.start(tool, args);
    if (!p.waitForFinished(60000))
        return {-1, QString()};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput())};
}

// Whether every cross-reference entry of the PDF's last table holds a
// ten-digit offset; a file past 2 GiB would show negative ones.
bool xrefOffsetsValid(const QByteArray &pdf)
{
    const int at = pdf.lastIndexOf("\nxref\n");
    if (at < 0)
        return false;
    const QList<QByteArray> lines = pdf.mid(at + 6, 64 * 1024 * 1024).split('\n');
    const int entries = lines.value(0).split(' ').value(1).toInt();
    const QRegularExpression entry(QStringLiteral("^\\d{10} \\d{5} [fn] ?$"));
    for (int i = 1; i <= entries; ++i) {
        if (!entry.match(QString::fromLatin1(lines.value(i))).hasMatch())
            return false;
    }
    return entries > 0;
}

// The SHA-1 of every file below the folder.
QMap<QString, QByteArray> digests(const QString &root)
{
    QMap<QString, QByteArray> sums;
    const QMap<QString, QByteArray> files = tree(root);
    for (auto it = files.constBegin(); it != files.constEnd(); ++it)
        sums.insert(it.key(), QCryptographicHash::hash(it.value(), QCryptographicHash::Sha1).toHex());
    return sums;
}

// Every entry below the folder, links not followed, with what it is.
QMap<QString, QString> entries(const QString &root)
{
    QMap<QString, QString> kinds;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        kinds.insert(QDir(root).relativeFilePath(path), entryKind(path));
    }
    return kinds;
}

// The hidden entries of a folder, where temporaries and records would be.
QStringList hiddenNames(const QString &folder)
{
    return QDir(folder).entryList(QStringList{".*"}, QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The error an error box shows, without the frame around it.
QString boxError(const QString &box)
{
    const QString gap = QStringLiteral("<br/><br/>");
    const int from = box.indexOf(gap);
    const int to = box.lastIndexOf(gap);
    return from >= 0 && to > from ? box.mid(from + gap.size(), to - from - gap.size()) : box;
}

// A socket bound at path, as a program that listens there leaves it.
bool makeSocket(const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    sockaddr_un address{};
    if (size_t(name.size()) >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return bound;
}

// What a kill at that moment leaves on disk: the folder's files as they are.
void copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : QDir(from).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot))
        QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name));
}

// The same for a run's folder whose record is to be recovered in the copy:
// the record's twin goes with it, keyed by the copy's folder.
void copyRunFolder(const QString &from, const QString &to)
{
    copyFolder(from, to);
    const QByteArray record = readFile(QDir(to).filePath(".export.journal"));
    const QString runId = QString::fromLatin1(record.mid(7, 8));
    writeFile(RecordTwin("export", to, runId).path(), readFile(RecordTwin("export", from, runId).path()));
}

} // namespace

class TestExportWorker : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void progressAndCount();
    void conversationOrder();
    void pageNames_data();
    void pageNames();
    void pagesOfAGroupListingOne();
    void longChatNamesAreShortened_data();
    void longChatNamesAreShortened();
    void htmlPages();
    void cancelRemovesNewFolder();
    void cancelledReExportChangesNothing();
    void cancelledDatabaseExportChangesNothing();
    void otherWritersFilesStay_data();
    void otherWritersFilesStay();
    void refusedTargets_data();
    void refusedTargets();
    void folderThatDoesNotExist_data();
    void folderThatDoesNotExist();
    void pageThatCannotBeReplaced();
    void errorNamesPathAsText();
    void filesFolderBlocked();
    void emptyList();
    void databaseCountsRowsWritten();
    void databaseNamesMessagesAlreadyThere();
    void databaseRefusesPlantedEntries_data();
    void databaseRefusesPlantedEntries();
    void databaseIntoLinkedChosenFolder();
    void exportRefusesPlantedEntries_data();
    void exportRefusesPlantedEntries();
    void pagesIntoLinkedChosenFolder();
    void databaseNamesAttachmentsLeftOut();
    void htmlLinksOnlyFilesThatExist();
    void attachmentsSwappedAfterReadAreLeftOut_data();
    void attachmentsSwappedAfterReadAreLeftOut();
    void attachmentCopiesStayPrivate_data();
    void attachmentCopiesStayPrivate();
    void attachmentCopyCutShortStopsTheRun_data();
    void attachmentCopyCutShortStopsTheRun();
    void killedRunIsCleanedUp_data();
    void killedRunIsCleanedUp();
    void commitCutShortIsFinished_data();
    void commitCutShortIsFinished();
    void plantedRecordTouchesNoUserFile_data();
    void plantedRecordTouchesNoUserFile();
    void plantedRunRecordKeepsUserFiles_data();
    void plantedRunRecordKeepsUserFiles();
    void twoExportsIntoOneFolder_data();
    void twoExportsIntoOneFolder();
    void fileSizeLimitIsNamed_data();
    void fileSizeLimitIsNamed();
    void twinThatCannotBeWrittenStopsTheRun();
    void folderThatCannotBeLocked_data();
    void folderThatCannotBeLocked();
    void leftRecordsKeepTheRunsOwn_data();
    void leftRecordsKeepTheRunsOwn();
    void longAttachmentNamesStayApart_data();
    void longAttachmentNamesStayApart();
    void snapshots();
    void pdfSizeLimits_data();
    void pdfSizeLimits();

private:
    // Two conversations: "team" (group, three messages, newer) and Anne's
    // (two messages, older).
    MsgMessageList sample(MsgData &data);

    TestHome m_home;
    QTemporaryDir m_src;
};

void TestExportWorker::initTestCase()
{
    QVERIFY(m_src.isValid());
}

MsgMessageList TestExportWorker::sample(MsgData &data)
{
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgHandle *bob = b.handle(2, "+15550101", "Bob");
    _MsgChat *single = b.chat(1, "+15550100", {anne});
    _MsgChat *group = b.chat(2, "team", {anne, bob});
    MsgMessageList list;
    list << b.message(group, 10, sampleDate + 1000, "team one", anne);
    list << b.message(single, 1, sampleDate, "anne one", anne);
    list << b.message(group, 11, sampleDate + 1100, "team two", nullptr);
    list << b.message(single, 2, sampleDate + 100, "anne two", nullptr);
    list << b.message(group, 12, sampleDate + 1200, "team three", bob);
    return list;
}

void TestExportWorker::progressAndCount()
{
    MsgData data;
    const MsgMessageList list = sample(data).mid(0, 3);
    QTemporaryDir out;
    const Run run = runExport(list, out.filePath("out.txt"), 0);
    QCOMPARE(run.result, int(QDialog::Accepted));
    QCOMPARE(run.values, (QList<int>{-1, 33, 66, 100}));
    QCOMPARE(run.texts, (QStringList{"", "Messages: 1/3", "Messages: 2/3", "Messages: 3/3"}));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].text, exportText("IDS_SUC_EXPORT_%1_MMS").arg(3));
    QCOMPARE(readFile(out.filePath("out.txt")).count("\r\n"), 4);
}

void TestExportWorker::conversationOrder()
{
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *h = b.handle(1, "+1");
    _MsgChat *x1 = b.chat(1, "Same", {h});
    _MsgChat *x2 = b.chat(2, "same", {h}); // one conversation with x1
    _MsgChat *y = b.chat(3, "other", {h});
    _MsgChat *z = b.chat(4, "alpha", {h});
    MsgMessageList list;
    list << b.message(x1, 1, 500, "x1", h) << b.message(y, 2, 300, "y", h) << b.message(nullptr, 3, 900, "none", h)
         << b.message(x2, 4, 100, "x2", h) << b.message(z, 5, 300, "z", h);
    sortByConversation(list);
    QStringList texts;
    for (const _MsgMessage *m : list)
        texts << m->text;
    // No chat first; then by newest last date; equal dates by identifier.
    QCOMPARE(texts, (QStringList{"none", "z", "y", "x2", "x1"}));
}

void TestExportWorker::pageNames_data()
{
    QTest::addColumn<unsigned int>("format");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("PDF") << 2u << ".pdf";
    QTest::newRow("HTML") << 3u << ".html";
}

// A group's page is named by its identifier, any other chat's by its name:
// a chat that lists nobody by its messages' handle, recovered ones too, or
// by its identifier where none has one. Names that clash are told apart.
void TestExportWorker::pageNames()
{
    QFETCH(unsigned int, format);
    QFETCH(QString, suffix);
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgHandle *bob = b.handle(2, "+15550101");
    _MsgHandle *carol = b.handle(3, "+15550102", "Carol");
    MsgMessageList list;
    list << b.message(b.chat(1, "+15550100", {anne}), 1, sampleDate, "a", anne);
    list << b.message(b.chat(2, "chat:team?", {anne, bob}), 2, sampleDate + 10, "b", bob);
    list << b.message(b.chat(3, "x:1", {}), 3, sampleDate + 20, "c", nullptr);
    list << b.message(b.chat(4, "x1", {}), 4, sampleDate + 30, "d", nullptr);
    list << b.message(b.chat(5, "+15550101", {}), 5, sampleDate + 40, "e", bob);
    _MsgChat *recovered = b.chat(6, "+15550102", {});
    for (qint64 rowid : {6, 7}) {
        _MsgMessage *m = b.message(recovered, rowid, sampleDate + 40 + int(rowid), "f", carol);
        m->isDeleted = true;
        m->key = 2047483648LL + rowid;
        list << m;
    }
    list << b.message(nullptr, 8, sampleDate + 60, "g", nullptr);
    QTemporaryDir out;
    const Run run = runExport(list, out.filePath("pages"), format);
    QCOMPARE(run.result, int(QDialog::Accepted));
    QStringList names = QDir(out.filePath("pages")).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    QStringList expected = {"+15550101", "Anne (+15550100)", "Carol (+15550102)", "chatteam", "unknown-chat",
                            "x1(1)", "x1"};
    for (QString &name : expected)
        name += suffix;
    QCOMPARE(names, expected);
    for (const QString &name : names) {
        const QByteArray head = readFile(out.filePath("pages/" + name)).left(32);
        QVERIFY2(head.startsWith(format == 2 ? "%PDF" : "<!DOCTYPE"), qPrintable(name + ": " + head));
    }
}

// A group that lists one person while another wrote in it has a page of its
// own, with each received message under its sender; the chat that lists
// nobody is named by its sender.
void TestExportWorker::pagesOfAGroupListingOne()
{
    QTemporaryDir source, out;
    Ios6Fixture::createDatabase(Ios6Fixture::smsDbPath(source.path()), Ios6Fixture::groupListingOneSql(Ios6Fixture::Ios6));
    Ios6Fixture::createSampleAddressBook(source.path());
    IOS6MessageDb reader{QDir(source.path()), QStringLiteral("460"), false};
    MsgDataPtr data;
    reader.messages(data, 0);
    const Run run = runExport(data->messageList(), out.filePath("pages"), 3);
    QCOMPARE(run.result, int(QDialog::Accepted));
    QStringList names = QDir(out.filePath("pages")).entryList(QDir::Files | QDir::Hidden);
    names.sort();
    QCOMPARE(names, (QStringList{"Lei Li (+8613812345678).html", "chat901.html"}));
    const QString page = QString::fromUtf8(readFile(out.filePath("pages/chat901.html")));
    QCOMPARE(page.count("<div class=\"ct_left\">Ann Smith</div>"), 2);
    QCOMPARE(page.count("<div class=\"ct_left\">friend@example.com</div>"), 1);
}

// A group chat's name may be 255 UTF-16 units, longer in UTF-8 than a file
// name may be: the page's name is shortened, keeps its suffix and stays
// apart from a page of a similar name.
void TestExportWorker::longChatNamesAreShortened_data()
{
    QTest::addColumn<unsigned int>("format");
    QTest::addColumn<QString>("suffix");
    QTest::newRow("PDF") << 2u << ".pdf";
    QTest::newRow("HTML") << 3u << ".html";
}

void TestExportWorker::longChatNamesAreShortened()
{
    QFETCH(unsigned int, format);
    QFETCH(QString, suffix);
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgHandle *bob = b.handle(2, "+15550101");
    const QString longName = QString(90, QChar(0x4E2D));
    MsgMessageList list;
    list << b.message(b.chat(1, longName, {anne, bob}), 1, sampleDate, "a", anne);
    list << b.message(b.chat(2, longName + "x", {anne, bob}), 2, sampleDate + 10, "b", bob);
    QTemporaryDir out;
    const Run run = runExport(list, out.filePath("pages"), format);
    QCOMPARE(run.result, int(QDialog::Accepted));
    const QStringList names = QDir(out.filePath("pages")).entryList(QDir::Files | QDir::Hidden);
    QCOMPARE(names.size(), 2);
    for (const QString &name : names) {
        QVERIFY2(name.endsWith(suffix) && QFile::encodeName(name).size() <= 255, qPrintable(name));
        QVERIFY(name.startsWith(QString(20, QChar(0x4E2D))));
    }
}

void TestExportWorker::htmlPages()
{
    MsgData data;
    MsgMessageList list = sample(data);
    ConversationBuilder b(data);
    _MsgMessage *withFiles = list.at(0);
    QDir(m_src.path()).mkpath("one");
    QDir(m_src.path()).mkpath("two");
    writeFile(m_src.filePath("one/a.jpg"), "not really a picture");
    writeFile(m_src.filePath("two/a.jpg"), "another");
    const QString odd = m_src.filePath("we\"ird #1 %20.bin");
    writeFile(odd, "odd");
    b.attachment(withFiles, 1, "application/octet-stream", m_src.filePath("one/a.jpg"));
    b.attachment(withFiles, 2, "application/octet-stream", m_src.filePath("two/a.jpg"));
    b.attachment(withFiles, 3, "application/octet-stream", m_src.filePath("missing.bin"));
    b.attachment(withFiles, 4, "application/octet-stream", odd);

    QTemporaryDir out;
    const QString folder = out.filePath("html");
    QMap<QString, QByteArray> pagesBefore;
    for (int run = 0; run < 2; ++run) {
        const Run r = runExport(list, folder, 3);
        QCOMPARE(r.result, int(QDialog::Accepted));
        const QString team = QString::fromUtf8(readFile(folder + "/team.html"));
        const QString anne = QString::fromUtf8(readFile(folder + "/Anne (+15550100).html"));
        QVERIFY(team.startsWith("<!DOCTYPE html PUBLIC") && team.endsWith("</body></html>"));
        QVERIFY(team.contains("<link href=\"files/style.css\""));
        QCOMPARE(team.count("<div class=\"dt\">"), 3); // 100 s apart
        QVERIFY(team.contains("team one") && team.contains("team three") && !team.contains("anne one"));
        QVERIFY(anne.contains("anne one") && anne.contains("anne two") && !anne.contains("team"));
        QCOMPARE(QDir(folder).entryList({"*.html"}, QDir::Files).size(), 2);
        if (run == 0) {
            QVERIFY2(team.contains("<a href=\"files/a.jpg\">[ATTACHMENT]</a>"), qPrintable(team));
            QVERIFY(team.contains("<a href=\"files/a%281%29.jpg\">[ATTACHMENT]</a>"));
            QVERIFY(team.contains("<a href=\"files/we%22ird%20%231%20%2520.bin\">[ATTACHMENT]</a>"));
            pagesBefore = tree(folder);
        } else {
            // A re-export copies again under free names and rewrites the pages.
            QVERIFY(team.contains("<a href=\"files/a%282%29.jpg\">[ATTACHMENT]</a>"));
            QVERIFY(QFileInfo::exists(folder + "/files/we\"ird #1 %20(1).bin"));
        }
        QVERIFY(team.contains("<a href=\"#\">[ATTACHMENT]</a>"));
        QCOMPARE(readFile(folder + "/files/a.jpg"), QByteArray("not really a picture"));
        QCOMPARE(readFile(folder + "/files/a(1).jpg"), QByteArray("another"));
        QCOMPARE(readFile(folder + "/files/we\"ird #1 %20.bin"), QByteArray("odd"));
    }
    QVERIFY(QFileInfo::exists(folder + "/files/style.css"));
    QVERIFY(QFileInfo::exists(folder + "/files/bb1_01.png"));
    // No page shows an emoji: none is copied.
    QVERIFY(!QFileInfo::exists(folder + "/emoji"));
}

void TestExportWorker::cancelRemovesNewFolder()
{
    // The worker is held before the fifth message until the test has
    // cancelled, so the cancel lands between two messages of a run that has
    // already written a finished page.
    MsgData data;
    MsgMessageList list = sample(data);
    HeldRun held(5);

    QTemporaryDir out;
    const QString folder = out.filePath("new/pdf");
    const Run run = runExport(list, folder, 2, "Messages: 4/5", [&] { held.release(); });
    QCOMPARE(run.result, int(QDialog::Rejected));
    QVERIFY(run.boxes.isEmpty());
    QVERIFY(!run.texts.contains("Messages: 5/5"));
    QVERIFY2(!QFileInfo::exists(out.filePath("new")), "every folder the run made is gone");
}

void TestExportWorker::cancelledReExportChangesNothing()
{
    MsgData data;
    MsgMessageList list = sample(data);
    writeFile(m_src.filePath("photo.bin"), "bytes");
    ConversationBuilder(data).attachment(list.at(0), 6, "application/octet-stream", m_src.filePath("photo.bin"));
    QTemporaryDir out;
    const QString folder = out.filePath("html");
    QDir().mkpath(folder);
    writeFile(folder + "/notes.txt", "the user's own file");
    QCOMPARE(runExport(list, folder, 3).result, int(QDialog::Accepted));
    const QMap<QString, QByteArray> before = tree(folder);
    QVERIFY(before.contains("team.html") && before.contains("notes.txt") && before.contains("files/photo.bin"));

    writeFile(m_src.filePath("card2.vcf"), "BEGIN:VCARD\r\nFN:Y\r\nEND:VCARD\r\n");
    ConversationBuilder(data).attachment(list.at(2), 7, "text/vcard", m_src.filePath("card2.vcf"));
    HeldRun held(5);
    const Run run = runExport(list, folder, 3, "Messages: 4/5", [&] { held.release(); });
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(tree(folder), before);
}

// A database export cancelled while its rows are being written, many of them
// by the database's own writer thread by then: a folder the run made goes
// whole, an earlier export keeps every byte.
void TestExportWorker::cancelledDatabaseExportChangesNothing()
{
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *single = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    for (int i = 1; i <= 3000; ++i)
        list << b.message(single, i, sampleDate + i, QString("text %1").arg(i), i % 2 ? anne : nullptr);
    QTemporaryDir out;
    {
        HeldRun held(2001);
        const Run run = runExport(list, out.filePath("new/database"), 4, "Messages: 2000/3000", [&] { held.release(); });
        QCOMPARE(run.result, int(QDialog::Rejected));
        QVERIFY(run.boxes.isEmpty());
        QVERIFY2(!QFileInfo::exists(out.filePath("new")), "every folder the run made is gone");
    }
    const QString folder = out.filePath("earlier");
    QCOMPARE(runExport(list.mid(0, 1000), folder, 4).result, int(QDialog::Accepted));
    const QMap<QString, QByteArray> before = tree(folder);
    QVERIFY(before.contains("file-relay/var/mobile/Library/SMS/sms.db"));
    HeldRun held(2001);
    const Run run = runExport(list, folder, 4, "Messages: 2000/3000", [&] { held.release(); });
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(tree(folder), before);
}

// While a run writes into folders it made, another writer saves its own
// files there: a cancel or a full disk then removes what the run wrote and
// no file of theirs, nor the folders that hold them.
void TestExportWorker::otherWritersFilesStay_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::addColumn<bool>("diskFull"); // else cancelled
    QTest::newRow("PDF, cancelled") << 2u << false;
    QTest::newRow("PDF, disk full") << 2u << true;
    QTest::newRow("HTML, cancelled") << 3u << false;
    QTest::newRow("HTML, disk full") << 3u << true;
}

void TestExportWorker::otherWritersFilesStay()
{
    QFETCH(unsigned, format);
    QFETCH(bool, diskFull);
    // The worker is held before the fifth message while the other writer
    // saves its files.
    MsgData data;
    MsgMessageList list = sample(data);
    HeldRun held(5);
    const auto releaseRun = [&held] { held.release(); };

    QTemporaryDir out;
    const QString exports = out.filePath("Exports");
    const QString target = exports + "/phone";
    std::unique_ptr<FileSizeLimit> limit;
    const Run run = runExport(list, target, format, "Messages: 4/5", [&] {
        if (!diskFull)
            releaseRun();
    }, PdfSizeLimits(), [&](ProgressForm &form) {
        QVERIFY(QFileInfo(target).isDir());
        writeFile(exports + "/notes.txt", "the user's notes");
        writeFile(target + "/messages.txt", "another export's messages");
        if (diskFull) {
            limit.reset(new FileSizeLimit(1024));
            releaseRun();
        } else {
            form.cancel();
        }
    });
    limit.reset();
    QCOMPARE(run.result, int(QDialog::Rejected));
    if (diskFull) {
        QCOMPARE(run.boxes.size(), 1);
        QVERIFY2(run.boxes[0].text.contains(qt_error_string(EFBIG)), qPrintable(run.boxes[0].text));
    } else {
        QVERIFY(run.boxes.isEmpty());
    }
    QCOMPARE(tree(out.path()), (QMap<QString, QByteArray>{{"Exports/notes.txt", "the user's notes"},
                                   {"Exports/phone/messages.txt", "another export's messages"}}));
    QCOMPARE(QDir(target).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList{"messages.txt"});
}

void TestExportWorker::refusedTargets_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::addColumn<QString>("blocking"); // what stands at the target: "file", "folder", "link to a file", or nothing
    QTest::addColumn<QString>("error"); // the box, %1 the target

    QTest::newRow("PDF onto a file") << 2u << "file" << "Cannot write %1: it is a file, not a folder.";
    QTest::newRow("HTML onto a file") << 3u << "file" << "Cannot write %1: it is a file, not a folder.";
    QTest::newRow("database onto a file") << 4u << "file" << "Cannot write %1: it is a file, not a folder.";
    QTest::newRow("HTML onto a link to a file") << 3u << "link to a file" << "Cannot write %1: it is a link to a file, not a folder.";
    QTest::newRow("text onto a folder") << 0u << "folder" << "Cannot write %1: it is a folder, not a file.";
    QTest::newRow("unknown format") << 7u << "" << "not support export format.";
}

void TestExportWorker::refusedTargets()
{
    QFETCH(unsigned, format);
    QFETCH(QString, blocking);
    QFETCH(QString, error);

    MsgData data;
    const MsgMessageList list = sample(data);
    QTemporaryDir out;
    const QString target = out.filePath("target");
    if (blocking == "folder") {
        QDir().mkpath(target);
        writeFile(target + "/keep.txt", "keep");
    } else if (blocking == "file") {
        writeFile(target, "blocking file");
    } else if (blocking == "link to a file") {
        writeFile(out.filePath("keep.txt"), "keep");
        QVERIFY(QFile::link(out.filePath("keep.txt"), target));
    }
    const QMap<QString, QByteArray> before = tree(out.path());
    const QMap<QString, QString> entriesBefore = entries(out.path());
    const Run run = runExport(list, target, format);
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].icon, int(QMessageBox::Critical));
    QCOMPARE(boxError(run.boxes[0].text), error.arg(QDir::toNativeSeparators(target)).toHtmlEscaped());
    QCOMPARE(tree(out.path()), before);
    QCOMPARE(entries(out.path()), entriesBefore);
}

void TestExportWorker::folderThatDoesNotExist_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::addColumn<QString>("target"); // below the new folders
    QTest::addColumn<QString>("written"); // a file the run leaves there
    QTest::newRow("text") << 0u << "out.txt" << "out.txt";
    QTest::newRow("document") << 0u << "out.doc" << "out.doc";
    QTest::newRow("CSV") << 1u << "out.csv" << "out.csv";
    QTest::newRow("PDF") << 2u << "pages" << "pages/team.pdf";
    QTest::newRow("HTML") << 3u << "pages" << "pages/team.html";
    QTest::newRow("database") << 4u << "db" << "db/file-relay/var/mobile/Library/SMS/sms.db";
}

// Every format writes into a folder named in the file dialog that does not
// exist yet, making it with its parents; where a folder cannot be made
// (a file stands at its place), the box names that folder and the run
// leaves nothing.
void TestExportWorker::folderThatDoesNotExist()
{
    QFETCH(unsigned, format);
    QFETCH(QString, target);
    QFETCH(QString, written);
    MsgData data;
    const MsgMessageList list = sample(data);
    QTemporaryDir out;
    const Run run = runExport(list, out.filePath("new/folder/" + target), format);
    QCOMPARE(run.result, int(QDialog::Accepted));
    QVERIFY2(QFileInfo(out.filePath("new/folder/" + written)).isFile(), qPrintable(written));

    QTemporaryDir blocked;
    writeFile(blocked.filePath("new"), "a file of the user's");
    const QMap<QString, QByteArray> before = tree(blocked.path());
    const Run refused = runExport(list, blocked.filePath("new/folder/" + target), format);
    QCOMPARE(refused.result, int(QDialog::Rejected));
    QCOMPARE(refused.boxes.size(), 1);
    const QString folder = format >= 2 ? blocked.filePath("new/folder/" + target) : blocked.filePath("new/folder");
    // The folder and what stands in its way, in words.
    QCOMPARE(boxError(refused.boxes[0].text), QStringLiteral("Cannot write %1: %2 is a file, not a folder.")
                                                  .arg(QDir::toNativeSeparators(folder), QDir::toNativeSeparators(blocked.filePath("new")))
                                                  .toHtmlEscaped());
    QCOMPARE(tree(blocked.path()), before);
}

void TestExportWorker::pageThatCannotBeReplaced()
{
    // A folder where a page goes: the rename at the end fails, the export
    // reports it and nothing of the run stays.
    MsgData data;
    const MsgMessageList list = sample(data);
    QTemporaryDir out;
    const QString folder = out.filePath("pdf");
    QDir().mkpath(folder + "/team.pdf");
    writeFile(folder + "/team.pdf/inside.txt", "user data");
    const QMap<QString, QByteArray> before = tree(out.path());
    const Run run = runExport(list, folder, 2);
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(run.boxes.size(), 1);
    QVERIFY2(run.boxes[0].text.contains("team.pdf"), qPrintable(run.boxes[0].text));
    QCOMPARE(tree(out.path()), before);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"team.pdf"});
}

void TestExportWorker::errorNamesPathAsText()
{
    // The error box shows rich text: a folder name with markup in it must be
    // shown as it is, not taken as markup.
    MsgData data;
    const MsgMessageList list = sample(data);
    QTemporaryDir out;
    const QString folder = out.filePath("<b>pdf&amp;</b>");
    QDir().mkpath(folder + "/team.pdf");
    const Run run = runExport(list, folder, 2);
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(run.boxes.size(), 1);
    QVERIFY2(run.boxes[0].text.contains("&lt;b&gt;pdf&amp;amp;&lt;/b&gt;"), qPrintable(run.boxes[0].text));
    QVERIFY2(!run.boxes[0].text.contains("<b>"), qPrintable(run.boxes[0].text));
}

void TestExportWorker::filesFolderBlocked()
{
    // A file where the pages' "files" folder goes: no page could show its
    // pictures, so the run fails and changes nothing.
    MsgData data;
    const MsgMessageList list = sample(data);
    QTemporaryDir out;
    const QString folder = out.filePath("html");
    QDir().mkpath(folder);
    writeFile(folder + "/files", "the user's own file");
    const QMap<QString, QByteArray> before = tree(out.path());
    const Run run = runExport(list, folder, 3);
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(run.boxes.size(), 1);
    QVERIFY2(run.boxes[0].text.contains("files"), qPrintable(run.boxes[0].text));
    QCOMPARE(tree(out.path()), before);
}

void TestExportWorker::emptyList()
{
    QTemporaryDir out;
    for (unsigned format : {0u, 3u}) {
        const QString target = out.filePath(QStringLiteral("empty%1").arg(format));
        const Run run = runExport({}, target, format);
        QCOMPARE(run.result, int(QDialog::Accepted));
        QCOMPARE(run.boxes.size(), 1);
        QCOMPARE(run.boxes[0].text, exportText("IDS_SUC_EXPORT_%1_MMS").arg(0));
        QVERIFY(!QFileInfo(target).isFile());
        QVERIFY(QDir(target).isEmpty());
    }
    // An unknown format fails also when there is nothing to export.
    const Run run = runExport({}, out.filePath("unknown"), 7);
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(run.boxes.size(), 1);
    QVERIFY2(run.boxes[0].text.contains("not support export format."), qPrintable(run.boxes[0].text));
}

void TestExportWorker::databaseCountsRowsWritten()
{
    // A recovered message without an address, merged as a phone folder is
    // read, and one without any chat: both reach the database and the count.
    MsgDataPtr data;
    MsgMessageList list = sample(*data);
    QTemporaryDir out;
    RecycledMessage lost;
    lost.rowid = 50;
    lost.guid = "lost-one";
    lost.text = "recovered";
    lost.date = sampleDate + 5;
    MessageRecycleDb(out.filePath("recycle.db")).attachRecycledMessages(data, {lost});
    QVERIFY(data->messages.value(50));
    list << data->messages.value(50);
    list << ConversationBuilder(*data).message(nullptr, 60, sampleDate + 7, "no chat", nullptr);

    const Run run = runExport(list, out.filePath("db"), 4);
    QCOMPARE(run.result, int(QDialog::Accepted));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].text, exportText("IDS_SUC_EXPORT_%1_MMS").arg(list.size()));
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open_v2(out.filePath("db/file-relay/var/mobile/Library/SMS/sms.db").toUtf8().constData(), &db,
                 SQLITE_OPEN_READONLY, nullptr),
        SQLITE_OK);
    sqlite3_stmt *st = nullptr;
    QCOMPARE(sqlite3_prepare_v2(db, "select count(*) from message", -1, &st, nullptr), SQLITE_OK);
    QCOMPARE(sqlite3_step(st), SQLITE_ROW);
    const int rows = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    QCOMPARE(rows, list.size());
}

// Two messages of one person in one second whose texts live only in
// attributedBody are two rows; a second run into the same database writes
// none and says so apart from the count of rows written.
void TestExportWorker::databaseNamesMessagesAlreadyThere()
{
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    for (const char *body : {"Noter test", "https://example.com/noter"}) {
        _MsgMessage *m = b.message(chat, list.size() + 1, sampleDate, QString(), anne);
        m->setAttributedBody(streamtypedBody(body));
        list << m;
    }
    list << b.message(chat, 3, sampleDate + 5, "stored text", nullptr);
    // A recovered copy of a live message, listed before it: left out.
    _MsgMessage *recovered = b.message(chat, 4, sampleDate + 5, "stored text", nullptr);
    recovered->isDeleted = true;
    list.insert(2, recovered);

    QTemporaryDir out;
    const QString dbPath = out.filePath("db/file-relay/var/mobile/Library/SMS/sms.db");
    const auto rows = [&dbPath]() {
        sqlite3 *db = nullptr;
        int count = -1;
        if (sqlite3_open_v2(dbPath.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt *st = nullptr;
            if (sqlite3_prepare_v2(db, "select count(*) from message", -1, &st, nullptr) == SQLITE_OK
                && sqlite3_step(st) == SQLITE_ROW)
                count = sqlite3_column_int(st, 0);
            sqlite3_finalize(st);
        }
        sqlite3_close(db);
        return count;
    };

    Run run = runExport(list, out.filePath("db"), 4);
    QCOMPARE(run.result, int(QDialog::Accepted));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(rows(), 3);
    QCOMPARE(run.boxes[0].text, exportText("IDS_SUC_EXPORT_%1_MMS").arg(3) + "<br/>"
                                    + exportText("IDS_EXPORT_%1_ALREADY_IN_DATABASE").arg(1));

    run = runExport(list, out.filePath("db"), 4);
    QCOMPARE(run.result, int(QDialog::Accepted));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(rows(), 3);
    QCOMPARE(run.boxes[0].text, exportText("IDS_SUC_EXPORT_%1_MMS").arg(0) + "<br/>"
                                    + exportText("IDS_EXPORT_%1_ALREADY_IN_DATABASE").arg(4));
}

void TestExportWorker::databaseRefusesPlantedEntries_data()
{
    QTest::addColumn<QString>("planted"); // below the chosen folder
    QTest::addColumn<QString>("kind"); // "dangling link", "link" (to a file or folder outside), "pipe"
    QTest::addColumn<bool>("earlier"); // the folder holds the database of an earlier export
    const QString sms = QStringLiteral("file-relay/var/mobile/Library/SMS");
    const QStringList kinds{"dangling link", "link", "pipe"};
    for (const QString &folder : {QStringLiteral("file-relay"), QStringLiteral("file-relay/var/mobile/Library"), sms}) {
        for (const QString &kind : kinds)
            QTest::addRow("%s, %s", qPrintable(folder), qPrintable(kind)) << folder << kind << false;
    }
    for (const char *suffix : {"", "-journal", "-wal", "-shm"}) {
        for (const QString &kind : kinds) {
            for (const bool earlier : {false, true}) {
                if (earlier && !*suffix)
                    continue;
                QTest::addRow("sms.db%s, %s%s", suffix, qPrintable(kind), earlier ? ", earlier export" : "")
                    << sms + "/sms.db" + suffix << kind << earlier;
            }
        }
    }
}

// Entries left where the database export makes its folders and its file,
// and where SQLite opens files beside it: a link is not written through,
// a pipe is not waited on, nothing outside the chosen folder changes and
// the box names the entry.
void TestExportWorker::databaseRefusesPlantedEntries()
{
    QFETCH(QString, planted);
    QFETCH(QString, kind);
    QFETCH(bool, earlier);
    MsgData data;
    const MsgMessageList list = sample(data);
    QTemporaryDir out, outside;
    const QString folder = out.filePath("db");
    if (earlier)
        QCOMPARE(runExport(list, folder, 4).result, int(QDialog::Accepted));

    // What the links lead to: a folder with a file of the user's, and a
    // database of the user's.
    QVERIFY(QDir().mkpath(outside.filePath("dir")));
    writeFile(outside.filePath("dir/keep.txt"), "the user's own file");
    {
        Sqlite3DB db;
        db.openThrow(outside.filePath("mine.db"), 6);
        execStatements(db, {"CREATE TABLE keep (x TEXT)", "INSERT INTO keep VALUES ('mine')"});
    }
    const bool isFolder = !planted.contains("sms.db");
    const QString path = folder + '/' + planted;
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QString leadsTo = kind == "link" ? outside.filePath(isFolder ? "dir" : "mine.db")
                                           : outside.filePath(isFolder ? "gone" : "gone.db");
    if (kind == "pipe")
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(leadsTo, path));

    const auto digests = [](const QString &root) {
        QMap<QString, QByteArray> sums;
        const QMap<QString, QByteArray> files = tree(root);
        for (auto it = files.constBegin(); it != files.constEnd(); ++it)
            sums.insert(it.key(), QCryptographicHash::hash(it.value(), QCryptographicHash::Sha1).toHex());
        return sums;
    };
    const QMap<QString, QByteArray> outsideBefore = digests(outside.path());
    const QMap<QString, QByteArray> folderBefore = digests(out.path());

    const Run run = runExport(list, folder, 4);
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].icon, int(QMessageBox::Critical));
    const QString text = run.boxes[0].text;
    // In words, naming the user's entry: neither a routine nor another name.
    const QString said = QStringLiteral("Cannot write %1: it is %2, not a %3.")
                             .arg(QDir::toNativeSeparators(path), kind == "pipe" ? "a pipe" : "a link",
                                  isFolder ? "folder" : "file");
    QVERIFY2(text.contains(said.toHtmlEscaped()), qPrintable(text));
    for (const char *routine : {"::", "Sqlite3", "IOS6MessageDb", "error."})
        QVERIFY2(!text.contains(routine), qPrintable(text));

    QCOMPARE(digests(outside.path()), outsideBefore);
    QVERIFY(!QFileInfo(leadsTo).exists() || kind == "link");
    QCOMPARE(digests(out.path()), folderBefore);
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(path).constData(), &info), 0);
    QVERIFY(kind == "pipe" ? S_ISFIFO(info.st_mode) : S_ISLNK(info.st_mode));
}

// The chosen folder, and the folders above it, may be reached through links
// of the user's own: only what stands below it is refused.
void TestExportWorker::databaseIntoLinkedChosenFolder()
{
    MsgData data;
    const MsgMessageList list = sample(data);
    QTemporaryDir out, real;
    QVERIFY(QDir().mkpath(real.filePath("exports")));
    QVERIFY(QFile::link(real.path(), out.filePath("mine")));
    for (const char *chosen : {"mine/exports", "mine/exports/db"}) {
        const Run run = runExport(list, out.filePath(chosen), 4);
        QCOMPARE(run.result, int(QDialog::Accepted));
        QVERIFY(isRegularFile(real.filePath(QString(chosen).mid(5) + "/file-relay/var/mobile/Library/SMS/sms.db")));
    }
}

void TestExportWorker::exportRefusesPlantedEntries_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::addColumn<QString>("target"); // the chosen file or folder
    QTest::addColumn<QString>("planted"); // a name the run writes, below the chosen folder
    QTest::addColumn<QString>("kind");

    const QStringList atFile{"link to a file", "link to a folder", "dangling link", "pipe", "socket", "folder"};
    const QStringList atFolder{"link to a folder", "dangling link", "pipe", "socket", "file"};
    struct Format
    {
        const char *name;
        unsigned code;
        QString target;
        QStringList files, folders;
    };
    const QString attachments = QStringLiteral("file-relay/var/mobile/Library/SMS/Attachments");
    const QList<Format> formats{
        {"text", 0u, "out.txt", {"out.txt"}, {}},
        {"document", 0u, "out.doc", {"out.doc"}, {}},
        {"CSV", 1u, "out.csv", {"out.csv"}, {}},
        {"PDF", 2u, "pages", {"team.pdf", "Anne (+15550100).pdf"}, {}},
        {"HTML", 3u, "pages", {"team.html", "Anne (+15550100).html", "files/style.css", "files/a.jpg", "emoji/E415.png"},
            {"files", "emoji"}},
        {"database", 4u, "db", {attachments + "/00/a.jpg"}, {attachments, attachments + "/00"}},
    };
    for (const Format &f : formats) {
        // The text formats write their one file into the chosen folder.
        const QString below = f.code <= 1 ? QString() : f.target + '/';
        for (const bool folder : {false, true}) {
            for (const QString &name : folder ? f.folders : f.files) {
                for (const QString &kind : folder ? atFolder : atFile) {
                    // An attachment path that a link leads out of is left
                    // out before the outputs see it.
                    if (f.code == 4 && kind.contains("link"))
                        continue;
                    QTest::addRow("%s, %s, %s", f.name, qPrintable(name), qPrintable(kind))
                        << f.code << f.target << below + name << kind;
                }
            }
        }
    }
}

// Entries left at the names where an export makes its folders and its
// files: a link is not written through, a pipe is not waited on, nothing
// outside the chosen folder changes, the run writes nothing and its one box
// names the entry.
void TestExportWorker::exportRefusesPlantedEntries()
{
    QFETCH(unsigned, format);
    QFETCH(QString, target);
    QFETCH(QString, planted);
    QFETCH(QString, kind);
    if (planted.contains("emoji/") && !QFileInfo::exists(QCoreApplication::applicationDirPath() + "/emoji/E415.png"))
        QSKIP("the emoji pictures are not built");

    MsgData data;
    MsgMessageList list = sample(data);
    ConversationBuilder b(data);
    writeFile(m_src.filePath("a.jpg"), "a picture of the phone's");
    b.attachment(list.at(0), 1, "application/octet-stream", m_src.filePath("a.jpg"));
    list.at(4)->text += QChar(0xE415);

    // What the links lead to: a folder with a file of the user's, and a file.
    QTemporaryDir out, outside;
    QVERIFY(QDir().mkpath(outside.filePath("dir")));
    writeFile(outside.filePath("dir/keep.txt"), "the user's own file");
    writeFile(outside.filePath("mine.txt"), "the user's other file");
    const QString path = out.filePath(planted);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    if (kind == "pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "socket") {
        QVERIFY(makeSocket(path));
    } else if (kind == "file") {
        writeFile(path, "a file of the user's");
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path));
        writeFile(path + "/inside.txt", "the user's");
    } else {
        const QString leadsTo = outside.filePath(kind == "link to a file" ? "mine.txt" : kind == "link to a folder" ? "dir" : "gone");
        QVERIFY(QFile::link(leadsTo, path));
    }
    const QMap<QString, QByteArray> outsideBefore = digests(outside.path());
    const QMap<QString, QString> outsideEntries = entries(outside.path());
    const QMap<QString, QByteArray> folderBefore = digests(out.path());
    const QMap<QString, QString> folderEntries = entries(out.path());

    const Run run = runExport(list, out.filePath(target), format);
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(run.boxes[0].icon, int(QMessageBox::Critical));
    const QString text = run.boxes[0].text;
    // The entry and what it is, in words.
    const QString what = kind.contains("link") ? QStringLiteral("a link") : QStringLiteral("a ") + kind;
    const QString expected = QStringLiteral("Cannot write %1: it is %2, not a").arg(QDir::toNativeSeparators(path), what);
    QVERIFY2(boxError(text).startsWith(expected.toHtmlEscaped()), qPrintable(text));

    QCOMPARE(digests(outside.path()), outsideBefore);
    QCOMPARE(entries(outside.path()), outsideEntries);
    QCOMPARE(digests(out.path()), folderBefore);
    QCOMPARE(entries(out.path()), folderEntries);
}

// The chosen folder may be reached through a link of the user's own: the
// pages, their "files" and "emoji" go into the folder it leads to.
void TestExportWorker::pagesIntoLinkedChosenFolder()
{
    MsgData data;
    MsgMessageList list = sample(data);
    list.at(4)->text += QChar(0xE415);
    QTemporaryDir out, real;
    QVERIFY(QDir().mkpath(real.filePath("exports")));
    QVERIFY(QFile::link(real.filePath("exports"), out.filePath("mine")));
    for (const unsigned format : {2u, 3u}) {
        const Run run = runExport(list, out.filePath("mine"), format);
        QCOMPARE(run.result, int(QDialog::Accepted));
    }
    QVERIFY(isRegularFile(real.filePath("exports/team.pdf")));
    QVERIFY(isRegularFile(real.filePath("exports/team.html")));
    QVERIFY(isRegularFile(real.filePath("exports/files/style.css")));
    if (QFileInfo::exists(QCoreApplication::applicationDirPath() + "/emoji/E415.png"))
        QVERIFY(isRegularFile(real.filePath("exports/emoji/E415.png")));
}

// A phone folder whose Attachments folder is a link that leads out of it:
// no file is copied from there, and the box says how many attachment files
// were left out and why, naming ten.
void TestExportWorker::databaseNamesAttachmentsLeftOut()
{
    QTemporaryDir phone, outside, out;
    const QString relay = phone.filePath("file-relay");
    QVERIFY(QDir().mkpath(relay + "/var/mobile/Library/SMS") && QDir().mkpath(outside.filePath("00")));
    QVERIFY(QFile::link(outside.path(), relay + "/var/mobile/Library/SMS/Attachments"));
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    QStringList named;
    for (int i = 1; i <= 12; ++i) {
        const QString name = QString("p%1.jpg").arg(i);
        writeFile(outside.filePath("00/" + name), "picture");
        _MsgMessage *m = b.message(chat, i, sampleDate + i, "look", anne);
        _MsgAttachment *a = b.attachment(m, i, "image/jpeg", QString());
        // As a phone folder's reader leaves it: refused, so no local file.
        a->filename = "~/Library/SMS/Attachments/00/" + name;
        a->localFolder = relay;
        a->localPath = attachmentLocalPath(QDir(relay), a->filename);
        QVERIFY(a->localPath.isEmpty());
        named << QDir::toNativeSeparators(relay + "/var/mobile/Library/SMS/Attachments/00/" + name);
        list << m;
    }
    const QMap<QString, QByteArray> outsideBefore = tree(outside.path());

    const Run run = runExport(list, out.filePath("db"), 4);
    QCOMPARE(run.result, int(QDialog::Accepted));
    QCOMPARE(run.boxes.size(), 1);
    const QStringList lines = run.boxes[0].text.split("<br/>");
    QCOMPARE(lines.mid(0, 3), (QStringList{exportText("IDS_SUC_EXPORT_%1_MMS").arg(12), QString(),
                                           exportText("%1 attachment files were left out; their messages were "
                                                      "written without them:").arg(12)}));
    QCOMPARE(lines.size(), 3 + 10 + 1);
    for (int i = 0; i < 10; ++i)
        QVERIFY2(lines[3 + i].startsWith(named[i].toHtmlEscaped() + " (a link that leads out of the phone folder"),
                 qPrintable(lines[3 + i]));
    QCOMPARE(lines.last(), exportText("and %1 more; the log names them.").arg(2));
    QCOMPARE(tree(outside.path()), outsideBefore);
    QCOMPARE(QDir(out.filePath("db/file-relay/var/mobile/Library/SMS")).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList());
}

void TestExportWorker::htmlLinksOnlyFilesThatExist()
{
    MsgData data;
    MsgMessageList list = sample(data);
    ConversationBuilder b(data);
    writeFile(m_src.filePath("broken.jpg"), "no picture inside");
    b.attachment(list.at(0), 1, "image/jpeg", m_src.filePath("broken.jpg"));
    b.attachment(list.at(0), 2, "image/png", m_src.filePath("never-fetched.png"));
    list.at(1)->text += QString(QChar(0xE415)) + QChar(0xE056) + QChar(0xE415);
    list.at(4)->text += QString(QChar(0xE056));

    QTemporaryDir out;
    const QString folder = out.filePath("html");
    const Run run = runExport(list, folder, 3);
    QCOMPARE(run.result, int(QDialog::Accepted));
    const QStringList pages = QDir(folder).entryList({"*.html"}, QDir::Files);
    QCOMPARE(pages.size(), 2);
    QSet<QString> linked;
    QRegularExpression reference("(?:src|href)=\"([^\"#][^\"]*)\"");
    for (const QString &page : pages) {
        const QString html = QString::fromUtf8(readFile(folder + '/' + page));
        for (auto it = reference.globalMatch(html); it.hasNext();) {
            const QString link = QUrl::fromPercentEncoding(it.next().captured(1).toUtf8());
            linked << link;
            QVERIFY2(QFileInfo::exists(folder + '/' + link), qPrintable(page + ": " + link));
        }
    }
    QVERIFY2(linked.contains("files/empty_photo.jpg"), qPrintable(QStringList(linked.values()).join(' ')));
    if (!QFileInfo::exists(QCoreApplication::applicationDirPath() + "/emoji/E415.png"))
        QSKIP("the emoji pictures are not built");
    QCOMPARE(QDir(folder + "/emoji").entryList(QDir::Files), (QStringList{"E056.png", "E415.png"}));
}

namespace {

// A phone folder's attachments as its reader leaves them: a picture, a text
// and a contact card below file-relay, each with its local path.
struct PhoneAttachments
{
    QString relay;
    QStringList paths; // the local files, in the order of the attachments
    MsgMessageList list;
};

PhoneAttachments phoneAttachments(MsgData &data, const QString &phone)
{
    PhoneAttachments p;
    p.relay = phone + "/file-relay";
    const QString folder = p.relay + "/var/mobile/Library/SMS/Attachments/00";
    QDir().mkpath(folder);
    QImage picture(200, 100, QImage::Format_RGB32);
    picture.fill(Qt::blue);
    picture.save(folder + "/p.jpg", "JPEG");
    writeFile(folder + "/note.txt", "the phone's own note");
    writeFile(folder + "/card.vcf", "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Phone Person\r\nEND:VCARD\r\n");
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    _MsgMessage *m = b.message(chat, 1, sampleDate, "look", anne);
    const QList<QPair<QString, QString>> files{{"p.jpg", "image/jpeg"}, {"note.txt", "text/plain"}, {"card.vcf", "text/vcard"}};
    for (int i = 0; i < files.size(); ++i) {
        _MsgAttachment *a = b.attachment(m, i + 1, files[i].second, QString());
        a->filename = "~/Library/SMS/Attachments/00/" + files[i].first;
        a->localFolder = p.relay;
        a->localPath = attachmentLocalPath(QDir(p.relay), a->filename);
        p.paths << a->localPath;
    }
    p.list << m;
    return p;
}

// The names in the program's private caches of pictures made from files.
QStringList cachedPictures()
{
    return appCacheDir("thumbnails").entryList(QDir::Files) + appCacheDir("contactcards").entryList(QDir::Files);
}

} // namespace

void TestExportWorker::attachmentsSwappedAfterReadAreLeftOut_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("swap"); // what each attachment file becomes after the read
    QTest::addColumn<bool>("named"); // whether the format reads the files and names those refused
    const QList<std::tuple<unsigned, QString, bool>> formats{
        {0u, "out.txt", false}, {2u, "pdf", true}, {3u, "html", true}, {4u, "db", true}};
    for (const auto &f : formats) {
        for (const QString swap : {"link out", "pipe", "link inside"})
            QTest::addRow("%s, %s", qPrintable(std::get<1>(f)), qPrintable(swap))
                << std::get<0>(f) << std::get<1>(f) << swap << std::get<2>(f);
    }
}

// Between the read of a phone folder and its export, its attachment files
// are replaced by links to files elsewhere or by pipes: no format takes
// anything from where a link leads or waits on a pipe; the files are named
// as left out. A link to a file inside the phone folder is read.
void TestExportWorker::attachmentsSwappedAfterReadAreLeftOut()
{
    QFETCH(unsigned, format);
    QFETCH(QString, target);
    QFETCH(QString, swap);
    QFETCH(bool, named);
    QTemporaryDir phone, outside, out;
    MsgData data;
    const PhoneAttachments p = phoneAttachments(data, phone.path());
    QImage secret(300, 60, QImage::Format_RGB32);
    secret.fill(Qt::red);
    QVERIFY(secret.save(outside.filePath("p.jpg"), "JPEG"));
    writeFile(outside.filePath("note.txt"), "SECRET-NOTE-TEXT");
    writeFile(outside.filePath("card.vcf"), "BEGIN:VCARD\r\nVERSION:3.0\r\nFN:Secret Person\r\nEND:VCARD\r\n");
    const QString inside = p.relay + "/var/mobile/Library/SMS/Attachments/01";
    QVERIFY(QDir().mkpath(inside));
    for (const QString &path : p.paths) {
        const QString name = QFileInfo(path).fileName();
        QVERIFY(QFile::rename(path, inside + '/' + name));
        if (swap == "link out")
            QVERIFY(QFile::link(outside.filePath(name), path));
        else if (swap == "pipe")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            QVERIFY(QFile::link("../01/" + name, path));
    }
    const QStringList cachedBefore = cachedPictures();

    const Run run = runExport(p.list, out.filePath(target), format);
    QCOMPARE(run.result, int(QDialog::Accepted));
    QCOMPARE(run.boxes.size(), 1);
    const QString box = run.boxes[0].text;
    const bool refused = swap != "link inside";
    const QString leftOut = exportText("%1 attachment files were left out; their messages were written without "
                                       "them:").arg(p.paths.size());
    QCOMPARE(box.contains(leftOut), refused && named);
    for (const QString &path : p.paths)
        QVERIFY2(box.contains(QDir::toNativeSeparators(path).toHtmlEscaped() + " (") == (refused && named), qPrintable(box));

    const QMap<QString, QByteArray> written = tree(out.path());
    for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
        QVERIFY2(!it.value().contains("SECRET") && !it.value().contains("Secret Person"), qPrintable(it.key()));
        QVERIFY2(it.value() != readFile(outside.filePath("p.jpg")), qPrintable(it.key()));
    }
    if (format == 2) {
        const QString pdf = QDir(out.filePath(target)).entryList({"*.pdf"}).value(0);
        const auto text = popplerTool("pdftotext", {out.filePath(target + '/' + pdf), "-"});
        QCOMPARE(text.first, 0);
        QVERIFY2(!text.second.contains("SECRET"), qPrintable(text.second));
        QCOMPARE(text.second.contains("the phone's own note"), !refused);
    }
    if (format == 3) {
        const QStringList pages = QDir(out.filePath(target)).entryList({"*.html"});
        QCOMPARE(pages.size(), 1);
        const QString page = QString::fromUtf8(readFile(out.filePath(target + '/' + pages[0])));
        QCOMPARE(page.contains("the phone's own note"), !refused);
        QCOMPARE(QFileInfo::exists(out.filePath(target + "/files/p.jpg")), !refused);
    }
    if (format == 4)
        QCOMPARE(QFileInfo::exists(out.filePath(target + "/file-relay/var/mobile/Library/SMS/Attachments/00/p.jpg")),
                 !refused);
    // No picture was made from where a link leads.
    if (refused)
        QCOMPARE(cachedPictures(), cachedBefore);
}

void TestExportWorker::attachmentCopiesStayPrivate_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::addColumn<QString>("copy"); // below the chosen folder
    QTest::newRow("HTML") << 3u << "files/p.jpg";
    QTest::newRow("database") << 4u << "file-relay/var/mobile/Library/SMS/Attachments/00/p.jpg";
}

// A copy of an attachment file is as private as the file: a file only its
// owner may read is copied so.
void TestExportWorker::attachmentCopiesStayPrivate()
{
    QFETCH(unsigned, format);
    QFETCH(QString, copy);
    QTemporaryDir phone, out;
    MsgData data;
    const PhoneAttachments p = phoneAttachments(data, phone.path());
    QVERIFY(QFile::setPermissions(p.paths[0], QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    const mode_t mask = ::umask(022);
    const Run run = runExport(p.list, out.filePath("x"), format);
    ::umask(mask);
    QCOMPARE(run.result, int(QDialog::Accepted));
    struct stat info;
    QCOMPARE(::lstat(QFile::encodeName(out.filePath("x/" + copy)).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, mode_t(0600));
    QCOMPARE(readFile(out.filePath("x/" + copy)), readFile(p.paths[0]));
}

void TestExportWorker::attachmentCopyCutShortStopsTheRun_data()
{
    attachmentCopiesStayPrivate_data();
}

// A copy of an attachment that the disk cuts short stops the run, naming the
// copy and the reason; nothing of the run stays.
void TestExportWorker::attachmentCopyCutShortStopsTheRun()
{
    QFETCH(unsigned, format);
    QFETCH(QString, copy);
    QTemporaryDir phone, out;
    MsgData data;
    const PhoneAttachments p = phoneAttachments(data, phone.path());
    writeFile(p.paths[0], QByteArray(1 << 20, 'x'));
    Run run;
    {
        const FileSizeLimit limit(256 * 1024);
        run = runExport(p.list, out.filePath("x"), format);
    }
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(run.boxes.size(), 1);
    QVERIFY2(run.boxes[0].text.contains(QDir::toNativeSeparators(out.filePath("x/" + copy)).toHtmlEscaped())
                 && run.boxes[0].text.contains(qt_error_string(EFBIG)),
             qPrintable(run.boxes[0].text));
    QVERIFY(!QFileInfo::exists(out.filePath("x")));
}

// A run killed while writing leaves its hidden temporaries (holding message
// text); the next export into that folder removes them.
void TestExportWorker::killedRunIsCleanedUp_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::addColumn<QString>("target");     // of the next export
    QTest::addColumn<QStringList>("killed"); // what the killed run was writing
    QTest::newRow("text file beside another") << 0u << "out.txt" << QStringList{"other.txt", "other.txt"};
    QTest::newRow("pages into the same folder") << 3u << "pages" << QStringList{"pages/team.html", "pages/x.html"};
    // Its temporaries' names are fitted to the file-name limit.
    const QString longName = QString(246, QLatin1Char('r')) + ".txt";
    QTest::newRow("text file of a 250-byte name") << 0u << longName << QStringList{longName, longName};
}

void TestExportWorker::killedRunIsCleanedUp()
{
    QFETCH(unsigned, format);
    QFETCH(QString, target);
    QFETCH(QStringList, killed);
    QTemporaryDir out;
    const QString folder = QFileInfo(out.filePath(killed.first())).absolutePath();
    QDir().mkpath(folder);
    {
        ExportOutputs run; // dropped without rollback, as a killed run leaves it
        for (const QString &page : killed)
            writeFile(run.stage(out.filePath(page)), "secret message text");
    }
    QVERIFY(hiddenNames(folder).size() >= killed.size());

    MsgData data;
    QCOMPARE(runExport(sample(data), out.filePath(target), format).result, int(QDialog::Accepted));
    QCOMPARE(hiddenNames(folder), QStringList());
}

// A run killed inside its commit, at each step: the next run into that
// folder first finishes the commit, so no mix of old and new pages stays.
void TestExportWorker::commitCutShortIsFinished_data()
{
    QTest::addColumn<int>("killAt"); // the commit step; 0 before the commit
    QTest::addColumn<bool>("recordBehind"); // killed after the twin's write, before the record's
    QTest::newRow("before the commit") << 0 << false;
    const char *steps[] = {"commit begun", "a.html moved aside", "a.html placed", "b.html moved aside",
                           "b.html placed", "c.html placed"};
    for (int i = 0; i < 6; ++i)
        QTest::newRow(steps[i]) << i + 1 << false;
    QTest::newRow("commit in the twin only") << 1 << true;
}

void TestExportWorker::commitCutShortIsFinished()
{
    QFETCH(int, killAt);
    QFETCH(bool, recordBehind);
    QTemporaryDir dir;
    const QString folder = dir.filePath("pages");
    const QString left = dir.filePath("left");
    QDir().mkpath(folder);
    writeFile(folder + "/a.html", "old a");
    writeFile(folder + "/b.html", "old b");
    int step = 0;
    ExportOutputs outputs;
    outputs.setCommitHook([&](const QString &) {
        if (++step == killAt)
            copyRunFolder(folder, left);
    });
    for (const char *page : {"a.html", "b.html", "c.html"})
        writeFile(outputs.stage(folder + '/' + page), QByteArray("new ") + page[0]);
    if (killAt == 0)
        copyRunFolder(folder, left);
    outputs.commit();
    QCOMPARE(step, 6);
    if (recordBehind) {
        const QByteArray record = readFile(left + "/.export.journal");
        writeFile(left + "/.export.journal", record.left(record.indexOf('\n') + 1));
    }

    const ExportOutputs::Recovery result = ExportOutputs::recoverFolder(left, ExportTargets{{}, {".html"}});
    QCOMPARE(result, ExportOutputs::Recovery::Done);
    QCOMPARE(hiddenNames(left), QStringList());
    QMap<QString, QByteArray> expected;
    if (killAt == 0 || recordBehind)
        expected = {{"a.html", "old a"}, {"b.html", "old b"}};
    else
        expected = {{"a.html", "new a"}, {"b.html", "new b"}, {"c.html", "new c"}};
    QCOMPARE(tree(left), expected);
    QCOMPARE(tree(folder), (QMap<QString, QByteArray>{{"a.html", "new a"}, {"b.html", "new b"}, {"c.html", "new c"}}));
}

// An export folder is the user's: a record planted there, of the old form or
// of names this program never makes, moves and removes nothing of the user's.
void TestExportWorker::plantedRecordTouchesNoUserFile_data()
{
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QStringList>("planted"); // "name" a file, "name>target" a link, "name|" a pipe

    const QStringList evil{".evil.part0"};
    QTest::newRow("old form: part over a user file") << QByteArray("part .evil.part0/report.docx\ncommit\n") << evil;
    QTest::newRow("old form: aside names a user file")
        << QByteArray("part .evil.part0/x.html\ncommit\nold .config.old1/x.html\n") << evil;
    QTest::newRow("old form: own names") << QByteArray("part .notes.html.part0/notes.html\ncommit\n")
                                         << QStringList{".notes.html.part0"};
    QTest::newRow("a kind this export does not write")
        << QByteArray("export 0123abcd\npart .report.docx.0123abcd.part0/report.docx\ncommit\n")
        << QStringList{".report.docx.0123abcd.part0"};
    QTest::newRow("a temporary of another run")
        << QByteArray("export 0123abcd\npart .notes.html.89abcdef.part0/notes.html\ncommit\n")
        << QStringList{".notes.html.89abcdef.part0"};
    QTest::newRow("an aside without its part")
        << QByteArray("export 0123abcd\ncommit\nold .kept.html.0123abcd.old0/kept.html\n") << QStringList();
    QTest::newRow("a name out of the folder")
        << QByteArray("export 0123abcd\npart .x.html.0123abcd.part0/../x.html\ncommit\n")
        << QStringList{".x.html.0123abcd.part0"};
    QTest::newRow("a line no run writes")
        << QByteArray("export 0123abcd\npart .notes.html.0123abcd.part0/notes.html\nremove report.docx\ncommit\n")
        << QStringList{".notes.html.0123abcd.part0"};
    QTest::newRow("a part that is a link to a user file")
        << QByteArray("export 0123abcd\npart .notes.html.0123abcd.part0/notes.html\ncommit\n")
        << QStringList{".notes.html.0123abcd.part0>report.docx"};
    QTest::newRow("a target that is a link to a user file")
        << QByteArray("export 0123abcd\npart .linked.html.0123abcd.part0/linked.html\ncommit\n")
        << QStringList{".linked.html.0123abcd.part0", "linked.html>report.docx"};
    QTest::newRow("the record is a link")
        << QByteArray() << QStringList{".notes.html.0123abcd.part0", ".export.journal>good.journal"};
    QTest::newRow("the record is a pipe") << QByteArray() << QStringList{".export.journal|"};
}

void TestExportWorker::plantedRecordTouchesNoUserFile()
{
    QFETCH(QByteArray, record);
    QFETCH(QStringList, planted);
    QTemporaryDir out;
    const QString folder = out.filePath("html");
    QDir().mkpath(folder);
    // The user's own files, among them names the export itself might use.
    const QStringList userFiles{"report.docx", ".config.old1", "notes.html", "kept.html",
                                ".kept.html.0123abcd.old0", "good.journal"};
    for (const QString &name : userFiles)
        writeFile(folder + '/' + name, "the user's " + name.toUtf8());
    writeFile(folder + "/good.journal", "export 0123abcd\npart .notes.html.0123abcd.part0/notes.html\ncommit\n");
    writeFile(out.filePath("x.html"), "beside the folder");
    if (!record.isEmpty())
        writeFile(folder + "/.export.journal", record);
    for (const QString &plant : planted) {
        const QString path = folder + '/' + plant.section(QRegularExpression("[>|]"), 0, 0);
        if (plant.contains('>'))
            QVERIFY(QFile::link(plant.section('>', 1), path));
        else if (plant.endsWith('|'))
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else
            writeFile(path, "planted bytes");
    }
    const auto digests = [&] {
        QMap<QString, QByteArray> sums;
        for (const QString &name : userFiles + QStringList{"../x.html"})
            sums.insert(name, QCryptographicHash::hash(readFile(folder + '/' + name), QCryptographicHash::Sha1));
        return sums;
    };
    const QMap<QString, QByteArray> before = digests();
    const QByteArray recordBefore = record.isEmpty() ? QByteArray() : readFile(folder + "/.export.journal");

    MsgData data;
    const Run run = runExport(sample(data), folder, 3);
    QCOMPARE(run.result, int(QDialog::Accepted));
    QCOMPARE(digests(), before);
    for (const QString &name : userFiles)
        QVERIFY2(isRegularFile(folder + '/' + name), qPrintable(name));
    QVERIFY2(QFileInfo::exists(folder + "/team.html"), "the export itself went through");
    for (const QString &plant : planted) {
        if (plant.contains('>') || plant.endsWith('|'))
            QVERIFY2(!isRegularFile(folder + '/' + plant.section(QRegularExpression("[>|]"), 0, 0)), qPrintable(plant));
    }
    const QFileInfo recordInfo(folder + "/.export.journal");
    QVERIFY(recordInfo.exists() || recordInfo.isSymLink());
    if (!record.isEmpty())
        QCOMPARE(readFile(folder + "/.export.journal"), recordBefore);
}

// A record in the exact form of a run, with its temporary, beside a user's
// file of the kind the export writes: without its twin in the data folder it
// is no record of this program, and the user's file stays as it is.
void TestExportWorker::plantedRunRecordKeepsUserFiles_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::addColumn<QString>("target"); // of the export, in the folder
    QTest::addColumn<QString>("userFile");
    QTest::addColumn<QByteArray>("record");

    const auto record = [](const QByteArray &name, const QByteArray &tail) {
        return "export 0123abcd\npart ." + name + ".0123abcd.part0/" + name + "\ncommit\n" + tail;
    };
    QTest::newRow("text") << 0u << "messages.txt" << "diary.txt" << record("diary.txt", "");
    QTest::newRow("CSV") << 1u << "messages.csv" << "contacts.csv" << record("contacts.csv", "");
    QTest::newRow("PDF") << 2u << "." << "contract.pdf" << record("contract.pdf", "");
    QTest::newRow("HTML") << 3u << "." << "notes.html" << record("notes.html", "");
    QTest::newRow("PDF, with the user's file moved aside")
        << 2u << "." << "contract.pdf" << record("contract.pdf", "old .contract.pdf.0123abcd.old0/contract.pdf\n");
}

void TestExportWorker::plantedRunRecordKeepsUserFiles()
{
    QFETCH(unsigned, format);
    QFETCH(QString, target);
    QFETCH(QString, userFile);
    QFETCH(QByteArray, record);
    QTemporaryDir out;
    const QString folder = out.filePath("folder");
    QDir().mkpath(folder);
    writeFile(folder + '/' + userFile, "the user's " + userFile.toUtf8());
    writeFile(folder + "/.export.journal", record);
    writeFile(folder + '/' + QStringLiteral(".%1.0123abcd.part0").arg(userFile), "planted bytes");
    const QByteArray before = QCryptographicHash::hash(readFile(folder + '/' + userFile), QCryptographicHash::Sha1);

    MsgData data;
    const Run run = runExport(sample(data), QDir(folder).absoluteFilePath(target), format);
    QCOMPARE(run.result, int(QDialog::Accepted));
    QVERIFY2(isRegularFile(folder + '/' + userFile), qPrintable(userFile));
    QCOMPARE(QCryptographicHash::hash(readFile(folder + '/' + userFile), QCryptographicHash::Sha1).toHex(), before.toHex());
    QCOMPARE(readFile(folder + "/.export.journal"), record);
}

// Two exports into one folder at once: the first (driven as the worker
// drives it) is held while writing or inside its commit, and a whole export
// of the same kind runs into that folder meanwhile.
void TestExportWorker::twoExportsIntoOneFolder_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::addColumn<QStringList>("pages"); // of the first run; the second writes the same names
    QTest::addColumn<bool>("inCommit");     // the second runs once the first has placed a page

    const QList<QPair<const char *, unsigned>> kinds{{"text", 0u}, {"CSV", 1u}, {"PDF", 2u}, {"HTML", 3u}, {"database", 4u}};
    const QStringList suffixes{".txt", ".csv", ".pdf", ".html", ".db"};
    for (const auto &kind : kinds) {
        const QString suffix = suffixes.at(int(kind.second));
        const QStringList pages = kind.second <= 1 || kind.second == 4
                                      ? QStringList{"messages" + suffix}
                                      : QStringList{"Anne (+15550100)" + suffix, "team" + suffix};
        for (const bool inCommit : {false, true}) {
            const QString row = QStringLiteral("%1, %2").arg(kind.first, inCommit ? "first in its commit" : "first writing");
            QTest::newRow(qPrintable(row)) << kind.second << pages << inCommit;
        }
    }
}

void TestExportWorker::twoExportsIntoOneFolder()
{
    QFETCH(unsigned, format);
    QFETCH(QStringList, pages);
    QFETCH(bool, inCommit);
    QTemporaryDir out;
    const QString folder = out.filePath("folder");
    QDir().mkpath(folder);
    writeFile(folder + "/keep.doc", "the user's own file");
    writeFile(folder + '/' + pages.first(), "an earlier export's page");
    const QByteArray keep = QCryptographicHash::hash(readFile(folder + "/keep.doc"), QCryptographicHash::Sha1);

    ExportOutputs first;
    QMap<QString, QByteArray> written;
    for (const QString &page : pages) {
        written.insert(page, "the first run's " + page.toUtf8());
        writeFile(first.stage(folder + '/' + page), written.value(page));
    }
    Run second;
    bool secondRan = false;
    const auto runSecond = [&] {
        MsgData data;
        secondRan = true;
        second = runExport(sample(data), format <= 1 ? folder + '/' + pages.first() : folder, format);
    };
    if (inCommit) {
        first.setCommitHook([&](const QString &target) {
            if (!secondRan && target == QFileInfo(folder + '/' + pages.first()).absoluteFilePath())
                runSecond();
        });
    } else {
        runSecond();
    }
    QString firstError;
    try {
        first.commit();
    } catch (const std::exception &e) {
        firstError = QString::fromUtf8(e.what());
    }
    QVERIFY(secondRan);
    QVERIFY2(firstError.isEmpty(), qPrintable("the export under way was disturbed: " + firstError));
    for (const QString &page : pages)
        QVERIFY2(readFile(folder + '/' + page) == written.value(page), qPrintable(page + " is not the first run's"));
    QCOMPARE(second.result, int(QDialog::Rejected));
    QCOMPARE(second.boxes.size(), 1);
    QVERIFY2(second.boxes[0].text.contains("Another export into"), qPrintable(second.boxes[0].text));
    QCOMPARE(QCryptographicHash::hash(readFile(folder + "/keep.doc"), QCryptographicHash::Sha1).toHex(), keep.toHex());
    QCOMPARE(hiddenNames(folder), QStringList());
}

// A file-size limit (as "ulimit -f" sets) fails the write as a disk that
// fills during it does: the box names the user's file, not the temporary it
// was written under, with the system's reason in words, and the run leaves
// nothing of its own behind.
void TestExportWorker::fileSizeLimitIsNamed_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("named"); // the file the box names
    QTest::newRow("text") << 0u << "out.txt" << "out.txt";
    QTest::newRow("document") << 0u << "out.doc" << "out.doc";
    QTest::newRow("CSV") << 1u << "out.csv" << "out.csv";
    QTest::newRow("PDF") << 2u << "pdf" << "pdf/Anne (+15550100).pdf";
    QTest::newRow("HTML") << 3u << "html" << "html/Anne (+15550100).html";
}

void TestExportWorker::fileSizeLimitIsNamed()
{
    QFETCH(unsigned, format);
    QFETCH(QString, target);
    QFETCH(QString, named);
    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    for (int i = 1; i <= 400; ++i)
        list << b.message(chat, i, sampleDate + 90 * i, QStringLiteral("note %1 of the day").arg(i), i % 2 ? anne : nullptr);
    QTemporaryDir out;
    writeFile(out.filePath("keep.txt"), "the user's own file");
    const QMap<QString, QByteArray> before = tree(out.path());
    Run run;
    {
        const FileSizeLimit limit(16 * 1024);
        run = runExport(list, out.filePath(target), format);
    }
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(run.boxes.size(), 1);
    QCOMPARE(boxError(run.boxes[0].text),
        QStringLiteral("Cannot write %1: %2.").arg(QDir::toNativeSeparators(out.filePath(named)), qt_error_string(EFBIG)).toHtmlEscaped());
    QCOMPARE(tree(out.path()), before);
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"keep.txt"});
}

void TestExportWorker::folderThatCannotBeLocked_data()
{
    QTest::addColumn<unsigned>("format");
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("folder");
    QTest::newRow("text") << 0u << "out.txt" << "";
    QTest::newRow("PDF, a new folder") << 2u << "pdf" << "pdf";
    QTest::newRow("HTML, a new folder") << 3u << "html" << "html";
}

// The export folder cannot be locked (a file system without locks): the run
// stops with a box naming the folder and the reason, and writes nothing.
void TestExportWorker::folderThatCannotBeLocked()
{
    QFETCH(unsigned, format);
    QFETCH(QString, target);
    QFETCH(QString, folder);
    MsgData data;
    const MsgMessageList list = sample(data);
    QTemporaryDir out;
    writeFile(out.filePath("keep.txt"), "the user's own file");
    const QMap<QString, QByteArray> before = tree(out.path());
    FileLock::setFailureForTests(ENOLCK);
    const Run run = runExport(list, out.filePath(target), format);
    FileLock::setFailureForTests(0);
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(run.boxes.size(), 1);
    const QString locked = QDir::toNativeSeparators(QDir(out.path()).absoluteFilePath(folder));
    QVERIFY2(run.boxes[0].text.contains(QDir::cleanPath(locked)) && run.boxes[0].text.contains(qt_error_string(ENOLCK)),
             qPrintable(run.boxes[0].text));
    QCOMPARE(tree(out.path()), before);
    QCOMPARE(QDir(out.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{"keep.txt"});
}

// The disk holding the data folder is full: the record's twin cannot be
// written (QSaveFile would publish it cut short and report success). The run
// stops naming the twin and the system's reason, and the export folder is as
// it was.
void TestExportWorker::twinThatCannotBeWrittenStopsTheRun()
{
    MsgData data;
    const MsgMessageList list = sample(data);
    QTemporaryDir out;
    const QString folder = out.filePath("pdf");
    QDir().mkpath(folder);
    writeFile(folder + "/contract.pdf", "the user's own file");
    const QMap<QString, QByteArray> before = tree(out.path());
    const QStringList twinsBefore = RecordTwin::twinFolder().entryList(QDir::Files | QDir::Hidden);
    Run run;
    {
        // Room for no twin, which is the first file of the run.
        const FileSizeLimit limit(8);
        run = runExport(list, folder, 2);
    }
    QCOMPARE(run.result, int(QDialog::Rejected));
    QCOMPARE(run.boxes.size(), 1);
    const QString twinFolder = RecordTwin::twinFolder().absolutePath();
    QVERIFY2(run.boxes[0].text.contains(twinFolder + "/export-"), qPrintable(run.boxes[0].text));
    QVERIFY2(run.boxes[0].text.contains(qt_error_string(EFBIG)), qPrintable(run.boxes[0].text));
    QCOMPARE(tree(out.path()), before);
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        QStringList{"contract.pdf"});
    QCOMPARE(RecordTwin::twinFolder().entryList(QDir::Files | QDir::Hidden), twinsBefore);
}

// A record left in the folder that the run cannot act on (empty, or not
// verified) takes nothing from the run: an empty one names no file and goes;
// beside any other the run keeps a record of its own, which a recovery after
// a kill during its commit carries out.
void TestExportWorker::leftRecordsKeepTheRunsOwn_data()
{
    QTest::addColumn<QByteArray>("left"); // the .export.journal found there
    QTest::addColumn<bool>("staysAfter");
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("without its twin")
        << QByteArray("export 0123abcd\npart .notes.html.0123abcd.part0/notes.html\ncommit\n") << true;
    QTest::newRow("not a record") << QByteArray("the user's own journal\n") << true;
}

void TestExportWorker::leftRecordsKeepTheRunsOwn()
{
    QFETCH(QByteArray, left);
    QFETCH(bool, staysAfter);
    QTemporaryDir dir;
    const QString folder = dir.filePath("pages");
    const QString killed = dir.filePath("killed");
    QDir().mkpath(folder);
    writeFile(folder + "/a.html", "old a");
    writeFile(folder + "/.export.journal", left);

    // An empty record is nothing: the recovery before a run removes it.
    QCOMPARE(ExportOutputs::recoverFolder(folder, ExportTargets{{}, {".html"}}),
        staysAfter ? ExportOutputs::Recovery::Unverified : ExportOutputs::Recovery::NothingFound);
    QCOMPARE(QFileInfo::exists(folder + "/.export.journal"), staysAfter);
    if (!staysAfter)
        writeFile(folder + "/.export.journal", left); // as another run's kill would leave it again

    // Killed inside its commit, once a.html has been moved aside.
    int step = 0;
    QString ownRecord;
    {
        ExportOutputs outputs;
        outputs.setCommitHook([&](const QString &) {
            if (++step != 2)
                return;
            ownRecord = hiddenNames(folder).filter(QRegularExpression("^\\.export\\.[0-9a-f]{8}\\.journal$")).value(0);
            copyFolder(folder, killed);
            const QByteArray record = readFile(folder + '/' + ownRecord);
            const QString runId = QString::fromLatin1(record.mid(7, 8));
            writeFile(RecordTwin("export", killed, runId).path(), readFile(RecordTwin("export", folder, runId).path()));
        });
        for (const char *page : {"a.html", "b.html"})
            writeFile(outputs.stage(folder + '/' + page), QByteArray("new ") + page[0]);
        outputs.commit();
    }
    QVERIFY2(!ownRecord.isEmpty(), qPrintable(hiddenNames(killed).join(", ")));
    QCOMPARE(readFile(folder + "/.export.journal"), left);
    QCOMPARE(hiddenNames(folder), QStringList{".export.journal"});

    // The next run's recovery finishes the killed commit from the run's own
    // record and leaves the other as it is.
    const QStringList leftName = staysAfter ? QStringList{".export.journal"} : QStringList();
    QCOMPARE(ExportOutputs::recoverFolder(killed, ExportTargets{{}, {".html"}}),
        staysAfter ? ExportOutputs::Recovery::Unverified : ExportOutputs::Recovery::Done);
    QCOMPARE(hiddenNames(killed), leftName);
    QMap<QString, QByteArray> expected{{"a.html", "new a"}, {"b.html", "new b"}};
    if (staysAfter)
        expected.insert(".export.journal", left);
    QCOMPARE(tree(killed), expected);

    // A whole export into the folder: its own record comes and goes.
    MsgData data;
    QCOMPARE(runExport(sample(data), folder, 3).result, int(QDialog::Accepted));
    QCOMPARE(hiddenNames(folder), leftName);
}

// Attachments of one name near the file-name limit: each copy gets a free
// name that fits, and every link leads to its own file.
void TestExportWorker::longAttachmentNamesStayApart_data()
{
    QTest::addColumn<QString>("name");
    const auto ascii = [](int bytes) { return QString(bytes - 4, QLatin1Char('a')) + ".jpg"; };
    for (int bytes : {240, 251, 252, 253, 254, 255})
        QTest::newRow(qPrintable(QStringLiteral("%1 bytes").arg(bytes))) << ascii(bytes);
    QTest::newRow("253 bytes of CJK") << QString(83, QChar(0x4E2D)) + ".jpg";
    QTest::newRow("255 bytes, dots inside") << QString(120, QLatin1Char('b')) + "." + QString(130, QLatin1Char('c')) + ".jpg";
}

void TestExportWorker::longAttachmentNamesStayApart()
{
    QFETCH(QString, name);
    QVERIFY(QFile::encodeName(name).size() <= 255);
    MsgData data;
    MsgMessageList list = sample(data);
    ConversationBuilder b(data);
    QTemporaryDir src;
    const int copies = 3;
    for (int i = 0; i < copies; ++i) {
        QDir(src.path()).mkpath(QString::number(i));
        const QString path = src.filePath(QStringLiteral("%1/%2").arg(i).arg(name));
        writeFile(path, QByteArray("picture ") + char('0' + i));
        b.attachment(list.at(0), 20 + i, "application/octet-stream", path);
    }
    QTemporaryDir out;
    const QString folder = out.filePath("html");
    for (int run = 0; run < 2; ++run) {
        QCOMPARE(runExport(list, folder, 3).result, int(QDialog::Accepted));
        const QString team = QString::fromUtf8(readFile(folder + "/team.html"));
        QRegularExpression link("<a href=\"(files/[^\"]*)\">\\[ATTACHMENT\\]</a>");
        QStringList targets;
        for (auto it = link.globalMatch(team); it.hasNext();)
            targets << QUrl::fromPercentEncoding(it.next().captured(1).toUtf8());
        QCOMPARE(targets.size(), copies);
        for (int i = 0; i < copies; ++i) {
            const QString file = QFileInfo(targets.at(i)).fileName();
            QVERIFY2(QFile::encodeName(file).size() <= 255, qPrintable(file));
            QVERIFY2(file.endsWith(".jpg"), qPrintable(file));
            QCOMPARE(readFile(folder + '/' + targets.at(i)), QByteArray("picture ") + char('0' + i));
        }
        // Each export adds its own copies beside the earlier ones.
        QCOMPARE(QDir(folder + "/files").entryList({name.left(3) + "*"}, QDir::Files).size(), copies * (run + 1));
    }
}

void TestExportWorker::snapshots()
{
    MsgData data;
    ConversationBuilder b(data);
    const SampleConversation sample = sampleGroupConversation(b, QDir(m_src.path()));
    MsgMessageList list = sample.messages;
    for (int i = 5; i <= 40; ++i)
        list << b.message(sample.chat, i, sampleDate + 300 + 70 * i, QStringLiteral("Message number %1").arg(i), i % 3 ? sample.bob : nullptr);

    const QString snapshots = SNAPSHOT_DIR;
    removeDirRecursively(snapshots + "/html-export");
    removeDirRecursively(snapshots + "/pdf-export");
    QCOMPARE(runExport(list, snapshots + "/html-export", 3).result, int(QDialog::Accepted));
    QCOMPARE(runExport(list, snapshots + "/pdf-export", 2).result, int(QDialog::Accepted));
    const QString html = QString::fromUtf8(readFile(snapshots + "/html-export/team.html"));
    QVERIFY(html.contains("<img src=\"emoji/E415.png\" />"));
    QVERIFY(html.contains("<a href=\"files/beach.jpg\"><img src=\"files/"));
    QVERIFY(html.contains("style=\"max-width:200px;max-height:200px\""));
    QVERIFY(readFile(snapshots + "/pdf-export/team.pdf").startsWith("%PDF"));
    qInfo("For a person: %s/html-export/team.html and %s/pdf-export/team.pdf", qPrintable(snapshots), qPrintable(snapshots));
}

void TestExportWorker::pdfSizeLimits_data()
{
    QTest::addColumn<qint64>("nextPartBytes");
    QTest::addColumn<qint64>("maxFileBytes");
    QTest::addColumn<int>("minFiles"); // 0: the export fails

    QTest::newRow("under the limit: one file") << qint64(1) << qint64(1) << 1;
    QTest::newRow("past the part size: numbered next files") << qint64(20000) << qint64(1) << 3;
    QTest::newRow("one file past the largest size: refused") << qint64(1) << qint64(6000) << 0;
}

void TestExportWorker::pdfSizeLimits()
{
    QFETCH(qint64, nextPartBytes);
    QFETCH(qint64, maxFileBytes);
    QFETCH(int, minFiles);
    if (QStandardPaths::findExecutable("pdfinfo").isEmpty() || QStandardPaths::findExecutable("pdftotext").isEmpty())
        QSKIP("pdfinfo or pdftotext (poppler-utils) is missing");

    MsgData data;
    ConversationBuilder b(data);
    _MsgHandle *anne = b.handle(1, "+15550100", "Anne");
    _MsgChat *chat = b.chat(1, "+15550100", {anne});
    MsgMessageList list;
    const int count = 300;
    for (int i = 1; i <= count; ++i)
        list << b.message(chat, i, sampleDate + 90 * i, QStringLiteral("note %1 of the day").arg(i), i % 2 ? anne : nullptr);
    PdfSizeLimits limits;
    // 1: the real limit.
    if (nextPartBytes > 1)
        limits.nextPartBytes = nextPartBytes;
    if (maxFileBytes > 1)
        limits.maxFileBytes = maxFileBytes;
    QTemporaryDir out;
    const QString folder = out.filePath("pdf");
    const Run run = runExport(list, folder, 2, QString(), {}, limits);

    if (minFiles == 0) {
        QCOMPARE(run.result, int(QDialog::Rejected));
        QCOMPARE(run.boxes.size(), 1);
        QVERIFY2(run.boxes[0].text.contains("larger than the 6000 bytes"), qPrintable(run.boxes[0].text));
        QVERIFY2(!QFileInfo::exists(folder), "the failed run leaves nothing behind");
        return;
    }
    QCOMPARE(run.result, int(QDialog::Accepted));
    QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden);
    QVERIFY2(names.size() >= minFiles, qPrintable(names.join(", ")));
    QString all;
    for (int part = 1; part <= names.size(); ++part) {
        const QString name = part == 1 ? QStringLiteral("Anne (+15550100).pdf")
                                       : QStringLiteral("Anne (+15550100) part %1.pdf").arg(part);
        QVERIFY2(names.contains(name), qPrintable(names.join(", ")));
        const QString path = QDir(folder).filePath(name);
        const QByteArray bytes = readFile(path);
        QVERIFY2(bytes.size() <= limits.maxFileBytes, qPrintable(name));
        QVERIFY2(xrefOffsetsValid(bytes), qPrintable(name));
        QVERIFY2(popplerTool("pdfinfo", {path}).first == 0, qPrintable(name));
        const auto text = popplerTool("pdftotext", {path, "-"});
        QVERIFY2(text.first == 0, qPrintable(name));
        all += text.second;
    }
    // Every message once, in order, across the files.
    int from = 0;
    for (int i = 1; i <= count; ++i) {
        const QString note = QStringLiteral("note %1 of the day").arg(i);
        const int at = all.indexOf(note, from);
        QVERIFY2(at >= 0, qPrintable(note));
        QVERIFY2(all.indexOf(note, at + 1) < 0, qPrintable(note));
        from = at;
    }
}

QTEST_MAIN(TestExportWorker)
#include "tst_exportworker.moc"
