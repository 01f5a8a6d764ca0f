/*
 * Drives the main window through its phone attach, detach, export and restore paths, using
 * simulated phones written to disk under the snapshot folder. The helpers in the anonymous
 * namespace build each phone's folder and message database, then read results back with SQLite.
 * Each test creates one Window, attaches phones by name and waits for their device nodes to appear
 * in the tree model. Message boxes go to the window's sink, and modal dialogs are answered by a
 * ModalAnswerer. Between steps, settle() drains queued events so that each assertion sees the
 * finished work.
 */
#include "appsettings.h"
#include "backupmanifest.h"
#include "backupwriter.h"
#include "countrylibdb.h"
#include "datafolder.h"
#include "devicebackup.h"
#include "devicetestkit.h"
#include "ios6fixture.h"
#include "ios5messagedb.h"
#include "ios6messagedb.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "modalanswerer.h"
#include "sourcenodes.h"
#include "testenv.h"
#include "ui_mainwindow.h"
#include "uitranslation.h"

#include <QComboBox>
#include <QFile>
#include <QPushButton>
#include <QTreeView>
#include <QtTest>

#include <sqlite3.h>
#include <sys/time.h>

#include <memory>

namespace {

// Every phone, backup copy, export and temp backup made by these tests lives under this folder;
// initTestCase wipes it once at the start of the run.
const QString kRoot = QString(SNAPSHOT_DIR) + "/phone-roads";
const char kUdid7[] = "7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a7a";
const char kUdid9[] = "9b9b9b9b9b9b9b9b9b9b9b9b9b9b9b9b9b9b9b9b";
// Message text inserted by writePhone when marker is set; endToEnd finds the message by exact text
// equality and later looks for it in the written databases.
const char kMarker[] = "MARKER-21 written back";

// Returns column 0 of every row the statement yields, as text. If the open or the prepare fails,
// the list is empty, so a contains() check on it simply fails.
QStringList query(const QString &path, const QString &sql)
{
    QStringList values;
    sqlite3 *db = nullptr;
    // Opened read-only so a check never changes the database it inspects.
    if (sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, sql.toUtf8().constData(), -1, &stmt, nullptr) == SQLITE_OK) {
            while (sqlite3_step(stmt) == SQLITE_ROW)
                values << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0)));
        }
        // sqlite3_finalize accepts a null statement, so this also runs when the prepare failed.
        sqlite3_finalize(stmt);
    }
    // Called even when the open failed, because SQLite can hand back a connection handle on error;
    // closing a null handle does nothing.
    sqlite3_close(db);
    return values;
}

// An unreadable or missing file gives an empty array rather than an error.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // Parent folders are created first so nested paths can be written in one call; a failed open
    // writes nothing and reports nothing.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// Copies a flat backup folder (files only, as backups are laid out).
void copyFolder(const QString &from, const QString &to)
{
    // Only plain files are copied, and QFile::copy leaves any file already at the destination
    // untouched.
    QDir().mkpath(to);
    for (const QFileInfo &file : QDir(from).entryInfoList(QDir::Files))
        QFile::copy(file.absoluteFilePath(), QDir(to).absoluteFilePath(file.fileName()));
}

// A simulated phone with the sample sms.db (and on request a marker message
// in its first chat), at the given product version.
QString writePhone(const QString &name, const QString &udid, const QString &version, const QString &type,
                   bool marker, bool encrypt = false)
{
    // simphones::writePhone lays out the phone folder; the lines after it adjust that folder's
    // plist and database.
    simphones::PhoneSetup setup;
    setup.uniqueDeviceID = udid;
    setup.willEncrypt = encrypt;
    simphones::writePhone(kRoot + "/phones", name, setup);
    const QString folder = kRoot + "/phones/" + name;
    QByteArray xml = readAll(folder + "/phone.plist");
    // Textual replacement in the plist: these only take effect where the written plist holds these
    // exact strings, so the version and type must match the defaults to be swapped.
    xml.replace("<string>7.1.2</string>", ("<string>" + version + "</string>").toUtf8());
    xml.replace("<string>iPhone5,2</string>", ("<string>" + type + "</string>").toUtf8());
    writeFile(folder + "/phone.plist", xml);
    // Encrypted phones also get a backup password switch; cancelledPasswordEndsSilently and the
    // "encrypted" refusal row depend on this.
    if (encrypt)
        addPhoneSwitches(folder, "<key>BackupTool</key><dict><key>Password</key><string>road pass</string></dict>");
    // The schema and sample rows come from the Later layout of the fixture, so every simulated
    // phone starts with the same chats.
    QString sql = Ios6Fixture::schemaSql(Ios6Fixture::Later) + '\n' + Ios6Fixture::sampleRowsSql(Ios6Fixture::Later);
    // The marker message gets ROWID 77 and is joined to chat 1, which puts it in that chat's
    // conversation.
    if (marker) {
        sql += QString("\nINSERT INTO message (ROWID, guid, text, handle_id, service, date, is_from_me) "
                       "VALUES (77, 'E621E1F8-C36C-495A-93FC-0C247A3E6E5F', '%1', 1, 'SMS', 400000700000000000, 1);"
                       "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 77);")
                   .arg(kMarker);
    }
    // The database goes at the path a phone's file system uses for messages, inside the phone
    // folder's fs tree.
    Ios6Fixture::createDatabase(folder + "/fs/var/mobile/Library/SMS/sms.db", sql);
    return folder;
}

} // namespace

// The attach and restore roads of the main window on simulated phones, with
// the stand-in backup tool. The phones, the backups and the exports stay
// under snapshots/phone-roads.
class TestRoads : public QObject
{
    Q_OBJECT

private slots:
    // Runs once: installs the translation, sets up the test home, and points the simulated phones
    // and the remembered temp backup location at kRoot.
    void initTestCase();
    // Runs before every test to clear the per-device caches.
    void init();
    // Runs after every test.
    void cleanup();

    void twoAttachEventsRunOneRoad();
    void eventsAfterWindowGone();
    void phoneBackupsListedOldestFirst();
    void detachDuringRoad_data();
    void detachDuringRoad();
    void cancelledPasswordEndsSilently();
    void refusedDeviceId();
    void unusableCountryTableShownOnce();
    void restoreRefusals_data();
    void restoreRefusals();
    void endToEnd();

private:
    // boxes is declared before window, so it is built first and destroyed last; any box the window
    // raises while being destroyed still has a sink.
    struct Window
    {
        MessageBoxSink boxes;
        MainWindow window;
        // The window's tree model, which holds the device and backup roots that the tests inspect.
        ItemModelMain *tree() const { return window.mainModel; }
        Ui::MainWindow *ui() const { return window.ui; }
    };

    // Collects the device root's children, cast on the assumption that every node under that root
    // is a device node.
    static QList<_IOSDeviceItemNode *> phones(Window &w);
    static void *attach(const QString &name);
    static void settle();

    // Created in initTestCase and kept alive for every test in the run.
    std::unique_ptr<TestHome> m_home;
    QTranslator m_translator;
};

void TestRoads::initTestCase()
{
    QVERIFY(installUiTranslation(m_translator));
    m_home.reset(new TestHome);
    // Clears anything left from an earlier run so that the existence checks below start from
    // nothing.
    removeDirRecursively(kRoot);
    QVERIFY(QDir().mkpath(kRoot + "/phones"));
    QVERIFY(QDir().mkpath(kRoot + "/temp"));
    // Tells the simulated phone layer where to find phones; writePhone writes into the same
    // folder.
    qputenv("CHATRESCUE_SIMULATED_PHONES", (kRoot + "/phones").toUtf8());
    qunsetenv("CHATRESCUE_WEB_HOST");
    QVERIFY(simphones::loadStandIns());
    // Points the remembered temp backup location at kRoot/temp, where the device backup folders
    // checked by refusedDeviceId and endToEnd are made.
    writeFile(tempBackupRememberedFile(), QFile::encodeName(kRoot + "/temp"));
}

void TestRoads::init()
{
    // Cache folders are removed before each test so that a test asserting a folder does not exist
    // is not misled by an earlier test.
    removeDirRecursively(appDataDir().absoluteFilePath("ios_cache"));
    removeDirRecursively(appDataDir().absoluteFilePath("itunes_cache"));
    removeDirRecursively(appDataDir().absoluteFilePath("virtual_ios"));
}

void TestRoads::cleanup()
{
    // Events still queued for a window that is gone are dropped here, not
    // handed to the next test's window.
    settle();
}

void TestRoads::settle()
{
    // Three passes, so that events posted while handling the first pass, and the ones those post,
    // are also delivered before the caller asserts.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

void *TestRoads::attach(const QString &name)
{
    // Returns the handle the tests pass to iosDeviceConnected and iosDeviceDisconnected; the tests
    // treat null as failure.
    return attachWrittenPhone(name);
}

QList<_IOSDeviceItemNode *> TestRoads::phones(Window &w)
{
    QList<_IOSDeviceItemNode *> list;
    for (AbsTreeItemModel::_ItemNode *node : w.tree()->deviceRoot()->children)
        list << static_cast<_IOSDeviceItemNode *>(node);
    return list;
}

void TestRoads::twoAttachEventsRunOneRoad()
{
    Window w;
    writePhone("twice", "2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c2c", "7.1.2", "iPhone5,2", false);
    void *handle = attach("twice");
    QVERIFY(handle);
    // Waits up to two minutes for the attach to finish and list the phone.
    QTRY_COMPARE_WITH_TIMEOUT(phones(w).size(), 1, 120000); // the stand-in's own event and its road
    settle();
    // A second event while the road runs (its notes box) starts nothing.
    int nested = 0;
    // On the first box only, the handler re-enters iosDeviceConnected for the same phone while the
    // outer road is still waiting on that box.
    w.boxes.answer = [&](const MessageBoxSink::Box &) {
        if (nested++ == 0)
            w.window.iosDeviceConnected(handle);
        return int(QMessageBox::Ok);
    };
    w.window.iosDeviceConnected(handle);
    settle();
    // Two nodes: the earlier attach and this explicit event, each adding one, while the nested
    // event added nothing.
    QCOMPARE(phones(w).size(), 2); // the event's road, then ours: one at a time
    // One box in total during this road means the nested event never showed its own box.
    QCOMPARE(nested, 1);
    for (_IOSDeviceItemNode *node : phones(w)) {
        QVERIFY(node->database);
        QVERIFY(!node->children.isEmpty());
    }
    // Detaching the handle takes away one of the two nodes for this phone.
    w.window.iosDeviceDisconnected(handle);
    QCOMPARE(phones(w).size(), 1);
}

void TestRoads::eventsAfterWindowGone()
{
    {
        // The first window is destroyed at the end of this block, before any event for the phone
        // below is raised.
        Window first;
        settle();
    }
    // Written after the first window subscribed: the stand-in attaches the
    // phones already written when a program subscribes.
    writePhone("late", "4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f4f", "7.1.2", "iPhone5,2", false);
    // No window: the events are dropped (the sanitizer build sees a use of
    // the freed window here).
    QVERIFY(attach("late"));
    // Gives the attach and detach events time to arrive while no window exists.
    QTest::qWait(300);
    // Zero is the success result of the simulated detach control.
    QCOMPARE(SIM_CONTROL(SimPhoneDetach)("late"), 0);
    QTest::qWait(300);
    settle();
    // The next window gets them again.
    Window w;
    QVERIFY(attach("late"));
    // The new window must list the phone after a fresh attach, even though the earlier events had
    // no receiver.
    QTRY_COMPARE_WITH_TIMEOUT(phones(w).size(), 1, 120000);
    settle();
    QCOMPARE(SIM_CONTROL(SimPhoneDetach)("late"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(phones(w).size(), 0, 60000);
}

void TestRoads::phoneBackupsListedOldestFirst()
{
    const QString udid = "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b";
    const QDir root = BackupManifest::defaultBackupRoot();
    // The default backup root is cleared first so that only the three backups written below can be
    // listed.
    removeDirRecursively(root.absolutePath());
    struct RootCleaner
    {
        QString path;
        // Because QVERIFY returns from the test on failure, this destructor is what removes the
        // backup root on every exit path.
        ~RootCleaner() { removeDirRecursively(path); }
    } cleaner{root.absolutePath()};
    // Folder names against their age: "newer" is the older folder.
    const QList<QPair<QString, QString>> backups{
        {"older", udid}, {"other-phone", "0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c0c"}, {"newer", udid}};
    // Modification times step by 100 seconds: older gets 1500000000, other-phone 1500000100 and
    // newer 1500000200.
    qint64 seconds = 1500000000;
    for (const auto &backup : backups) {
        BackupWriter writer(root.absoluteFilePath(backup.first));
        writer.setDevice(backup.second, "Listed");
        writer.addFolder("HomeDomain", "");
        writer.write();
        struct timeval times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
        // utimes sets both access and modification time of the folder itself, after its contents
        // are written.
        QVERIFY(utimes(QFile::encodeName(root.absoluteFilePath(backup.first)).constData(), times) == 0);
        seconds += 100;
    }
    // After the renames, name order (a-second, b-first) is the reverse of age order (b-first,
    // a-second), so the listing order shows which of the two was used.
    QVERIFY(QDir().rename(root.absoluteFilePath("older"), root.absoluteFilePath("b-first")));
    QVERIFY(QDir().rename(root.absoluteFilePath("newer"), root.absoluteFilePath("a-second")));

    void *handle = nullptr;
    {
        Window w;
        // One of them is shown already: it is not listed again.
        const QSharedPointer<BackupManifest> shown(new BackupManifest(root.absoluteFilePath("a-second")));
        shown->loadInfo();
        w.tree()->addITunesBackupNode(QSharedPointer<AbsIOSMessageDb>(), shown);
        writePhone("listing", udid, "7.1.2", "iPhone5,2", false);
        handle = attach("listing");
        QVERIFY(handle);
        QTRY_COMPARE_WITH_TIMEOUT(phones(w).size(), 1, 120000);
        QStringList listed;
        for (AbsTreeItemModel::_ItemNode *node : w.tree()->backupRoot()->children)
            listed << static_cast<_ITunesBKItemNode *>(node)->backup->backupDir.dirName();
        // The already-shown a-second keeps its place and is not added again; only b-first is added
        // after it. other-phone belongs to another device ID and is left out.
        QCOMPARE(listed, (QStringList{"a-second", "b-first"}));
        settle();
    }
    settle();

    // Without the shown one, both of this phone's backups, oldest first. One
    // window at a time: each owns the one box sink.
    Window fresh;
    // The same handle is sent straight to the new window; no new attach is made.
    fresh.window.iosDeviceConnected(handle);
    QTRY_COMPARE_WITH_TIMEOUT(phones(fresh).size(), 1, 120000);
    QStringList listed;
    for (AbsTreeItemModel::_ItemNode *node : fresh.tree()->backupRoot()->children)
        listed << static_cast<_ITunesBKItemNode *>(node)->backup->backupDir.dirName();
    // With nothing already shown, both backups of this phone appear, ordered by the times set
    // above.
    QCOMPARE(listed, (QStringList{"b-first", "a-second"}));
    settle();
    QCOMPARE(SIM_CONTROL(SimPhoneDetach)("listing"), 0);
    QTRY_COMPARE_WITH_TIMEOUT(phones(fresh).size(), 0, 60000);
}

void TestRoads::detachDuringRoad_data()
{
    // Picks where the detach is injected: 0 from inside the notes box handler, 1 when the fetch's
    // progress form opens.
    QTest::addColumn<int>("step"); // 0 the notes box, 1 the fetch

    QTest::newRow("during the notes box") << 0;
    QTest::newRow("during the fetch") << 1;
}

void TestRoads::detachDuringRoad()
{
    QFETCH(int, step);
    // Name and device ID both include the step, so the two rows use separate phones.
    const QString name = QString("detach%1").arg(step);
    Window w;
    const QString folder =
        writePhone(name, QString("d%1d%1d%1d%1d%1d%1d%1d%1d%1d%1d%1d%1d%1").arg(step), "7.1.2", "iPhone5,2", false);
    // A slow reply, so that the fetch's form is seen open.
    addPhoneSwitches(folder, "<key>FileRelay</key><dict><key>DelayMs</key><integer>200</integer></dict>");
    void *handle = attach(name);
    QTRY_COMPARE_WITH_TIMEOUT(phones(w).size(), 1, 120000);
    settle();
    // Show the first road's phone: the detach below removes the shown source.
    w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(phones(w).first()->children.value(0)));
    settle();
    QVERIFY(!w.window.smsModel->messages().isEmpty());

    ModalAnswerer answerer(120000);
    if (step == 0) {
        w.boxes.answer = [&](const MessageBoxSink::Box &) {
            w.window.iosDeviceDisconnected(handle);
            return int(QMessageBox::Ok);
        };
    } else {
        // ModalAnswerer runs this callback once a widget named ProgressForm is shown, i.e. while
        // the fetch is in progress.
        answerer.expect("ProgressForm", [&](QWidget *) { w.window.iosDeviceDisconnected(handle); });
    }
    // A second connect event for the already-listed phone starts the road that the detach
    // interrupts.
    w.window.iosDeviceConnected(handle);
    settle();
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    // Zero pending expectations means the progress form did open in step 1.
    QCOMPARE(answerer.pending(), 0);
    // The detach took the earlier node at once and the road's own at its end.
    QCOMPARE(phones(w).size(), 0);
    QVERIFY(w.window.smsModel->messages().isEmpty());
    // Both the source holds and the busy-device set must be empty, so the interrupted road
    // released everything it took.
    QVERIFY(w.window.m_sourceHolds.isEmpty());
    QVERIFY(w.window.m_busyDevices.isEmpty());
}

void TestRoads::cancelledPasswordEndsSilently()
{
    Window w;
    // The last argument turns on encryption, so attaching asks for a passcode.
    writePhone("locked9", "e9e9e9e9e9e9e9e9e9e9e9e9e9e9e9e9e9e9e9e9", "9.3.5", "iPhone8,1", false, true);
    ModalAnswerer answerer(120000);
    // The passcode dialog is rejected, as if the user cancelled it.
    answerer.rejectDialog("PasscodeDlg");
    void *handle = attach("locked9");
    QVERIFY(handle);
    // The wait ends once the rejection has been delivered.
    QTRY_VERIFY_WITH_TIMEOUT(answerer.pending() == 0, 60000);
    settle();
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QCOMPARE(phones(w).size(), 0);
    // Cancelling adds no error box: the notes box shown at the start of the road is the only one.
    QCOMPARE(w.boxes.boxes.size(), 1); // the notes only
    QVERIFY(w.boxes.boxes[0].text.contains("Notes:"));
}

void TestRoads::refusedDeviceId()
{
    Window w;
    // The device ID is a relative path that climbs out of its folder; the window must refuse it
    // before using it to build a cache path.
    writePhone("badid", "../../escape", "7.1.2", "iPhone5,2", false);
    void *handle = attach("badid");
    QVERIFY(handle);
    // The notes box comes first; the second box is the refusal.
    QTRY_COMPARE_WITH_TIMEOUT(w.boxes.boxes.size(), 2, 120000);
    settle();
    QCOMPARE(w.boxes.boxes[1].icon, int(QMessageBox::Critical));
    QCOMPARE(phones(w).size(), 0);
    // Neither the cache folder nor a folder reached through the relative path may exist after the
    // refusal.
    QVERIFY(!QDir(appDataDir().absoluteFilePath("ios_cache")).exists());
    QVERIFY(!QFileInfo::exists(appDataDir().absoluteFilePath("escape")));
}

// A country table that cannot be made (a folder stands at its place) stops
// the attached phone's read: that is shown once, and the phone stays listed.
void TestRoads::unusableCountryTableShownOnce()
{
    const QString table = CountryLibDb::databasePath();
    // Any existing table file is removed so that the folder made next takes its place.
    QFile::remove(table);
    QVERIFY(QDir().mkpath(table));
    Window w;
    writePhone("nocountries", "6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d6d", "7.1.2", "iPhone5,2", false);
    void *handle = attach("nocountries");
    QVERIFY(handle);
    // Waits for at least one box and for the device to be no longer busy, which means the road has
    // ended.
    QTRY_VERIFY_WITH_TIMEOUT(!w.boxes.boxes.isEmpty() && w.window.m_busyDevices.isEmpty(), 120000);
    settle();
    // The folder is removed before the assertions below, so a failing check cannot leave it in the
    // way of later tests.
    QDir(table).removeRecursively();
    QStringList texts;
    for (const MessageBoxSink::Box &box : w.boxes.boxes)
        texts << box.text;
    // Exactly one box names the table file, even though every read of the attached phone needs the
    // table.
    QCOMPARE(texts.filter("countries.db").size(), 1);
    QCOMPARE(phones(w).size(), 1);
}

void TestRoads::restoreRefusals_data()
{
    // kind picks the source set up in restoreRefusals: ios5, virtual, ipad or encrypted.
    QTest::addColumn<QString>("kind");
    // Expected box texts in order; an entry equal to "refused" is checked by its Critical icon
    // rather than its text.
    QTest::addColumn<QStringList>("boxes");

    QTest::newRow("iOS 5 schema, before any question")
        << "ios5" << QStringList{"Failed to recover. Only iOS 6 or above is supported."};
    // A phone folder is not offered: with no phone connected, no chooser
    // opens, and the box says why.
    QTest::newRow("phone folder, not offered")
        << "virtual"
        << QStringList{"No iPhone is connected. Please connect your iPhone with a USB cable and try again."};
    QTest::newRow("iPad: its question first")
        << "ipad" << QStringList{"You can recover iMessage only to an iPad/iPod. Want to continue?"};
    QTest::newRow("encrypted backups: the settings warning, no backup made")
        << "encrypted"
        << QStringList{"Failed to transfer data to device. Your iTunes backup is encrypted. Please run iTunes on "
                       "computer and then uncheck \"Encrypt iPhone backup\" option to try again.<br/><br/>"
                       "<img src=\":res/close_itunesbkenc.jpg\"/>"};
}

void TestRoads::restoreRefusals()
{
    QFETCH(QString, kind);
    QFETCH(QStringList, boxes);

    Window w;
    IOSDevice phone;
    phone.deviceName = "Refused";
    phone.productType = "iPhone8,1";
    QSharedPointer<AbsIOSMessageDb> database;
    if (kind == "ios5") {
        phone.uniqueDeviceID = "5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c5c";
        // A non-null handle set directly, since no phone is attached for this row.
        phone.amDevice = reinterpret_cast<void *>(quintptr(0x55));
        database.reset(new IOS5MessageDb(phone.cacheDir(), QString()));
    } else if (kind == "virtual") {
        // For the virtual kind the device ID is a folder path under virtual_ios, which init
        // removes before each test.
        phone.uniqueDeviceID = appDataDir().absoluteFilePath("virtual_ios/refused");
        QVERIFY(QDir().mkpath(phone.uniqueDeviceID));
        database.reset(new IOS6MessageDb(QDir(phone.uniqueDeviceID), QString(), false));
    } else {
        const bool encrypted = kind == "encrypted";
        phone.uniqueDeviceID = encrypted ? "3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e3e" : "1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a";
        // Fetched by file_relay: no device backup folder before the restore.
        writePhone(kind, phone.uniqueDeviceID, "7.1.2", encrypted ? "iPhone5,2" : "iPad4,1", false, encrypted);
        // The ipad and encrypted rows attach a real simulated phone, so the chooser has a phone to
        // offer.
        phone.amDevice = attach(kind);
        QTRY_COMPARE_WITH_TIMEOUT(phones(w).size(), 1, 120000); // its attach road shows the phone
        // Boxes from the attach road are dropped so that only the restore's boxes are compared.
        w.boxes.boxes.clear();
    }
    // Only the ios5 and virtual rows build a database here; the attached phones already got their
    // nodes from their attach road.
    if (database)
        w.tree()->addDeviceNode(database, &phone);
    // Every question is answered No and every other box Ok, so the ipad row stops right after its
    // question.
    w.boxes.answer = [](const MessageBoxSink::Box &box) {
        return box.icon == int(QMessageBox::Question) ? int(QMessageBox::No) : int(QMessageBox::Ok);
    };
    ModalAnswerer answerer;
    // Stays -1 unless the chooser opens; otherwise it records how many devices the chooser lists.
    int offered = -1;
    if (kind != "virtual") {
        answerer.expect("DataSourceSelForm", [&offered](QWidget *d) {
            offered = d->findChild<QComboBox *>("cbDevice")->count();
            static_cast<QDialog *>(d)->accept();
        });
    }
    w.window.restoreToDevice(MsgMessageList());
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QCOMPARE(answerer.answered.isEmpty(), kind == "virtual"); // no chooser without a phone
    // The attached phone is the only device offered, so the count is 1 whenever the chooser opens.
    QCOMPARE(offered, kind == "virtual" ? -1 : 1);
    QCOMPARE(w.boxes.boxes.size(), boxes.size());
    for (int i = 0; i < boxes.size(); ++i) {
        if (boxes[i] == "refused")
            QCOMPARE(w.boxes.boxes[i].icon, int(QMessageBox::Critical));
        else
            QCOMPARE(w.boxes.boxes[i].text, boxes[i]);
    }
    // No device backup folder may remain in the temp area for this device ID after a refusal.
    QVERIFY(!QDir(kRoot + "/temp/__corvelstane_iosbk_temp/" + phone.uniqueDeviceID).exists());
}

void TestRoads::endToEnd()
{
    Window w;
    // Only the first phone carries the marker message; the second is the restore target.
    const QString phone7 = writePhone("iphone7", kUdid7, "7.1.2", "iPhone5,2", true);
    const QString phone9 = writePhone("iphone9", kUdid9, "9.3.5", "iPhone8,1", false);
    // A writer backup of another phone to write the chosen messages into.
    const QString target = BackupManifest::defaultBackupRoot().absoluteFilePath("writer-backup");
    {
        QTemporaryDir work;
        // The writer backup takes a sample message database built in a temporary folder, which is
        // deleted when the block ends.
        const QString db = Ios6Fixture::createSample(work.path(), Ios6Fixture::Later);
        BackupWriter writer(target);
        writer.setDevice("0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f0f", "Writer Phone");
        writer.addFolder("HomeDomain", "");
        writer.addFolder("HomeDomain", "Library");
        writer.addFolder("HomeDomain", "Library/SMS");
        writer.addFile("HomeDomain", "Library/SMS/sms.db", readAll(db));
        writer.write();
    }
    void *handle7 = attach("iphone7");
    void *handle9 = attach("iphone9");
    QVERIFY(handle7 && handle9);
    // Both phones attach in parallel; the wait ends when both nodes are listed.
    QTRY_COMPARE_WITH_TIMEOUT(phones(w).size(), 2, 120000);
    settle();
    _IOSDeviceItemNode *node7 = nullptr;
    _IOSDeviceItemNode *node9 = nullptr;
    for (_IOSDeviceItemNode *node : phones(w)) {
        QVERIFY2(!node->children.isEmpty(), qPrintable(node->text)); // conversations shown
        (node->device.uniqueDeviceID == kUdid7 ? node7 : node9) = node;
    }
    QVERIFY(node7 && node9);
    // The first phone's messages were read through file relay into its cache.
    QVERIFY(QFileInfo::exists(node7->device.cacheDir().absoluteFilePath("file-relay/var/mobile/Library/SMS/sms.db")));
    // The second phone's messages came through a device backup made in the temp folder.
    QVERIFY(QDir(kRoot + "/temp/__corvelstane_iosbk_temp/" + kUdid9).exists()); // the device backup's folder

    // A conversation of the iOS 7 phone to HTML and PDF.
    w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(node7->children.value(0)));
    settle();
    for (const QString &filter : {QString("HTML Files(*.html)"), QString("PDF Files(*.pdf)")}) {
        ModalAnswerer answerer(120000);
        // Answers the save dialog with this base path and filter; each format lands in its own
        // folder with a suffix, as the checks below show.
        answerer.chooseFile(kRoot + "/export/conversation", filter);
        w.window.miExportChat();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    QVERIFY(!QDir(kRoot + "/export/conversation-html").entryList({"*.html"}).isEmpty());
    QVERIFY(!QDir(kRoot + "/export/conversation-pdf").entryList({"*.pdf"}).isEmpty());

    // The marked messages into the writer backup, then into the iOS 9 phone.
    MsgMessageList marked;
    // Collects the first phone's messages whose text equals the marker; exactly one is expected.
    for (_MsgMessage *message : node7->data->messageList()) {
        if (message->text == kMarker)
            marked << message;
    }
    QCOMPARE(marked.size(), 1);
    // The phone node itself is selected before exporting to a backup.
    w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(node7));
    settle();
    w.boxes.boxes.clear();
    {
        ModalAnswerer answerer(120000);
        answerer.expect("LoadItunesBackupDlg", [target](QWidget *d) {
            auto *view = d->findChild<QTreeView *>("listBackups");
            const QModelIndexList rows =
                view->model()->match(view->model()->index(0, 2), Qt::DisplayRole, target, 1, Qt::MatchExactly);
            view->setCurrentIndex(rows.value(0).sibling(rows.value(0).row(), 0));
            QTest::mouseClick(d->findChild<QPushButton *>("btnLoad"), Qt::LeftButton);
        });
        w.window.exportToITunesBackup(marked);
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    QCOMPARE(w.boxes.boxes.last().text, QString("Successfully wrote 1 messages into the iTunes backup."));
    BackupManifest written(target);
    written.loadInfo();
    written.load();
    // Backup files are stored under a file ID computed from domain and relative path, so the
    // database is found the same way.
    const QString backupDb = target + "/" + BackupWriter::fileId("HomeDomain", "Library/SMS/sms.db");
    QVERIFY(query(backupDb, "select text from message").contains(kMarker));
    // The backup root entry is not under kRoot, so a copy is kept here.
    copyFolder(target, kRoot + "/writer-backup"); // left for people to look at

    w.boxes.boxes.clear();
    {
        ModalAnswerer answerer(120000);
        answerer.expect("DataSourceSelForm", [node9](QWidget *d) {
            auto *combo = d->findChild<QComboBox *>("cbDevice");
            // Combo entries carry the node pointer as a qint64, so the second phone's entry is
            // found by that value.
            combo->setCurrentIndex(combo->findData(qint64(reinterpret_cast<quintptr>(node9))));
            QTest::mouseClick(d->findChild<QPushButton *>("btnOK"), Qt::LeftButton);
        });
        w.window.restoreToDevice(marked);
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    QStringList texts;
    for (const MessageBoxSink::Box &box : w.boxes.boxes)
        texts << box.text;
    QVERIFY2(texts.contains("Successfully recovered 1 messages to iPhone."), qPrintable(texts.join(" | ")));
    // The Find My iPhone question links the guide page.
    const QString link = QString("Check <a href=\"%1\">detail</a>").arg(guidePageAddress().toHtmlEscaped());
    QVERIFY2(texts.filter("\"Find My iPhone\" must be disabled").value(0).endsWith(link), qPrintable(texts.join(" | ")));
    QVERIFY(query(phone9 + "/fs/var/mobile/Library/SMS/sms.db", "select text from message").contains(kMarker));
    // integrity_check returns the single row "ok" only when SQLite finds nothing wrong in the
    // written database.
    QCOMPARE(query(phone9 + "/fs/var/mobile/Library/SMS/sms.db", "pragma integrity_check"), QStringList{"ok"});
}

QTEST_MAIN(TestRoads)
#include "tst_phoneroads.moc"
