/*
 * Drives IOSLoadDeletedMessagesThread over generated iOS 5 and iOS 6 message folders and checks
 * what the user is shown. Most tests open a source database, start the thread, let the form's exec
 * run until the watched worker ends, and then wait on the thread. RecordingForm keeps every status
 * and progress value in order, and MessageBoxSink gathers the boxes raised. recycleOf reaches the
 * recovery store to count stored copies and to check that no transaction is left open. The cases
 * cover plain success, a cancel before start, a missing database, a failed part write, a damaged
 * handle page and a blocked lock file.
 */
#include "ios5fixture.h"
#include "ios5messagedb.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "iosloaddeletedmessagesthread.h"
#include "messagebox.h"
#include "messagerecycledb.h"
#include "progressform.h"
#include "recoveryfixture.h"
#include "savefile.h"
#include "testenv.h"

#include <QProgressBar>
#include <QtTest>

#include <memory>

namespace {

// Records every report that reaches the form, in arrival order.
class RecordingForm : public ProgressForm
{
    Q_OBJECT

public:
    RecordingForm() : ProgressForm(QString()) {}

    struct Report
    {
        // Reports with an empty status only move the bar and are skipped when phase texts are
        // compared.
        QString status;
        // A report that carries a phase text is expected to hold -1 here, keeping the bar where it
        // was.
        int progress;
    };
    QList<Report> reports;

public slots:
    void updateProgress(QString status, int curProgress, QString progressText)
    {
        // Records the report before forwarding it, so the base form still updates its bar, which
        // tests read back from the progressBar child.
        reports.append({status, curProgress});
        ProgressForm::updateProgress(status, curProgress, progressText);
    }
};

QString loaderText(const char *key)
{
    // Translates in the thread's own context, so the expected statuses match the texts the thread
    // reports under the same translation.
    return QCoreApplication::translate("IOSLoadDeletedMessagesThread", key);
}

std::unique_ptr<AbsIOSMessageDb> openSource(int schema, const QString &folder)
{
    if (schema == 6)
        return std::unique_ptr<AbsIOSMessageDb>(new IOS6MessageDb(QDir(folder), QString(), false));
    return std::unique_ptr<AbsIOSMessageDb>(new IOS5MessageDb(QDir(folder), QString()));
}

MessageRecycleDb *recycleOf(AbsIOSMessageDb *db)
{
    // iosVersion picks the subclass to cast to, and both subclasses hand back their
    // MessageRecycleDb.
    if (db->iosVersion() == 6)
        return static_cast<IOS6MessageDb *>(db)->recycleDb();
    return static_cast<IOS5MessageDb *>(db)->recycleDb();
}

int recoveredIn(const MsgDataPtr &data)
{
    int n = 0;
    // Counts only recovered messages, because live messages in data are not flagged isDeleted.
    for (const _MsgMessage *m : data->messages)
        n += m->isDeleted ? 1 : 0;
    return n;
}

} // namespace

class TestLoadDeletedThread : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void reportsAndSucceeds_data();
    void reportsAndSucceeds();
    void cancelledStillMerges_data();
    void cancelledStillMerges();
    void failureIsShownOnce();
    void unwrittenPartsAreShown();
    void damagedHandlePageKeepsRecovery_data();
    void damagedHandlePageKeepsRecovery();
    void unlockableRecoveryDatabaseIsShown_data();
    void unlockableRecoveryDatabaseIsShown();

private:
    std::unique_ptr<TestHome> m_home;
};

void TestLoadDeletedThread::initTestCase()
{
    m_home.reset(new TestHome);
}

void TestLoadDeletedThread::reportsAndSucceeds_data()
{
    QTest::addColumn<int>("schema");
    QTest::addColumn<QStringList>("statuses");
    // On iOS 6 the loader reports messages, then handles, then messages again. On iOS 5 it reports
    // the one message phase only.
    QTest::newRow("iOS 6") << 6
                           << QStringList{loaderText("IDS_LOADING_IOS_DELETED_MESSAGES"),
                                          loaderText("IDS_LOADING_IOS_DELETED_HANDLES"),
                                          loaderText("IDS_LOADING_IOS_DELETED_MESSAGES")};
    QTest::newRow("iOS 5") << 5 << QStringList{loaderText("IDS_LOADING_IOS_DELETED_MESSAGES")};
}

void TestLoadDeletedThread::reportsAndSucceeds()
{
    QFETCH(int, schema);
    QFETCH(QStringList, statuses);
    QTemporaryDir dir;
    RecoveryFixture::Options options;
    options.schema = schema;
    options.messages = 120;
    // Generates 120 messages and deletes a third of them, so the load has something to recover.
    QList<RecoveryFixture::Message> messages = RecoveryFixture::generate(RecoveryFixture::dbPath(dir.path()), options);
    RecoveryFixture::deleteShare(RecoveryFixture::dbPath(dir.path()), messages, 1.0 / 3, 9);

    std::unique_ptr<AbsIOSMessageDb> db = openSource(schema, dir.path());
    MsgDataPtr data;
    MessageBoxSink boxes;
    RecordingForm form;
    IOSLoadDeletedMessagesThread thread(db.get(), data, &form);
    // watchWorker ties the form to the thread, so exec returns once the thread ends. In these
    // tests 1 means success and 0 failure.
    form.watchWorker(&thread);
    thread.start();
    const int result = form.exec();
    QVERIFY(thread.wait(60000));

    QCOMPARE(result, 1);
    QVERIFY(!form.failed());
    QVERIFY(boxes.boxes.isEmpty());
    QStringList seen;
    for (const auto &report : form.reports) {
        if (!report.status.isEmpty())
            seen.append(report.status);
    }
    QCOMPARE(seen, statuses);
    // The first report resets the bar to 0 and the last one sets it to 100.
    QCOMPARE(form.reports.first().progress, 0);
    for (int i = 1; i < form.reports.size(); ++i) {
        if (!form.reports.at(i).status.isEmpty())
            QCOMPARE(form.reports.at(i).progress, -1); // a phase text keeps the bar
    }
    QCOMPARE(form.reports.last().progress, 100);
    QCOMPARE(form.findChild<QProgressBar *>("progressBar")->value(), 100);
    QVERIFY(data->chats.size() > 0);
    QVERIFY(recoveredIn(data) > 0);
    // The recovery store must have closed any transaction it opened during the load.
    QVERIFY(!recycleOf(db.get())->inTransaction);
}

void TestLoadDeletedThread::cancelledStillMerges_data()
{
    QTest::addColumn<int>("schema");
    QTest::newRow("iOS 6") << 6;
    QTest::newRow("iOS 5") << 5;
}

// A cancel stops the scans, but the thread still merges what the store holds
// (here from an earlier run) and ends without an error.
void TestLoadDeletedThread::cancelledStillMerges()
{
    QFETCH(int, schema);
    QTemporaryDir dir;
    RecoveryFixture::Options options;
    options.schema = schema;
    options.messages = 120;
    const QString path = RecoveryFixture::dbPath(dir.path());
    QList<RecoveryFixture::Message> messages = RecoveryFixture::generate(path, options);
    RecoveryFixture::deleteShare(path, messages, 1.0 / 3, 9);

    std::unique_ptr<AbsIOSMessageDb> db = openSource(schema, dir.path());
    {
        // A first full load with an unwatched, unshown form fills the recovery store, and kept is
        // how many copies it then holds.
        MsgDataPtr first;
        ProgressForm untouched{QString()};
        IOSLoadDeletedMessagesThread thread(db.get(), first, &untouched);
        thread.start();
        QVERIFY(thread.wait(60000));
    }
    const int kept = recycleOf(db.get())->loadMessages().size();
    QVERIFY(kept > 0);

    // More deleted rows that a cancelled run must not reach.
    RecoveryFixture::deleteShare(path, messages, 0.5, 10);
    MsgDataPtr data;
    MessageBoxSink boxes;
    ProgressForm form{QString()};
    // Cancelled before the thread starts, and failed() reports the cancel at once.
    form.cancel();
    QVERIFY(form.failed());
    IOSLoadDeletedMessagesThread thread(db.get(), data, &form);
    thread.start();
    QVERIFY(thread.wait(60000));
    QVERIFY(form.failed());
    QCoreApplication::processEvents(); // the late success report shows nothing
    QVERIFY(boxes.boxes.isEmpty());
    // The stored count is unchanged, so the newly deleted half was never scanned. Every stored
    // copy is still merged into data.
    QCOMPARE(recycleOf(db.get())->loadMessages().size(), kept);
    QVERIFY(!recycleOf(db.get())->inTransaction);
    QVERIFY(data->chats.size() > 0);
    QCOMPARE(recoveredIn(data), kept);
}

void TestLoadDeletedThread::failureIsShownOnce()
{
    QTemporaryDir dir;
    // No sms.db in it; its name, part of the error text, is markup.
    const QString folder = dir.path() + "/<a href='x'>y</a>";
    QVERIFY(QDir().mkpath(folder));
    IOS5MessageDb db{QDir(folder), QString()};
    MsgDataPtr data;
    MessageBoxSink boxes;
    RecordingForm form;
    IOSLoadDeletedMessagesThread thread(&db, data, &form);
    form.watchWorker(&thread);
    thread.start();
    const int result = form.exec();
    QVERIFY(thread.wait(60000));
    // The load fails with 0 and exactly one box. The folder name must appear escaped, so its
    // markup is shown as text and not rendered.
    QCOMPARE(result, 0);
    QVERIFY(form.failed());
    QCOMPARE(boxes.boxes.size(), 1);
    QVERIFY2(boxes.boxes.first().text.contains("&lt;a href="), qPrintable(boxes.boxes.first().text));
    QVERIFY(!boxes.boxes.first().text.contains("<a href="));
    QVERIFY(data->messages.isEmpty());
}

// An MMS picture that cannot be saved (here the disk fills during its write)
// is named at the end of the load, with why, and the load still succeeds.
void TestLoadDeletedThread::unwrittenPartsAreShown()
{
    QTemporaryDir dir;
    IOS5Fixture::buildSample(dir.path());
    std::unique_ptr<AbsIOSMessageDb> db = openSource(5, dir.path());
    MsgDataPtr data;
    MessageBoxSink boxes;
    RecordingForm form;
    IOSLoadDeletedMessagesThread thread(db.get(), data, &form);
    // Writes whose path lies under SMS/Parts are capped at a limit of 1, and the part save then
    // fails with EFBIG. The cap is set before start and cleared after wait, so later tests write
    // normally.
    setSaveFileLimitForTests([](const QString &path) { return path.contains("/SMS/Parts/"); }, 1);
    form.watchWorker(&thread);
    thread.start();
    const int result = form.exec();
    QVERIFY(thread.wait(60000));
    setSaveFileLimitForTests(nullptr);

    // The load still ends in success despite the unsaved part.
    QCOMPARE(result, 1);
    QCOMPARE(boxes.boxes.size(), 1);
    const QString text = boxes.boxes.first().text;
    // The fixture's part path. The box must name it with native separators and HTML-escaped,
    // followed by the reason in parentheses.
    const QString part = QDir(dir.path()).absoluteFilePath("file-relay/var/mobile/Library/SMS/Parts/03/06/6-1.jpg");
    QVERIFY2(text.contains(QDir::toNativeSeparators(part).toHtmlEscaped() + " ("), qPrintable(text));
    QVERIFY2(text.contains(qt_error_string(EFBIG)), qPrintable(text));
}

void TestLoadDeletedThread::damagedHandlePageKeepsRecovery_data()
{
    QTest::addColumn<bool>("deletedOnDamagedPage");
    QTest::newRow("no message names the damaged page") << false;
    QTest::newRow("a deleted message names the damaged page") << true;
}

// A backup's handle table with one damaged leaf page among handles that no
// chat lists: the load gives the live and recovered messages of an intact
// copy, each from the same sender, and succeeds; where the recovery meets
// the damage, the one box says so in words.
void TestLoadDeletedThread::damagedHandlePageKeepsRecovery()
{
    QFETCH(bool, deletedOnDamagedPage);
    QStringList tips;
    // Each call builds a fresh intact or damaged folder and runs the thread. It returns "result N"
    // plus one sorted "state|text|sender" line per message, and box texts pile up in tips across
    // calls.
    const auto load = [&tips, deletedOnDamagedPage](bool damaged) {
        QTemporaryDir dir;
        Ios6Fixture::writeDamagedHandlePage(Ios6Fixture::smsDbPath(dir.path()), damaged, deletedOnDamagedPage);
        IOS6MessageDb db(QDir(dir.path()), QStringLiteral("262"), false);
        MsgDataPtr data;
        MessageBoxSink boxes;
        RecordingForm form;
        IOSLoadDeletedMessagesThread thread(&db, data, &form);
        form.watchWorker(&thread);
        thread.start();
        const int result = form.exec();
        thread.wait(60000);
        QStringList shown{QString("result %1").arg(result)};
        for (const _MsgMessage *m : data->messageList()) {
            // A message whose text ends with the damaged page's handle marker gets a blank sender,
            // as does one without a handle, so the intact and damaged runs can compare equal.
            const bool unreadable = m->text.endsWith(QString(" %1").arg(Ios6Fixture::kHandleOnDamagedPage));
            shown << QString("%1|%2|%3").arg(m->isDeleted ? "deleted" : "live", m->text,
                                             unreadable || !m->handle ? QString() : m->handle->id);
        }
        shown.sort();
        for (const MessageBoxSink::Box &box : boxes.boxes)
            tips << box.text;
        return shown;
    };
    QStringList intact, damaged;
    // An exception thrown during a load becomes a test failure carrying its message, rather than
    // escaping the test function.
    try {
        intact = load(false);
        // The intact load must raise no box, so any tip seen afterwards comes from the damaged
        // load.
        QVERIFY2(tips.isEmpty(), qPrintable(tips.join("\n")));
        damaged = load(true);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }
    // At least one recovered message is needed, and two when a deleted message names the damaged
    // page.
    QVERIFY2(intact.contains("result 1") && intact.filter("deleted|").size() >= (deletedOnDamagedPage ? 2 : 1),
             qPrintable(intact.join("\n")));
    QCOMPARE(damaged, intact);
    for (const QString &tip : tips)
        QVERIFY2(!tip.contains("malformed") && !tip.contains("SQL") && !tip.contains("Sqlite3"), qPrintable(tip));
    if (deletedOnDamagedPage) {
        QVERIFY2(tips.size() == 1 && tips.first().contains("it is damaged"), qPrintable(tips.join("\n")));
    } else {
        QVERIFY2(tips.isEmpty(), qPrintable(tips.join("\n")));
    }
}

void TestLoadDeletedThread::unlockableRecoveryDatabaseIsShown_data()
{
    QTest::addColumn<int>("schema");
    QTest::newRow("iOS 6") << 6;
    QTest::newRow("iOS 5") << 5;
}

// A folder stands at the recovery database's lock file: the load says so in
// one box naming the lock file and the reason, after reading the live
// messages, rather than recovering unguarded.
void TestLoadDeletedThread::unlockableRecoveryDatabaseIsShown()
{
    QFETCH(int, schema);
    QTemporaryDir dir;
    RecoveryFixture::Options options;
    options.schema = schema;
    options.messages = 120;
    QList<RecoveryFixture::Message> messages = RecoveryFixture::generate(RecoveryFixture::dbPath(dir.path()), options);
    RecoveryFixture::deleteShare(RecoveryFixture::dbPath(dir.path()), messages, 1.0 / 3, 9);
    // A directory at the lock file's path makes taking the lock fail with EISDIR.
    const QString lockPath = QDir(dir.path()).absoluteFilePath(".recycle.db.lock");
    QVERIFY(QDir().mkdir(lockPath));

    std::unique_ptr<AbsIOSMessageDb> db = openSource(schema, dir.path());
    MsgDataPtr data;
    MessageBoxSink boxes;
    RecordingForm form;
    IOSLoadDeletedMessagesThread thread(db.get(), data, &form);
    form.watchWorker(&thread);
    thread.start();
    const int result = form.exec();
    QVERIFY(thread.wait(60000));

    // The load fails with 0 and one box that names the escaped native lock path and the EISDIR
    // reason.
    QCOMPARE(result, 0);
    QCOMPARE(boxes.boxes.size(), 1);
    const QString text = boxes.boxes.first().text;
    QVERIFY2(text.contains(QDir::toNativeSeparators(lockPath).toHtmlEscaped()) &&
                 text.contains(qt_error_string(EISDIR)),
             qPrintable(text));
    // Live messages were still read, but nothing was recovered and recycle.db was never created.
    QVERIFY(thread.liveMessagesRead());
    QCOMPARE(recoveredIn(data), 0);
    QVERIFY(!QFileInfo::exists(QDir(dir.path()).absoluteFilePath("recycle.db")));
}

QTEST_MAIN(TestLoadDeletedThread)
#include "tst_loaddeletedthread.moc"
