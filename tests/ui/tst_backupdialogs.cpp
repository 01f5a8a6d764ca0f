/*
 * Tests the backup chooser (LoadItunesBackupDlg) and the password dialog (PasscodeDlg) on backups
 * that BackupWriter builds in the default backup root of a temporary home. initTestCase sets that
 * home once and installs the UI translation. init empties the backup root before every case and
 * data row, so each case lays out only its own folders. Message boxes go to a MessageBoxSink,
 * where the tests read their icons and texts. Modal windows are answered by a ModalAnswerer that
 * is given callbacks or file choices in advance, and each case checks that its misses list stays
 * empty.
 */
#include "backupmanifest.h"
#include "backupwriter.h"
#include "loaditunesbackupdlg.h"
#include "messagebox.h"
#include "modalanswerer.h"
#include "passcodedlg.h"
#include "testenv.h"
#include "uitranslation.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QLabel>
#include <QTreeView>
#include <QLineEdit>
#include <QPushButton>
#include <QSemaphore>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <sys/time.h>

namespace {

// Holds a non-ASCII letter and a space. The "wrong then right" row first types the same text with
// a plain a, which must be refused.
const char *const kPassword = "pässword 1";

// Default device id written into each backup. The folder names used with it differ from it, so
// those rows are labelled by folder name.
const char *const kUdid = "00008020-0011223344556677";

// A small backup of the phone "Phone" in `folder`, encrypted when a password
// is given. Its folder name does not hold the device id, so the chooser shows
// it as "Phone-<folder name>".
void writeBackup(const QString &folder, const QDateTime &date, const QByteArray &password = QByteArray(),
                 const QString &udid = kUdid)
{
    // Writes the backup in one pass: device, date, optional encryption, then a manifest with the
    // SMS folder and one file whose content does not matter to these tests.
    BackupWriter writer(folder);
    writer.setDevice(udid, "Phone");
    writer.setDate(date);
    // Only the default, a null array, leaves the backup unencrypted. The passcode rows pass their
    // password here.
    if (!password.isNull())
        writer.setEncrypted(password, 4);
    writer.addFolder("HomeDomain", "");
    writer.addFolder("HomeDomain", "Library/SMS");
    writer.addFile("HomeDomain", "Library/SMS/sms.db", "not a database");
    writer.write();
}

// Gives the folder a modification time, which orders the scan.
void setFolderTime(const QString &folder, qint64 seconds)
{
    // utimes takes access and modification times in that order. Both get the same whole seconds.
    struct timeval times[2] = {{time_t(seconds), 0}, {time_t(seconds), 0}};
    // Inside this helper, QVERIFY records the failure and returns from the helper only, so the
    // calling test goes on.
    QVERIFY(utimes(QFile::encodeName(folder).constData(), times) == 0);
}

QDateTime yearDate(int year)
{
    // Noon UTC on 1 May. In the tests' Berlin zone, which is on summer time then, it shows as
    // 14:00:00, as chooserRows expects.
    return QDateTime(QDate(year, 5, 1), QTime(12, 0), Qt::UTC);
}

// True when the unlock has unwrapped at least one class key.
bool isUnlocked(const BackupKeyBag &keyBag)
{
    // Checks every class's items. One class holding a "KEY" entry is enough to count as unlocked.
    for (const auto &items : keyBag.classKeys) {
        if (items.contains("KEY"))
            return true;
    }
    return false;
}

} // namespace

// The backup chooser and the password dialog over writer backups.
class TestBackupDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void init();

    void chooserListing_data();
    void chooserListing();
    void chooserRows();
    void chooserLoad();
    void chooserTellsAlikeApart_data();
    void chooserTellsAlikeApart();
    void chooserAddOther_data();
    void chooserAddOther();
    void chooserColumnWidths_data();
    void chooserColumnWidths();

    void passcode_data();
    void passcode();

private:
    // Column 0 texts, top row first, so a comparison also checks the order.
    static QStringList listed(const QTreeView *view);
    static QString root() { return BackupManifest::defaultBackupRoot().absolutePath(); }

    // Built in initTestCase, not with the test object, so the environment points at the temporary
    // folder before the first case runs.
    std::unique_ptr<TestHome> m_home;
    QTranslator m_translator;
};

void TestBackupDialogs::initTestCase()
{
    // Must come before any dialog asks for the backup root, which depends on HOME.
    m_home.reset(new TestHome);
    // A failing initTestCase makes QtTest skip every case, since the expected texts are the
    // translated ones.
    QVERIFY(installUiTranslation(m_translator));
}

void TestBackupDialogs::init()
{
    // Every case starts with no backup root at all. The "no backup root" row relies on this.
    QDir(root()).removeRecursively();
}

QStringList TestBackupDialogs::listed(const QTreeView *view)
{
    QStringList names;
    for (int row = 0; row < view->model()->rowCount(); ++row)
        names << view->model()->index(row, 0).data().toString();
    return names;
}

void TestBackupDialogs::chooserListing_data()
{
    // "name:year", "name:plist", "name:mbdb", "name:broken", "name:manifestdb" (a backup of iOS 10 or later)
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("errors");
    QTest::addColumn<QStringList>("refused"); // folders named in one warning box

    const QStringList none;
    // With no folders the root stays absent. The chooser lists nothing and shows no box.
    QTest::newRow("no backup root") << QStringList() << QStringList() << 0 << none;
    // Folders get modification times in the order b, a, c, but rows follow the backup date: a
    // 2014, c 2013, b 2012.
    QTest::newRow("newest first, whatever the folder order")
        << QStringList{"b:2012", "a:2014", "c:2013"} << QStringList{"Phone-a", "Phone-c", "Phone-b"} << 0 << none;
    // x and y share 2013 and are ordered by name. z, from 2010, comes last.
    QTest::newRow("same date: by name")
        << QStringList{"x:2013", "y:2013", "z:2010"} << QStringList{"Phone-x", "Phone-y", "Phone-z"} << 0 << none;
    QTest::newRow("same date: by name, whatever the folder order")
        << QStringList{"y:2013", "z:2010", "x:2013"} << QStringList{"Phone-x", "Phone-y", "Phone-z"} << 0 << none;
    // A Manifest.plist alone or a Manifest.mbdb alone is not a backup. Such folders are dropped
    // without a box.
    QTest::newRow("half backups skipped silently")
        << QStringList{"p:plist", "m:mbdb", "ok:2011"} << QStringList{"Phone-ok"} << 0 << none;
    // "broken" has a Manifest.mbdb but a folder where Manifest.plist belongs. That gives one
    // Critical box naming the folder.
    QTest::newRow("unreadable backup reported and skipped")
        << QStringList{"bad:broken", "ok:2011"} << QStringList{"Phone-ok"} << 1 << none;
    // Manifest.plist plus Manifest.db. Both such folders must be named in a single Warning box,
    // and "<b>" checks the escaping there.
    QTest::newRow("backups of iOS 10 and later refused in one box")
        << QStringList{"new1:manifestdb", "ok:2011", "new2 <b>:manifestdb"} << QStringList{"Phone-ok"} << 0
        << QStringList{"new1", "new2 <b>"};
}

void TestBackupDialogs::chooserListing()
{
    QFETCH(QStringList, folders);
    QFETCH(QStringList, expected);
    QFETCH(int, errors);
    QFETCH(QStringList, refused);

    // Incremented per folder, so modification times follow the row's listing order, one second
    // apart.
    qint64 folderTime = 1500000000;
    for (const QString &setup : folders) {
        // section(':', 1) takes everything after the first colon. "new2 <b>:manifestdb" gives name
        // "new2 <b>" and kind "manifestdb".
        const QString name = setup.section(':', 0, 0);
        const QString kind = setup.section(':', 1);
        const QString folder = root() + "/" + name;
        QVERIFY(QDir().mkpath(folder));
        // The minimal "<plist/>" content makes the file exist for the plist and manifestdb kinds.
        if (kind == "plist" || kind == "manifestdb") {
            QFile plist(folder + "/Manifest.plist");
            QVERIFY(plist.open(QIODevice::WriteOnly));
            plist.write("<plist/>");
        }
        // A Manifest.plist that cannot be read: a folder in its place.
        if (kind == "broken")
            QVERIFY(QDir().mkpath(folder + "/Manifest.plist"));
        if (kind == "mbdb" || kind == "broken") {
            QFile mbdb(folder + "/Manifest.mbdb");
            QVERIFY(mbdb.open(QIODevice::WriteOnly));
        }
        if (kind == "manifestdb") {
            QFile manifestDb(folder + "/Manifest.db");
            QVERIFY(manifestDb.open(QIODevice::WriteOnly));
        }
        // Only year kinds get a full backup, for example "2012" through yearDate(2012). The folder
        // time is set afterwards, because writing files into the folder changes its modification
        // time.
        if (kind.at(0).isDigit())
            writeBackup(folder, yearDate(kind.toInt()));
        // Folder names in "b:" order are scanned oldest-modified first.
        setFolderTime(folder, folderTime++);
    }

    // Made before the dialog, because the dialog scans and reports while it is constructed; it is
    // never shown here.
    MessageBoxSink sink;
    LoadItunesBackupDlg dialog;
    auto *view = dialog.findChild<QTreeView *>("listBackups");
    QCOMPARE(listed(view), expected);
    // No row is current after the scan, so Load without a pick must warn, as chooserLoad checks.
    QVERIFY(!view->currentIndex().isValid());
    // One box per unreadable folder plus one for all refused folders together. The refusal row
    // expects 0 + 1 = 1.
    QCOMPARE(sink.boxes.size(), errors + (refused.isEmpty() ? 0 : 1));
    if (errors) {
        QCOMPARE(sink.boxes[0].icon, int(QMessageBox::Critical));
        // The error names the folder by its full path under the root, followed by "error. ".
        QVERIFY2(sink.boxes[0].text.contains(QString("load %1/bad error. ").arg(root())),
                 qPrintable(sink.boxes[0].text));
    }
    if (!refused.isEmpty()) {
        const MessageBoxSink::Box &box = sink.boxes.last();
        QCOMPARE(box.icon, int(QMessageBox::Warning));
        QVERIFY2(box.text.startsWith("This version reads only iTunes Backups with Manifest.mbdb, made by iOS 9 and "
                                     "before."),
                 qPrintable(box.text));
        // The box is rich text, so each path appears HTML-escaped: "new2 <b>" must read "new2
        // &lt;b&gt;".
        for (const QString &name : refused)
            QVERIFY2(box.text.contains((root() + "/" + name).toHtmlEscaped()), qPrintable(box.text));
    }
}

void TestBackupDialogs::chooserRows()
{
    // Dates fall from 2015 to 2013, so row 0 is "one" and its values are checked below.
    writeBackup(root() + "/one", yearDate(2015));
    writeBackup(root() + "/two", yearDate(2014));
    writeBackup(root() + "/three", yearDate(2013));
    LoadItunesBackupDlg dialog;
    const QAbstractItemModel *model = dialog.findChild<QTreeView *>("listBackups")->model();
    // Exactly three columns. Beyond them, and on the vertical header, headerData gives no value.
    QCOMPARE(model->columnCount(), 3);
    QCOMPARE(model->headerData(0, Qt::Horizontal).toString(), QString("Name"));
    QCOMPARE(model->headerData(1, Qt::Horizontal).toString(), QString("Backup Date"));
    QCOMPARE(model->headerData(2, Qt::Horizontal).toString(), QString("Path"));
    QVERIFY(!model->headerData(3, Qt::Horizontal).isValid());
    QVERIFY(!model->headerData(0, Qt::Vertical).isValid());
    for (int row = 0; row < 3; ++row) {
        // Rows alternate, with even rows (row 0 included) a light gray and odd rows white. Every
        // row asks for a height of 25.
        const QColor expected = row % 2 ? QColor(255, 255, 255) : QColor(250, 250, 250);
        QCOMPARE(model->index(row, 1).data(Qt::BackgroundRole).value<QBrush>().color(), expected);
        QCOMPARE(model->index(row, 0).data(Qt::SizeHintRole).toSize(), QSize(0, 25));
    }
    // The path column shows the full path and repeats it as its tooltip.
    QCOMPARE(model->index(0, 2).data().toString(), root() + "/one");
    QCOMPARE(model->index(0, 2).data(Qt::ToolTipRole).toString(), root() + "/one");
    // Date and time to the second, in the tests' zone (Europe/Berlin).
    QCOMPARE(model->index(0, 1).data().toString(), QString("2015-05-01 14:00:00"));
    // Only the name column carries an icon, 18 pixels wide. No column sets a font.
    QCOMPARE(model->index(0, 0).data(Qt::DecorationRole).value<QPixmap>().width(), 18);
    QVERIFY(!model->index(0, 1).data(Qt::DecorationRole).isValid());
    QVERIFY(!model->index(0, 0).data(Qt::FontRole).isValid());
}

void TestBackupDialogs::chooserLoad()
{
    // Dated 2016 and 2012, "new" is row 0 and "old" is row 1.
    writeBackup(root() + "/old", yearDate(2012));
    writeBackup(root() + "/new", yearDate(2016));
    MessageBoxSink sink;
    LoadItunesBackupDlg dialog;
    // Shown so that isVisible tells whether Load closed the dialog.
    dialog.show();
    auto *view = dialog.findChild<QTreeView *>("listBackups");
    // Load with no current row leaves the dialog open, sets no backup and shows exactly one box.
    QTest::mouseClick(dialog.findChild<QPushButton *>("btnLoad"), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.selectedBackup.isNull());
    QCOMPARE(sink.boxes.size(), 1);
    QCOMPARE(sink.boxes[0].text, QString("Need to select an iTunes Backup to continue."));

    // A double click on the second row loads the older backup.
    const QModelIndex second = view->model()->index(1, 0);
    // Emitting doubleClicked moves no selection, so the row is made current first, as a real
    // double click would do.
    view->setCurrentIndex(second);
    emit view->doubleClicked(second);
    // result() is read without exec: the accept done by the load sets it.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QVERIFY(!dialog.selectedBackup.isNull());
    // The chosen backup carries the older folder, and its date reads back as the UTC moment
    // written.
    QCOMPARE(dialog.selectedBackup->backupDir.absolutePath(), root() + "/old");
    QCOMPARE(dialog.selectedBackup->info.date, yearDate(2012));
}

void TestBackupDialogs::chooserTellsAlikeApart_data()
{
    QTest::addColumn<bool>("swapFolderTimes");
    // Modification times only change the scan order, so both rows must give the same listing.
    QTest::newRow("first opening") << false;
    QTest::newRow("folders modified the other way round") << true;
}

// Two phones of one name backed up at one moment, and a copy of one of those
// folders elsewhere: each row shows what tells it apart, and every opening
// lists them in the same order.
void TestBackupDialogs::chooserTellsAlikeApart()
{
    QFETCH(bool, swapFolderTimes);
    // Device ids that differ only in their last four characters.
    const QString first = "00008020-000000000000AAAA";
    const QString second = "00008020-000000000000BBBB";
    const QDateTime date(QDate(2016, 3, 4), QTime(10, 20, 30), Qt::UTC);
    // Named by their device ids, as iTunes names them: both read "Phone".
    writeBackup(root() + "/" + second, date, QByteArray(), second);
    writeBackup(root() + "/" + first, date, QByteArray(), first);
    // One second older than the other two, so it is listed last.
    writeBackup(root() + "/older", date.addSecs(-1));
    // The data row swaps which folder looks modified last. The expected order must not change.
    setFolderTime(root() + "/" + first, swapFolderTimes ? 1500000001 : 1500000000);
    setFolderTime(root() + "/" + second, swapFolderTimes ? 1500000000 : 1500000001);
    // A second backup of the first phone in another place, under the same folder name. Both rows
    // will show the same id.
    QTemporaryDir elsewhere;
    const QString copy = elsewhere.filePath(first);
    writeBackup(copy, date, QByteArray(), first);

    MessageBoxSink sink;
    ModalAnswerer answerer;
    // Answers the file dialog that the "add other" link opens with the copy's path.
    answerer.chooseFile(copy);
    LoadItunesBackupDlg dialog;
    auto *view = dialog.findChild<QTreeView *>("listBackups");
    // Checks, while rows are inserted, that the model's signals and indexes stay consistent.
    QAbstractItemModelTester tester(view->model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Equal name and date: the id decides, so AAAA comes before BBBB.
    QCOMPARE(listed(view), (QStringList{"Phone (" + first + ")", "Phone (" + second + ")", "Phone-older"}));
    // Same effect as a click on the link in the label.
    emit dialog.findChild<QLabel *>("lbAddOther")->linkActivated("#");
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QVERIFY(sink.boxes.isEmpty());

    // The same folder name twice: the folders' paths tell them apart; the
    // path is the last key of the order.
    const QStringList byPath = QStringList{root() + "/" + first, copy};
    // qMin and qMax compare the two paths as strings. Either the temporary folder or the backup
    // root may sort first, depending on where they lie.
    const QString lower = qMin(byPath[0], byPath[1]);
    const QString higher = qMax(byPath[0], byPath[1]);
    QCOMPARE(listed(view), (QStringList{"Phone (" + QDir::toNativeSeparators(lower) + ")",
                                        "Phone (" + QDir::toNativeSeparators(higher) + ")",
                                        "Phone (" + second + ")", "Phone-older"}));
    // The added copy becomes the current row, wherever it lands.
    QCOMPARE(view->model()->index(view->currentIndex().row(), 2).data().toString(), copy);
    // Shown in the Berlin zone: 10:20:30 UTC on 4 March, before summer time, is 11:20:30. The
    // older backup shows 11:20:29.
    for (int row = 0; row < 3; ++row)
        QCOMPARE(view->model()->index(row, 1).data().toString(), QString("2016-03-04 11:20:30"));
    QCOMPARE(view->model()->index(3, 1).data().toString(), QString("2016-03-04 11:20:29"));
}

void TestBackupDialogs::chooserAddOther_data()
{
    // "listed", "elsewhere", "no manifest", "manifest db" (iOS 10 or later), "" (cancel)
    QTest::addColumn<QString>("choice");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<QString>("box");
    QTest::addColumn<int>("currentRow");

    // The outside backup from 2010 is older than "a" from 2015, so it becomes row 1 and the
    // current row.
    QTest::newRow("a backup from elsewhere becomes current")
        << "elsewhere" << QStringList{"Phone-a", "Phone-e & co <b>"} << "" << 1;
    // Choosing a folder already in the list adds nothing, leaves no current row and shows the
    // given warning.
    QTest::newRow("a listed one warns") << "listed" << QStringList{"Phone-a"}
                                        << "This iTunes Backup has been listed on the left." << -1;
    // An empty folder gives a load error naming its path.
    QTest::newRow("a folder without Manifest.plist") << "no manifest" << QStringList{"Phone-a"}
                                                     << "load %1 error. " << -1;
    // Renaming Manifest.mbdb turns a readable backup into a refused one. The box text carries the
    // escaped path at %1.
    QTest::newRow("a backup of iOS 10 or later is refused")
        << "manifest db" << QStringList{"Phone-a"}
        << "made by iOS 9 and before. These backups were made by iOS 10 or later (they have Manifest.db) and cannot "
           "be loaded:<br/>%1"
        << -1;
    // An empty chosen path cancels the file dialog: no box and no change.
    QTest::newRow("cancelled") << "" << QStringList{"Phone-a"} << "" << -1;
}

void TestBackupDialogs::chooserAddOther()
{
    QFETCH(QString, choice);
    QFETCH(QStringList, expected);
    QFETCH(QString, box);
    QFETCH(int, currentRow);

    writeBackup(root() + "/a", yearDate(2015));
    QTemporaryDir elsewhere;
    // An outside name with markup characters: escaped in the rich-text error box.
    const QString other = elsewhere.filePath("e & co <b>");
    QVERIFY(QDir().mkpath(other));
    // "no manifest" gets no backup and stays an empty folder.
    if (choice == "elsewhere" || choice == "manifest db")
        writeBackup(other, yearDate(2010));
    if (choice == "manifest db") {
        // As a backup of iOS 10 or later: Manifest.db in place of Manifest.mbdb.
        QVERIFY(QFile::rename(other + "/Manifest.mbdb", other + "/Manifest.db"));
    }
    // Stays empty for the cancel row, which chooseFile takes as a cancel.
    QString chosen;
    if (choice == "listed")
        chosen = root() + "/a";
    else if (!choice.isEmpty())
        chosen = other;

    MessageBoxSink sink;
    ModalAnswerer answerer;
    answerer.chooseFile(chosen);
    LoadItunesBackupDlg dialog;
    QAbstractItemModelTester tester(dialog.findChild<QTreeView *>("listBackups")->model(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    QLabel *link = dialog.findChild<QLabel *>("lbAddOther");
    // The link target is "#", so linkActivated is emitted with that same target below.
    QVERIFY(link->text().contains("<a href=\"#\">HERE</a>"));
    emit link->linkActivated("#");
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));

    auto *view = dialog.findChild<QTreeView *>("listBackups");
    QCOMPARE(listed(view), expected);
    // An invalid current index gives row -1, as the rows that add nothing expect.
    QCOMPARE(view->currentIndex().row(), currentRow);
    if (box.isEmpty()) {
        QVERIFY(sink.boxes.isEmpty());
    } else {
        QCOMPARE(sink.boxes.size(), 1);
        const QString text = sink.boxes[0].text;
        QVERIFY2(text.contains(box.arg(other.toHtmlEscaped())), qPrintable(text));
    }
}

void TestBackupDialogs::chooserColumnWidths_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<int>>("sections");

    // Both rows split the three columns 40:25:35. 200 + 125 + 175 = 500, and 208 + 130 + 182 =
    // 520.
    QTest::newRow("580") << 580 << QList<int>{200, 125, 175};
    QTest::newRow("601") << 601 << QList<int>{208, 130, 182};
}

void TestBackupDialogs::chooserColumnWidths()
{
    QFETCH(int, width);
    QFETCH(QList<int>, sections);

    LoadItunesBackupDlg dialog;
    // Resized before showing. The wait lets the layout give the header its final width before the
    // sizes are read.
    dialog.resize(width, 400);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Confirms the window kept the requested width, so the section sizes follow from it.
    QCOMPARE(dialog.width(), width);
    QHeaderView *header = dialog.findChild<QTreeView *>("listBackups")->header();
    QCOMPARE(header->sectionSize(0), sections[0]);
    QCOMPARE(header->sectionSize(1), sections[1]);
    // The tree view's header stretches its last section over the rest.
    QVERIFY2(header->sectionSize(2) >= sections[2], qPrintable(QString::number(header->sectionSize(2))));
}

void TestBackupDialogs::passcode_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QStringList>("tries"); // typed before each OK; "<cancel>" presses Cancel
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<bool>("accepted");

    // An empty field warns without a keybag try. Cancel then ends the dialog unaccepted.
    QTest::newRow("empty field, then Cancel")
        << QByteArray(kPassword) << QStringList{"", "<cancel>"} << QStringList{"Password is required."} << false;
    // The plain "a" in "password 1" differs from the "ä" of the password, so the first try is
    // invalid.
    QTest::newRow("wrong then right")
        << QByteArray(kPassword) << QStringList{"password 1", kPassword} << QStringList{"Invalid password."}
        << true;
    // A one-space password must be accepted as it is.
    QTest::newRow("a single space is a password") << QByteArray(" ") << QStringList{" "} << QStringList() << true;
    // The trailing space is kept, so the try fails and Cancel ends the dialog.
    QTest::newRow("a space is not trimmed away")
        << QByteArray(kPassword) << QStringList{QString(kPassword) + " ", "<cancel>"}
        << QStringList{"Invalid password."} << false;
}

void TestBackupDialogs::passcode()
{
    QFETCH(QByteArray, password);
    QFETCH(QStringList, tries);
    QFETCH(QStringList, warnings);
    QFETCH(bool, accepted);

    // Encrypted with the row's password. loadInfo must report it as encrypted before the dialog is
    // used.
    QTemporaryDir dir;
    writeBackup(dir.path(), QDateTime::currentDateTimeUtc(), password);
    BackupManifest manifest(dir.path());
    manifest.loadInfo();
    QVERIFY(manifest.info.isEncrypted);

    MessageBoxSink sink;
    ModalAnswerer answerer;
    QSemaphore formShown;
    QStringList fieldAfterTries;
    // Runs once the dialog shows modally. It types each try, presses OK and records what the field
    // holds after that. "<cancel>" presses Cancel and stops.
    answerer.expect("PasscodeDlg", [&](QWidget *w) {
        auto *field = w->findChild<QLineEdit *>("txtPasscode");
        for (const QString &typed : tries) {
            if (typed == "<cancel>") {
                QTest::mouseClick(w->findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
                return;
            }
            field->setText(typed);
            QTest::mouseClick(w->findChild<QPushButton *>("btnOK"), Qt::LeftButton);
            fieldAfterTries << field->text();
        }
    });
    // Each try that reaches the keybag runs on a worker while the GUI thread
    // goes on: the worker waits until the GUI thread shows the progress form.
    int keybagTries = 0;
    // Counts tries that reach the keybag: non-empty texts before any "<cancel>". "wrong then
    // right" gives 2, "empty field, then Cancel" gives 0.
    for (const QString &typed : tries) {
        if (typed == "<cancel>")
            break;
        if (!typed.isEmpty())
            ++keybagTries;
    }
    // Set on the worker and read by the GUI timer, so it needs to be atomic.
    std::atomic<bool> workerWaits{false};
    QTimer watcher; // its own timer: the answerer's is busy in the dialog's answer
    // Releases the worker only while it waits and a visible ProgressForm is the active modal.
    // Clearing the flag first gives one release per try.
    connect(&watcher, &QTimer::timeout, [&] {
        QWidget *modal = QApplication::activeModalWidget();
        if (workerWaits && modal && modal->isVisible() && modal->inherits("ProgressForm")) {
            workerWaits = false;
            formShown.release();
        }
    });
    watcher.start(5);
    PasscodeDlg dialog(&manifest);
    QList<bool> offGuiThread;
    QList<bool> whileFormShown;
    // Called on every unlock attempt. It records whether it runs off the GUI thread and then
    // blocks until the progress form is seen.
    dialog.setUnlockHook([&] {
        offGuiThread << (QThread::currentThread() != qApp->thread());
        workerWaits = true;
        // A bound on a hang, not a timing check: the form shows at once.
        whileFormShown << formShown.tryAcquire(1, 60000);
    });
    QCOMPARE(dialog.findChild<QLineEdit *>("txtPasscode")->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.findChild<QLineEdit *>("txtPasscode")->placeholderText(), QString("Enter password"));
    QCOMPARE(dialog.findChild<QLabel *>("lbTitle2")->text(),
             QString("This iTunes Backup is encrypted. Please enter password:"));
    // The answerer's callback acts inside this modal loop.
    QCOMPARE(dialog.exec() == QDialog::Accepted, accepted);
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));

    QStringList shown;
    for (const MessageBoxSink::Box &box : sink.boxes)
        shown << box.text;
    // Box texts in the order shown, so the row's warnings must match one for one.
    QCOMPARE(shown, warnings);
    // Emptied after every try that reached the keybag; an empty one stays empty.
    for (const QString &left : fieldAfterTries)
        QVERIFY(left.isEmpty());
    // The keybag holds an unwrapped key exactly when the dialog was accepted.
    QCOMPARE(isUnlocked(manifest.keyBag), accepted);
    // One true per keybag try. "wrong then right" expects {true, true}, and a row with no keybag
    // try expects an empty list.
    QCOMPARE(offGuiThread, QVector<bool>(keybagTries, true).toList());
    // Each wait ended with the form shown rather than at the 60 s bound.
    QCOMPARE(whileFormShown, offGuiThread);
}

QTEST_MAIN(TestBackupDialogs)
#include "tst_backupdialogs.moc"
