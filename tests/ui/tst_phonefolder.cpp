#include "backupchooserinput.h"
#include "backupmanifest.h"
#include "backupwriter.h"
#include "datafolder.h"
#include "halfwritten.h"
#include "ios5fixture.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "mbdbrecord.h"
#include "itemmodelmain.h"
#include "itemmodelsms.h"
#include "mainwindow.h"
#include "messagebox.h"
#include "messagerecycledb.h"
#include "modalanswerer.h"
#include "noisebytes.h"
#include "phonefoldercopy.h"
#include "progressformcounter.h"
#include "recoveryfixture.h"
#include "sourcenodes.h"
#include "sqlitequery.h"
#include "testenv.h"
#include "ui_mainwindow.h"
#include "uitranslation.h"

#include <QCryptographicHash>
#include <QDirIterator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStatusTipEvent>
#include <QMenu>
#include <QMap>
#include <QSet>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <QTranslator>
#include <QWebFrame>
#include <QWebView>
#include <QtTest>

#include <sqlite3.h>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kWalOnlyText[] = "written after the last checkpoint";
const char kAttachmentName[] = "Library/SMS/Attachments/4e/14/picture.jpg";

QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    QCryptographicHash hash(QCryptographicHash::Sha1);
    hash.addData(&file);
    return hash.result().toHex();
}

// Every file below the folder (hidden ones too) with its SHA-1: a file made,
// changed or removed anywhere in it shows.
QMap<QString, QByteArray> folderDigests(const QString &folder)
{
    QMap<QString, QByteArray> digests;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // A pipe is named, not read: reading it would wait for a writer.
        const QFileInfo info(path);
        digests.insert(QDir(folder).relativeFilePath(path),
                       info.isFile() || info.isSymLink() ? fileDigest(path) : QByteArray("not a file"));
    }
    return digests;
}

void exec(sqlite3 *db, const QString &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &error) != SQLITE_OK) {
        const QString text = QString::fromUtf8(error ? error : "?");
        sqlite3_free(error);
        throw std::runtime_error(QString("%1: %2").arg(sql, text).toStdString());
    }
}

// Marks the folder tree read-only (or writable again), as a phone folder on
// read-only storage or copied from one.
void setTreeWritable(const QString &folder, bool writable)
{
    const QFileDevice::Permissions read = QFileDevice::ReadOwner | QFileDevice::ReadGroup | QFileDevice::ReadOther;
    const QFileDevice::Permissions enter = QFileDevice::ExeOwner | QFileDevice::ExeGroup | QFileDevice::ExeOther;
    const QFileDevice::Permissions write = writable ? QFileDevice::WriteOwner : QFileDevice::Permissions();
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
    QStringList dirs{folder};
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isDir())
            dirs << path;
        else
            QFile::setPermissions(path, read | write);
    }
    for (const QString &dir : dirs)
        QFile::setPermissions(dir, read | enter | write);
}

// Every entry of the folder by name: a regular file's SHA-1, or what else
// stands there (a pipe is never opened).
QMap<QString, QByteArray> backupFingerprints(const QString &folder)
{
    QMap<QString, QByteArray> out;
    for (const QString &name : QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden)) {
        const QString path = QDir(folder).filePath(name);
        struct stat entry;
        if (::lstat(QFile::encodeName(path).constData(), &entry) == 0 && S_ISREG(entry.st_mode))
            out.insert(name, fileDigest(path));
        else
            out.insert(name, "<not a regular file>");
    }
    return out;
}

// Messages of the damaged phone below: a message table of three levels.
constexpr int kDamagedPhoneMessages = 3000;

// An sms.db of the iOS 6 layout with one conversation of long messages whose
// message table is damaged past its first rows, as a phone's copy can be: the
// right-most child of the table's root page points back at the root. SQLite
// gives the rows before the loop, then calls the file malformed. Returns the
// row ids SQLite reads through the conversation before it stops.
QSet<qint64> writeDamagedPastFirstRows(const QString &path)
{
    Ios6Fixture::createDatabase(
        path, "PRAGMA page_size=1024;\n" + Ios6Fixture::schemaSql(Ios6Fixture::Ios6)
                  + "\nINSERT INTO handle (id, country, service) VALUES ('+4915112345678', 'de', 'SMS');"
                    "INSERT INTO chat (guid, style, state, chat_identifier, service_name) "
                    "VALUES ('SMS;-;+4915112345678', 45, 3, '+4915112345678', 'SMS');"
                    "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1);"
                    "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < "
                  + QString::number(kDamagedPhoneMessages)
                  + ") INSERT INTO message (guid, text, handle_id, service, date, is_from_me) "
                    "SELECT printf('0D1D2D3D-0000-4000-8000-%012d', i), "
                    "printf('message %d ', i) || replace(hex(zeroblob(30)), '00', 'of some length '), "
                    "1, 'SMS', 400000000 + 60 * i, i % 2 FROM n;"
                    "INSERT INTO chat_message_join (chat_id, message_id) SELECT 1, ROWID FROM message;");
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the damaged fixture");
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, &sqlite3_close);
    sqlite3_stmt *root = nullptr;
    sqlite3_prepare_v2(db, "select rootpage from sqlite_master where name = 'message'", -1, &root, nullptr);
    const quint32 rootPage = sqlite3_step(root) == SQLITE_ROW ? quint32(sqlite3_column_int(root, 0)) : 0;
    sqlite3_finalize(root);
    owner.reset();

    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        throw std::runtime_error("cannot open the damaged fixture's file");
    QByteArray bytes = file.readAll();
    const auto u16 = [&bytes](int at) { return int(quint8(bytes[at])) << 8 | quint8(bytes[at + 1]); };
    const auto u32 = [&bytes](int at) {
        return quint32(quint8(bytes[at])) << 24 | quint32(quint8(bytes[at + 1])) << 16
               | quint32(quint8(bytes[at + 2])) << 8 | quint8(bytes[at + 3]);
    };
    const int pageSize = u16(16) == 1 ? 65536 : u16(16);
    // A b-tree page's header is at 0 (100 on page 1); an interior page (5)
    // keeps its right-most child at bytes 8 to 11.
    const auto header = [pageSize](quint32 page) { return int(page - 1) * pageSize + (page == 1 ? 100 : 0); };
    const int at = header(rootPage);
    if (rootPage < 2 || bytes.at(at) != 5 || bytes.at(header(u32(at + 8))) != 5)
        throw std::runtime_error("the message table is not three levels deep");
    for (int i = 0; i < 4; ++i)
        bytes[at + 8 + i] = char(rootPage >> (24 - 8 * i));
    if (!file.seek(0) || file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error("cannot write the damaged fixture");
    file.close();

    if (sqlite3_open(QFile::encodeName(path).constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the damaged fixture");
    owner.reset(db);
    sqlite3_stmt *rows = nullptr;
    sqlite3_prepare_v2(db, "select m.ROWID from chat_message_join as j inner join message as m on j.message_id = m.ROWID",
                       -1, &rows, nullptr);
    QSet<qint64> read;
    int rc = SQLITE_ROW;
    while ((rc = sqlite3_step(rows)) == SQLITE_ROW)
        read.insert(sqlite3_column_int64(rows, 0));
    sqlite3_finalize(rows);
    if (rc != SQLITE_CORRUPT || read.isEmpty() || read.size() >= kDamagedPhoneMessages)
        throw std::runtime_error("SQLite does not find the damage past the first rows");
    return read;
}


} // namespace

// Phone folders of the data folder's "virtual_ios" as users bring them: WAL
// databases whose newest rows live only in the log, folders on read-only
// storage, conversations chosen before their phone, and the start-up that
// loads them once the window shows.
class TestPhoneFolder : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void keptWhole_data();
    void keptWhole();
    void halfWrittenShowsCommitted_data();
    void halfWrittenShowsCommitted();
    void conversationBeforePhone_data();
    void conversationBeforePhone();
    void windowShowsBeforePhonesLoad();
    void linkedFiles_data();
    void linkedFiles();
    void manyLinkedAttachmentsCounted();
    void logMissing_data();
    void logMissing();
    void manyFoldersWithoutLog_data();
    void manyFoldersWithoutLog();
    void withoutLogLine_data();
    void withoutLogLine();
    void damagedPastFirstRowsNamed_data();
    void damagedPastFirstRowsNamed();
    void damagedHandlePageKeepsRecovery_data();
    void damagedHandlePageKeepsRecovery();
    void unreadablePhoneNamed_data();
    void unreadablePhoneNamed();
    void refusedCopyLockNamed_data();
    void refusedCopyLockNamed();
    void nationalContactNamed_data();
    void nationalContactNamed();
    void longFolderName();
    void recoveryDatabaseOfEarlierVersions();
    void damagedRecoveryDatabase_data();
    void damagedRecoveryDatabase();
    void folderGoesWhileLoaded();
    void unreadableMessagesReportedWhenChosen();
    void writeBackKeepsEveryMessage();

private:
    struct Window
    {
        MessageBoxSink boxes;
        MainWindow window;
        ItemModelMain *tree() const { return window.mainModel; }
        ItemModelSms *list() const { return window.smsModel; }
        Ui::MainWindow *ui() const { return window.ui; }
    };

    static QString phoneFolder(const QString &name);
    // A phone folder whose database is in WAL mode, with one message that
    // lives only in the log: the three files are copied while the writer is
    // still open, so nothing was checkpointed.
    static QList<RecoveryFixture::Message> writeWalPhone(const QString &name);
    static QList<RecoveryFixture::Message> writePhone(const QString &name, quint32 seed);
    static QList<RecoveryFixture::Message> writeDatabase(const QString &folder, quint32 seed);
    // WAL-mode phones without their log: every row checkpointed into the
    // main file (as a backup keeps sms.db), or every table and row written
    // to the log and only the main file copied (the phone's newest shape).
    // With `schemaCheckpointed`, the tables were checkpointed into the main
    // file while still empty and only the rows live in the log.
    static void writeCheckpointedPhone(const QString &name);
    static void writeEverythingInLogPhone(const QString &name, bool schemaCheckpointed = false);
    static _AbsDBItemNode *phone(Window &w, const QString &name);
    static QStringList shownTexts(const Window &w, bool recovered);
    QString exportShown(Window &w, const QString &name);

    std::unique_ptr<TestHome> m_home;
    QTranslator m_translator;
    QString m_readOnlyFolder;
};

void TestPhoneFolder::initTestCase()
{
    QVERIFY(installUiTranslation(m_translator));
    m_home.reset(new TestHome);
    qunsetenv("CHATRESCUE_WEB_HOST");
}

void TestPhoneFolder::init()
{
    removeDirRecursively(appDataDir().absoluteFilePath("virtual_ios"));
    removeDirRecursively(appDataDir().absoluteFilePath("ios_cache"));
}

void TestPhoneFolder::cleanup()
{
    if (!m_readOnlyFolder.isEmpty())
        setTreeWritable(m_readOnlyFolder, true);
    m_readOnlyFolder.clear();
}

QString TestPhoneFolder::phoneFolder(const QString &name)
{
    return appDataDir().absoluteFilePath("virtual_ios/" + name);
}

QList<RecoveryFixture::Message> TestPhoneFolder::writePhone(const QString &name, quint32 seed)
{
    return writeDatabase(phoneFolder(name), seed);
}

QList<RecoveryFixture::Message> TestPhoneFolder::writeDatabase(const QString &folder, quint32 seed)
{
    const QString path = RecoveryFixture::dbPath(folder);
    RecoveryFixture::Options options;
    options.messages = 60;
    options.chats = 4;
    options.seed = seed;
    QList<RecoveryFixture::Message> messages = RecoveryFixture::generate(path, options);
    RecoveryFixture::deleteShare(path, messages, 0.2, seed);
    return messages;
}

QList<RecoveryFixture::Message> TestPhoneFolder::writeWalPhone(const QString &name)
{
    QTemporaryDir work;
    const QString source = work.filePath("sms.db");
    RecoveryFixture::Options options;
    options.messages = 40;
    options.chats = 3;
    QList<RecoveryFixture::Message> messages = RecoveryFixture::generate(source, options);
    RecoveryFixture::deleteShare(source, messages, 0.2, 5);

    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(source).constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the fixture");
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, &sqlite3_close);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA wal_autocheckpoint=0");
    exec(db, QString("INSERT INTO message (guid, text, handle_id, service, date, is_from_me) "
                     "VALUES ('0D1D2D3D-0000-4000-8000-00000000A1A1', '%1', 1, 'SMS', 500000000, 0)")
                 .arg(kWalOnlyText));
    exec(db, "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, last_insert_rowid())");
    exec(db, QString("INSERT INTO attachment (guid, filename, mime_type) VALUES "
                     "('0D1D2D3D-0000-4000-8000-00000000C3C3', '~/%1', 'image/jpeg')")
                 .arg(kAttachmentName));
    exec(db, "INSERT INTO message_attachment_join (message_id, attachment_id) "
             "SELECT m.ROWID, a.ROWID FROM message AS m, attachment AS a "
             "WHERE m.guid = '0D1D2D3D-0000-4000-8000-00000000A1A1'");
    // Another row that comes and goes, so the log also holds a deleted row.
    exec(db, "INSERT INTO message (guid, text, handle_id, service, date, is_from_me) "
             "VALUES ('0D1D2D3D-0000-4000-8000-00000000B2B2', 'gone again', 1, 'SMS', 500000100, 1)");
    exec(db, "DELETE FROM message WHERE guid = '0D1D2D3D-0000-4000-8000-00000000B2B2'");

    const QString picture = phoneFolder(name) + "/file-relay/var/mobile/" + kAttachmentName;
    QDir().mkpath(QFileInfo(picture).absolutePath());
    QFile file(picture);
    if (!file.open(QIODevice::WriteOnly) || file.write("\xff\xd8\xff\xd9", 4) != 4)
        throw std::runtime_error("cannot write the attachment");
    file.close();
    const QString target = RecoveryFixture::dbPath(phoneFolder(name));
    QDir().mkpath(QFileInfo(target).absolutePath());
    for (const char *suffix : {"", "-wal", "-shm"}) {
        if (!QFile::copy(source + suffix, target + suffix))
            throw std::runtime_error("cannot copy the fixture");
    }
    return messages;
}

void TestPhoneFolder::writeCheckpointedPhone(const QString &name)
{
    writePhone(name, 31);
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(RecoveryFixture::dbPath(phoneFolder(name))).constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the fixture");
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, &sqlite3_close);
    exec(db, "PRAGMA journal_mode=WAL");
}

void TestPhoneFolder::writeEverythingInLogPhone(const QString &name, bool schemaCheckpointed)
{
    QTemporaryDir work;
    sqlite3 *db = nullptr;
    if (sqlite3_open(QFile::encodeName(work.filePath("sms.db")).constData(), &db) != SQLITE_OK)
        throw std::runtime_error("cannot open the fixture");
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, &sqlite3_close);
    exec(db, "PRAGMA journal_mode=WAL");
    exec(db, "PRAGMA wal_autocheckpoint=0");
    exec(db, Ios6Fixture::schemaSql(Ios6Fixture::Later));
    if (schemaCheckpointed)
        exec(db, "PRAGMA wal_checkpoint(TRUNCATE)");
    exec(db, Ios6Fixture::sampleRowsSql(Ios6Fixture::Later));
    const QString target = RecoveryFixture::dbPath(phoneFolder(name));
    QDir().mkpath(QFileInfo(target).absolutePath());
    if (!QFile::copy(work.filePath("sms.db"), target))
        throw std::runtime_error("cannot copy the fixture");
}

_AbsDBItemNode *TestPhoneFolder::phone(Window &w, const QString &name)
{
    for (AbsTreeItemModel::_ItemNode *child : w.tree()->deviceRoot()->children) {
        if (child->text == name)
            return static_cast<_AbsDBItemNode *>(child);
    }
    return nullptr;
}

QStringList TestPhoneFolder::shownTexts(const Window &w, bool recovered)
{
    QStringList texts;
    for (const _MsgMessage *message : w.list()->messages()) {
        if (message->isDeleted == recovered)
            texts << message->text;
    }
    return texts;
}

// Exports what the list shows as a text file and gives its content.
QString TestPhoneFolder::exportShown(Window &w, const QString &name)
{
    const QString path = m_home->path() + "/export/" + name;
    QDir().mkpath(QFileInfo(path).absolutePath());
    ModalAnswerer answerer;
    answerer.chooseFile(path, "Text Files(*.txt)");
    w.window.miExportChat();
    if (!answerer.misses.isEmpty())
        return "misses: " + answerer.misses.join("; ");
    QFile file(path + ".txt");
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void TestPhoneFolder::keptWhole_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("WAL-only rows") << false;
    QTest::newRow("WAL-only rows on read-only storage") << true;
}

void TestPhoneFolder::keptWhole()
{
    QFETCH(bool, readOnly);
    const QString folder = phoneFolder("wal");
    writeWalPhone("wal");
    const QString db = RecoveryFixture::dbPath(folder);
    QVERIFY2(QFileInfo(db + "-wal").size() > 0, "the fixture's rows are not in the log");
    if (readOnly) {
        m_readOnlyFolder = folder;
        setTreeWritable(folder, false);
    }
    const QMap<QString, QByteArray> before = folderDigests(folder);
    QCOMPARE(before.keys(), QStringList({"file-relay/var/mobile/Library/SMS/Attachments/4e/14/picture.jpg",
                                         "file-relay/var/mobile/Library/SMS/sms.db",
                                         "file-relay/var/mobile/Library/SMS/sms.db-shm",
                                         "file-relay/var/mobile/Library/SMS/sms.db-wal"}));
    QString cache;
    {
        Window w;
        // Start-up: the copy is made, opened, checkpointed and carved.
        w.window.openStartupPhones();
        QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
        _AbsDBItemNode *node = phone(w, "wal");
        QVERIFY(node);
        QVERIFY(!node->children.isEmpty());
        cache = static_cast<_IOSDeviceItemNode *>(node)->device.cacheDir().absolutePath();

        // Browsing: the phone, then a conversation.
        w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(node));
        QVERIFY2(shownTexts(w, false).contains(kWalOnlyText), "the row of the log is not shown");
        // Its attachment is read where it lies, in the phone folder.
        QStringList pictures;
        for (const _MsgMessage *message : w.list()->messages()) {
            for (const _MsgAttachment *attachment : message->sortedAttachments())
                pictures << attachment->localPath;
        }
        QCOMPARE(pictures, QStringList{folder + "/file-relay/var/mobile/" + kAttachmentName});
        w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(node->children.first()));
        QVERIFY(w.list()->rowCount() > 0);
        // An export, Clear Cache, then exit. The file holds one line for each
        // row shown, in the list's order, ending with the row's text.
        const QString exported = exportShown(w, "wal");
        QStringList lines = exported.split("\r\n", Qt::SkipEmptyParts);
        QVERIFY2(!lines.isEmpty() && lines.takeFirst().startsWith("Date"), qPrintable(exported));
        const MsgMessageList shown = w.list()->messages();
        QCOMPARE(lines.size(), shown.size());
        for (int i = 0; i < shown.size(); ++i) {
            const QString text = shown[i]->describe().remove('\r').replace('\n', ' ');
            QVERIFY2(lines[i].endsWith(text), qPrintable(lines[i] + " | " + text));
        }
        w.window.miClearCache();
    }
    QCOMPARE(folderDigests(folder), before);
    // The copy stays for the next start (Clear Cache keeps what is open).
    QCOMPARE(cache, appDataDir().absoluteFilePath("ios_cache/virtual.wal"));
    QVERIFY(QFileInfo(RecoveryFixture::dbPath(cache)).isFile());
}

void TestPhoneFolder::halfWrittenShowsCommitted_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::newRow("caught in a write") << false;
    QTest::newRow("caught in a write, on read-only storage") << true;
}

// A phone folder copied while the phone wrote to its sms.db in
// rollback-journal mode: the changed texts, the new rows and the gaps of the
// deleted ones stand in the file, what was committed in the hot journal
// beside it. The window shows the committed messages, as SQLite gives
// them, without a box, and the phone folder stays as it was.
void TestPhoneFolder::halfWrittenShowsCommitted()
{
    QFETCH(bool, readOnly);
    const QString folder = phoneFolder("halfway");
    const QList<RecoveryFixture::Message> messages = writePhone("halfway", 61);
    QStringList committed;
    for (const RecoveryFixture::Message &message : messages) {
        if (!message.deleted)
            committed << message.text;
    }
    QVERIFY(committed.size() > 20);
    const QString db = RecoveryFixture::dbPath(folder);
    leaveHalfWritten(db, "UPDATE message SET text = 'CHANGED ' || text || replace(hex(zeroblob(2000)), '0', ' ');"
                         "DELETE FROM message WHERE ROWID IN (SELECT ROWID FROM message ORDER BY ROWID LIMIT 10);"
                         "INSERT INTO message (guid, text, handle_id, service, date, is_from_me) "
                         "SELECT 'uncommitted-' || ROWID, 'uncommitted', 0, 'SMS', date + 1, 0 FROM message "
                         "ORDER BY ROWID LIMIT 10;"
                         "INSERT INTO chat_message_join (chat_id, message_id) SELECT 1, ROWID FROM message "
                         "WHERE text = 'uncommitted';");
    QVERIFY2(QFileInfo(db + "-journal").size() > 0, "the fixture has no hot journal");
    if (readOnly) {
        m_readOnlyFolder = folder;
        setTreeWritable(folder, false);
    }
    const QMap<QString, QByteArray> before = folderDigests(folder);

    Window w;
    w.window.openStartupPhones();
    QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
    _AbsDBItemNode *node = phone(w, "halfway");
    QVERIFY(node);
    w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(node));
    QStringList shown = shownTexts(w, false);
    shown.sort();
    committed.sort();
    QCOMPARE(shown, committed);
    for (const QString &text : shownTexts(w, true))
        QVERIFY2(!text.startsWith("CHANGED") && text != "uncommitted", qPrintable(text));
    QCOMPARE(folderDigests(folder), before);
}

void TestPhoneFolder::conversationBeforePhone_data()
{
    QTest::addColumn<bool>("otherPhoneFirst");
    QTest::newRow("nothing selected before") << false;
    QTest::newRow("another phone selected before") << true;
}

void TestPhoneFolder::conversationBeforePhone()
{
    QFETCH(bool, otherPhoneFirst);
    const QList<RecoveryFixture::Message> messages = writePhone("one", 11);
    writePhone("two", 12);
    Window w;
    w.window.openStartupPhones();
    QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
    _AbsDBItemNode *one = phone(w, "one");
    QVERIFY(one && phone(w, "two"));
    if (otherPhoneFirst)
        w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(phone(w, "two")));

    // The conversation with the most live messages, chosen before its phone.
    auto *chosen = static_cast<_ChatSessionItemNode *>(one->children.value(0));
    QSet<QString> live;
    for (AbsTreeItemModel::_ItemNode *child : one->children) {
        auto *node = static_cast<_ChatSessionItemNode *>(child);
        QSet<QString> texts;
        for (const RecoveryFixture::Message &message : messages) {
            if (!message.deleted && message.chat == node->chats.first()->rowid)
                texts.insert(message.text);
        }
        if (texts.size() > live.size()) {
            live = texts;
            chosen = node;
        }
    }
    QVERIFY(!live.isEmpty());
    w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(chosen));
    const QStringList shown = shownTexts(w, false);
    QCOMPARE(QSet<QString>(shown.cbegin(), shown.cend()), live);
    QCOMPARE(w.ui()->lbSMSCount->text(), QString("Messages: %1").arg(w.list()->rowCount()));

    const QString exported = exportShown(w, otherPhoneFirst ? "after-other" : "first");
    for (const QString &text : live)
        QVERIFY2(exported.contains(text), qPrintable(text + " not exported"));
}

void TestPhoneFolder::windowShowsBeforePhonesLoad()
{
    writePhone("one", 21);
    writePhone("two", 22);
    ProgressFormCounter forms;
    Window w;
    // Nothing was read while the window was made: it can show at once.
    QCOMPARE(w.tree()->deviceRoot()->children.size(), 0);
    QCOMPARE(forms.shown, 0);
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    // Then the phones load, each behind its progress form.
    QTRY_COMPARE_WITH_TIMEOUT(w.tree()->deviceRoot()->children.size(), 2, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(!phone(w, "two")->children.isEmpty(), 60000);
    QVERIFY(!phone(w, "one")->children.isEmpty());
    QCOMPARE(forms.shown, 2);
    QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
}

// Files of a phone folder that are links: one that leads out of the folder
// (another case's database, a system file) is never read, and the box names
// the file and why, not SQLite. Without its message database the phone shows
// nothing; a refused address book leaves the messages shown.
void TestPhoneFolder::linkedFiles_data()
{
    QTest::addColumn<QString>("file"); // relative to the phone folder
    QTest::addColumn<QString>("target"); // "other case" or a path
    QTest::addColumn<bool>("loads");
    QTest::addColumn<QString>("why");
    const QString out = "leads out of the phone folder";
    const QString picture = QString("file-relay/var/mobile/") + kAttachmentName;
    QTest::newRow("sms.db links to another case's database")
        << QString(kPhoneFolderSmsDb) << "other case" << false << out;
    QTest::newRow("sms.db links to a system file") << QString(kPhoneFolderSmsDb) << "/etc/passwd" << false << out;
    QTest::newRow("address book links to a system file")
        << "file-relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb" << "/etc/passwd" << true << out;
    QTest::newRow("attachment links to another case's file") << picture << "other case" << true << out;
    QTest::newRow("attachment links to a system file") << picture << "/etc/passwd" << true << out;
    QTest::newRow("attachment links nowhere") << picture << "/nonexistent/picture.jpg" << true << "leads nowhere";
}

void TestPhoneFolder::linkedFiles()
{
    QFETCH(QString, file);
    QFETCH(QString, target);
    QFETCH(bool, loads);
    QFETCH(QString, why);
    const QString otherCase = m_home->path() + "/other-case";
    removeDirRecursively(otherCase);
    const QList<RecoveryFixture::Message> others = writeDatabase(otherCase, 61);
    writePhone("linked", 62);
    const QString folder = phoneFolder("linked");
    const QString path = folder + "/" + file;
    if (file.endsWith(kAttachmentName)) {
        // A picture of the first message, named as the phone names it.
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(RecoveryFixture::dbPath(folder)).constData(), &db), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, &sqlite3_close);
        exec(db, QString("INSERT INTO attachment (guid, filename, mime_type) VALUES "
                         "('0D1D2D3D-0000-4000-8000-00000000D4D4', '~/%1', 'image/jpeg')")
                     .arg(kAttachmentName));
        exec(db, "INSERT INTO message_attachment_join (message_id, attachment_id) "
                 "SELECT min(m.ROWID), last_insert_rowid() FROM message AS m");
    }
    QFile::remove(path);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QVERIFY(QFile::link(target == "other case" ? RecoveryFixture::dbPath(otherCase) : target, path));
    const QMap<QString, QByteArray> before = folderDigests(folder);
    const QMap<QString, QByteArray> otherBefore = folderDigests(otherCase);
    {
        Window w;
        w.window.openStartupPhones();
        QCOMPARE(w.boxes.boxes.size(), 1);
        const QString box = w.boxes.boxes.first().text;
        QVERIFY2(box.contains(path.toHtmlEscaped()) && box.contains(why), qPrintable(box));
        QVERIFY2(!box.contains("SQLite") && !box.contains("not a database"), qPrintable(box));
        // A refused message database is named as any unreadable one is.
        QCOMPARE(w.boxes.boxes.first().icon, int(QMessageBox::Warning));
        QVERIFY2(!box.contains("::"), qPrintable(box));
        _AbsDBItemNode *node = phone(w, "linked");
        QVERIFY(node);
        QCOMPARE(node->children.isEmpty(), !loads);
        // Nothing of the other case shows under this phone.
        for (const _MsgMessage *message : node->data->messages) {
            for (const RecoveryFixture::Message &other : others)
                QVERIFY2(message->text != other.text || loads, qPrintable(other.text));
        }
        const QString cache = static_cast<_IOSDeviceItemNode *>(node)->device.cacheDir().absolutePath();
        QVERIFY(!QFileInfo::exists(cache + "/" + file));
    }
    QCOMPARE(folderDigests(folder), before);
    QCOMPARE(folderDigests(otherCase), otherBefore);
}

// A phone whose twelve pictures all lead out of the folder: the box names
// ten and counts the rest, and the phone still shows its messages.
void TestPhoneFolder::manyLinkedAttachmentsCounted()
{
    writePhone("many", 63);
    const QString folder = phoneFolder("many");
    const QString outside = m_home->path() + "/outside-pictures";
    QVERIFY(QDir().mkpath(outside) && QDir().mkpath(folder + "/file-relay/var/mobile/Library/SMS/Attachments/4e"));
    sqlite3 *db = nullptr;
    QCOMPARE(sqlite3_open(QFile::encodeName(RecoveryFixture::dbPath(folder)).constData(), &db), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, &sqlite3_close);
    for (int i = 0; i < 12; ++i) {
        const QString name = QString("Library/SMS/Attachments/4e/IMG_%1.JPG").arg(i, 4, 10, QChar('0'));
        QVERIFY(QFile::link(outside + "/" + QFileInfo(name).fileName(), folder + "/file-relay/var/mobile/" + name));
        exec(db, QString("INSERT INTO attachment (guid, filename, mime_type) VALUES "
                         "('0D1D2D3D-0000-4000-8000-0000000000%1', '~/%2', 'image/jpeg')")
                     .arg(QString::number(i + 10), name));
        exec(db, "INSERT INTO message_attachment_join (message_id, attachment_id) "
                 "SELECT min(m.ROWID), last_insert_rowid() FROM message AS m");
    }
    owner.reset();
    Window w;
    w.window.openStartupPhones();
    QCOMPARE(w.boxes.boxes.size(), 1);
    const QString box = w.boxes.boxes.first().text;
    QCOMPARE(box.count("leads nowhere"), 10);
    QVERIFY2(box.contains("IMG_0009.JPG") && !box.contains("IMG_0010.JPG"), qPrintable(box));
    QVERIFY2(box.contains("2 more attachment files of the phone folder were not read"), qPrintable(box));
    _AbsDBItemNode *node = phone(w, "many");
    QVERIFY(node && !node->children.isEmpty());
}

// WAL-mode databases copied without their log. A box names the missing log
// only where its loss shows (no message table in the main file, or no row of
// it), once, after every phone is listed; a file as a backup keeps it gets a
// line in the log and the status bar. The phone folders never change.
void TestPhoneFolder::logMissing_data()
{
    // Each phone's kind is the end of its name: "-lost" (every table and row
    // in the missing log), "-rowslost" (the tables in the file, every row in
    // the missing log), "-complete" (every row checkpointed, no log) or
    // "-readable" (a rollback-journal file). Listed in this order.
    QTest::addColumn<QStringList>("phones");
    QTest::addColumn<QString>("lost");
    QTest::newRow("one that lost its tables, one complete") << QStringList{"a-lost", "b-complete"} << "a-lost";
    QTest::newRow("one that lost its rows, one complete, one readable")
        << QStringList{"a-rowslost", "b-complete", "c-readable"} << "a-rowslost";
    QTest::newRow("only the complete one") << QStringList{"b-complete"} << "";
}

void TestPhoneFolder::logMissing()
{
    QFETCH(QStringList, phones);
    QFETCH(QString, lost);
    for (const QString &name : phones) {
        if (name.endsWith("-lost"))
            writeEverythingInLogPhone(name);
        else if (name.endsWith("-rowslost"))
            writeEverythingInLogPhone(name, true);
        else if (name.endsWith("-complete"))
            writeCheckpointedPhone(name);
        else
            writePhone(name, 33);
    }
    const QString lostLog = RecoveryFixture::dbPath(phoneFolder(lost)) + "-wal";
    const QString completeLog = RecoveryFixture::dbPath(phoneFolder("b-complete")) + "-wal";
    QVERIFY(!QFileInfo::exists(completeLog) && !QFileInfo::exists(lostLog));
    QMap<QString, QMap<QString, QByteArray>> before;
    for (const QString &name : phones)
        before[name] = folderDigests(phoneFolder(name));
    {
        Window w;
        // What the tree holds when the box shows.
        QStringList listedAtBox;
        w.boxes.answer = [&](const MessageBoxSink::Box &) {
            for (const QString &name : phones) {
                _AbsDBItemNode *node = phone(w, name);
                if (node && (name == lost || !node->children.isEmpty()))
                    listedAtBox << name;
            }
            return int(QMessageBox::Ok);
        };
        w.window.openStartupPhones();
        QCOMPARE(w.boxes.boxes.size(), lost.isEmpty() ? 0 : 1);
        if (!lost.isEmpty()) {
            const MessageBoxSink::Box box = w.boxes.boxes.first();
            QCOMPARE(box.icon, int(QMessageBox::Warning));
            QVERIFY2(box.text.contains(lostLog.toHtmlEscaped()) && box.text.contains("missing"), qPrintable(box.text));
            QVERIFY2(!box.text.contains(completeLog.toHtmlEscaped()), qPrintable(box.text));
            QVERIFY2(!box.text.contains("no such table"), qPrintable(box.text));
            // Words that hold for a phone that never had a message as well.
            if (lost.endsWith("-rowslost"))
                QVERIFY2(box.text.contains("holds no messages. If the phone had messages, its log file")
                             && !box.text.contains("Copy the phone folder again"),
                         qPrintable(box.text));
            for (const QString &name : phones) {
                if (name != lost)
                    QVERIFY2(!box.text.contains(phoneFolder(name).toHtmlEscaped()), qPrintable(box.text));
            }
            QCOMPARE(listedAtBox, phones);
            QVERIFY(phone(w, lost));
        }
        // The complete phone shows its rows.
        QVERIFY(phone(w, "b-complete") && !phone(w, "b-complete")->children.isEmpty());
        const QString status = w.window.withoutLogLabel->text();
        const QString line = QString("No sms.db-wal beside the message database of %1; if it was copied from a "
                                     "phone, copy that file too.")
                                 .arg("b-complete");
        QVERIFY2(status == line, qPrintable(status));
    }
    for (const QString &name : phones)
        QCOMPARE(folderDigests(phoneFolder(name)), before[name]);
}

// Phone folders taken from backups, two of them backups of one phone taken on
// different dates: one sentence in the status bar that the window shows whole
// at its default width, with names that stay tellable apart, every folder
// with its whole path in the log, and a menu's status tip does not wipe it.
void TestPhoneFolder::manyFoldersWithoutLog_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::newRow("six short names") << QStringList{"alpha", "bravo", "charlie", "delta", "echo", "foxtrot"};
    QTest::newRow("two backups of one phone")
        << QStringList{"Old phone 5s (backup 2014-03-02 10.15.00)", "Old phone 5s (backup 2015-07-19 18.40.00)",
                       "alpha", "bravo"};
}

void TestPhoneFolder::manyFoldersWithoutLog()
{
    QFETCH(QStringList, names);
    for (const QString &name : names) {
        writeCheckpointedPhone(name);
        QTest::ignoreMessage(QtWarningMsg,
                             qPrintable(QString("No sms.db-wal beside the message database of %1; if it was copied "
                                                "from a phone, copy that file too.")
                                            .arg(phoneFolder(name))));
    }
    Window w;
    w.window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&w.window));
    QCOMPARE(w.window.width(), 1000);
    w.window.openStartupPhones();
    QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
    QLabel *label = w.window.withoutLogLabel;
    const QString line = label->text();
    QVERIFY2(line.startsWith(QString("No sms.db-wal in %1 phone folders (")
                                 .arg(names.size()))
                 && line.endsWith("): if they were copied from phones, copy those files too."),
             qPrintable(line));
    // Shown whole, inside the window.
    QVERIFY(label->isVisible());
    QVERIFY2(label->fontMetrics().horizontalAdvance(line) <= label->contentsRect().width(),
             qPrintable(QString("%1 px in %2").arg(label->fontMetrics().horizontalAdvance(line)).arg(label->width())));
    QVERIFY(label->mapTo(&w.window, QPoint(label->width(), 0)).x() <= w.window.width());
    // Each name listed stands for one folder alone.
    const QString listed = line.mid(line.indexOf('(') + 1, line.lastIndexOf(')') - line.indexOf('(') - 1);
    QStringList shown = listed.split(", ");
    if (shown.last().endsWith(" more"))
        shown.removeLast();
    QVERIFY2(shown.size() >= 2, qPrintable(QString("%1 (%2 px)").arg(line).arg(label->width())));
    for (const QString &name : shown) {
        const QStringList parts = name.split(QChar(0x2026));
        int matches = 0;
        for (const QString &folder : names)
            matches += folder.startsWith(parts.first()) && folder.endsWith(parts.last()) ? 1 : 0;
        QVERIFY2(matches == 1, qPrintable(name));
    }
    QCOMPARE(label->toolTip(), names.join('\n'));
    // A menu's status tip shows and goes; the sentence stays.
    QStatusTipEvent tip("Load an iTunes backup");
    QApplication::sendEvent(&w.window, &tip);
    QStatusTipEvent noTip("");
    QApplication::sendEvent(&w.window, &noTip);
    QVERIFY(label->isVisible());
    QCOMPARE(label->text(), line);

    // Disconnect Device takes a folder's name out of the sentence; the last
    // one takes the sentence.
    for (int left = names.size() - 1; left >= 0; --left) {
        const QString gone = names.at(left);
        w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(phone(w, gone)));
        w.window.miUnmoutDevice();
        QVERIFY(!phone(w, gone));
        const QStringList kept = names.mid(0, left);
        QCOMPARE(label->toolTip(), kept.join('\n'));
        if (kept.isEmpty())
            QVERIFY2(label->text().isEmpty(), qPrintable(label->text()));
        else if (kept.size() == 1)
            QCOMPARE(label->text(), QString("No sms.db-wal beside the message database of %1; if it was copied from "
                                            "a phone, copy that file too.")
                                        .arg(kept.first()));
        else
            QVERIFY2(label->text().startsWith(QString("No sms.db-wal in %1 phone folders").arg(kept.size())),
                     qPrintable(label->text()));
    }
}

void TestPhoneFolder::withoutLogLine_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QString>("line");
    QTest::newRow("one folder")
        << QStringList{"phone"}
        << "No sms.db-wal beside the message database of phone; if it was copied from a phone, copy that file too.";
    QTest::newRow("three folders, every one named")
        << QStringList{"a", "b", "c"}
        << "No sms.db-wal in 3 phone folders (a, b, c): if they were copied from phones, copy those files too.";
    QTest::newRow("long names whole, for the log")
        << QStringList{QString(40, 'x'), "b", "c", "d"}
        << "No sms.db-wal in 4 phone folders (" + QString(40, 'x')
               + ", b, c, d): if they were copied from phones, copy those files too.";
}

void TestPhoneFolder::withoutLogLine()
{
    QFETCH(QStringList, folders);
    QFETCH(QString, line);
    QCOMPARE(MainWindow::withoutLogLine(folders), line);
}

// Phone folders whose message database the phone-folder reader cannot read,
// listed after a readable one: the one box after the listing names each in
// words, never in SQL; its name in the tree says it holds nothing readable,
// and choosing it after the readable phone empties the list and the bubbles.
void TestPhoneFolder::unreadablePhoneNamed_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("words");
    QTest::newRow("iOS 5 layout") << "ios5"
                                  << "its message database has the iOS 5 layout, which is read from a backup, not "
                                     "from a phone folder";
    QTest::newRow("no database") << "text" << "its message database is no database";
    QTest::newRow("empty file") << "empty" << "its message database is no database";
    QTest::newRow("without the message tables") << "other" << "its message database has no message tables";
    QTest::newRow("every table in the missing log")
        << "lost" << "its message database holds no tables without its log file, which is missing";
    QTest::newRow("log mode, message table root beyond the file") << "damaged" << "its message database is damaged";
    // The header counts one page more than the file holds: SQLite refuses
    // the whole file, its schema too.
    QTest::newRow("last page cut") << "cut" << "its message database is damaged";
    QTest::newRow("log mode, last page cut") << "cut log mode" << "its message database is damaged";
    // A header without a page: no log could give it a schema.
    QTest::newRow("header only") << "header" << "its message database is damaged";
    QTest::newRow("log mode, header only") << "header log mode" << "its message database is damaged";
    QTest::newRow("a folder named sms.db") << "folder" << "its message database is a folder, not a file";
    QTest::newRow("not readable by this user") << "unreadable" << "its message database is not readable by this user";
    QTest::newRow("a pipe named sms.db") << "pipe" << "its message database is not a regular file";
    QTest::newRow("a link that leads nowhere") << "dangling" << "sms.db is refused: a link that leads nowhere";
}

void TestPhoneFolder::unreadablePhoneNamed()
{
    QFETCH(QString, kind);
    QFETCH(QString, words);
    // The right to read is not kept from the superuser.
    if (kind == "unreadable" && ::geteuid() == 0)
        QSKIP("running as root, who may read any file");
    writePhone("a-readable", 51);
    const QString folder = phoneFolder("b-unreadable");
    const QString path = RecoveryFixture::dbPath(folder);
    QDir().mkpath(QFileInfo(path).absolutePath());
    if (kind == "ios5") {
        // In log mode and checkpointed, as a backup keeps it: a log would not
        // make it readable.
        IOS5Fixture::buildSample(folder);
        Ios6Fixture::execSql(path, "PRAGMA journal_mode=WAL");
    } else if (kind == "lost") {
        writeEverythingInLogPhone("b-unreadable");
    } else if (kind == "damaged") {
        writeCheckpointedPhone("b-unreadable");
        Ios6Fixture::execSql(path, "PRAGMA writable_schema=ON; "
                                   "UPDATE sqlite_master SET rootpage=100000 WHERE name='message';");
    } else if (kind.startsWith("cut") || kind.startsWith("header")) {
        if (kind == "cut" || kind == "header")
            writePhone("b-unreadable", 37);
        else
            writeCheckpointedPhone("b-unreadable");
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadWrite));
        const QByteArray header = file.read(100);
        const int pageSize = (quint8(header[16]) << 8 | quint8(header[17])) == 1
            ? 65536
            : quint8(header[16]) << 8 | quint8(header[17]);
        QVERIFY(file.size() > 2 * pageSize);
        QVERIFY(file.resize(kind.startsWith("cut") ? file.size() - pageSize : 100));
    } else if (kind == "folder") {
        QVERIFY(QDir().mkpath(path + "/inside"));
    } else if (kind == "pipe") {
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "dangling") {
        QVERIFY(QFile::link(m_home->path() + "/gone.db", path));
    } else if (kind == "unreadable") {
        writePhone("b-unreadable", 37);
        QVERIFY(QFile(path).setPermissions(QFileDevice::Permissions()));
    } else if (kind == "other") {
        Ios6Fixture::createDatabase(path, "CREATE TABLE notes (ROWID INTEGER PRIMARY KEY, text TEXT);"
                                          "INSERT INTO notes (text) VALUES ('not a message');");
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        if (kind == "text")
            file.write(QByteArray("Messages exported as text, not a database.\n").repeated(40));
    }
    const QMap<QString, QByteArray> before = folderDigests(folder);
    Window w;
    QStringList listedAtBox;
    w.boxes.answer = [&](const MessageBoxSink::Box &) {
        for (const QString &name : {QString("a-readable"), QString("b-unreadable")}) {
            if (phone(w, name))
                listedAtBox << name;
        }
        return int(QMessageBox::Ok);
    };
    w.window.openStartupPhones();
    QCOMPARE(w.boxes.boxes.size(), 1);
    const MessageBoxSink::Box box = w.boxes.boxes.first();
    QCOMPARE(box.icon, int(QMessageBox::Warning));
    QVERIFY2(box.text.contains(folder.toHtmlEscaped()) && box.text.contains(words), qPrintable(box.text));
    QVERIFY2(!box.text.contains("Sqlite3") && !box.text.contains("SQL") && !box.text.contains("no such table")
                 && !box.text.contains("::") && !box.text.contains("copyPhoneFolderDatabases"),
             qPrintable(box.text));
    // Only a database whose tables lived in its log sends the user after it.
    QCOMPARE(box.text.contains("sms.db-wal"), kind == "lost");
    QVERIFY2(!box.text.contains(phoneFolder("a-readable").toHtmlEscaped()), qPrintable(box.text));
    QCOMPARE(listedAtBox, QStringList({"a-readable", "b-unreadable"}));
    QVERIFY2(!w.window.withoutLogLabel->text().contains("b-unreadable"), qPrintable(w.window.withoutLogLabel->text()));

    _AbsDBItemNode *readable = phone(w, "a-readable");
    _AbsDBItemNode *unreadable = phone(w, "b-unreadable");
    QVERIFY(readable && unreadable);
    QVERIFY(unreadable->children.isEmpty());
    const QModelIndex unreadableIndex = w.tree()->indexOf(unreadable);
    QCOMPARE(unreadableIndex.data().toString(), QString("b-unreadable (nothing readable)"));
    QVERIFY2(unreadableIndex.data(Qt::ToolTipRole).toString().contains(words),
             qPrintable(unreadableIndex.data(Qt::ToolTipRole).toString()));

    w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(readable));
    QVERIFY(w.list()->rowCount() > 0);
    QWebFrame *frame = w.ui()->webViewSMS->page()->mainFrame();
    const QString readableText = w.list()->messages().first()->text.toHtmlEscaped();
    QTRY_VERIFY_WITH_TIMEOUT(frame->toHtml().contains(readableText), 30000);

    w.ui()->treeViewDS->setCurrentIndex(unreadableIndex);
    QCOMPARE(w.boxes.boxes.size(), 1);
    QCOMPARE(w.list()->rowCount(), 0);
    QCOMPARE(w.ui()->lbSMSCount->text(), QString("Messages: 0"));
    QCOMPARE(w.window.bubbleView.pageCount(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!frame->toHtml().contains(readableText), 30000);
    // Nothing to export or recover: the entries that would do nothing are
    // off here and on for the readable phone.
    QVERIFY(!w.window.exportAction->isEnabled() && !w.window.export2ITunesBKAction->isEnabled()
            && !w.window.restoreAction->isEnabled());
    const auto menuEntries = [&w] {
        QStringList entries;
        std::unique_ptr<QMenu> menu = w.window.createMainTreeMenu();
        for (QAction *action : menu->actions())
            entries << QString("%1 %2").arg(action->text(), action->isEnabled() ? "on" : "off");
        return entries;
    };
    QCOMPARE(menuEntries(), QStringList({"Recover All Messages off", "Export Messages to File off",
                                         "View Cache Files on", "Disconnect Device on"}));
    // Reached another way, each says why it does nothing, without a dialog.
    const QStringList exportsBefore = QDir(m_home->path() + "/export").entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    ModalAnswerer answerer(5000);
    w.window.miExportToolbar();
    QCOMPARE(w.boxes.boxes.size(), 1);
    w.window.miExportChat();
    w.window.miExport();
    w.window.miChatMsgSetNumber();
    QCOMPARE(w.boxes.boxes.size(), 4);
    for (int i = 1; i < 4; ++i)
        QCOMPARE(w.boxes.boxes.at(i).text, QString("Can't find any Message."));
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QCOMPARE(QDir(m_home->path() + "/export").entryList(QDir::AllEntries | QDir::NoDotAndDotDot), exportsBefore);

    w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(readable));
    QVERIFY(w.window.exportAction->isEnabled() && w.window.export2ITunesBKAction->isEnabled()
            && w.window.restoreAction->isEnabled());
    QCOMPARE(menuEntries(), QStringList({"Recover All Messages on", "Export Messages to File on",
                                         "View Cache Files on", "Disconnect Device on"}));
    QCOMPARE(folderDigests(folder), before);
}

void TestPhoneFolder::refusedCopyLockNamed_data()
{
    QTest::addColumn<bool>("earlierCopy");
    QTest::newRow("nothing in the cache") << false;
    QTest::newRow("a copy of an earlier start in the cache") << true;
}

// The cache folder's lock cannot be taken (a folder stands at its name), so
// the phone folder is not copied: the box names the lock, the phone is
// marked as holding nothing readable with its entries off, and choosing it
// says nothing more, shows nothing (not an earlier start's copy) and makes
// nothing in the cache folder.
void TestPhoneFolder::refusedCopyLockNamed()
{
    QFETCH(bool, earlierCopy);
    writePhone("locked", 43);
    const QString cache = appDataDir().absoluteFilePath("ios_cache/virtual.locked");
    const QString lock = cache + "/.phone-folder-copy.lock";
    if (earlierCopy) {
        writeDatabase(cache, 44);
        // What the earlier start's recovery kept beside it.
        MessageRecycleDb(cache + "/recycle.db").open();
    }
    QVERIFY(QDir().mkpath(lock));
    const QMap<QString, QByteArray> cacheBefore = folderDigests(cache);
    Window w;
    w.window.openStartupPhones();
    QCOMPARE(w.boxes.boxes.size(), 1);
    QVERIFY2(w.boxes.boxes.first().text.contains(QDir::toNativeSeparators(lock).toHtmlEscaped()),
             qPrintable(w.boxes.boxes.first().text));
    _AbsDBItemNode *node = phone(w, "locked");
    QVERIFY(node);
    QVERIFY(node->children.isEmpty());
    const QModelIndex index = w.tree()->indexOf(node);
    QCOMPARE(index.data().toString(), QString("locked (nothing readable)"));

    w.ui()->treeViewDS->setCurrentIndex(index);
    QCoreApplication::processEvents();
    QCOMPARE(w.boxes.boxes.size(), 1);
    QCOMPARE(w.list()->rowCount(), 0);
    QCOMPARE(w.ui()->lbSMSCount->text(), QString("Messages: 0"));
    QVERIFY(!w.window.exportAction->isEnabled() && !w.window.export2ITunesBKAction->isEnabled()
            && !w.window.restoreAction->isEnabled());
    w.window.miExportToolbar();
    QCOMPARE(w.boxes.boxes.size(), 1);
    QCOMPARE(folderDigests(cache), cacheBefore);
    QVERIFY(earlierCopy || !QFileInfo::exists(RecoveryFixture::dbPath(cache)));
}

// A phone folder's or a backup's message table damaged past its first rows:
// the source shows the rows SQLite gave before the damage, and the one box
// after loading says in words that the rest could not be read (a phone
// folder's names it), never in SQLite's. Choosing the source reads nothing
// again and says nothing more.
void TestPhoneFolder::damagedPastFirstRowsNamed_data()
{
    QTest::addColumn<bool>("backup");
    QTest::newRow("phone folder") << false;
    QTest::newRow("backup") << true;
}

void TestPhoneFolder::damagedPastFirstRowsNamed()
{
    QFETCH(bool, backup);
    QTemporaryDir work;
    const QString folder = backup ? BackupManifest::defaultBackupRoot().absoluteFilePath("damaged-backup")
                                  : phoneFolder("damaged");
    QSet<qint64> readable;
    try {
        readable = writeDamagedPastFirstRows(backup ? work.filePath("sms.db") : RecoveryFixture::dbPath(folder));
        if (backup) {
            removeDirRecursively(folder);
            BackupWriter writer(folder);
            writer.setDevice("00008020-00AA11BB22CC33FF", "Damaged Phone");
            writer.addFolder("HomeDomain", "");
            writer.addFolder("HomeDomain", "Library");
            writer.addFolder("HomeDomain", "Library/SMS");
            QFile db(work.filePath("sms.db"));
            QVERIFY(db.open(QIODevice::ReadOnly));
            writer.addFile("HomeDomain", "Library/SMS/sms.db", db.readAll());
            writer.write();
        }
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }

    Window w;
    _AbsDBItemNode *node = nullptr;
    if (backup) {
        ModalAnswerer answerer(120000);
        answerer.expect("LoadItunesBackupDlg", [folder](QWidget *d) { loadBackupAt(d, folder); });
        answerer.expect("CountrySelForm", [](QWidget *d) {
            QTest::keyClicks(d->findChild<QLineEdit *>("txtKW"), "Germany");
            d->findChild<QListWidget *>("ltCountries")->setCurrentRow(0);
            QTest::mouseClick(d->findChild<QPushButton *>("btnOK"), Qt::LeftButton);
        });
        w.window.miLoadiTunesBK();
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
        QCOMPARE(w.tree()->backupRoot()->children.size(), 1);
        node = static_cast<_AbsDBItemNode *>(w.tree()->backupRoot()->children.first());
    } else {
        w.window.openStartupPhones();
        node = phone(w, "damaged");
    }
    QStringList boxes;
    for (const MessageBoxSink::Box &shown : w.boxes.boxes)
        boxes << shown.text;
    // The backup's country is confirmed first.
    if (backup && !boxes.isEmpty() && boxes.first().startsWith("Confirm to select Germany"))
        boxes.removeFirst();
    QVERIFY2(boxes.size() == 1, qPrintable(boxes.join("\n")));
    const QString box = boxes.first();
    QVERIFY2(box.contains("is damaged") && box.contains("the rest could not be read"), qPrintable(box));
    QVERIFY2(backup || box.contains(QDir::toNativeSeparators(folder).toHtmlEscaped()), qPrintable(box));
    QVERIFY2(!box.contains("malformed") && !box.contains("SQL") && !box.contains("Sqlite3"), qPrintable(box));
    QVERIFY(node && node->database && !node->children.isEmpty());
    QVERIFY(node->liveMessagesRead);
    QVERIFY(node->nothingReadable.isEmpty());

    const int boxesAfterLoad = w.boxes.boxes.size();
    w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(node));
    QCoreApplication::processEvents();
    QCOMPARE(w.boxes.boxes.size(), boxesAfterLoad);
    QSet<qint64> shown;
    for (const _MsgMessage *message : w.list()->messages()) {
        if (message->isDeleted)
            continue;
        shown.insert(message->rowid);
        QVERIFY2(message->text.startsWith(QString("message %1 of some length").arg(message->rowid)),
                 qPrintable(message->text));
    }
    QCOMPARE(shown, readable);
}

// A handle table with one damaged leaf page among handles that no chat lists:
// the phone shows every live and recovered message that an intact copy shows,
// each from the same sender, and no box in SQLite's words. A deleted message
// whose handle stands on that page is still recovered, and the damage is
// named in words.
void TestPhoneFolder::damagedHandlePageKeepsRecovery_data()
{
    QTest::addColumn<bool>("deletedOnDamagedPage");
    QTest::newRow("no message names the damaged page") << false;
    QTest::newRow("a deleted message names the damaged page") << true;
}

void TestPhoneFolder::damagedHandlePageKeepsRecovery()
{
    QFETCH(bool, deletedOnDamagedPage);
    using Ios6Fixture::kHandleOnDamagedPage;
    using Ios6Fixture::kHandlePastDamagedPage;
    try {
        Ios6Fixture::writeDamagedHandlePage(RecoveryFixture::dbPath(phoneFolder("intact")), false,
                                            deletedOnDamagedPage);
        Ios6Fixture::writeDamagedHandlePage(RecoveryFixture::dbPath(phoneFolder("damaged")), true,
                                            deletedOnDamagedPage);
    } catch (const std::exception &e) {
        QFAIL(e.what());
    }

    Window w;
    w.window.openStartupPhones();
    // Every message of a phone as "live|deleted, text, sender"; the sender of
    // the one whose handle is unreadable is left out.
    const auto shown = [&w](const QString &name) {
        _AbsDBItemNode *node = phone(w, name);
        if (!node)
            return QStringList();
        w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(node));
        QCoreApplication::processEvents();
        QStringList out;
        for (const _MsgMessage *message : w.list()->messages()) {
            const bool unreadable = message->text.endsWith(QString(" %1").arg(kHandleOnDamagedPage));
            out << QString("%1|%2|%3").arg(message->isDeleted ? "deleted" : "live", message->text,
                                            unreadable || !message->handle ? QString() : message->handle->id);
        }
        out.sort();
        return out;
    };
    const QStringList intact = shown("intact");
    const QStringList damaged = shown("damaged");
    QCOMPARE(intact.filter(QRegularExpression("^live\\|")).size(), 30);
    QVERIFY2(intact.contains(QString("deleted|deleted 2 of handle %1|+4915120000%1").arg(kHandlePastDamagedPage)),
             qPrintable(intact.join("\n")));
    QVERIFY2(!deletedOnDamagedPage
                 || intact.contains(QString("deleted|deleted 3 of handle %1|").arg(kHandleOnDamagedPage)),
             qPrintable(intact.join("\n")));
    QCOMPARE(damaged, intact);

    QStringList boxes;
    for (const MessageBoxSink::Box &box : w.boxes.boxes) {
        boxes << box.text;
        QVERIFY2(!box.text.contains("malformed") && !box.text.contains("SQL") && !box.text.contains("Sqlite3"),
                 qPrintable(box.text));
    }
    if (deletedOnDamagedPage) {
        QVERIFY2(boxes.size() == 1, qPrintable(boxes.join("\n")));
        QVERIFY2(boxes.first().contains("is damaged")
                     && boxes.first().contains(QDir::toNativeSeparators(phoneFolder("damaged")).toHtmlEscaped()),
                 qPrintable(boxes.first()));
    } else {
        QVERIFY2(boxes.isEmpty(), qPrintable(boxes.join("\n")));
    }
}

// A contact saved in national form on a phone folder, which brings no mobile
// country code: the country most handles name reads the address book (a tie
// names none), and each handle keeps its own country.
void TestPhoneFolder::nationalContactNamed_data()
{
    QTest::addColumn<QString>("otherCountry"); // of the phone's e-mail handle
    QTest::addColumn<int>("moreUsHandles");
    QTest::addColumn<QString>("name");
    QTest::newRow("every handle of one country") << "us" << 0 << "Dana Reyes";
    QTest::newRow("handles of two countries, a tie") << "gb" << 0 << "";
    QTest::newRow("one foreign handle among three of one country") << "fr" << 2 << "Dana Reyes";
}

void TestPhoneFolder::nationalContactNamed()
{
    QFETCH(QString, otherCountry);
    QFETCH(int, moreUsHandles);
    QFETCH(QString, name);
    const QString folder = phoneFolder("national");
    // National-form numbers of further contacts, each with a handle of its own.
    const QStringList moreNumbers{"+18028293349", "+12125550199"};
    const QStringList moreNational{"(802) 829-3349", "(212) 555-0199"};
    QString moreSql;
    for (int i = 0; i < moreUsHandles; ++i) {
        moreSql += QString("INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES "
                           "(%1, '%2', 'us', 'SMS', NULL);"
                           "INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, "
                           "account_login, is_archived) VALUES (%1, 'SMS;-;%2', 45, 3, '%2', 'SMS', 'E:', 0);"
                           "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (%1, %1);"
                           "INSERT INTO message (ROWID, guid, text, handle_id, service, date, is_from_me, "
                           "item_type) VALUES (%1, '2F3C4B5A-0000-4000-8000-0000000000%1', 'Hi', %1, 'SMS', "
                           "500000200000000000, 0, 0);"
                           "INSERT INTO chat_message_join (chat_id, message_id) VALUES (%1, %1);")
                       .arg(QString::number(10 + i), moreNumbers[i]);
    }
    // A later phone's rows: numbers in international form, each handle with
    // its country.
    Ios6Fixture::createDatabase(
        RecoveryFixture::dbPath(folder),
        Ios6Fixture::schemaSql(Ios6Fixture::Later) +
            QString("INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES "
                    "(1, '+12125550142', 'us', 'SMS', NULL), (2, 'dana@example.com', '%1', 'iMessage', NULL);"
                    "INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, account_login, "
                    "is_archived) VALUES (1, 'SMS;-;+12125550142', 45, 3, '+12125550142', 'SMS', 'E:', 0), "
                    "(2, 'iMessage;-;dana@example.com', 45, 3, 'dana@example.com', 'iMessage', 'E:', 0);"
                    "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1), (2, 2);"
                    "INSERT INTO message (ROWID, guid, text, handle_id, service, date, is_from_me, item_type) "
                    "VALUES (1, '2F3C4B5A-0000-4000-8000-000000000001', 'See you', 1, 'SMS', 500000000000000000, 0, "
                    "0), (2, '2F3C4B5A-0000-4000-8000-000000000002', 'Mail me', 2, 'iMessage', 500000100000000000, "
                    "0, 0);"
                    "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 1), (2, 2);")
                .arg(otherCountry)
            + moreSql);
    // The address book keeps the numbers as they were typed.
    QString people;
    for (int i = 0; i < moreUsHandles; ++i) {
        people += QString("INSERT INTO ABPerson (ROWID, First, Last, Middle) VALUES (%1, 'Contact', '%2', NULL);"
                          "INSERT INTO ABMultiValue (record_id, property, identifier, label, value) VALUES "
                          "(%1, 3, 0, 1, '%3');")
                      .arg(QString::number(2 + i), QString::number(i), moreNational[i]);
    }
    Ios6Fixture::createDatabase(
        QDir(Ios6Fixture::addressBookDir(folder)).absoluteFilePath("AddressBook.sqlitedb"),
        "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT);"
        "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER, "
        "identifier INTEGER, label INTEGER, value TEXT);"
        "INSERT INTO ABPerson (ROWID, First, Last, Middle) VALUES (1, 'Dana', 'Reyes', NULL);"
        "INSERT INTO ABMultiValue (record_id, property, identifier, label, value) VALUES (1, 3, 0, 1, "
        "'(212) 555-0142');"
            + people);
    Window w;
    w.window.openStartupPhones();
    QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
    _AbsDBItemNode *node = phone(w, "national");
    QVERIFY(node);
    const _MsgHandle *handle = node->data->handle(1);
    QVERIFY(handle);
    QCOMPARE(handle->id, QString("+12125550142"));
    QCOMPARE(handle->_ct_name, name);
    for (int i = 0; i < moreUsHandles; ++i) {
        const _MsgHandle *more = node->data->handle(10 + i);
        QVERIFY(more);
        QCOMPARE(more->id, moreNumbers[i]);
        QCOMPARE(more->_ct_name, name.isEmpty() ? QString() : QString("Contact %1").arg(i));
    }
    // The foreign handle keeps its own country.
    const _MsgHandle *foreign = node->data->handle(2);
    QVERIFY(foreign);
    QCOMPARE(foreign->country, otherCountry);
}

// "virtual." and a folder name of 248 bytes or more pass a file name's
// length: the phone still opens, its cache folder's name fitted.
void TestPhoneFolder::longFolderName()
{
    const QString name = QString(250, 'n');
    writePhone(name, 71);
    const QMap<QString, QByteArray> before = folderDigests(phoneFolder(name));
    {
        Window w;
        w.window.openStartupPhones();
        QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
        _AbsDBItemNode *node = phone(w, name);
        QVERIFY(node);
        QVERIFY(!node->children.isEmpty());
        const QDir cache = static_cast<_IOSDeviceItemNode *>(node)->device.cacheDir();
        QVERIFY(cache.dirName().startsWith("virtual.n"));
        QVERIFY(QFileInfo(RecoveryFixture::dbPath(cache.absolutePath())).isFile());
    }
    QCOMPARE(folderDigests(phoneFolder(name)), before);
}

// Earlier versions kept the recovery database at the top of the phone folder:
// what it holds (a message found only then, the number set for it) shows,
// and the phone folder's file stays as it was.
void TestPhoneFolder::recoveryDatabaseOfEarlierVersions()
{
    writePhone("old", 81);
    const QString text = "found by an earlier version only";
    const QString number = "+15550142";
    {
        MessageRecycleDb recycle(phoneFolder("old") + "/recycle.db");
        _MsgMessage lost;
        lost.guid = "7C2B4D6E-0000-4000-8000-0000000000A1";
        lost.text = text;
        lost.editTraits().service = "SMS";
        lost.date = 400000000;
        recycle.insertMessage(lost, QString(), QString(), 0);
        recycle.setMessageNumber(lost, number, number);
    }
    const QMap<QString, QByteArray> before = folderDigests(phoneFolder("old"));
    QVERIFY(before.contains("recycle.db"));
    {
        Window w;
        w.window.openStartupPhones();
        QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
        _AbsDBItemNode *node = phone(w, "old");
        QVERIFY(node);
        const _MsgMessage *found = nullptr;
        for (const _MsgMessage *message : node->data->messages) {
            if (message->text == text)
                found = message;
        }
        QVERIFY2(found, "the message of the old recovery database is not shown");
        QVERIFY(found->isDeleted);
        QVERIFY(found->chat);
        QCOMPARE(found->chat->chat_identifier, number);
        w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(node));
        QVERIFY(shownTexts(w, true).contains(text));
        // The recovery writes into the cache's copy, never into the phone folder.
        const QString recycle = static_cast<IOS6MessageDb *>(node->database.data())->recycleDb()->path();
        QCOMPARE(QFileInfo(recycle).absolutePath(),
                 static_cast<_IOSDeviceItemNode *>(node)->device.cacheDir().absolutePath());
    }
    QCOMPARE(folderDigests(phoneFolder("old")), before);
}

// A recovery database that SQLite cannot read (0 bytes, random bytes), at
// the top of the phone folder or in the phone's cache folder: every deleted
// message the recovery finds shows, as for a phone without one; the phone
// folder's file is not taken, the cache's is kept under a second name, and
// the start-up box names it and where it went.
void TestPhoneFolder::damagedRecoveryDatabase_data()
{
    QTest::addColumn<QString>("where"); // "phone folder" or "cache"
    QTest::addColumn<bool>("random");   // else 0 bytes
    QTest::newRow("0 bytes in the phone folder") << "phone folder" << false;
    QTest::newRow("random bytes in the phone folder") << "phone folder" << true;
    QTest::newRow("0 bytes in the cache") << "cache" << false;
    QTest::newRow("random bytes in the cache") << "cache" << true;
}

void TestPhoneFolder::damagedRecoveryDatabase()
{
    QFETCH(QString, where);
    QFETCH(bool, random);
    // The same phone without a recovery database: what the recovery finds.
    writePhone("control", 61);
    QStringList expected;
    {
        Window w;
        w.window.openStartupPhones();
        QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
        for (const _MsgMessage *message : phone(w, "control")->data->messageList()) {
            if (message->isDeleted)
                expected << message->text;
        }
    }
    expected.sort();
    QVERIFY(!expected.isEmpty());
    init();

    writePhone("damaged", 61);
    const QByteArray bytes = random ? noiseBytes(5000, 777) : QByteArray();
    const QString cache = appDataDir().absoluteFilePath("ios_cache/virtual.damaged");
    const QString file = (where == "cache" ? cache : phoneFolder("damaged")) + "/recycle.db";
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    {
        QFile out(file);
        QVERIFY(out.open(QIODevice::WriteOnly));
        QCOMPARE(out.write(bytes), qint64(bytes.size()));
    }
    const QMap<QString, QByteArray> before = folderDigests(phoneFolder("damaged"));
    for (int start = 0; start < 2; ++start) {
        Window w;
        w.window.openStartupPhones();
        _AbsDBItemNode *node = phone(w, "damaged");
        QVERIFY(node);
        QStringList shown;
        for (const _MsgMessage *message : node->data->messageList()) {
            if (message->isDeleted)
                shown << message->text;
        }
        shown.sort();
        QCOMPARE(shown, expected);
        const QStringList asides = QDir(cache).entryList({"recycle.db.damaged-*"}, QDir::Files);
        const QString aside = asides.size() == 1 ? QDir(cache).filePath(asides.first()) : QString();
        if (start == 1) {
            // The next start finds the new file whole: nothing more is put aside.
            QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
            QCOMPARE(asides.size(), where == "cache" ? 1 : 0);
            continue;
        }
        QCOMPARE(w.boxes.boxes.size(), 1);
        const QString note = w.boxes.boxes.first().text;
        if (where == "phone folder") {
            QVERIFY2(note.contains(file.toHtmlEscaped()) && note.contains("not a recovery database"), qPrintable(note));
            QVERIFY(asides.isEmpty());
        } else {
            QVERIFY2(note.contains(file.toHtmlEscaped()) && note.contains(aside.toHtmlEscaped()), qPrintable(note));
            QCOMPARE(QFileInfo(aside).absolutePath(), cache);
            QFile kept(aside);
            QVERIFY(kept.open(QIODevice::ReadOnly));
            QCOMPARE(kept.readAll(), bytes);
        }
    }
    QCOMPARE(folderDigests(phoneFolder("damaged")), before);
}

// The phone folder goes away while its phone is loaded (storage unplugged,
// folder moved): the phone keeps its cache folder, Clear Cache keeps the
// copy under its open databases, and a number set afterwards is where the
// next start reads it.
void TestPhoneFolder::folderGoesWhileLoaded()
{
    writePhone("moved", 91);
    const QString cache = appDataDir().absoluteFilePath("ios_cache/virtual.moved");
    const QString away = m_home->path() + "/moved-away";
    removeDirRecursively(away);
    Window w;
    w.window.openStartupPhones();
    QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
    auto *node = static_cast<_IOSDeviceItemNode *>(phone(w, "moved"));
    QVERIFY(node);
    MessageRecycleDb *recycle = static_cast<IOS6MessageDb *>(node->database.data())->recycleDb();
    QCOMPARE(recycle->path(), cache + "/recycle.db");
    const _MsgMessage *recovered = nullptr;
    for (const _MsgMessage *message : node->data->messages) {
        if (message->isDeleted && !recovered)
            recovered = message;
    }
    QVERIFY(recovered);

    QVERIFY(QDir().rename(phoneFolder("moved"), away));
    QCOMPARE(node->device.cacheDir().absolutePath(), cache);
    QVERIFY(w.window.cacheFoldersInUse().contains(cache));
    w.window.miClearCache();
    QVERIFY(QFileInfo(recycle->path()).isFile());
    QVERIFY(QFileInfo(RecoveryFixture::dbPath(cache)).isFile());

    recycle->setMessageNumber(*recovered, "+15550199", "+15550199");
    MessageRecycleDb reread(cache + "/recycle.db");
    bool numbered = false;
    for (const RecycledMessage &message : reread.loadMessages())
        numbered = numbered || (message.guid == recovered->guid && message.handle == "+15550199");
    QVERIFY2(numbered, "the number set is not in the cache's recovery database");
}

// Messages that cannot be read while the phone loads (here their attachments'
// join table is gone) leave the conversations and the recovered messages; the
// phone's selection reads again and says why.
void TestPhoneFolder::unreadableMessagesReportedWhenChosen()
{
    writePhone("broken", 41);
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(RecoveryFixture::dbPath(phoneFolder("broken"))).constData(), &db),
                 SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, &sqlite3_close);
        exec(db, "DROP TABLE message_attachment_join");
    }
    Window w;
    w.window.openStartupPhones();
    QVERIFY2(w.boxes.boxes.isEmpty(), qPrintable(w.boxes.boxes.value(0).text));
    _AbsDBItemNode *node = phone(w, "broken");
    QVERIFY(node);
    QVERIFY(!node->children.isEmpty());
    QVERIFY(!node->liveMessagesRead);

    w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(node));
    QCOMPARE(w.boxes.boxes.size(), 1);
    QVERIFY2(w.boxes.boxes[0].text.contains("message_attachment_join"), qPrintable(w.boxes.boxes[0].text));
    // What the recovery found is still there to choose.
    int recovered = 0;
    for (const _MsgMessage *message : node->data->messageList())
        recovered += message->isDeleted;
    QVERIFY(recovered > 0);
}

// Export Messages to iTunes Backup from a phone folder whose pictures are
// one linked to a file beside it, one a pipe, one linked out of the folder
// and ten missing: every message is written, the linked picture as the file
// it leads to, and the box names the files left out (ten, the rest counted).
void TestPhoneFolder::writeBackKeepsEveryMessage()
{
    writePhone("writeback", 64);
    const QString folder = phoneFolder("writeback");
    const QString pictures = folder + "/file-relay/var/mobile/Library/SMS/Attachments/aa";
    QVERIFY(QDir().mkpath(pictures));
    const QByteArray picture(7000, 'j');
    {
        QFile file(pictures + "/target-1.jpg");
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(picture) == picture.size());
    }
    QVERIFY(QFile::link("target-1.jpg", pictures + "/linkin-1.jpg"));
    QCOMPARE(::mkfifo(QFile::encodeName(pictures + "/fifo-1.jpg").constData(), 0600), 0);
    QVERIFY(QFile::link(m_home->path() + "/outside.jpg", pictures + "/linkout-1.jpg"));
    {
        QFile outside(m_home->path() + "/outside.jpg");
        QVERIFY(outside.open(QIODevice::WriteOnly) && outside.write("another case") > 0);
    }
    QStringList names{"linkin-1.jpg", "fifo-1.jpg", "linkout-1.jpg"};
    for (int i = 1; i <= 10; ++i)
        names << QString("absent-%1.heic").arg(i, 2, 10, QChar('0'));
    QString messageGuid;
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(RecoveryFixture::dbPath(folder)).constData(), &db), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, &sqlite3_close);
        for (int i = 0; i < names.size(); ++i) {
            exec(db, QString("INSERT INTO attachment (guid, filename, mime_type) VALUES "
                             "('0D1D2D3D-0000-4000-8000-0000000001%1', '~/Library/SMS/Attachments/aa/%2', 'image/jpeg')")
                         .arg(QString::number(i + 10), names[i]));
            exec(db, "INSERT INTO message_attachment_join (message_id, attachment_id) "
                     "SELECT min(m.ROWID), last_insert_rowid() FROM message AS m");
        }
    }
    messageGuid = queryColumn(RecoveryFixture::dbPath(folder),
                              "select guid from message where ROWID = (select min(ROWID) from message)")
                      .value(0);
    QVERIFY(!messageGuid.isEmpty());

    const QString backup = BackupManifest::defaultBackupRoot().absoluteFilePath("writeback-target");
    removeDirRecursively(backup);
    {
        QTemporaryDir work;
        BackupWriter writer(backup);
        writer.setDevice("00008020-00AA11BB22CC33EE", "Target Phone");
        writer.addFolder("HomeDomain", "");
        writer.addFolder("HomeDomain", "Library");
        writer.addFolder("HomeDomain", "Library/SMS");
        writer.addFile("HomeDomain", "Library/SMS/sms.db", [&] {
            QFile db(Ios6Fixture::createSample(work.path(), Ios6Fixture::Later));
            return db.open(QIODevice::ReadOnly) ? db.readAll() : QByteArray();
        }());
        writer.addFile("MediaDomain", "Library/SMS/Attachments/ab/01/IMG_0001.JPG", "the backup's own picture");
        writer.write();
    }
    const QMap<QString, QByteArray> before = backupFingerprints(backup);

    Window w;
    w.window.openStartupPhones();
    _AbsDBItemNode *node = phone(w, "writeback");
    QVERIFY(node && !node->children.isEmpty());
    w.ui()->treeViewDS->setCurrentIndex(w.tree()->indexOf(node));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const MsgMessageList messages = w.window.messagesOfCurrentNode();
    QStringList liveGuids;
    for (const _MsgMessage *message : messages) {
        if (!message->isDeleted)
            liveGuids << message->guid;
    }
    QVERIFY(liveGuids.contains(messageGuid));
    w.boxes.boxes.clear();
    {
        ModalAnswerer answerer(120000);
        answerer.expect("LoadItunesBackupDlg", [backup](QWidget *d) { loadBackupAt(d, backup); });
        w.window.exportToITunesBackup(messages);
        QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    }
    QCOMPARE(w.boxes.boxes.size(), 1);
    const QString box = w.boxes.boxes.first().text;
    QCOMPARE(w.boxes.boxes.first().icon, int(QMessageBox::Information));
    QVERIFY2(box.contains("12 attachment files were left out; their messages were written without them:"),
             qPrintable(box));
    QVERIFY2(box.contains((pictures + "/fifo-1.jpg (not a regular file)").toHtmlEscaped()), qPrintable(box));
    QVERIFY2(box.contains((pictures + "/linkout-1.jpg (a link that leads out of the phone folder").toHtmlEscaped()),
             qPrintable(box));
    QCOMPARE(box.count(" (missing)"), 8);
    QVERIFY2(box.contains("absent-08.heic (missing)") && !box.contains("absent-09.heic"), qPrintable(box));
    QVERIFY2(box.endsWith("<br/>and 2 more; the log names them."), qPrintable(box));
    QVERIFY2(!box.contains("linkin-1.jpg"), qPrintable(box));

    // Every live message of the phone is in the backup's database.
    const QString sms = QDir(backup).filePath("3d0d7e5fb2ce288813306e4d4636395e047a3d28");
    const QStringList written = queryColumn(sms, "select guid from message");
    for (const QString &guid : qAsConst(liveGuids))
        QVERIFY2(written.contains(guid), qPrintable(guid));
    QCOMPARE(queryColumn(sms, QString("select count(*) from message_attachment_join j join message m on "
                                      "m.ROWID=j.message_id where m.guid='%1'")
                                  .arg(messageGuid)
                                  .toUtf8()
                                  .constData()),
             QStringList{QString::number(names.size())});

    // The linked picture as the file it leads to, described by its record.
    const QString linkedId = backupFileId("MediaDomain", "Library/SMS/Attachments/aa/linkin-1.jpg");
    QCOMPARE(fileDigest(QDir(backup).filePath(linkedId)), fileDigest(pictures + "/target-1.jpg"));
    const MbdbRecord record = readMbdb(QDir(backup).filePath("Manifest.mbdb")).value(linkedId);
    QCOMPARE(record.dataHash.bytes.toHex(), fileDigest(pictures + "/target-1.jpg"));
    for (const QString &name : names.mid(1)) {
        const QString id = backupFileId("MediaDomain", "Library/SMS/Attachments/aa/" + name);
        QVERIFY2(!QFileInfo::exists(QDir(backup).filePath(id)), qPrintable(name));
    }
    // Nothing else of the backup changed: the old sms.db and Manifest.mbdb
    // stay aside, every other file as it was.
    QMap<QString, QByteArray> after = backupFingerprints(backup);
    QMap<QString, QByteArray> unchanged = before;
    for (const QString &name : {QString("3d0d7e5fb2ce288813306e4d4636395e047a3d28"), QString("Manifest.mbdb")}) {
        QVERIFY(after.contains(name) && after.value(name) != before.value(name));
        after.remove(name);
        unchanged.remove(name);
    }
    QCOMPARE(after.take(linkedId), fileDigest(pictures + "/target-1.jpg"));
    for (const QString &name : after.keys()) {
        if (name.contains('-') && (name.startsWith("3d0d7e5fb2ce") || name.startsWith("Manifest.mbdb-"))) {
            const QString original = name.left(name.indexOf('-'));
            QCOMPARE(after.take(name), before.value(original));
        }
    }
    QCOMPARE(after, unchanged);
}

QTEST_MAIN(TestPhoneFolder)
#include "tst_phonefolder.moc"
