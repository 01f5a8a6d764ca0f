/*
 * Drives MainWindow offscreen along its roads: loading iTunes backups, opening cached phones,
 * recovering, setting numbers, detaching, clearing caches and exporting, and checks the tree, the
 * list, the boxes and the written files after each. Every test builds a Window, whose
 * MessageBoxSink records each box the window shows. Modal dialogs are answered by a ModalAnswerer
 * that is told beforehand which dialog classes to expect and what to do in them, and its misses
 * list must stay empty. Backups are written with BackupWriter into the default backup root, and
 * phones are built from RecoveryFixture databases in their cache folders. init empties the root
 * and both caches before every test, and settle runs the selections the window queues.
 */
#include "backupchooserinput.h"
#include "backupmanifest.h"
#include "backupwriter.h"
#include "datafolder.h"
#include "ios5fixture.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "iosdevice.h"
#include "messagerecycledb.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "modalanswerer.h"
#include "noisebytes.h"
#include "recoveryfixture.h"
#include "restoreresult.h"
#include "rightclick.h"
#include "sourcenodes.h"
#include "statementlog.h"
#include "ui_mainwindow.h"
#include "uitranslation.h"

#include <QComboBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QFile>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QToolBar>
#include <QTemporaryDir>
#include <QTreeView>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// The device id written into every backup this file makes, so backups in one test differ only by
// their folder name.
const char kUdid[] = "00008020-00AA11BB22CC33DD";

// Gives an empty array when the file cannot be opened, so a missing export shows up as an empty
// string in the checks that follow.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Writes a backup of the phone "Road Phone" holding these sms.db bytes (none
// when null) into the default backup root.
QString writeBackupHolding(const QString &name, const QByteArray &smsDb, const QByteArray &password = QByteArray())
{
    const QString folder = BackupManifest::defaultBackupRoot().absoluteFilePath(name);
    BackupWriter writer(folder);
    writer.setDevice(kUdid, "Road Phone");
    // A null password leaves the backup unencrypted. Any non-null one, even an empty one, encrypts
    // it.
    if (!password.isNull())
        writer.setEncrypted(password, 4);
    // The HomeDomain root and Library folders are always written. The SMS folder and sms.db are
    // added only for non-null bytes, so a null smsDb gives the "no sms.db" backup.
    writer.addFolder("HomeDomain", "");
    writer.addFolder("HomeDomain", "Library");
    if (!smsDb.isNull()) {
        writer.addFolder("HomeDomain", "Library/SMS");
        writer.addFile("HomeDomain", "Library/SMS/sms.db", smsDb);
    }
    writer.write();
    return folder;
}

// The same holding the sample sms.db (or none).
QString writeBackup(const QString &name, bool withSms = true, const QByteArray &password = QByteArray())
{
    // The sample database lives in a temporary folder that is removed when this function returns;
    // only its bytes, read beforehand, are kept.
    QTemporaryDir work;
    const QByteArray smsDb =
        withSms ? readAll(Ios6Fixture::createSample(work.path(), Ios6Fixture::Later)) : QByteArray();
    return writeBackupHolding(name, smsDb, password);
}

// Picks the only listed backup in the chooser and presses Load.
void loadFirstBackup(QWidget *w)
{
    // Row 0 is taken, so this relies on the root holding a single backup.
    // writeIntoBackupThatHoldsThem, which has two, picks one by folder with loadBackupAt instead.
    auto *view = w->findChild<QTreeView *>("listBackups");
    view->setCurrentIndex(view->model()->index(0, 0));
    QTest::mouseClick(w->findChild<QPushButton *>("btnLoad"), Qt::LeftButton);
}

// Types a filter that leaves one country, makes it current and presses OK.
void chooseCountry(QWidget *w, const QString &filter)
{
    // The filter is typed key by key so the list narrows as it does for a user; row 0 is then the
    // one country left.
    QTest::keyClicks(w->findChild<QLineEdit *>("txtKW"), filter);
    w->findChild<QListWidget *>("ltCountries")->setCurrentRow(0);
    QTest::mouseClick(w->findChild<QPushButton *>("btnOK"), Qt::LeftButton);
}

} // namespace

// The main window's roads on backups, phones and messages, driven offscreen
// with the boxes, dialogs and file dialogs answered.
class TestRoads : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void loadBackupTwiceGivesOneNode();
    void recoveryReadsTheLiveMessages();
    void countryAskedOncePerManifest();
    void cancelledPasswordEndsSilently();
    void cancelledPasswordSelectsTheShownSource();
    void rightClickOfCancelledPasswordOpensNoMenu();
    void failedBackupLoadShowsNothing();
    void unreadableBackupNamed_data();
    void unreadableBackupNamed();
    void emptySourceEntries_data();
    void emptySourceEntries();
    void removalWaitsForTheRoad();
    void setNumberSelectsSourceAgain();
    void detachDuringSetNumber();
    void detachOfShownPhone();
    void clearCacheKeepsLoadedSources();
    void viewCache_data();
    void viewCache();
    void toolbarExportTakesSelectedRows();
    void restoreResultTexts_data();
    void restoreResultTexts();
    void restoreResultNamesFilesLeftOut_data();
    void restoreResultNamesFilesLeftOut();
    void writeIntoBackupThatHoldsThem();

private:
    // Members are built in declaration order, so the sink exists before the window and is
    // destroyed after it, and it catches every box the window shows during its whole life.
    struct Window
    {
        MessageBoxSink boxes;
        MainWindow window;
        ItemModelMain *tree() const { return window.mainModel; }
        Ui::MainWindow *ui() const { return window.ui; }
    };

    static QList<_ITunesBKItemNode *> backupNodes(Window &w);
    // A phone whose messages were fetched into its cache folder, opened and
    // recovered as the attach road does; a third of its messages deleted.
    // guiReads, when given, receives the statements that read the message
    // table on the GUI thread meanwhile (the recovery selects the phone).
    static _IOSDeviceItemNode *openPhone(Window &w, const QString &udid, void *handle,
                                         QStringList *guiReads = nullptr);
    // Returns only the messages marked deleted, that is the recovered ones, in the order the
    // node's data lists them.
    static MsgMessageList recoveredMessages(_AbsDBItemNode *node);
    static void select(Window &w, AbsTreeItemModel::_ItemNode *node);
    static void settle();

    // HOME, XDG_CACHE_HOME and XDG_DATA_HOME point into this folder from initTestCase on. It lives
    // as long as the test object.
    QTemporaryDir m_home;
    QTranslator m_translator;
};

void TestRoads::initTestCase()
{
    // The English translation is installed so that the box texts, menu entries and labels compared
    // below are the English ones.
    QVERIFY(installUiTranslation(m_translator));
    qputenv("HOME", m_home.path().toUtf8());
    qputenv("XDG_CACHE_HOME", (m_home.path() + "/cache").toUtf8());
    qputenv("XDG_DATA_HOME", (m_home.path() + "/data").toUtf8());
    // The variable is unset so that a value left in the calling shell cannot reach the window
    // during the run.
    qunsetenv("CHATRESCUE_WEB_HOST");
}

void TestRoads::init()
{
    // Every test starts with no backups and empty caches. Node counts, the chooser's row 0 and the
    // itunes_cache check in removalWaitsForTheRoad all rely on this.
    removeDirRecursively(BackupManifest::defaultBackupRoot().absolutePath());
    removeDirRecursively(appDataDir().absoluteFilePath("itunes_cache"));
    removeDirRecursively(appDataDir().absoluteFilePath("ios_cache"));
}

void TestRoads::cleanup()
{
}

void TestRoads::settle()
{
    // selectNode queues its selection.
    QCoreApplication::processEvents();
    // The second pass runs events that were posted while the first pass ran.
    QCoreApplication::processEvents();
}

QList<_ITunesBKItemNode *> TestRoads::backupNodes(Window &w)
{
    // Every child of the backup root is cast to a backup node without a check.
    QList<_ITunesBKItemNode *> nodes;
    for (AbsTreeItemModel::_ItemNode *node : w.tree()->backupRoot()->children)
        nodes << static_cast<_ITunesBKItemNode *>(node);
    return nodes;
}

_IOSDeviceItemNode *TestRoads::openPhone(Window &w, const QString &udid, void *handle, QStringList *guiReads)
{
    // A plain IOSDevice value. viewCache expects its cacheDir under ios_cache, named by the unique
    // id, and the fixture database is written there.
    IOSDevice phone;
    phone.uniqueDeviceID = udid;
    phone.deviceName = "Road Phone";
    phone.productType = "iPhone7,2";
    phone.productVersion = "9.3.2";
    phone.amDevice = handle;
    const QString path = RecoveryFixture::dbPath(phone.cacheDir().absolutePath());
    RecoveryFixture::Options options;
    // The fixture has 60 messages in 6 chats. Conversation 2 is then deleted whole, and a share of
    // the rest after it, so recovered messages sit beside live ones; later tests take up to three
    // recovered ones.
    options.messages = 60;
    options.chats = 6;
    QList<RecoveryFixture::Message> messages = RecoveryFixture::generate(path, options);
    RecoveryFixture::deleteConversations(path, messages, {2});
    RecoveryFixture::deleteShare(path, messages, 0.3, 7);
    // The database is opened from the cache folder before the node is added, so the node holds it
    // from the start.
    const QSharedPointer<AbsIOSMessageDb> database = w.window.openSourceDatabase(phone.cacheDir(), QString());
    _IOSDeviceItemNode *node = w.tree()->addDeviceNode(database, &phone);
    // The node is held while recovery runs. removalWaitsForTheRoad and detachDuringSetNumber
    // expect a removal or a detach during a road only to mark a held node.
    const MainWindow::SourceHold hold(&w.window, node);
    auto *db = static_cast<IOS6MessageDb *>(database.data());
    std::unique_ptr<StatementLog> log;
    if (guiReads) {
        // The database is opened here and a StatementLog attached only when guiReads is asked for.
        // The log lives until this function returns, so it sees recovery and the selection that
        // settle delivers.
        db->open();
        log.reset(new StatementLog(*db));
    }
    w.window.recoverSource(node, hold);
    // Recovery selects the phone through a queued selection. settle runs first, so callers find
    // the phone current and the reads complete.
    settle();
    // Statements that ran on the recovery worker are left out; only those run on this, the GUI
    // thread, are kept.
    if (guiReads)
        *guiReads = log->messageReadsOn(QThread::currentThread());
    return node;
}

MsgMessageList TestRoads::recoveredMessages(_AbsDBItemNode *node)
{
    MsgMessageList list;
    // messageList holds live and recovered messages together, and isDeleted marks the recovered
    // ones.
    for (_MsgMessage *message : node->data->messageList()) {
        if (message->isDeleted)
            list << message;
    }
    return list;
}

void TestRoads::select(Window &w, AbsTreeItemModel::_ItemNode *node)
{
    // The source tree's current index drives the window's selection, which is queued, so settle
    // follows.
    w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(node));
    settle();
}

void TestRoads::loadBackupTwiceGivesOneNode()
{
    writeBackup("first");
    Window w;
    // Loading the same backup twice must reuse its node: after each round there is one node, with
    // a database, chats, the mobile country code 262 picked through Germany, and it is the current
    // node.
    for (int round = 0; round < 2; ++round) {
        // Each round gets its own answerer, so pending() counts only that round's two expected
        // dialogs.
        ModalAnswerer answerer(120000);
        answerer.expect("LoadItunesBackupDlg", loadFirstBackup);
        answerer.expect("CountrySelForm", [](QWidget *d) { chooseCountry(d, "Germany"); });
        w.window.miLoadiTunesBK();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        QCOMPARE(answerer.pending(), 0);
        settle();
        const QList<_ITunesBKItemNode *> nodes = backupNodes(w);
        QCOMPARE(nodes.size(), 1);
        QVERIFY(nodes[0]->database);
        QCOMPARE(nodes[0]->backup->mcc, QString("262"));
        QVERIFY(!nodes[0]->children.isEmpty());
        QCOMPARE(w.window.currentNode(), static_cast<AbsTreeItemModel::_ItemNode *>(nodes[0]));
    }
}

// The worker that recovers a source reads its live messages too: showing a
// large phone then reads no row on the GUI thread.
void TestRoads::recoveryReadsTheLiveMessages()
{
    Window w;
    QStringList guiReads;
    // No device handle: this phone is never detached.
    _IOSDeviceItemNode *node = openPhone(w, "00008030-00001234ABCD5678", nullptr, &guiReads);
    QCOMPARE(w.window.currentNode(), static_cast<AbsTreeItemModel::_ItemNode *>(node));
    // Any statement on the message table that runs on the GUI thread during recovery and its
    // selection fails the test, and each one is listed in the failure.
    QVERIFY2(guiReads.isEmpty(), qPrintable(guiReads.join('\n')));
    int live = 0;
    for (const _MsgMessage *message : w.window.smsModel->messages())
        live += !message->isDeleted;
    QVERIFY(live > 0);
    // Some rows are recovered, so live stays below the row count. Below, the live messages must
    // match the chat_message_join rows one for one.
    QVERIFY(live < w.window.smsModel->rowCount());
    Sqlite3Cursor count = static_cast<IOS6MessageDb *>(node->database.data())
                              ->queryThrow(Sqlite3Sql("select count(*) as n from chat_message_join"));
    QVERIFY(count.moveNext());
    QCOMPARE(live, count.getInt("n"));
}

void TestRoads::countryAskedOncePerManifest()
{
    // A backup without sms.db still asks for the country on its first load, and the code is then
    // kept in its manifest.
    writeBackup("nosms", false);
    Window w;
    {
        ModalAnswerer answerer(120000);
        answerer.expect("LoadItunesBackupDlg", loadFirstBackup);
        answerer.expect("CountrySelForm", [](QWidget *d) { chooseCountry(d, "Germany"); });
        w.window.miLoadiTunesBK();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    const QList<_ITunesBKItemNode *> nodes = backupNodes(w);
    QCOMPARE(nodes.size(), 1);
    QVERIFY(!nodes[0]->database); // the caching worker found no messages
    const int boxesBefore = w.boxes.boxes.size();
    // The first load shows at least one box, since the backup holds no message database.
    QVERIFY(boxesBefore >= 1);
    {
        // The same node again: its manifest keeps the code, no country dialog.
        ModalAnswerer answerer;
        // Reloads the existing node in place, without the chooser dialog; the answerer expects
        // nothing, so any dialog would show in answered.
        w.window.loadITunesBackupNode(nodes[0]);
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        QVERIFY(!answerer.answered.contains("CountrySelForm"));
    }
    QCOMPARE(nodes[0]->backup->mcc, QString("262"));
    QVERIFY(!nodes[0]->database);
}

void TestRoads::cancelledPasswordEndsSilently()
{
    // Cancelling the passcode dialog must end the load with no box, and leave one node with no
    // database and no chats.
    writeBackup("locked", true, "secret");
    Window w;
    ModalAnswerer answerer(120000);
    answerer.expect("LoadItunesBackupDlg", loadFirstBackup);
    answerer.rejectDialog("PasscodeDlg");
    w.window.miLoadiTunesBK();
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QVERIFY(w.boxes.boxes.isEmpty());
    const QList<_ITunesBKItemNode *> nodes = backupNodes(w);
    QCOMPARE(nodes.size(), 1);
    QVERIFY(!nodes[0]->database);
    QVERIFY(nodes[0]->children.isEmpty());
}

// A password cancelled when a locked backup is chosen selects again the
// source the window shows, so that the roads act on it; the backup, no longer
// selected, asks again when chosen.
void TestRoads::cancelledPasswordSelectsTheShownSource()
{
    writeBackup("locked", true, "secret");
    Window w;
    // A phone is opened first, so there is a shown source for the cancelled password to fall back
    // on.
    _IOSDeviceItemNode *phone = openPhone(w, "00008030-0000AAAA5555CCCC", nullptr);
    {
        ModalAnswerer answerer(120000);
        answerer.expect("LoadItunesBackupDlg", loadFirstBackup);
        answerer.rejectDialog("PasscodeDlg");
        w.window.miLoadiTunesBK();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    // value(0) gives null instead of failing when no node was added, so the QVERIFY below reports
    // it.
    _ITunesBKItemNode *locked = backupNodes(w).value(0);
    QVERIFY(locked && !locked->database);
    // The phone's messages, once shown, are what the list must still hold after the second cancel.
    select(w, phone);
    const MsgMessageList shown = w.window.smsModel->messages();
    QVERIFY(!shown.isEmpty());

    {
        ModalAnswerer answerer(120000);
        answerer.rejectDialog("PasscodeDlg");
        // Choosing the locked backup asks for the password again. Cancelled, the window must go
        // back to the phone in currentNode, in the tree's selection and in the list.
        select(w, locked);
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        QCOMPARE(answerer.pending(), 0);
    }
    QCOMPARE(w.window.currentNode(), static_cast<AbsTreeItemModel::_ItemNode *>(phone));
    const QModelIndexList selected = w.ui()->treeViewDS->selectionModel()->selectedRows();
    // Exactly one selected row, the phone's. A selection left on the backup would make the
    // toolbar's export act on it.
    QCOMPARE(selected.size(), 1);
    QCOMPARE(AbsTreeItemModel::nodeOf(selected.first()), static_cast<AbsTreeItemModel::_ItemNode *>(phone));
    QCOMPARE(w.window.smsModel->messages(), shown);
    QVERIFY(w.boxes.boxes.isEmpty());

    // The toolbar's export writes the phone's messages, which the window shows.
    const QString chosen = QDir::home().absoluteFilePath("after-password");
    {
        ModalAnswerer answerer(120000);
        // The file dialog is answered with a name without a suffix and the text filter, so by the
        // export path rule the file is expected at the name plus ".txt".
        answerer.chooseFile(chosen, "Text Files(*.txt)");
        w.window.exportAction->trigger();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        QCOMPARE(answerer.pending(), 0);
    }
    const QString exported = QString::fromUtf8(readAll(chosen + ".txt"));
    QVERIFY2(!exported.isEmpty(), qPrintable(chosen));
    // Every text of the phone, live and recovered, must be in the file.
    for (const _MsgMessage *message : phone->data->messageList())
        QVERIFY2(exported.contains(message->text), qPrintable(message->text));

    {
        ModalAnswerer answerer(120000);
        // This time the password is typed. After it the country dialog comes, as on a plain
        // backup's first load.
        answerer.expect("PasscodeDlg", [](QWidget *d) {
            d->findChild<QLineEdit *>("txtPasscode")->setText("secret");
            QTest::mouseClick(d->findChild<QPushButton *>("btnOK"), Qt::LeftButton);
        });
        answerer.expect("CountrySelForm", [](QWidget *d) { chooseCountry(d, "Germany"); });
        select(w, locked);
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        QCOMPARE(answerer.pending(), 0);
    }
    QVERIFY(locked->database);
    QCOMPARE(w.window.currentNode(), static_cast<AbsTreeItemModel::_ItemNode *>(locked));
    // shownSource must be the backup's own data, not the phone's, once it is loaded.
    QVERIFY(w.window.shownSource == locked->data.data());
    QVERIFY(w.window.smsModel->rowCount() > 0);
}

// A locked backup right-clicked whose password is cancelled opens no menu:
// the tree is back on the shown phone, which the user did not point at. Once
// loaded, the backup right-clicked opens its own menu, which exports it.
void TestRoads::rightClickOfCancelledPasswordOpensNoMenu()
{
    writeBackup("locked", true, "secret");
    Window w;
    // The window is shown and exposed because this test right-clicks the tree view itself.
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    _IOSDeviceItemNode *phone = openPhone(w, "00008030-0000AAAA7777CCCC", nullptr);
    {
        ModalAnswerer answerer(120000);
        answerer.expect("LoadItunesBackupDlg", loadFirstBackup);
        answerer.rejectDialog("PasscodeDlg");
        w.window.miLoadiTunesBK();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    _ITunesBKItemNode *locked = backupNodes(w).value(0);
    QVERIFY(locked && !locked->database);
    select(w, phone);
    const QString chosen = QDir::home().absoluteFilePath("right-click");

    QStringList answered;
    {
        ModalAnswerer answerer(120000);
        answerer.rejectDialog("PasscodeDlg");
        // The menu entry and the file name are offered but must go unused. Only the passcode
        // dialog may be answered, which proves that no menu opened after the cancel.
        answerer.chooseMenuEntry("Export Messages to File");
        answerer.chooseFile(chosen, "Text Files(*.txt)");
        uitest::rightClick(w.ui()->treeViewDS, w.tree()->indexOf(locked));
        settle();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        // answered is copied out before the answerer is destroyed at the end of the block.
        answered = answerer.answered;
    }
    QVERIFY2(!QFile::exists(chosen + ".txt"), "the shown phone was exported");
    QCOMPARE(answered, QStringList{"PasscodeDlg"});
    QCOMPARE(w.window.currentNode(), static_cast<AbsTreeItemModel::_ItemNode *>(phone));
    QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));

    {
        ModalAnswerer answerer(120000);
        answerer.expect("PasscodeDlg", [](QWidget *d) {
            d->findChild<QLineEdit *>("txtPasscode")->setText("secret");
            QTest::mouseClick(d->findChild<QPushButton *>("btnOK"), Qt::LeftButton);
        });
        answerer.expect("CountrySelForm", [](QWidget *d) { chooseCountry(d, "Germany"); });
        select(w, locked);
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        QCOMPARE(answerer.pending(), 0);
    }
    QVERIFY(locked->database);
    // The phone is made current again, so the right click itself must pick the loaded backup: the
    // file must then hold the backup's texts.
    select(w, phone);
    {
        ModalAnswerer answerer(120000);
        answerer.chooseMenuEntry("Export Messages to File");
        answerer.chooseFile(chosen, "Text Files(*.txt)");
        uitest::rightClick(w.ui()->treeViewDS, w.tree()->indexOf(locked));
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        QCOMPARE(answerer.pending(), 0);
    }
    const QString exported = QString::fromUtf8(readAll(chosen + ".txt"));
    QVERIFY2(!exported.isEmpty(), qPrintable(chosen));
    int texts = 0;
    for (const _MsgMessage *message : locked->data->messageList()) {
        // Written without the marks of attachments.
        const QString text = message->plainText();
        if (text.isEmpty())
            continue;
        ++texts;
        QVERIFY2(exported.contains(text), qPrintable(text));
    }
    // At least one text is checked, so an export cannot pass just because every message has an
    // empty plain text.
    QVERIFY(texts > 0);
}

// A backup chosen whose load failed shows nothing, never the messages of the
// source shown before under its name.
void TestRoads::failedBackupLoadShowsNothing()
{
    writeBackup("nosms", false);
    Window w;
    _IOSDeviceItemNode *phone = openPhone(w, "00008030-0000BBBB6666DDDD", nullptr);
    {
        ModalAnswerer answerer(120000);
        answerer.expect("LoadItunesBackupDlg", loadFirstBackup);
        answerer.expect("CountrySelForm", [](QWidget *d) { chooseCountry(d, "Germany"); });
        w.window.miLoadiTunesBK();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    _ITunesBKItemNode *backup = backupNodes(w).value(0);
    QVERIFY(backup && !backup->database);
    // The phone is shown first, so its rows would still be in the list if choosing the failed
    // backup kept the old contents.
    select(w, phone);
    QVERIFY(w.window.smsModel->rowCount() > 0);
    // The boxes counted here include the one from the failed load; selecting the backup must add
    // none.
    const int boxes = w.boxes.boxes.size();

    select(w, backup);
    QVERIFY(!backup->database);
    QCOMPARE(w.boxes.boxes.size(), boxes); // told once, when it was loaded
    QCOMPARE(w.window.currentNode(), static_cast<AbsTreeItemModel::_ItemNode *>(backup));
    QCOMPARE(w.window.smsModel->rowCount(), 0);
    // The count label must read zero as well, not the phone's count.
    QCOMPARE(w.ui()->lbSMSCount->text(), QString("Messages: 0"));
}

void TestRoads::unreadableBackupNamed_data()
{
    // kind picks how the stored sms.db is spoiled, and words is the phrase that the box and the
    // tool tip must hold.
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("words"); // in the box and the tree's tool tip

    QTest::newRow("sms.db of random bytes") << "noise" << "its message database is no database";
    // SQLite takes an empty file for an empty database.
    QTest::newRow("sms.db of 0 bytes") << "empty" << "its message database is no database";
    // The header counts one page more than the file holds: SQLite refuses
    // the whole file, its schema too.
    QTest::newRow("sms.db with its last page cut") << "cut" << "its message database is damaged";
    QTest::newRow("sms.db of its header alone") << "header" << "its message database is damaged";
    QTest::newRow("sms.db without the message tables") << "other" << "its message database has no message tables";
    QTest::newRow("sms.db stored as a folder") << "folder" << "its message database is a folder, not a file";
    QTest::newRow("sms.db not readable by this user") << "unreadable"
                                                      << "its message database is not readable by this user";
    QTest::newRow("sms.db stored as a pipe") << "pipe" << "its message database is not a regular file";
    QTest::newRow("sms.db stored as a link") << "link" << "its message database is a link, not a file";
    QTest::newRow("no sms.db") << "none" << "Found no message database file in this iTunes backup.";
}

// A backup whose message database cannot be read: one box in words (never
// SQLite's), the backup marked as holding nothing readable with its export
// and recover entries off, and choosing it later empties the views without
// another box and without loading it again.
void TestRoads::unreadableBackupNamed()
{
    QFETCH(QString, kind);
    QFETCH(QString, words);
    // The right to read is not kept from the superuser.
    if (kind == "unreadable" && ::geteuid() == 0)
        QSKIP("running as root, who may read any file");
    QByteArray smsDb;
    // For folder and pipe the stored file is replaced after the backup is written, so its bytes
    // are only there to be replaced.
    if (kind == "noise" || kind == "folder" || kind == "unreadable" || kind == "pipe" || kind == "link") {
        smsDb = noiseBytes(3 * 4096, 17);
    } else if (kind == "empty") {
        // QByteArray("", 0) is empty but not null, so writeBackupHolding still stores sms.db, as a
        // zero-byte file.
        smsDb = QByteArray("", 0);
    } else if (kind == "cut" || kind == "header") {
        QTemporaryDir work;
        smsDb = readAll(Ios6Fixture::createSample(work.path(), Ios6Fixture::Later));
        // Bytes 16 and 17 of an SQLite file hold its page size, big-endian. It is read so that
        // exactly one page can be chopped off.
        const int pageSize = quint8(smsDb[16]) << 8 | quint8(smsDb[17]);
        // At least 512 bytes a page and more than two pages, so chopping one page still leaves the
        // header and some pages.
        QVERIFY(pageSize >= 512 && smsDb.size() > 2 * pageSize);
        if (kind == "cut")
            smsDb.chop(pageSize);
        else
            smsDb.truncate(100);
    } else if (kind == "other") {
        QTemporaryDir work;
        const QString path = work.filePath("other.db");
        // A well-formed SQLite database that holds a notes table and none of the message tables.
        Ios6Fixture::createDatabase(path, "CREATE TABLE notes (ROWID INTEGER PRIMARY KEY, text TEXT);"
                                          "INSERT INTO notes (text) VALUES ('not a message');");
        smsDb = readAll(path);
    }
    const QString folder = writeBackupHolding("unreadable", smsDb);
    // fileId gives the name that sms.db has in the backup folder, so the changes below hit that
    // very file.
    const QString stored = QDir(folder).filePath(BackupWriter::fileId("HomeDomain", "Library/SMS/sms.db"));
    if (kind == "folder") {
        QVERIFY(QFile::remove(stored));
        QVERIFY(QDir().mkpath(stored + "/inside"));
    } else if (kind == "unreadable") {
        // Empty permissions keep everyone but the superuser from reading it. The guard below gives
        // the owner read and write back, so the temporary home can be removed.
        QVERIFY(QFile(stored).setPermissions(QFileDevice::Permissions()));
    } else if (kind == "pipe") {
        QVERIFY(QFile::remove(stored));
        // A named pipe takes the file's place. Opening a FIFO for reading blocks until a writer
        // comes, so the expected box names it by its kind.
        QCOMPARE(::mkfifo(QFile::encodeName(stored).constData(), 0600), 0);
    } else if (kind == "link") {
        // To a readable database of its own: a backup stores no link.
        QVERIFY(QFile::rename(stored, stored + ".elsewhere"));
        QVERIFY(QFile::link(stored + ".elsewhere", stored));
    }
    // The guard runs on every exit from the test, including the early return of a failed QVERIFY.
    const auto readable = qScopeGuard([&] {
        if (kind == "unreadable")
            QFile(stored).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    });
    Window w;
    _IOSDeviceItemNode *phone = openPhone(w, "00008030-0000CCCC7777EEEE", nullptr);
    select(w, phone);
    QVERIFY(w.window.smsModel->rowCount() > 0);
    // Boxes from opening the phone are dropped, so only those from the backup load are counted.
    w.boxes.boxes.clear();
    // While a box stands, the list shows the chosen source's messages or
    // none: never the phone's under the backup's name.
    QStringList shownUnderBackup;
    // The hook runs while each box stands. If the backup is then current and the list has rows,
    // those are the phone's rows shown under its name, and the box text is recorded.
    w.boxes.answer = [&](const MessageBoxSink::Box &box) {
        const _ITunesBKItemNode *backup = backupNodes(w).value(0);
        if (backup && w.window.currentNode() == backup && w.window.smsModel->rowCount() > 0)
            shownUnderBackup << box.text;
        // The sink's own answer: the first of these the box has.
        for (const int button : {int(QMessageBox::Yes), int(QMessageBox::No), int(QMessageBox::Ok)}) {
            if (box.buttons & button)
                return button;
        }
        return int(QMessageBox::Ok);
    };
    {
        ModalAnswerer answerer(120000);
        answerer.expect("LoadItunesBackupDlg", loadFirstBackup);
        // Named before anything is copied: no country asked.
        if (kind != "folder" && kind != "unreadable")
            answerer.expect("CountrySelForm", [](QWidget *d) { chooseCountry(d, "Germany"); });
        w.window.miLoadiTunesBK();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    // The queued selection after the load is delivered before the boxes are checked.
    settle();
    QVERIFY2(shownUnderBackup.isEmpty(), qPrintable(shownUnderBackup.join("\n")));
    QStringList boxes;
    for (const MessageBoxSink::Box &box : w.boxes.boxes) {
        // Boxes that ask to confirm a selection are skipped; exactly one other box must tell why
        // the load failed.
        if (!box.text.startsWith("Confirm to select"))
            boxes << box.text;
    }
    QVERIFY2(boxes.size() == 1, qPrintable(boxes.join("\n")));
    QVERIFY2(boxes.first().contains(words), qPrintable(boxes.first()));
    // In words: no SQL, no routine's name.
    QVERIFY2(!boxes.first().contains("Sqlite3") && !boxes.first().contains("SQL") && !boxes.first().contains("malformed")
                 && !boxes.first().contains("::") && !boxes.first().contains("no such table"),
             qPrintable(boxes.first()));
    // Except when sms.db is missing, the box names the backup folder with native separators and
    // HTML-escaped, as the box text is markup.
    if (kind != "none")
        QVERIFY2(boxes.first().contains(QDir::toNativeSeparators(folder).toHtmlEscaped()), qPrintable(boxes.first()));
    _ITunesBKItemNode *backup = backupNodes(w).value(0);
    QVERIFY(backup && !backup->database);
    const QModelIndex index = w.tree()->indexOf(backup);
    // The tree marks the node with " (nothing readable)", and its tool tip repeats the reason.
    QVERIFY2(index.data().toString().endsWith(" (nothing readable)"), qPrintable(index.data().toString()));
    if (kind != "none")
        QVERIFY2(index.data(Qt::ToolTipRole).toString().contains(words), qPrintable(index.data(Qt::ToolTipRole).toString()));

    const int boxesAfterLoad = w.boxes.boxes.size();
    {
        // A short wait: choosing the backup again must open no dialog at all.
        ModalAnswerer answerer(10000);
        select(w, backup);
        QVERIFY2(answerer.answered.isEmpty(), qPrintable(answerer.answered.join("; ")));
    }
    QCOMPARE(w.boxes.boxes.size(), boxesAfterLoad);
    QCOMPARE(w.window.currentNode(), static_cast<AbsTreeItemModel::_ItemNode *>(backup));
    QCOMPARE(w.window.smsModel->rowCount(), 0);
    QCOMPARE(w.ui()->lbSMSCount->text(), QString("Messages: 0"));
    // With nothing readable, File export, export to a backup and restore are all off for the
    // current backup.
    QVERIFY(!w.window.exportAction->isEnabled());
    QVERIFY(!w.window.export2ITunesBKAction->isEnabled());
    QVERIFY(!w.window.restoreAction->isEnabled());
    // The tree's context menu for the current node; entries are compared in order, as text plus
    // "on" or "off".
    std::unique_ptr<QMenu> menu = w.window.createMainTreeMenu();
    QVERIFY(menu);
    QStringList entries;
    for (QAction *action : menu->actions())
        entries << QString("%1 %2").arg(action->text(), action->isEnabled() ? "on" : "off");
    QCOMPARE(entries, QStringList({"Recover All Messages off", "Export Messages to File off", "View Cache Files on"}));
    // The toolbar's Export says nothing more.
    w.window.miExportToolbar();
    QCOMPARE(w.boxes.boxes.size(), boxesAfterLoad);

    // The phone chosen again is shown, with its entries on.
    select(w, phone);
    // Choosing the phone again turns its entries back on and shows no new box.
    QVERIFY(w.window.smsModel->rowCount() > 0);
    QVERIFY(w.window.exportAction->isEnabled() && w.window.restoreAction->isEnabled());
    QCOMPARE(w.boxes.boxes.size(), boxesAfterLoad);
}

void TestRoads::emptySourceEntries_data()
{
    QTest::addColumn<bool>("backup"); // else a phone folder
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("enabled");

    struct Row
    {
        const char *place;
        const char *entry;
        bool enabledOnBackup; // no phone is listed beside the backup
    };
    const Row rows[] = {
        {"File", "Export Messages to File", true},
        {"File", "Export Messages to iTunes Backup", true},
        {"File", "Recover to iPhone", false},
        {"toolbar", "Export Messages to File", true},
        {"source tree", "Export Messages to File", true},
        {"source tree", "Recover All Messages", false},
    };
    // Each row runs twice, on a backup and on a phone folder. A phone folder has every entry on,
    // while on a lone backup the two entries that recover to a phone are off.
    for (bool backup : {true, false}) {
        for (const Row &r : rows) {
            // Row names read like "backup: File > Recover to iPhone".
            const QString name =
                QStringLiteral("%1: %2 > %3").arg(backup ? "backup" : "phone folder", r.place, r.entry);
            QTest::newRow(qPrintable(name)) << backup << QString(r.place) << QString(r.entry)
                                            << (backup ? r.enabledOnBackup : true);
        }
    }
}

// A source that reads well and holds no message: each entry that would take
// all its messages is off, or says there is none, and opens nothing.
void TestRoads::emptySourceEntries()
{
    QFETCH(bool, backup);
    QFETCH(QString, place);
    QFETCH(QString, entry);
    QFETCH(bool, enabled);

    QTemporaryDir work;
    const QString emptyDb = work.filePath("sms.db");
    // Every table of the schema with no row in any of them.
    Ios6Fixture::createDatabase(emptyDb, Ios6Fixture::schemaSql(Ios6Fixture::Later));
    // A folder under virtual_ios is opened as a phone by openStartupPhones. The guard removes it
    // on every exit, so later tests find no such phone.
    const QString folder = appDataDir().absoluteFilePath("virtual_ios/empty");
    const auto removeFolder = qScopeGuard([&folder] { removeDirRecursively(folder); });
    Window w;
    _AbsDBItemNode *source = nullptr;
    if (backup) {
        writeBackupHolding("empty", readAll(emptyDb));
        ModalAnswerer answerer(120000);
        answerer.expect("LoadItunesBackupDlg", loadFirstBackup);
        answerer.expect("CountrySelForm", [](QWidget *d) { chooseCountry(d, "Germany"); });
        w.window.miLoadiTunesBK();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        source = backupNodes(w).value(0);
    } else {
        const QString path = Ios6Fixture::smsDbPath(folder);
        QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
        QVERIFY(QFile::copy(emptyDb, path));
        w.window.openStartupPhones();
        source = static_cast<_AbsDBItemNode *>(w.tree()->deviceRoot()->children.value(0));
    }
    // The source must open well, with a database and no nothing-readable reason, so the state of
    // its entries comes only from its having no messages.
    QVERIFY(source && source->database && source->nothingReadable.isEmpty());
    select(w, source);
    QCOMPARE(w.window.currentNode(), static_cast<AbsTreeItemModel::_ItemNode *>(source));
    QCOMPARE(w.window.smsModel->rowCount(), 0);
    w.boxes.boxes.clear();

    std::unique_ptr<QMenu> popup;
    QList<QAction *> entries;
    // The entry is looked up by its text in the toolbar, in the tree's context menu, or in the
    // menu-bar menu whose title is place, such as "File".
    if (place == "toolbar") {
        entries = w.ui()->mainToolBar->actions();
    } else if (place == "source tree") {
        popup = w.window.createMainTreeMenu();
        QVERIFY(popup);
        entries = popup->actions();
    } else {
        for (QAction *top : w.ui()->menuBar->actions()) {
            if (top->menu() && top->menu()->title() == place)
                entries = top->menu()->actions();
        }
    }
    const auto found = std::find_if(entries.begin(), entries.end(), [&](QAction *a) { return a->text() == entry; });
    QVERIFY2(found != entries.end(), qPrintable(entry));
    QCOMPARE((*found)->isEnabled(), enabled);
    // An entry that is off ends the test once its state has been checked.
    if (!enabled)
        return;
    // An entry that is on must open no dialog and show exactly one box saying that no message was
    // found.
    ModalAnswerer answerer(10000);
    (*found)->trigger();
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QVERIFY2(answerer.answered.isEmpty(), qPrintable(answerer.answered.join("; ")));
    QCOMPARE(w.boxes.boxes.size(), 1);
    QCOMPARE(w.boxes.boxes.first().text, QString("Can't find any Message."));
}

void TestRoads::removalWaitsForTheRoad()
{
    // A removal while the road waits in its country dialog only marks the
    // node; the road then ends quietly and removes it.
    writeBackup("going");
    Window w;
    ModalAnswerer answerer(120000);
    answerer.expect("LoadItunesBackupDlg", loadFirstBackup);
    // The node is removed from inside the country dialog, while the load road still holds it.
    answerer.expect("CountrySelForm", [&w](QWidget *d) {
        const QList<_ITunesBKItemNode *> nodes = backupNodes(w);
        QCOMPARE(nodes.size(), 1);
        w.window.removeSourceNode(nodes[0]);
        QCOMPARE(backupNodes(w).size(), 1); // still there while in use
        chooseCountry(d, "Germany");
    });
    w.window.miLoadiTunesBK();
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QCOMPARE(answerer.pending(), 0);
    // Once the road ends, the node, its hold and its mark in m_goneSources are all gone.
    QVERIFY(backupNodes(w).isEmpty());
    QVERIFY(w.window.m_sourceHolds.isEmpty());
    QVERIFY(w.window.m_goneSources.isEmpty());
    // The caching worker never ran for the gone node.
    QVERIFY(!QDir(appDataDir().absoluteFilePath("itunes_cache")).exists());
}

void TestRoads::setNumberSelectsSourceAgain()
{
    Window w;
    _IOSDeviceItemNode *node = openPhone(w, "00008030-0000AAAA0000BBBB", nullptr);
    const MsgMessageList recovered = recoveredMessages(node);
    // At least three are needed for mid(0, 3) below.
    QVERIFY(recovered.size() >= 3);
    select(w, node);
    const int chatsBefore = node->children.size();

    bool selectedDuringInfo = true;
    // Question boxes get Yes and the rest Ok. The information box records whether a node is still
    // current at that moment.
    w.boxes.answer = [&](const MessageBoxSink::Box &box) {
        if (box.icon == int(QMessageBox::Information))
            selectedDuringInfo = w.window.currentNode() != nullptr;
        return box.icon == int(QMessageBox::Question) ? int(QMessageBox::Yes) : int(QMessageBox::Ok);
    };
    ModalAnswerer answerer;
    answerer.expect("SetMsgNumDialog", [](QWidget *d) {
        // The spaces typed around the number must not reach the confirm box, which shows it
        // trimmed.
        d->findChild<QLineEdit *>("txtNumber")->setText(" +4915112345 ");
        QTest::mouseClick(d->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    });
    // The log is attached before setMessagesNumber so it sees every statement of the reload that
    // follows.
    StatementLog log(*static_cast<IOS6MessageDb *>(node->database.data()));
    w.window.setMessagesNumber(recovered.mid(0, 3));
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QStringList texts;
    for (const MessageBoxSink::Box &box : w.boxes.boxes)
        texts << box.text;
    QCOMPARE(texts, (QStringList{"Confirm to set phone number as +4915112345 for the message?",
                                 "Successfully changed contact info for the message."}));
    QVERIFY(selectedDuringInfo); // the text comes before the reload
    // The reload leaves nothing current until settle delivers the queued selection of the same
    // node.
    QVERIFY(!w.window.currentNode()); // nothing selected until the queued selection
    settle();
    QCOMPARE(w.window.currentNode(), static_cast<AbsTreeItemModel::_ItemNode *>(node));
    // The three now share one conversation of that number.
    bool found = false;
    for (AbsTreeItemModel::_ItemNode *chat : node->children)
        found = found || chat->text.contains("+4915112345");
    QVERIFY2(found, qPrintable(QString::number(chatsBefore)));
    // The records were read again off the GUI thread, live messages too.
    const QStringList guiReads = log.messageReadsOn(QThread::currentThread());
    QVERIFY2(guiReads.isEmpty(), qPrintable(guiReads.join('\n')));
    int live = 0;
    for (const _MsgMessage *message : w.window.smsModel->messages())
        live += !message->isDeleted;
    QVERIFY(live > 0);
}

void TestRoads::detachDuringSetNumber()
{
    Window w;
    // iosDeviceDisconnected is later called with this same pointer to detach the phone.
    void *handle = reinterpret_cast<void *>(quintptr(0x5150));
    _IOSDeviceItemNode *node = openPhone(w, "00008030-0000CCCC0000DDDD", handle);
    select(w, node);
    const MsgMessageList recovered = recoveredMessages(node);
    ModalAnswerer answerer;
    answerer.expect("SetMsgNumDialog", [&](QWidget *d) {
        // A detach while the number dialog is open must only mark the node. It leaves the tree
        // once the road ends and settle runs.
        w.window.iosDeviceDisconnected(handle);
        QCOMPARE(w.tree()->deviceRoot()->children.size(), 1); // marked only
        d->findChild<QLineEdit *>("txtNumber")->setText("+4930");
        QTest::mouseClick(d->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    });
    w.window.setMessagesNumber(recovered.mid(0, 2));
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    settle();
    QVERIFY(w.tree()->deviceRoot()->children.isEmpty());
    // The detached phone was the shown one, so the current node and the list are both emptied.
    QVERIFY(!w.window.currentNode());
    QVERIFY(w.window.smsModel->messages().isEmpty());
    // A second detach of the same handle finds nothing.
    w.window.iosDeviceDisconnected(handle);
}

void TestRoads::detachOfShownPhone()
{
    Window w;
    void *first = reinterpret_cast<void *>(quintptr(0x1001));
    void *second = reinterpret_cast<void *>(quintptr(0x1002));
    _IOSDeviceItemNode *shown = openPhone(w, "00008030-000000000000AAAA", first);
    openPhone(w, "00008030-000000000000BBBB", second);
    // A conversation of the first phone is current, so detaching that phone must empty the list
    // even though the phone node itself is not the selected one.
    select(w, shown->children.value(0));
    QVERIFY(!w.window.smsModel->messages().isEmpty());
    w.window.iosDeviceDisconnected(first);
    settle();
    QCOMPARE(w.tree()->deviceRoot()->children.size(), 1);
    QVERIFY(w.window.smsModel->messages().isEmpty());
    // A handle that no phone carries leaves the tree as it was.
    w.window.iosDeviceDisconnected(reinterpret_cast<void *>(quintptr(0x9999)));
    QCOMPARE(w.tree()->deviceRoot()->children.size(), 1);
}

void TestRoads::clearCacheKeepsLoadedSources()
{
    Window w;
    _IOSDeviceItemNode *node = openPhone(w, "00008030-0000EEEE0000FFFF", nullptr);
    // Recovery keeps recycle.db in the device's cache folder, and clearing the cache must keep it
    // while the phone is loaded.
    const QDir phoneCache = node->device.cacheDir();
    QVERIFY(phoneCache.exists("recycle.db"));
    const QDir data = appDataDir();
    // A cache folder of a phone that is not loaded and an itunes_cache entry, both made only to be
    // cleared.
    QVERIFY(data.mkpath("ios_cache/00008030-00000000DEADBEEF/file-relay"));
    QVERIFY(data.mkpath("itunes_cache/0123456789abcdef0123456789abcdef"));
    // The numbers set afterwards still reach the open recovery database.
    select(w, node);
    w.window.miClearCache();
    QVERIFY(phoneCache.exists("recycle.db"));
    QVERIFY(phoneCache.exists("file-relay/var/mobile/Library/SMS/sms.db"));
    QVERIFY(!data.exists("ios_cache/00008030-00000000DEADBEEF"));
    QVERIFY(!data.exists("itunes_cache"));
    QCOMPARE(w.boxes.boxes.last().text, QString("Successfully cleared cache files."));

    ModalAnswerer answerer;
    answerer.expect("SetMsgNumDialog", [](QWidget *d) {
        d->findChild<QLineEdit *>("txtNumber")->setText("+4930");
        QTest::mouseClick(d->findChild<QDialogButtonBox *>("buttonBox")->button(QDialogButtonBox::Ok),
                          Qt::LeftButton);
    });
    const MsgMessageList recovered = recoveredMessages(node);
    w.window.setMessagesNumber(recovered.mid(0, 1));
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    // recycle.db is opened on its own, to see that the number set after the clear reached the kept
    // database: exactly one message with handle +4930.
    MessageRecycleDb check(phoneCache.absoluteFilePath("recycle.db"));
    check.open();
    Sqlite3Cursor cursor = check.queryThrow("select count(*) as n from message where handle='+4930'");
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getInt64("n"), qint64(1));
}

void TestRoads::viewCache_data()
{
    QTest::addColumn<QString>("kind");
    // For "root" the device root itself is selected, expected stays empty, and no URL may be
    // opened.
    QTest::newRow("phone") << "phone";
    QTest::newRow("virtual phone") << "virtual";
    QTest::newRow("backup") << "backup";
    QTest::newRow("root") << "root";
}

// Receives the file URLs that QDesktopServices would open, through setUrlHandler, so no viewer
// starts.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

void TestRoads::viewCache()
{
    QFETCH(QString, kind);
    Window w;
    QString expected;
    AbsTreeItemModel::_ItemNode *node = w.tree()->deviceRoot();
    if (kind == "phone") {
        node = openPhone(w, "00008030-000011112222AAAA", nullptr);
        expected = appDataDir().absoluteFilePath("ios_cache/00008030-000011112222AAAA");
    } else if (kind == "virtual") {
        const QString folder = appDataDir().absoluteFilePath("virtual_ios/v1");
        QVERIFY(QDir().mkpath(folder));
        // The copy of the phone folder's databases lives in its cache.
        expected = appDataDir().absoluteFilePath("ios_cache/virtual.v1");
        IOSDevice phone;
        // A virtual phone's unique id is its folder path. Its cache is expected under ios_cache as
        // "virtual.v1".
        phone.uniqueDeviceID = folder;
        phone.deviceName = "v1";
        node = w.tree()->addDeviceNode(QSharedPointer<AbsIOSMessageDb>(), &phone);
    } else if (kind == "backup") {
        const QSharedPointer<BackupManifest> backup(new BackupManifest(writeBackup("viewed")));
        backup->loadInfo();
        // Loaded already (a database that is never opened here): selecting an
        // unloaded backup would load it.
        const QSharedPointer<AbsIOSMessageDb> database(new IOS6MessageDb(QDir(m_home.path()), QString(), false));
        node = w.tree()->addITunesBackupNode(database, backup);
        expected = appDataDir().absoluteFilePath("itunes_cache/" + backup->cacheKey());
    }
    QItemSelectionModel *selection = w.ui()->treeViewDS->selectionModel();
    // The selection is set on the selection model directly, and miViewCache is expected to act on
    // it.
    selection->select(w.tree()->indexOf(node), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    w.window.miViewCache();
    // The handler is removed right away, so it never outlives catcher.
    QDesktopServices::unsetUrlHandler("file");
    if (expected.isEmpty()) {
        QVERIFY(catcher.urls.isEmpty());
    } else {
        QCOMPARE(catcher.urls.size(), 1);
        // Both paths go through cleanPath, so a trailing slash or a doubled separator does not
        // make them differ.
        QCOMPARE(QDir::cleanPath(catcher.urls[0].toLocalFile()), QDir::cleanPath(expected));
    }
}

void TestRoads::toolbarExportTakesSelectedRows()
{
    Window w;
    _IOSDeviceItemNode *node = openPhone(w, "00008030-000033334444BBBB", nullptr);
    select(w, node->children.value(0)); // a conversation is current
    QAbstractItemModel *list = w.ui()->treeViewSMS->model();
    QVERIFY(list->rowCount() >= 3);
    QItemSelectionModel *rows = w.ui()->treeViewSMS->selectionModel();
    // Rows 0 and 2 are selected and row 1 is skipped, so the file must hold only the two chosen
    // rows.
    rows->select(list->index(0, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    rows->select(list->index(2, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const QString chosen = QDir::home().absoluteFilePath("two-rows");
    ModalAnswerer answerer(120000);
    // The CSV filter with a name without a suffix, so the file is expected at the name plus
    // ".csv".
    answerer.chooseFile(chosen, "CSV Files(*.csv)");
    w.window.miExportToolbar();
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    const QString csv = QString::fromUtf8(readAll(chosen + ".csv"));
    QVERIFY2(!csv.isEmpty(), qPrintable(chosen));
    const QString first = w.window.smsModel->messages().at(0)->text;
    const QString third = w.window.smsModel->messages().at(2)->text;
    const QString second = w.window.smsModel->messages().at(1)->text;
    QVERIFY(csv.contains(first) && csv.contains(third));
    // Row 1 was not selected, so its text must be absent from the file.
    QVERIFY(!csv.contains(second));
}

void TestRoads::restoreResultTexts_data()
{
    QTest::addColumn<bool>("toBackup");
    QTest::addColumn<QList<int>>("counts"); // taken, present, unknown, of these live[, system items]
    QTest::addColumn<QString>("text");

    const QString leftOutRecovered = "2 deleted messages with unknown contact info were left out. Please right click "
                                     "the messages to set contact info to try again.";
    const QString leftOutLive = "1 existing messages without contact info were left out: their contact info comes "
                                "from their own database and can't be set here.";
    const QString leftOutSystem = "2 system messages (such as a conversation renamed or a member added) were left "
                                  "out: the target's message database, of an earlier iOS, has no place for them.";
    QTest::newRow("phone, all added") << false << QList<int>{3, 0, 0, 0}
                                      << "Successfully recovered 3 messages to iPhone.";
    // With {3, 0, 2, 0} nothing is present, so the left-out recovered ones take the sentence that
    // follows the success text, not leftOutRecovered.
    QTest::newRow("phone, all added, recovered ones left out")
        << false << QList<int>{3, 0, 2, 0}
        << "Successfully recovered 3 messages to iPhone. 2 messages with unknown contact info can't be recovered. "
           "Please right click the messages to set contact info to try again.";
    // {3, 2, 0, 0}: three taken and two present give 3 - 2 = 1 added. Once any are present, the
    // added/held form replaces the success sentence.
    QTest::newRow("phone, some held already") << false << QList<int>{3, 2, 0, 0}
                                              << "Recovered to iPhone: 1 messages added; 2 were already on the iPhone.";
    QTest::newRow("phone, live ones left out")
        << false << QList<int>{3, 0, 1, 1} << "Successfully recovered 3 messages to iPhone. " + leftOutLive;
    QTest::newRow("backup, all added") << true << QList<int>{3, 0, 0, 0}
                                       << "Successfully wrote 3 messages into the iTunes backup.";
    QTest::newRow("backup, all held already")
        << true << QList<int>{49, 49, 0, 0}
        << "Written to the iTunes backup: 0 messages added; 49 were already in the backup.";
    QTest::newRow("phone, all added, system messages left out")
        << false << QList<int>{3, 0, 0, 0, 2} << "Successfully recovered 3 messages to iPhone. " + leftOutSystem;
    // {3, 1, 3, 1, 2}: 3 - 1 = 2 added; of 3 unknown, 1 is live, so 2 recovered, 1 live and 2
    // system messages are left out, in that order.
    QTest::newRow("backup, some held, all three kinds left out")
        << true << QList<int>{3, 1, 3, 1, 2}
        << "Written to the iTunes backup: 2 messages added; 1 were already in the backup. " + leftOutRecovered + " "
               + leftOutLive + " " + leftOutSystem;
    QTest::newRow("backup, both kinds left out")
        << true << QList<int>{3, 1, 3, 1}
        << "Written to the iTunes backup: 2 messages added; 1 were already in the backup. " + leftOutRecovered + " "
               + leftOutLive;
}

void TestRoads::restoreResultTexts()
{
    QFETCH(bool, toBackup);
    QFETCH(QList<int>, counts);
    QFETCH(QString, text);
    RestoreCounts result;
    result.taken = counts[0];
    result.present = counts[1];
    result.unknown = counts[2];
    result.unknownLive = counts[3];
    // Four-element rows have no fifth count, and value(4) gives 0 for them.
    result.systemItems = counts.value(4);
    QCOMPARE(restoreResultText(result, toBackup ? RestoreTarget::Backup : RestoreTarget::Phone), text);
}

// Attachment files a merge left out follow the counts, each named with why
// (a path from a phone folder is not markup), ten at most, the rest counted.
void TestRoads::restoreResultNamesFilesLeftOut_data()
{
    QTest::addColumn<bool>("toBackup");
    QTest::addColumn<int>("files");
    QTest::addColumn<QString>("text");
    // The expected lines have & escaped as &amp; because the result is markup and the file paths
    // are not.
    const auto named = [](int count) {
        QString lines;
        for (int i = 0; i < count; ++i)
            lines += QString("<br/>/p/a&amp;b/IMG_%1.JPG (missing)").arg(i);
        return lines;
    };
    QTest::newRow("none") << true << 0 << "Successfully wrote 3 messages into the iTunes backup.";
    QTest::newRow("one, into a backup")
        << true << 1
        << "Successfully wrote 3 messages into the iTunes backup.<br/><br/>1 attachment files were left out; their "
           "messages were written without them:" + named(1);
    QTest::newRow("ten, to a phone")
        << false << 10
        << "Successfully recovered 3 messages to iPhone.<br/><br/>10 attachment files were left out; their messages "
           "were written without them:" + named(10);
    // Twelve files: the first ten are named, and the last line counts the two left.
    QTest::newRow("twelve: ten named, two counted")
        << true << 12
        << "Successfully wrote 3 messages into the iTunes backup.<br/><br/>12 attachment files were left out; their "
           "messages were written without them:" + named(10) + "<br/>and 2 more; the log names them.";
}

void TestRoads::restoreResultNamesFilesLeftOut()
{
    QFETCH(bool, toBackup);
    QFETCH(int, files);
    QFETCH(QString, text);
    RestoreCounts result;
    result.taken = 3;
    for (int i = 0; i < files; ++i)
        result.attachmentsLeftOut << QString("/p/a&b/IMG_%1.JPG (missing)").arg(i);
    QCOMPARE(restoreResultText(result, toBackup ? RestoreTarget::Backup : RestoreTarget::Phone), text);
}

// Messages written into a backup that holds them already: nothing is added,
// and the result says so, naming the backup.
void TestRoads::writeIntoBackupThatHoldsThem()
{
    const QString source = writeBackup("source");
    const QString target = writeBackup("target");
    Window w;
    {
        ModalAnswerer answerer(120000);
        // Two backups are in the root, so the chooser is pointed at one folder rather than at row
        // 0.
        answerer.expect("LoadItunesBackupDlg", [source](QWidget *d) { loadBackupAt(d, source); });
        answerer.expect("CountrySelForm", [](QWidget *d) { chooseCountry(d, "Germany"); });
        w.window.miLoadiTunesBK();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    settle();
    QCOMPARE(backupNodes(w).size(), 1);
    select(w, backupNodes(w).first());
    const MsgMessageList messages = w.window.messagesOfCurrentNode();
    QVERIFY(messages.size() >= 3);

    w.boxes.boxes.clear();
    {
        ModalAnswerer answerer(120000);
        answerer.expect("LoadItunesBackupDlg", [target](QWidget *d) { loadBackupAt(d, target); });
        // The target backup is picked through the same load dialog, answered with the target
        // folder.
        w.window.exportToITunesBackup(messages);
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    QCOMPARE(w.boxes.boxes.size(), 1);
    // The sample's two pictures are in neither backup, and its third name
    // climbs out of the folder: named, not written.
    const QString box = w.boxes.boxes.last().text;
    // Every message is present already, so 0 are added and messages.size() are held, followed by
    // the three left-out files.
    QVERIFY2(box.startsWith(QString("Written to the iTunes backup: 0 messages added; %1 were already in the backup."
                                    "<br/><br/>3 attachment files were left out; their messages were written "
                                    "without them:<br/>")
                                .arg(messages.size())),
             qPrintable(box));
    QCOMPARE(box.count(" (missing)"), 2);
    QVERIFY2(box.endsWith("~/../../../etc/passwd (a name that has no place in a backup)"), qPrintable(box));
}

QTEST_MAIN(TestRoads)
#include "tst_roads.moc"
