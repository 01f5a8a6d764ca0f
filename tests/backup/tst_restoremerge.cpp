#include "attachmentpath.h"
#include "backupmanifest.h"
#include "backupwriter.h"
#include "filelock.h"
#include "filesizelimit.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "ios6restoremessagesthread.h"
#include "itunescachesmsthread.h"
#include "mergejournal.h"
#include "messagebox.h"
#include "progressform.h"
#include "recordtwin.h"
#include "recyclemerge.h"
#include "savefile.h"
#include "stablesort.h"
#include "streamtypedbody.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QUrl>
#include <QtTest>

#include <cerrno>

#include <sys/stat.h>
#include <sys/types.h>

#include <sqlite3.h>

#include <atomic>
#include <memory>

namespace {

const QString kSmsId = "3d0d7e5fb2ce288813306e4d4636395e047a3d28";

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

void writeBytes(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(bytes);
}

// Queries a copy: opening a WAL database, even read-only, adds files beside it.
QStringList queryTexts(const QString &original, const char *sql)
{
    QStringList out;
    QTemporaryDir dir;
    const QString path = dir.filePath("copy.db");
    if (!QFile::copy(original, path))
        return {"<cannot copy>"};
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *statement = nullptr;
        sqlite3_prepare_v2(db, sql, -1, &statement, nullptr);
        while (statement && sqlite3_step(statement) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return out;
}

QStringList listing(const QString &folder)
{
    QStringList names = QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    names.sort();
    return names;
}

// Names a merge may leave behind in a backup folder.
QStringList leftovers(const QString &folder)
{
    return listing(folder).filter(QRegularExpression("(-\\d+|\\.new-\\d+|\\.journal)$"));
}

// Every entry of the folder by name: a regular file's SHA-1, a link's target
// (never followed), or the kind of anything else.
QMap<QString, QByteArray> fingerprints(const QString &folder)
{
    QMap<QString, QByteArray> out;
    for (const QString &name : listing(folder)) {
        const QString path = QDir(folder).filePath(name);
        const QFileInfo info(path);
        struct stat entry;
        if (::lstat(QFile::encodeName(path).constData(), &entry) != 0)
            out.insert(name, "<gone>");
        else if (info.isSymLink())
            out.insert(name, "link to " + info.symLinkTarget().toUtf8());
        else if (S_ISREG(entry.st_mode))
            out.insert(name, QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1).toHex());
        else
            out.insert(name, S_ISFIFO(entry.st_mode) ? "<fifo>" : "<other>");
    }
    return out;
}

QByteArray digestText(const QByteArray &bytes)
{
    return QByteArray::number(bytes.size()) + ' ' + QCryptographicHash::hash(bytes, QCryptographicHash::Sha1).toHex();
}

// A merge record as this program writes it, for the folder given (its real
// path unless another is named), stamped 7.
QByteArray mergeRecord(const QString &folder, const char *state, const QList<QByteArray> &lines,
                       const QByteArray &format = "merge 3")
{
    QByteArray text = format + "\nstamp 7\nstate " + QByteArray(state) + "\nfolder " +
                      QUrl::toPercentEncoding(QDir(folder).canonicalPath(), "/") + '\n';
    for (const QByteArray &line : lines)
        text += line + '\n';
    return text;
}

// "both kept" when the leftovers of a merge are exactly the two asides of
// one stamp, holding the old sms.db and Manifest.mbdb; else what differs.
QString asides(const QString &folder, const QByteArray &oldSms, const QByteArray &oldManifest)
{
    const QStringList left = leftovers(folder); // sorted: the sms.db aside first
    const QRegularExpressionMatch stamp = QRegularExpression("^Manifest\\.mbdb-(\\d+)$").match(left.value(1));
    if (left.size() != 2 || !stamp.hasMatch() || left.value(0) != kSmsId + '-' + stamp.captured(1))
        return "leftovers: " + left.join(", ");
    if (readAll(QDir(folder).filePath(left.value(0))) != oldSms)
        return "the old sms.db differs";
    if (readAll(QDir(folder).filePath(left.value(1))) != oldManifest)
        return "the old Manifest.mbdb differs";
    return "both kept";
}

// A small backup: its sms.db (any bytes: nothing here opens it) and a picture.
QString smallBackup(const QString &folder)
{
    BackupWriter writer(folder);
    writer.addFile("HomeDomain", "Library/SMS/sms.db", "the backup's database");
    writer.addFile("MediaDomain", "Library/SMS/Attachments/ab/01/IMG_0001.JPG", "a picture");
    writer.write();
    return folder;
}

// What an interruption at that moment leaves on disk: every file as it is.
void copyFolder(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    for (const QString &name : listing(from))
        QFile::copy(QDir(from).filePath(name), QDir(to).filePath(name));
}

// Every record of Manifest.mbdb matches its file, and every stored file has
// a record; empty when they agree.
QStringList disagreements(const QString &folder)
{
    QStringList out;
    QSet<QString> described;
    for (const MbdbRecord &record : readMbdb(QDir(folder).filePath("Manifest.mbdb"))) {
        described.insert(record.fileId());
        if (record.isFolder())
            continue;
        const QString path = QDir(folder).filePath(record.fileId());
        if (record.dataHash.bytes != QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1) ||
            qint64(record.size) != QFileInfo(path).size())
            out << "record differs from its file: " + record.path.toString();
    }
    for (const QString &name : listing(folder).filter(QRegularExpression("^[0-9a-f]{40}$"))) {
        if (!described.contains(name))
            out << "file without a record: " + name;
    }
    return out;
}

// The chosen messages, as the readers would hand them over.
class Chosen
{
public:
    MsgDataPtr data;
    MsgMessageList list;

    _MsgHandle *handle(qint64 rowid, const QString &address)
    {
        auto *h = new _MsgHandle;
        h->rowid = rowid;
        h->id = address;
        h->service = "SMS";
        h->uncanonicalized_id = address;
        data->putHandle(h);
        return h;
    }
    _MsgChat *chat(qint64 rowid, const QString &guid, _MsgHandle *h)
    {
        auto *c = new _MsgChat;
        c->rowid = rowid;
        c->guid = guid;
        c->style = 45;
        c->state = 3;
        c->chat_identifier = h ? h->id : QString();
        c->service_name = "SMS";
        c->account_login = "E:";
        if (h)
            c->handles.insert(h->id, h);
        data->putChat(c);
        return c;
    }
    _MsgMessage *message(qint64 key, const QString &guid, int date, _MsgChat *c, bool recovered = false)
    {
        auto *m = new _MsgMessage;
        m->rowid = key;
        m->key = key;
        m->guid = guid;
        m->text = "chosen " + guid;
        m->date = date;
        m->editTraits().service = "SMS";
        m->isDeleted = recovered;
        m->chat = c;
        m->handle = c && !c->handles.isEmpty() ? c->handles.begin().value() : nullptr;
        m->handle_id = m->handle ? m->handle->rowid : 0;
        if (c)
            c->messages.insert(m->rowid, m);
        data->putMessage(m);
        list.append(m);
        return m;
    }
    _MsgAttachment *attach(_MsgMessage *m, qint64 rowid, const QString &filename, const QString &localPath)
    {
        auto *a = new _MsgAttachment;
        a->rowid = rowid;
        a->guid = "AT-" + m->guid + QString::number(rowid);
        a->filename = filename;
        a->mime_type = "image/jpeg";
        a->localPath = localPath;
        m->attachments.insert(a->guid, a);
        data->putAttachment(a);
        return a;
    }
};

// A backup whose sms.db is an iOS 6 database in WAL mode, its cached copy,
// and a row committed only into the cached copy's "-wal".
struct Scene
{
    QTemporaryDir dir;
    QString backup;
    QString cache;
    QString phonePath;
    sqlite3 *walHolder = nullptr;
    int walInsert = -1;

    explicit Scene(Ios6Fixture::Layout layout)
    {
        backup = dir.filePath("backup");
        cache = dir.filePath("cache");
        phonePath = Ios6Fixture::createSample(cache, layout);
        Ios6Fixture::execSql(phonePath, "PRAGMA journal_mode=WAL;");

        BackupWriter writer(backup);
        writer.addFolder("HomeDomain", "");
        writer.addFolder("HomeDomain", "Library");
        writer.addFolder("HomeDomain", "Library/SMS");
        writer.addFile("HomeDomain", "Library/SMS/sms.db", readAll(phonePath));
        writer.addFolder("MediaDomain", "Library");
        writer.addFolder("MediaDomain", "Library/SMS");
        writer.addFolder("MediaDomain", "Library/SMS/Attachments");
        writer.addFile("MediaDomain", "Library/SMS/Attachments/ab/01/IMG_0001.JPG", "old picture");
        writer.write();
        noteCached();

        // A connection that keeps its commit in the "-wal" while the merge runs.
        sqlite3_open_v2(phonePath.toUtf8().constData(), &walHolder, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(walHolder, "PRAGMA wal_autocheckpoint=0;", nullptr, nullptr, nullptr);
        const QString insert = QString("INSERT INTO message (ROWID, guid, text, handle_id, service, date, is_from_me) "
                                       "VALUES (100, 'W1', 'only in the wal', 1, 'SMS', %1, 0);"
                                       "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 100);")
                                   .arg(layout == Ios6Fixture::Later ? qint64(Ios6Fixture::sampleDate + 420) * 1000000000LL
                                                                      : qint64(Ios6Fixture::sampleDate + 420));
        walInsert = sqlite3_exec(walHolder, insert.toUtf8().constData(), nullptr, nullptr, nullptr);
    }
    // What the cache was made from, as the cache thread notes it.
    void noteCached() const
    {
        CachedBackupFiles cached;
        cached.database = MergeJournal::digestOf(QDir(backup).filePath(kSmsId)).text();
        cached.manifest = MergeJournal::digestOf(QDir(backup).filePath("Manifest.mbdb")).text();
        cached.write(QDir(cache));
    }
    // The row is committed but only in the "-wal".
    bool rowOnlyInWal() const
    {
        return walInsert == SQLITE_OK && QFileInfo(phonePath + "-wal").size() > 0;
    }
    ~Scene() { sqlite3_close(walHolder); }

    QByteArray backupFile(const QString &name) const { return readAll(QDir(backup).filePath(name)); }
};

struct MergeResult
{
    int result = -1;
    QStringList boxes;
    int restored = -1;
    int unknown = -1;
    int present = -1;
    int unknownLive = -1;
    int systemItems = -1;
    QStringList leftOut; // attachment files not written
};

MergeResult runMerge(IOS6MessageDb *phoneDb, MsgMessageList *list, const QString &backup,
                     std::function<void(const QString &)> hook = {}, bool cancel = false)
{
    MessageBoxSink boxes;
    ProgressForm form{QString()};
    IOS6RestoreMessagesThread thread(QString(), list, phoneDb, QDir(backup), &form);
    thread.setStepHook(hook);
    MergeResult merge;
    if (cancel) {
        form.cancel();
        thread.start();
        thread.wait();
        QCoreApplication::processEvents();
    } else {
        form.watchWorker(&thread);
        thread.start();
        merge.result = form.exec();
        thread.wait();
    }
    for (const auto &box : boxes.boxes)
        merge.boxes << box.text;
    merge.restored = thread.restoredCount;
    merge.unknown = thread.unknownChatCount;
    merge.present = thread.presentCount;
    merge.unknownLive = thread.unknownLiveCount;
    merge.systemItems = thread.systemItemSkippedCount;
    merge.leftOut = thread.attachmentsLeftOut;
    return merge;
}

} // namespace

Q_DECLARE_METATYPE(RestoreMergeEntry)

class TestRestoreMerge : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { m_home.reset(new TestHome); }

    void mergeOrder_data()
    {
        QTest::addColumn<QList<RestoreMergeEntry>>("entries");
        QTest::addColumn<QList<int>>("expected"); // entry indexes in merged order
        auto target = [](qint64 key, int date) {
            RestoreMergeEntry e;
            e.key = key;
            e.date = date;
            e.fromPhone = true;
            return e;
        };
        auto chosen = [](qint64 key, int date, bool byDate) {
            RestoreMergeEntry e;
            e.key = key;
            e.date = date;
            e.byDate = byDate;
            return e;
        };
        QTest::newRow("same date, far key: target first")
            << QList<RestoreMergeEntry>{chosen(1000, 50, false), target(1, 50)} << QList<int>{1, 0};
        QTest::newRow("recovered goes by date between close rows")
            << QList<RestoreMergeEntry>{target(1, 0), target(2, 60), chosen(2047483653, 30, true)}
            << QList<int>{0, 2, 1};
        QTest::newRow("close keys go by key")
            << QList<RestoreMergeEntry>{target(4, 100), chosen(2, 200, false)} << QList<int>{1, 0};
        QTest::newRow("same key: target first")
            << QList<RestoreMergeEntry>{chosen(3, 10, false), target(3, 10)} << QList<int>{1, 0};
        QTest::newRow("key 0 goes by date")
            << QList<RestoreMergeEntry>{target(5, 100), chosen(0, 50, false)} << QList<int>{1, 0};
    }

    void mergeOrder()
    {
        QFETCH(QList<RestoreMergeEntry>, entries);
        QFETCH(QList<int>, expected);
        QList<RestoreMergeEntry> sorted = entries;
        stableSort(sorted, restoreMergeLessThan);
        QList<int> order;
        for (const RestoreMergeEntry &e : sorted) {
            for (int i = 0; i < entries.size(); ++i) {
                if (entries[i].key == e.key && entries[i].fromPhone == e.fromPhone && entries[i].date == e.date)
                    order << i;
            }
        }
        QCOMPARE(order, expected);
    }

    void valuesAsRead_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("iOS 6") << int(Ios6Fixture::Ios6);
        QTest::newRow("later phone") << int(Ios6Fixture::Later);
    }

    // Every column of every chosen message lands with the type and bytes it
    // had in its own phone: NULL as NULL, '' as '', a zero-length blob as one.
    // Row ids and handle ids are the target's own.
    void valuesAsRead()
    {
        QFETCH(int, layout);
        const auto shape = Ios6Fixture::Layout(layout);
        Scene scene(shape);
        QTemporaryDir src;
        const QString sourcePath = Ios6Fixture::createSample(src.path(), shape);
        QString change = "UPDATE message SET guid = 'S' || guid;"
                         "UPDATE message SET service = NULL, account = NULL, cache_roomnames = NULL, subject = '', "
                         "service_center = '', attributedBody = X'' WHERE ROWID IN (1, 3);"
                         "UPDATE message SET service = '', account = '', cache_roomnames = '', subject = NULL, "
                         "service_center = NULL, account_guid = NULL, attributedBody = NULL WHERE ROWID = 2;"
                         "UPDATE message SET subject = 'Re', service_center = '+8613800100500', "
                         "cache_roomnames = 'chat1', attributedBody = X'0401' WHERE ROWID = 4;"
                         "UPDATE message SET text = '' WHERE ROWID = 5;"
                         // Integers NULL, of columns with a default or none.
                         "UPDATE message SET date_delivered = NULL, is_delivered = NULL, error = NULL, "
                         "type = NULL WHERE ROWID = 3;";
        if (shape == Ios6Fixture::Later)
            change += "UPDATE message SET group_title = '' WHERE ROWID IN (1, 3, 8);";
        // Chats and handles the target lacks, each text NULL in one row and ''
        // in another.
        change += "UPDATE chat SET guid = 'X' || guid;"
                  "UPDATE handle SET id = '9' || id;"
                  "UPDATE handle SET uncanonicalized_id = '' WHERE ROWID = 3;"
                  "UPDATE chat SET account_id = '', chat_identifier = '', room_name = NULL, account_login = NULL, "
                  "display_name = '' WHERE ROWID = 1;"
                  "UPDATE chat SET account_id = NULL, chat_identifier = NULL, room_name = '', account_login = '', "
                  "display_name = NULL WHERE ROWID = 2;";
        Ios6Fixture::execSql(sourcePath, change);
        IOS6MessageDb reader(QDir(src.path()), QString(), false);
        MsgDataPtr data;
        reader.chats(data);
        reader.messages(data, 0);
        MsgMessageList list = data->messageList();
        QVERIFY(!list.isEmpty());

        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        const MergeResult merge = runMerge(&phoneDb, &list, scene.backup);
        QCOMPARE(merge.boxes, QStringList());
        QCOMPARE(merge.present, 0);
        const QString merged = QDir(scene.backup).filePath(kSmsId);
        const QStringList columns = queryTexts(sourcePath, "select name from pragma_table_info('message')");
        const QStringList ours{"ROWID", "handle_id", "other_handle"};
        int compared = 0;
        for (const _MsgMessage *m : qAsConst(list)) {
            const QString where = QStringLiteral(" from message where guid = '%1'").arg(m->guid.toString());
            QCOMPARE(queryTexts(merged, qPrintable("select count(*)" + where)), QStringList{"1"});
            for (const QString &column : columns) {
                if (ours.contains(column))
                    continue;
                const QString sql =
                    QStringLiteral("select '%1 ' || typeof(\"%1\") || ':' || hex(\"%1\")").arg(column) + where;
                const QStringList source = queryTexts(sourcePath, qPrintable(sql));
                QCOMPARE(queryTexts(merged, qPrintable(sql)), source);
                ++compared;
            }
        }
        QVERIFY(compared > 0);

        // The chats and handles added, row by row; left aside are row ids, the
        // handle's id (written as a number in full) and the columns the
        // write-back fills itself.
        const QStringList leftAside{"ROWID", "id", "properties", "last_addressed_handle", "group_id"};
        const int targetHandles = queryTexts(scene.phonePath, "select count(*) from handle").value(0).toInt();
        for (const QString table : {"chat", "handle"}) {
            QStringList values;
            for (const QString &column :
                 queryTexts(sourcePath, qPrintable(QString("select name from pragma_table_info('%1')").arg(table)))) {
                if (!leftAside.contains(column))
                    values << QString("'%1 ' || typeof(\"%1\") || ':' || hex(\"%1\")").arg(column);
            }
            const QString row = QString("select %1 as r from %2").arg(values.join(" || ' ' || "), table);
            const QString added = table == "chat" ? QString(" where guid like 'X%'")
                                                  : QString(" where ROWID > %1").arg(targetHandles);
            // A message's handle is written also when no chat lists it.
            const QString used = table == "chat" ? QString(" where ROWID in (select chat_id from chat_message_join)")
                                                 : QString(" where ROWID in (select handle_id from chat_handle_join) or "
                                                           "ROWID in (select handle_id from message)");
            QCOMPARE(QStringList(table) + queryTexts(merged, qPrintable(row + added + " order by r")),
                     QStringList(table) + queryTexts(sourcePath, qPrintable(row + used + " order by r")));
        }
    }

    // Chosen messages without a guid (NULL, ''), two of one guid, and two
    // whose guid the target holds, one of them dated before the target's
    // row: the counts are the rows written and the rows found, and the
    // target's rows keep their own values.
    void countsAreRowsWritten()
    {
        Scene scene(Ios6Fixture::Later);
        const int d = Ios6Fixture::sampleDate;
        Chosen chosen;
        _MsgChat *known = chosen.chat(51, "SMS;-;+8613812345678", chosen.handle(101, "13812345678"));
        chosen.message(1000, "N", d + 10, known)->guid = QString();
        chosen.message(1001, "E", d + 20, known)->guid = QString("");
        chosen.message(1002, "R", d + 30, known);
        chosen.message(1003, "R", d + 40, known);
        chosen.message(1004, "M1", d - 50, known);
        chosen.message(1005, "M3", d + 150, known);
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        const MergeResult merge = runMerge(&phoneDb, &chosen.list, scene.backup);
        QCOMPARE(merge.boxes, QStringList());
        const QString merged = QDir(scene.backup).filePath(kSmsId);
        const QStringList written = queryTexts(merged, "select text from message where text like 'chosen%' order by rowid");
        QCOMPARE(written, (QStringList{"chosen N", "chosen R"}));
        QCOMPARE(merge.restored, 6);
        QCOMPARE(merge.restored - merge.present, written.size());
        QCOMPARE(queryTexts(merged, "select text from message where guid in ('M1', 'M3') order by guid"),
                 (QStringList{"Hello", "Hi all"}));
        QCOMPARE(queryTexts(merged, "select count(*) from message"), QStringList{"11"});
    }

    // The strongest check: messages with a picture merged into a backup that
    // then loads again through the manifest, the cache and the reader, and
    // whose every file record matches its file. The result stays under the
    // build folder.
    void mergesIntoBackup()
    {
        Scene scene(Ios6Fixture::Later);
        const int d = Ios6Fixture::sampleDate;
        const QString pictures = scene.dir.filePath("pictures");
        writeBytes(pictures + "/pic.jpg", QByteArray(3000, 'p'));
        writeBytes(pictures + "/b.jpg", "second picture");
        writeBytes(pictures + "/x.jpg", "no library");

        Chosen chosen;
        _MsgHandle *friendHandle = chosen.handle(100, "+15550001");
        _MsgChat *newChat = chosen.chat(50, "SMS;-;+15550001", friendHandle);
        _MsgChat *knownChat = chosen.chat(51, "SMS;-;+8613812345678", chosen.handle(101, "13812345678"));
        _MsgChat *unaddressed = chosen.chat(kMadeUpUnaddressedFirstId, "SMS;-;unknown", nullptr);
        _MsgMessage *c1 = chosen.message(1000, "C1", d + 100, newChat);
        chosen.attach(c1, 10, "~/Library/SMS/Attachments/zz/01/pic.jpg", pictures + "/pic.jpg");
        _MsgMessage *c2 = chosen.message(2047483653, "C2", d + 30, newChat, true);
        chosen.attach(c2, 11, "~/Library/SMS/../../etc/x.jpg", pictures + "/x.jpg");
        _MsgMessage *c3 = chosen.message(2, "C3", d + 250, newChat);
        chosen.attach(c3, 12, "/private/var/tmp/x.jpg", pictures + "/x.jpg");
        _MsgMessage *c4 = chosen.message(1, "M1", d, knownChat); // the target holds this guid
        chosen.attach(c4, 13, "~/Library/SMS/Attachments/zz/02/b.jpg", pictures + "/b.jpg");
        chosen.message(1200, "C5", d + 10, unaddressed);
        chosen.message(900, "C6", d + 450, newChat)->item_type = 1;

        const QByteArray oldSms = scene.backupFile(kSmsId);
        const QByteArray oldManifest = scene.backupFile("Manifest.mbdb");
        QVERIFY(scene.rowOnlyInWal());
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        const MergeResult merge = runMerge(&phoneDb, &chosen.list, scene.backup);
        QVERIFY2(merge.boxes.isEmpty(), qPrintable(merge.boxes.join('\n')));
        QCOMPARE(merge.result, int(QDialog::Accepted));
        QCOMPARE(merge.restored, 5);
        QCOMPARE(merge.present, 1); // M1
        QCOMPARE(merge.unknown, 1);
        QCOMPARE(merge.unknownLive, 1); // C5 is a live message

        // The old sms.db and Manifest.mbdb stay aside, byte for byte, to be put
        // back by hand; no record, new name or temporary copy in the cache is left.
        QVERIFY(scene.backupFile(kSmsId) != oldSms && scene.backupFile("Manifest.mbdb") != oldManifest);
        QCOMPARE(asides(scene.backup, oldSms, oldManifest), QString("both kept"));
        QCOMPARE(listing(QFileInfo(scene.phonePath).absolutePath()).filter(QRegularExpression("^sms\\.db\\d+")),
                 QStringList());

        const QString mergedSms = QDir(scene.backup).filePath(kSmsId);
        QCOMPARE(queryTexts(mergedSms, "select guid from message order by rowid"),
                 QStringList({"M1", "C2", "M2", "M3", "C1", "C3", "M4", "M5", "M6", "M7", "W1", "C6", "M8"}));
        QCOMPARE(queryTexts(mergedSms, "select a.guid from attachment a join message_attachment_join j on "
                                       "j.attachment_id=a.rowid join message m on m.rowid=j.message_id "
                                       "where m.guid='M1' order by a.rowid"),
                 QStringList({"AT-M113"}));
        QCOMPARE(queryTexts(mergedSms, "PRAGMA integrity_check"), QStringList({"ok"}));

        // Every file record matches its file; attachments have folder records.
        const MbdbManifest records = readMbdb(QDir(scene.backup).filePath("Manifest.mbdb"));
        int files = 0;
        for (const MbdbRecord &record : records) {
            if (record.isFolder())
                continue;
            const QString path = QDir(scene.backup).filePath(record.fileId());
            QVERIFY2(record.dataHash.bytes == QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha1),
                     qPrintable(record.path.toString()));
            QCOMPARE(qint64(record.size), QFileInfo(path).size());
            ++files;
        }
        QCOMPARE(files, 4);
        for (const char *folder : {"Library/SMS/Attachments/zz", "Library/SMS/Attachments/zz/01",
                                      "Library/SMS/Attachments/zz/02"})
            QVERIFY2(records.contains(backupFileId("MediaDomain", folder)), folder);
        QVERIFY(!records.contains(backupFileId("MediaDomain", "Library/SMS/../../etc/x.jpg")));
        QCOMPARE(merge.leftOut, QStringList({"~/Library/SMS/../../etc/x.jpg (a name that has no place in a backup)",
                                             "/private/var/tmp/x.jpg (a name that has no place in a backup)"}));

        // Loads again: manifest, cache, reader.
        BackupManifest manifest(scene.backup);
        manifest.loadInfo();
        manifest.load();
        ProgressForm form{QString()};
        const QString reloaded = scene.dir.filePath("reloaded");
        ITunesCacheSMSThread cacheThread(&manifest, QDir(reloaded), &form);
        form.watchWorker(&cacheThread);
        cacheThread.start();
        QCOMPARE(form.exec(), int(QDialog::Accepted));
        cacheThread.wait();
        IOS6MessageDb reader(QDir(reloaded), QString(), false);
        MsgDataPtr data;
        reader.chats(data);
        reader.messages(data, 0);
        QStringList guids;
        QString picture;
        for (const _MsgMessage *m : data->messageList()) {
            guids << m->guid;
            for (const _MsgAttachment *a : m->attachments) {
                if (a->guid == "AT-C110")
                    picture = a->localPath;
            }
        }
        for (const char *guid : {"C1", "C2", "C3", "C6", "W1"})
            QVERIFY2(guids.contains(guid), guid);
        QCOMPARE(readAll(picture), QByteArray(3000, 'p'));

        const QString keep = QString(SNAPSHOT_DIR) + "/merged-backup";
        QDir(keep).removeRecursively();
        QDir().mkpath(keep);
        for (const QString &name : listing(scene.backup))
            QFile::copy(QDir(scene.backup).filePath(name), keep + '/' + name);
    }

    // Dates are stored in the unit of the database written into, and the
    // reader gives back the chosen messages' dates; the target's own rows
    // keep theirs.
    void storesDatesInTargetUnit_data()
    {
        QTest::addColumn<int>("layout");
        QTest::addColumn<qint64>("unit"); // stored value of one second
        QTest::newRow("nanosecond database") << int(Ios6Fixture::Later) << qint64(1000000000);
        QTest::newRow("seconds database") << int(Ios6Fixture::Ios6) << qint64(1);
    }

    void storesDatesInTargetUnit()
    {
        QFETCH(int, layout);
        QFETCH(qint64, unit);
        Scene scene{Ios6Fixture::Layout(layout)};
        writeBytes(scene.dir.filePath("pic.jpg"), "picture");
        const int d = Ios6Fixture::sampleDate;
        Chosen chosen;
        _MsgChat *chat = chosen.chat(50, "SMS;-;+15550001", chosen.handle(100, "+15550001"));
        _MsgMessage *read = chosen.message(1000, "C1", d + 700, chat);
        read->date_read = d + 702;
        read->date_delivered = d + 701;
        chosen.attach(read, 10, "~/Library/SMS/Attachments/zz/01/pic.jpg", scene.dir.filePath("pic.jpg"))
            ->created_date = d + 699;
        chosen.message(1001, "C2", d + 800, chat, true); // unread and undelivered: 0 stays 0
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        const MergeResult merge = runMerge(&phoneDb, &chosen.list, scene.backup);
        QVERIFY2(merge.boxes.isEmpty(), qPrintable(merge.boxes.join('\n')));

        const QString merged = QDir(scene.backup).filePath(kSmsId);
        const auto stored = [unit](qint64 seconds) { return QString::number(seconds == 0 ? 0 : seconds * unit); };
        QCOMPARE(queryTexts(merged, "select date || ' ' || date_read || ' ' || date_delivered from message "
                                    "where guid in ('C1', 'C2', 'M1') order by guid"),
                 QStringList({stored(d + 700) + ' ' + stored(d + 702) + ' ' + stored(d + 701),
                              stored(d + 800) + " 0 0", stored(d) + ' ' + stored(d + 5) + " 0"}));
        QCOMPARE(queryTexts(merged, "select created_date from attachment where guid='AT-C110'"),
                 QStringList({stored(d + 699)}));

        // Read back: the dates the messages were chosen with.
        const QString reread = scene.dir.filePath("reread");
        QDir().mkpath(QFileInfo(Ios6Fixture::smsDbPath(reread)).absolutePath());
        QVERIFY(QFile::copy(merged, Ios6Fixture::smsDbPath(reread)));
        IOS6MessageDb reader(QDir(reread), QString(), false);
        MsgDataPtr data;
        reader.chats(data);
        reader.messages(data, 0);
        QHash<QString, QList<int>> dates;
        for (const _MsgMessage *m : data->messageList())
            dates.insert(m->guid, {m->date, m->date_read, m->date_delivered});
        QCOMPARE(dates.value("C1"), QList<int>({d + 700, d + 702, d + 701}));
        QCOMPARE(dates.value("C2"), QList<int>({d + 800, 0, 0}));
        QCOMPARE(dates.value("M1"), QList<int>({d, d + 5, 0}));
    }

    // The merge adds a row for each chosen guid the target lacks; a chosen
    // message whose guid it holds is counted apart, whatever the order.
    void countsAddedAndPresent_data()
    {
        // "guid" a live message of that guid; "guid@offset" a recovered one
        // dated offset seconds after the sample's first message
        QTest::addColumn<QStringList>("chosen");
        QTest::addColumn<int>("present");
        QTest::newRow("all held by the target") << QStringList{"M1", "M2", "M3"} << 3;
        QTest::newRow("none held") << QStringList{"C1", "C2"} << 0;
        QTest::newRow("held and new") << QStringList{"M1", "C1"} << 1;
        // Merged by date before the target's own row of that guid.
        QTest::newRow("recovered copy dated before the target's row") << QStringList{"M6@-100"} << 1;
        QTest::newRow("one new guid chosen twice") << QStringList{"C1", "C1"} << 1;
    }

    void countsAddedAndPresent()
    {
        QFETCH(QStringList, chosen);
        QFETCH(int, present);
        Scene scene(Ios6Fixture::Later);
        Chosen records;
        _MsgChat *chat = records.chat(51, "SMS;-;+8613812345678", records.handle(101, "13812345678"));
        qint64 key = 1000;
        for (const QString &item : chosen) {
            const bool recovered = item.contains('@');
            const int date = Ios6Fixture::sampleDate + (recovered ? item.section('@', 1).toInt() : 50);
            records.message(recovered ? 2047483648LL + key : key, item.section('@', 0, 0), date, chat, recovered);
            ++key;
        }
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        phoneDb.open();
        qint64 before = 0;
        {
            Sqlite3Cursor rows = phoneDb.queryThrow("select count(*) as n from message");
            QVERIFY(rows.moveNext());
            before = rows.getInt64("n");
        }
        phoneDb.close();
        const MergeResult merge = runMerge(&phoneDb, &records.list, scene.backup);
        QVERIFY2(merge.boxes.isEmpty(), qPrintable(merge.boxes.join('\n')));
        QCOMPARE(merge.restored, chosen.size());
        QCOMPARE(merge.present, present);
        const QString merged = QDir(scene.backup).filePath(kSmsId);
        QCOMPARE(queryTexts(merged, "select count(*) from message").value(0).toLongLong(),
                 before + merge.restored - merge.present);
        QCOMPARE(queryTexts(merged, "select count(distinct guid) from message"),
                 queryTexts(merged, "select count(*) from message"));
    }

    void itemTypeWithoutColumnIsSkipped_data()
    {
        QTest::addColumn<bool>("withText");
        QTest::addColumn<QString>("box"); // what the error box names (no translator here); "": no box
        QTest::newRow("a text and a system message") << true << "";
        QTest::newRow("system messages only") << false << "IDS_NO_VALID_MESSAGE_RESTORE_2_SYSTEM_MSG";
    }

    // A target without item_type cannot hold a system message: each one is
    // left out and counted, for the result to name.
    void itemTypeWithoutColumnIsSkipped()
    {
        QFETCH(bool, withText);
        QFETCH(QString, box);
        Scene scene(Ios6Fixture::Ios6);
        const QByteArray oldSms = scene.backupFile(kSmsId);
        Chosen chosen;
        _MsgChat *chat = chosen.chat(50, "SMS;-;+15550001", chosen.handle(100, "+15550001"));
        if (withText)
            chosen.message(1000, "C1", Ios6Fixture::sampleDate + 5, chat);
        chosen.message(1001, "S1", Ios6Fixture::sampleDate + 6, chat)->item_type = 1;
        chosen.message(1002, "S2", Ios6Fixture::sampleDate + 7, chat)->item_type = 2;
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        const MergeResult merge = runMerge(&phoneDb, &chosen.list, scene.backup);
        QCOMPARE(merge.systemItems, 2);
        QCOMPARE(merge.unknown, 0);
        QCOMPARE(merge.boxes.size(), box.isEmpty() ? 0 : 1);
        QVERIFY2(merge.boxes.join('\n').contains(box), qPrintable(merge.boxes.join('\n')));
        if (!withText) {
            QCOMPARE(scene.backupFile(kSmsId), oldSms);
            return;
        }
        QCOMPARE(merge.result, int(QDialog::Accepted));
        QCOMPARE(merge.restored, 1);
        const QStringList guids =
            queryTexts(QDir(scene.backup).filePath(kSmsId), "select guid from message order by rowid");
        QVERIFY(guids.contains("C1") && !guids.contains("S1") && !guids.contains("S2"));
    }

    void writesSenderThatNoChatLists_data()
    {
        QTest::addColumn<int>("layout");
        QTest::newRow("iOS 6 backup") << int(Ios6Fixture::Ios6);
        QTest::newRow("later backup") << int(Ios6Fixture::Later);
    }

    // Messages of a participant who left a chat (its handle in no
    // chat_handle_join row) keep their sender in the merged file: the handle
    // row is written and joined to by handle_id and other_handle, while the
    // chats keep the participants they had.
    void writesSenderThatNoChatLists()
    {
        QFETCH(int, layout);
        Scene scene{Ios6Fixture::Layout(layout)};
        QTemporaryDir source;
        Ios6Fixture::createDatabase(Ios6Fixture::smsDbPath(source.path()),
                                    Ios6Fixture::leftParticipantSql(Ios6Fixture::Later));
        IOS6MessageDb reader(QDir(source.path()), QString(), false);
        MsgDataPtr data;
        reader.messages(data, 0);
        MsgMessageList list = data->messageList();
        QCOMPARE(list.size(), 5);

        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        const MergeResult merge = runMerge(&phoneDb, &list, scene.backup);
        QVERIFY2(merge.boxes.isEmpty(), qPrintable(merge.boxes.join('\n')));
        QCOMPARE(merge.result, int(QDialog::Accepted));
        const QString merged = QDir(scene.backup).filePath(kSmsId);
        QCOMPARE(queryTexts(merged, "select m.guid from message m join handle h on h.rowid = m.handle_id "
                                    "where h.id = '+12125550123' order by m.guid"),
                 QStringList({"L2", "L3", "L4"}));
        QCOMPARE(queryTexts(merged, "select c.guid || ':' || count(j.handle_id) from chat c left join "
                                    "chat_handle_join j on j.chat_id = c.rowid where c.guid in "
                                    "('iMessage;+;chat900', 'iMessage;-;+12125550123') group by c.rowid order by c.guid"),
                 QStringList({"iMessage;+;chat900:2", "iMessage;-;+12125550123:0"}));
        QCOMPARE(queryTexts(merged, "select count(*) from chat_handle_join j join handle h on h.rowid = j.handle_id "
                                    "where h.id = '+12125550123'"),
                 QStringList({"0"}));
        if (layout == Ios6Fixture::Later) {
            QCOMPARE(queryTexts(merged, "select h.id from message m join handle h on h.rowid = m.other_handle "
                                        "where m.guid = 'L5'"),
                     QStringList({"+12125550123"}));
        }
    }

    // A group that lists one person while another wrote in it: each message
    // is merged under its own sender, the group keeps the one participant it
    // lists and, being a group, the address of its last sender; the chat
    // that lists nobody stays so.
    void writesEachSenderOfAGroupListingOne()
    {
        Scene scene{Ios6Fixture::Later};
        QTemporaryDir source;
        Ios6Fixture::createDatabase(Ios6Fixture::smsDbPath(source.path()),
                                    Ios6Fixture::groupListingOneSql(Ios6Fixture::Later));
        IOS6MessageDb reader(QDir(source.path()), QStringLiteral("460"), false);
        MsgDataPtr data;
        reader.messages(data, 0);
        MsgMessageList list = data->messageList();
        QCOMPARE(list.size(), 7);

        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        const MergeResult merge = runMerge(&phoneDb, &list, scene.backup);
        QVERIFY2(merge.boxes.isEmpty(), qPrintable(merge.boxes.join('\n')));
        QCOMPARE(merge.result, int(QDialog::Accepted));
        const QString merged = QDir(scene.backup).filePath(kSmsId);
        QCOMPARE(queryTexts(merged, "select m.guid || '=' || ifnull(h.id, '') from message m left join handle h on "
                                    "h.rowid = m.handle_id where m.guid like 'G%' order by m.guid"),
                 QStringList({"G1=friend@example.com", "G2=+12125550123", "G3=", "G4=+12125550123",
                              "G5=+8613812345678", "G6=+8613812345678", "G7=+12125550123"}));
        QCOMPARE(queryTexts(merged, "select c.guid || ':' || ifnull(h.id, '') from chat c left join chat_handle_join j "
                                    "on j.chat_id = c.rowid left join handle h on h.rowid = j.handle_id where c.guid in "
                                    "('iMessage;+;chat901', 'iMessage;-;+8613812345678') order by c.guid"),
                 QStringList({"iMessage;+;chat901:friend@example.com", "iMessage;-;+8613812345678:"}));
        QCOMPARE(queryTexts(merged, "select ifnull(last_addressed_handle, 'NULL') from chat where guid in "
                                    "('iMessage;+;chat901', 'iMessage;-;+8613812345678') order by guid"),
                 QStringList({"+12125550123", "NULL"}));
    }

    // Chosen messages whose text lives only in attributedBody, two of them in
    // one second in one chat: each is written with that text in the text
    // column, for phones and readers that know no attributedBody, and with its
    // blob as it was. A NULL text without a body that gives one stays NULL.
    void bodyOnlyMessagesGetTheirText()
    {
        Scene scene(Ios6Fixture::Later);
        const int d = Ios6Fixture::sampleDate;
        Chosen chosen;
        _MsgChat *chat = chosen.chat(50, "SMS;-;+15550001", chosen.handle(100, "+15550001"));
        const QByteArray noter = streamtypedBody("Noter test");
        _MsgMessage *first = chosen.message(1000, "D1", d + 900, chat);
        first->text = QString();
        first->setAttributedBody(noter);
        _MsgMessage *second = chosen.message(1001, "D2", d + 900, chat);
        second->text = QString();
        second->setAttributedBody(streamtypedBody("https://example.com/noter"));
        // Recovered: the recovery database gives an empty text, not NULL.
        _MsgMessage *recovered = chosen.message(2047483660, "D3", d + 900, chat, true);
        recovered->text = "";
        recovered->setAttributedBody(streamtypedBodyDeclaring("This is parsing  ", 157));
        chosen.message(1002, "D4", d + 910, chat)->text = QString();
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        const MergeResult merge = runMerge(&phoneDb, &chosen.list, scene.backup);
        QVERIFY2(merge.boxes.isEmpty(), qPrintable(merge.boxes.join('\n')));
        QCOMPARE(merge.result, int(QDialog::Accepted));

        const QString merged = QDir(scene.backup).filePath(kSmsId);
        QCOMPARE(queryTexts(merged, "select guid || ' ' || quote(text) from message where guid like 'D%' order by guid"),
                 QStringList({"D1 'Noter test'", "D2 'https://example.com/noter'", "D3 'This is parsing  '", "D4 NULL"}));
        QCOMPARE(queryTexts(merged, "select hex(attributedBody) from message where guid = 'D1'"),
                 QStringList({QString::fromLatin1(noter.toHex().toUpper())}));
        // The phone's own body-less rows keep their texts.
        QCOMPARE(queryTexts(merged, "select text from message where guid = 'M1'"), QStringList({"Hello"}));
    }

    // Nothing merged, or a failure at any backup step: sms.db and
    // Manifest.mbdb of the backup stay byte for byte, no file is left behind.
    void failuresLeaveBackupAsItWas_data()
    {
        QTest::addColumn<QString>("failAt");
        // 0 none; unaddressed only: 1 live, 3 recovered, 4 one of each; 2 one good message
        QTest::addColumn<int>("chosen");
        QTest::addColumn<QString>("error"); // part of the box text; empty: no box
        QTest::newRow("empty list") << "" << 0 << "IDS_NO_VALID_MESSAGE_RESTORE_TO_IOS_0_";
        // Only recovered messages take a number: the advice is theirs.
        QTest::newRow("only live messages of unaddressed chats")
            << "" << 1 << "IDS_NO_VALID_MESSAGE_RESTORE_2_EXISTING_NO_CONTACT";
        QTest::newRow("only recovered messages of unaddressed chats")
            << "" << 3 << "IDS_NO_VALID_MESSAGE_RESTORE_TO_IOS_2_UNKNOWN_CHAT_MSG";
        QTest::newRow("recovered and live messages of unaddressed chats")
            << "" << 4 << "IDS_NO_VALID_MESSAGE_RESTORE_1_UNKNOWN_CHAT_1_EXISTING_NO_CONTACT";
        QTest::newRow("cancelled") << "cancel" << 2 << "";
        QTest::newRow("name to move aside exists") << "aside" << 2 << "can not overwrite";
        QTest::newRow("new manifest name is a dangling link") << "link" << 2 << "can not overwrite";
        for (const char *step : {"read manifest", "write database", "write attachment", "write manifest",
                                 "swap database", "swap manifest"})
            QTest::newRow(step) << step << 2 << "injected failure";
        // From the database's copy on, files may not grow past 1,000 bytes:
        // the copy is cut short, as on a disk that fills, and says why.
        QTest::newRow("disk fills") << "full" << 2 << qt_error_string(EFBIG);
        // The merge's record, or its twin in the data folder, is cut short
        // by a full disk: QSaveFile would publish it so and report success.
        QTest::newRow("record cannot be written") << "record" << 2
                                                  << "Manifest.mbdb.journal (" + qt_error_string(EFBIG);
        QTest::newRow("twin cannot be written") << "twin" << 2 << "/records/merge-";
        // The data folder fills at the swap record's twin, after that record
        // is in the backup, and stays full: the merge is still undone.
        QTest::newRow("twin of the swap record cannot be written") << "swap twin" << 2 << "/records/merge-";
    }

    void failuresLeaveBackupAsItWas()
    {
        QFETCH(QString, failAt);
        QFETCH(int, chosen);
        QFETCH(QString, error);
        Scene scene(Ios6Fixture::Later);
        writeBytes(scene.dir.filePath("pic.jpg"), "picture");
        Chosen records;
        if (chosen == 1 || chosen == 3 || chosen == 4) {
            _MsgChat *lost = records.chat(kMadeUpUnaddressedFirstId, "SMS;-;lost", nullptr);
            records.message(5000, "U1", 0, lost, chosen == 3);
            records.message(5001, "U2", 0, nullptr, chosen != 1);
        } else if (chosen == 2) {
            _MsgChat *chat = records.chat(50, "SMS;-;+15550001", records.handle(100, "+15550001"));
            _MsgMessage *m = records.message(1000, "C1", Ios6Fixture::sampleDate + 5, chat);
            records.attach(m, 10, "~/Library/SMS/Attachments/zz/01/pic.jpg", scene.dir.filePath("pic.jpg"));
        }
        if (failAt == "aside") {
            // The moved-aside names of the next seconds are taken.
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            for (qint64 t = now; t < now + 30; ++t)
                writeBytes(QDir(scene.backup).filePath(QString("Manifest.mbdb-%1").arg(t)), "older manifest");
        }
        const QString outside = scene.dir.filePath("outside.mbdb");
        if (failAt == "link") {
            const qint64 now = QDateTime::currentSecsSinceEpoch();
            for (qint64 t = now; t < now + 30; ++t)
                QVERIFY(QFile::link(outside, QDir(scene.backup).filePath(QString("Manifest.mbdb.new-%1").arg(t))));
        }
        const QStringList before = listing(scene.backup);
        const QMap<QString, QByteArray> fingerprintsBefore = fingerprints(scene.backup);
        const QByteArray sms = scene.backupFile(kSmsId);
        const QByteArray manifest = scene.backupFile("Manifest.mbdb");
        const QStringList cacheBefore = listing(QFileInfo(scene.phonePath).absolutePath());

        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        std::unique_ptr<FileSizeLimit> limit;
        // From the swap record on (armed), the data folder is full once the
        // twin of that record is written.
        const QString twinPath = RecordTwin("merge", scene.backup).path();
        std::atomic<bool> armed{false};
        std::atomic<bool> dataFolderFull{false};
        auto hook = [failAt, &limit, &armed](const QString &step) {
            if (step == failAt)
                throw std::runtime_error("injected failure");
            if (failAt == "full" && step == "write database")
                limit.reset(new FileSizeLimit(1000));
            if (failAt == "swap twin" && step == "write manifest")
                armed = true;
        };
        if (failAt == "record" || failAt == "twin") {
            setSaveFileLimitForTests([failAt](const QString &path) {
                return failAt == "record" ? path.endsWith("/Manifest.mbdb.journal") : path.contains("/records/merge-");
            }, 10);
        } else if (failAt == "swap twin") {
            setSaveFileLimitForTests([&](const QString &path) {
                if (armed && path == twinPath)
                    dataFolderFull = true;
                return dataFolderFull && path.contains("/records/");
            }, 10);
        }
        const MergeResult merge = runMerge(&phoneDb, &records.list, scene.backup, hook, failAt == "cancel");
        setSaveFileLimitForTests({});
        limit.reset();
        if (error.isEmpty()) {
            QVERIFY(merge.boxes.isEmpty());
        } else {
            QCOMPARE(merge.boxes.size(), 1);
            QVERIFY2(merge.boxes.first().contains(error), qPrintable(merge.boxes.first()));
        }
        QCOMPARE(listing(scene.backup), before);
        QVERIFY(!QFileInfo::exists(outside));
        QVERIFY(scene.backupFile(kSmsId) == sms);
        QVERIFY(scene.backupFile("Manifest.mbdb") == manifest);
        QCOMPARE(listing(QFileInfo(scene.phonePath).absolutePath()), cacheBefore); // temporary copy gone
        // The caller's database is usable again.
        QVERIFY(phoneDb.messageIdByGuid("W1") > 0);
        // What the box said holds at the next opening, a read-only look too:
        // nothing of the merge lands later.
        QCOMPARE(fingerprints(scene.backup), fingerprintsBefore);
        BackupManifest reader(scene.backup);
        reader.load(BackupManifest::Purpose::Read);
        QVERIFY2(reader.journalNote().isEmpty(), qPrintable(reader.journalNote()));
        QCOMPARE(fingerprints(scene.backup), fingerprintsBefore);
    }

    // An interruption (a crash, a power loss) at each step of the merge: the
    // folder as it was left, opened again, is the old backup or the new one,
    // whole, and holds nothing of the merge but, once the new one stands,
    // the old sms.db and Manifest.mbdb aside.
    void interruptionLeavesOldOrNewBackup_data()
    {
        QTest::addColumn<QString>("step");
        QTest::addColumn<bool>("isNew");
        // Cut while the record was saved: it stands in place, its twin is
        // still the one of the record being written and the twin of the
        // record before is left.
        QTest::addColumn<bool>("cutInSave");
        for (const char *step : {"read manifest", "write database", "write attachment", "write manifest"})
            QTest::newRow(step) << step << false << false;
        for (const char *step : {"swap database", "swap manifest", "remove leftovers", "ended"})
            QTest::newRow(step) << step << true << false;
        QTest::newRow("write attachment, cut in the record's save") << "write attachment" << false << true;
        QTest::newRow("swap database, cut in the record's save") << "swap database" << true << true;
    }

    void interruptionLeavesOldOrNewBackup()
    {
        QFETCH(QString, step);
        QFETCH(bool, isNew);
        QFETCH(bool, cutInSave);
        Scene scene(Ios6Fixture::Later);
        writeBytes(scene.dir.filePath("pic.jpg"), "picture");
        Chosen chosen;
        _MsgChat *chat = chosen.chat(50, "SMS;-;+15550001", chosen.handle(100, "+15550001"));
        _MsgMessage *m = chosen.message(1000, "C1", Ios6Fixture::sampleDate + 5, chat);
        chosen.attach(m, 10, "~/Library/SMS/Attachments/zz/01/pic.jpg", scene.dir.filePath("pic.jpg"));
        const QByteArray oldSms = scene.backupFile(kSmsId);
        const QByteArray oldManifest = scene.backupFile("Manifest.mbdb");
        const QMap<QString, QByteArray> before = fingerprints(scene.backup);

        // The record's twins in the data folder go with the folder.
        const RecordTwin twin("merge", scene.backup);
        const RecordTwin nextTwin("merge", scene.backup, "next");
        const QString left = scene.dir.filePath("left");
        QByteArray leftTwin;
        int copies = 0;
        auto leave = [&]() {
            copyFolder(scene.backup, left);
            leftTwin = twin.exists() ? readAll(twin.path()) : QByteArray();
            ++copies;
        };
        auto hook = [&](const QString &name) {
            if (name == step)
                leave();
        };
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        QCOMPARE(runMerge(&phoneDb, &chosen.list, scene.backup, hook).result, int(QDialog::Accepted));
        if (step == "ended")
            leave();
        QCOMPARE(copies, 1);
        QVERIFY(!twin.exists() && !nextTwin.exists());
        QVERIFY(scene.backupFile(kSmsId) != oldSms);
        QCOMPARE(asides(scene.backup, oldSms, oldManifest), QString("both kept"));

        // The folder as it was left takes the backup's place: a record acts
        // only in the folder it was written for.
        const QString done = scene.dir.filePath("done");
        QVERIFY(QDir().rename(scene.backup, done));
        QVERIFY(QDir().rename(left, scene.backup));
        if (!leftTwin.isEmpty()) {
            twin.write(cutInSave ? QByteArray("the record before") : leftTwin);
            if (cutInSave) {
                nextTwin.write(leftTwin);
                // The temporary of the save, its name noted before it was
                // made, cut halfway through its write.
                const QString temporary = MergeJournal::journalName() + ".save-00000000000000c5";
                RecordTwin("merge", scene.backup, "save").write(temporary.toLatin1());
                writeBytes(QDir(scene.backup).filePath(temporary), leftTwin.left(leftTwin.size() / 2));
            }
        }
        BackupManifest opened(scene.backup);
        opened.load();
        QVERIFY(!twin.exists() && !nextTwin.exists() && !RecordTwin("merge", scene.backup, "save").exists());
        QCOMPARE(disagreements(scene.backup), QStringList());
        if (isNew) {
            QCOMPARE(asides(scene.backup, oldSms, oldManifest), QString("both kept"));
            QCOMPARE(fingerprints(scene.backup), fingerprints(done));
        } else {
            QCOMPARE(leftovers(scene.backup), QStringList());
            QCOMPARE(fingerprints(scene.backup), before);
        }
    }

    // A copy of an attachment cut short (by a kill during the merge, or left
    // at its id without a record): the backup opened again and the same
    // restore made, every attachment in the backup holds its source's bytes.
    void attachmentCutShortIsCopiedAgain_data()
    {
        QTest::addColumn<bool>("killed"); // else the cut copy lies there before the merge
        QTest::newRow("killed during the copy") << true;
        QTest::newRow("a cut copy at the id, not described") << false;
    }

    void attachmentCutShortIsCopiedAgain()
    {
        QFETCH(bool, killed);
        Scene scene(Ios6Fixture::Later);
        Chosen chosen;
        _MsgChat *chat = chosen.chat(50, "SMS;-;+15550001", chosen.handle(100, "+15550001"));
        QMap<QString, QByteArray> sources; // by backup file id
        for (int i = 0; i < 3; ++i) {
            const QString name = QString("IMG_%1.JPG").arg(i);
            const QByteArray bytes = QByteArray(400000 - i, char('a' + i));
            writeBytes(scene.dir.filePath(name), bytes);
            _MsgMessage *m = chosen.message(1000 + i, QString("C%1").arg(i), Ios6Fixture::sampleDate + 5 + i, chat);
            const QString path = "Library/SMS/Attachments/cc/0" + QString::number(i) + '/' + name;
            chosen.attach(m, 10 + i, "~/" + path, scene.dir.filePath(name));
            sources.insert(backupFileId("MediaDomain", path), bytes);
        }
        const QString cutId = sources.keys().at(1);
        const QByteArray cut = sources.value(cutId).left(262144);
        const QMap<QString, QByteArray> before = fingerprints(scene.backup);
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);

        if (killed) {
            // The folder and the record's twin as a kill in the second copy
            // leaves them.
            const RecordTwin twin("merge", scene.backup);
            const QString left = scene.dir.filePath("left");
            QByteArray leftTwin;
            int copies = 0;
            auto hook = [&](const QString &step) {
                if (step == "write attachment" && ++copies == 2) {
                    copyFolder(scene.backup, left);
                    leftTwin = readAll(twin.path());
                }
            };
            QCOMPARE(runMerge(&phoneDb, &chosen.list, scene.backup, hook).result, int(QDialog::Accepted));
            QVERIFY(!leftTwin.isEmpty());
            writeBytes(QDir(left).filePath(cutId), cut);
            QVERIFY(QDir(scene.backup).removeRecursively());
            QVERIFY(QDir().rename(left, scene.backup));
            twin.write(leftTwin);
            BackupManifest opened(scene.backup);
            opened.load();
            QCOMPARE(fingerprints(scene.backup), before);
        } else {
            writeBytes(QDir(scene.backup).filePath(cutId), cut);
        }

        const MergeResult merge = runMerge(&phoneDb, &chosen.list, scene.backup);
        QVERIFY2(merge.boxes.isEmpty(), qPrintable(merge.boxes.join('\n')));
        QCOMPARE(merge.result, int(QDialog::Accepted));
        for (auto it = sources.cbegin(); it != sources.cend(); ++it)
            QVERIFY2(readAll(QDir(scene.backup).filePath(it.key())) == it.value(), qPrintable(it.key()));
        QCOMPARE(disagreements(scene.backup), QStringList());
    }

    // Attachment files of a phone folder as users bring them: a picture linked
    // to its twin beside it (a folder copied with its links kept) is copied
    // from the file it leads to; a picture missing from the folder, a pipe
    // and a link that leads out of the folder are left out and named, while
    // every message and attachment row is written.
    void attachmentSourcesReadAsThePhoneFolderReadsThem()
    {
        Scene scene(Ios6Fixture::Later);
        const QString relay = scene.dir.filePath("phone/file-relay");
        const QString folder = relay + "/var/mobile/Library/SMS/Attachments/aa";
        const QByteArray target(5000, 't');
        writeBytes(folder + "/target-1.jpg", target);
        writeBytes(scene.dir.filePath("outside.jpg"), "a file of another case");
        QVERIFY(QFile::link("target-1.jpg", folder + "/linkin-1.jpg"));
        QVERIFY(QFile::link(scene.dir.filePath("outside.jpg"), folder + "/linkout-1.jpg"));
        QCOMPARE(::mkfifo(QFile::encodeName(folder + "/fifo-1.jpg").constData(), 0600), 0);
        QVERIFY(QFile::link("self-1.jpg", folder + "/self-1.jpg"));
        QVERIFY(QFile::link("pong-1.jpg", folder + "/ping-1.jpg"));
        QVERIFY(QFile::link("ping-1.jpg", folder + "/pong-1.jpg"));

        Chosen chosen;
        _MsgChat *chat = chosen.chat(50, "SMS;-;+15550001", chosen.handle(100, "+15550001"));
        const QStringList names{"linkin-1.jpg", "absent-1.heic", "fifo-1.jpg", "linkout-1.jpg", "self-1.jpg",
                                "ping-1.jpg"};
        QStringList guids;
        for (int i = 0; i < names.size(); ++i) {
            _MsgMessage *m = chosen.message(1000 + i, QString("P%1").arg(i), Ios6Fixture::sampleDate + 5 + i, chat);
            _MsgAttachment *a = chosen.attach(m, 10 + i, "~/Library/SMS/Attachments/aa/" + names[i], QString());
            // As the phone folder's reader names them.
            a->localPath = attachmentLocalPath(QDir(relay), a->filename);
            a->localFolder = relay;
            guids << m->guid;
        }
        const QMap<QString, QByteArray> before = fingerprints(scene.backup);
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        const MergeResult merge = runMerge(&phoneDb, &chosen.list, scene.backup);
        QVERIFY2(merge.boxes.isEmpty(), qPrintable(merge.boxes.join('\n')));
        QCOMPARE(merge.result, int(QDialog::Accepted));
        QCOMPARE(merge.restored, 6);

        const QString mergedSms = QDir(scene.backup).filePath(kSmsId);
        const QStringList written = queryTexts(mergedSms, "select guid from message");
        for (const QString &guid : guids)
            QVERIFY2(written.contains(guid), qPrintable(guid));
        QCOMPARE(queryTexts(mergedSms, "select a.filename from attachment a join message_attachment_join j on "
                                       "j.attachment_id=a.rowid join message m on m.rowid=j.message_id "
                                       "where m.guid like 'P%' order by m.guid"),
                 QStringList({"~/Library/SMS/Attachments/aa/linkin-1.jpg", "~/Library/SMS/Attachments/aa/absent-1.heic",
                              "~/Library/SMS/Attachments/aa/fifo-1.jpg", "~/Library/SMS/Attachments/aa/linkout-1.jpg",
                              "~/Library/SMS/Attachments/aa/self-1.jpg", "~/Library/SMS/Attachments/aa/ping-1.jpg"}));

        // The linked picture is stored as the bytes it leads to, with its record.
        const QString linkedId = backupFileId("MediaDomain", "Library/SMS/Attachments/aa/linkin-1.jpg");
        const QByteArray targetSha1 = QCryptographicHash::hash(target, QCryptographicHash::Sha1);
        QCOMPARE(QCryptographicHash::hash(scene.backupFile(linkedId), QCryptographicHash::Sha1), targetSha1);
        QVERIFY(!QFileInfo(QDir(scene.backup).filePath(linkedId)).isSymLink());
        const MbdbRecord record = readMbdb(QDir(scene.backup).filePath("Manifest.mbdb")).value(linkedId);
        QCOMPARE(record.dataHash.bytes, targetSha1);
        QCOMPARE(qint64(record.size), qint64(target.size()));
        for (const QString &name : names.mid(1)) {
            const QString id = backupFileId("MediaDomain", "Library/SMS/Attachments/aa/" + name);
            QVERIFY2(!QFileInfo::exists(QDir(scene.backup).filePath(id)), qPrintable(name));
        }
        QCOMPARE(disagreements(scene.backup), QStringList());

        // Named with why, in the order of the messages.
        QCOMPARE(merge.leftOut.size(), 5);
        QCOMPARE(merge.leftOut.value(0), folder + "/absent-1.heic (missing)");
        QCOMPARE(merge.leftOut.value(1), folder + "/fifo-1.jpg (not a regular file)");
        QVERIFY2(merge.leftOut.value(2).startsWith(folder + "/linkout-1.jpg (a link that leads out of the phone folder"),
                 qPrintable(merge.leftOut.value(2)));
        QCOMPARE(merge.leftOut.value(3), folder + "/self-1.jpg (a loop of links: " + qt_error_string(ELOOP) + ")");
        QCOMPARE(merge.leftOut.value(4), folder + "/ping-1.jpg (a loop of links: " + qt_error_string(ELOOP) + ")");

        // Every file the merge does not write into holds what it held.
        QMap<QString, QByteArray> after = fingerprints(scene.backup);
        for (const QString &name : leftovers(scene.backup))
            after.remove(name);
        for (const QString &name : {kSmsId, QString("Manifest.mbdb"), linkedId})
            after.remove(name);
        QMap<QString, QByteArray> unchanged = before;
        unchanged.remove(kSmsId);
        unchanged.remove("Manifest.mbdb");
        QCOMPARE(after, unchanged);
    }

    // A backup copied in part: its manifest describes a chosen attachment
    // whose file is gone. The file is copied from the source and its record
    // made anew to describe the copy; a described file that stands there
    // stays the backup's own.
    void describedAttachmentWithoutFile_data()
    {
        QTest::addColumn<bool>("fileGone");
        QTest::newRow("file gone") << true;
        QTest::newRow("file there") << false;
    }

    void describedAttachmentWithoutFile()
    {
        QFETCH(bool, fileGone);
        Scene scene(Ios6Fixture::Later);
        const QString path = "Library/SMS/Attachments/ab/01/IMG_0001.JPG";
        const QString id = backupFileId("MediaDomain", path);
        const QString manifestPath = QDir(scene.backup).filePath("Manifest.mbdb");
        const MbdbRecord oldRecord = readMbdb(manifestPath).value(id);
        QVERIFY(oldRecord.dataHash.isValid());
        if (fileGone)
            QVERIFY(QFile::remove(QDir(scene.backup).filePath(id)));
        const QByteArray source = "the picture as the phone holds it";
        writeBytes(scene.dir.filePath("IMG_0001.JPG"), source);

        Chosen chosen;
        _MsgChat *chat = chosen.chat(50, "SMS;-;+15550001", chosen.handle(100, "+15550001"));
        _MsgMessage *m = chosen.message(1000, "C1", Ios6Fixture::sampleDate + 5, chat);
        chosen.attach(m, 10, "~/" + path, scene.dir.filePath("IMG_0001.JPG"));
        const QMap<QString, QByteArray> before = fingerprints(scene.backup);
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        const MergeResult merge = runMerge(&phoneDb, &chosen.list, scene.backup);
        QVERIFY2(merge.boxes.isEmpty(), qPrintable(merge.boxes.join('\n')));
        QCOMPARE(merge.result, int(QDialog::Accepted));
        QCOMPARE(merge.leftOut, QStringList());

        const QByteArray expected = fileGone ? source : QByteArray("old picture");
        QCOMPARE(scene.backupFile(id), expected);
        const MbdbRecord record = readMbdb(manifestPath).value(id);
        QCOMPARE(record.dataHash.bytes, QCryptographicHash::hash(expected, QCryptographicHash::Sha1));
        QCOMPARE(qint64(record.size), qint64(expected.size()));
        QCOMPARE(record.path.toString(), path);
        QCOMPARE(int(record.mode), 0x81A4);
        QCOMPARE(disagreements(scene.backup), QStringList());

        QMap<QString, QByteArray> after = fingerprints(scene.backup);
        for (const QString &name : leftovers(scene.backup))
            after.remove(name);
        QMap<QString, QByteArray> unchanged = before;
        for (const QString &name : {kSmsId, QString("Manifest.mbdb"), id}) {
            after.remove(name);
            unchanged.remove(name);
        }
        QCOMPARE(after, unchanged);
    }

    // Merge A read the backup, merge B landed, then A goes on: A is refused
    // and B's messages stay in sms.db. So is a merge into a backup whose
    // Manifest.mbdb changed, or whose cache does not say what it was made of.
    void backupChangedSinceCachedIsRefused_data()
    {
        QTest::addColumn<QString>("change");
        QTest::newRow("another merge landed") << "merge";
        QTest::newRow("Manifest.mbdb rewritten") << "manifest";
        QTest::newRow("nothing noted in the cache") << "no note";
    }

    void backupChangedSinceCachedIsRefused()
    {
        QFETCH(QString, change);
        Scene scene(Ios6Fixture::Later);
        Chosen chosen;
        _MsgChat *chat = chosen.chat(50, "SMS;-;+15550001", chosen.handle(100, "+15550001"));
        chosen.message(1000, "A1", Ios6Fixture::sampleDate + 5, chat);
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        if (change == "merge") {
            Chosen other;
            _MsgChat *otherChat = other.chat(60, "SMS;-;+15550002", other.handle(200, "+15550002"));
            for (int i = 1; i <= 5; ++i)
                other.message(2000 + i, QString("B%1").arg(i), Ios6Fixture::sampleDate + 100 + i, otherChat);
            // B's own cache is the same copy: it reads the backup as A did.
            const MergeResult landed = runMerge(&phoneDb, &other.list, scene.backup);
            QVERIFY2(landed.boxes.isEmpty(), qPrintable(landed.boxes.join('\n')));
            // A may go on within the same second: B's asides take other names.
            for (const QString &aside : leftovers(scene.backup))
                QVERIFY(QFile::rename(QDir(scene.backup).filePath(aside), QDir(scene.backup).filePath(aside + "-b")));
        } else if (change == "manifest") {
            const QString manifestPath = QDir(scene.backup).filePath("Manifest.mbdb");
            MbdbManifest records = readMbdb(manifestPath);
            putBackupFile(&records, scene.phonePath, "HomeDomain", "Library/x");
            QList<MbdbRecord> list = records.values();
            writeMbdb(&list, manifestPath);
        } else {
            QVERIFY(QFile::remove(CachedBackupFiles::path(QDir(scene.cache))));
        }
        const QMap<QString, QByteArray> before = fingerprints(scene.backup);

        const MergeResult merge = runMerge(&phoneDb, &chosen.list, scene.backup);
        QCOMPARE(merge.boxes.size(), 1);
        QVERIFY2(merge.boxes.first().contains("load the backup again"), qPrintable(merge.boxes.first()));
        QCOMPARE(fingerprints(scene.backup), before);
        const QStringList guids = queryTexts(QDir(scene.backup).filePath(kSmsId), "select guid from message");
        QVERIFY(!guids.contains("A1"));
        if (change == "merge") {
            for (const char *guid : {"B1", "B2", "B3", "B4", "B5"})
                QVERIFY2(guids.contains(guid), guid);
        }
    }

    void missingDatabaseRecordIsCreated()
    {
        Scene scene(Ios6Fixture::Later);
        const QString manifestPath = QDir(scene.backup).filePath("Manifest.mbdb");
        MbdbManifest records = readMbdb(manifestPath);
        QVERIFY(records.remove(kSmsId) == 1);
        QList<MbdbRecord> list = records.values();
        writeMbdb(&list, manifestPath);
        scene.noteCached();

        Chosen chosen;
        _MsgChat *chat = chosen.chat(50, "SMS;-;+15550001", chosen.handle(100, "+15550001"));
        chosen.message(1000, "C1", Ios6Fixture::sampleDate + 5, chat);
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        QCOMPARE(runMerge(&phoneDb, &chosen.list, scene.backup).result, int(QDialog::Accepted));
        const MbdbRecord record = readMbdb(manifestPath).value(kSmsId);
        QCOMPARE(record.domain.toString(), QString("HomeDomain"));
        QCOMPARE(record.path.toString(), QString("Library/SMS/sms.db"));
        QCOMPARE(record.fileId(), kSmsId);
        QCOMPARE(record.dataHash.bytes, sha1OfFile(QDir(scene.backup).filePath(kSmsId)));
    }

    // A statement still open on the caller's connection defers its close; the
    // file is then not whole and must not be copied.
    void openStatementStopsTheCopy()
    {
        Scene scene(Ios6Fixture::Later);
        Chosen chosen;
        _MsgChat *chat = chosen.chat(50, "SMS;-;+15550001", chosen.handle(100, "+15550001"));
        chosen.message(1000, "C1", Ios6Fixture::sampleDate + 5, chat);
        const QByteArray sms = scene.backupFile(kSmsId);
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        phoneDb.open();
        Sqlite3Cursor reading = phoneDb.queryThrow("select guid from message");
        QVERIFY(reading.moveNext());
        const MergeResult merge = runMerge(&phoneDb, &chosen.list, scene.backup);
        QCOMPARE(merge.boxes.size(), 1);
        QVERIFY2(merge.boxes.first().contains("copy database to"), qPrintable(merge.boxes.first()));
        QVERIFY(scene.backupFile(kSmsId) == sms);
    }

    // Records planted in a backup, computed from its own files, or left by an
    // earlier version: none is acted on, on any road that opens the backup,
    // and every file stays byte for byte; the opening names the record and
    // why. A record with its twin (the program's own) is still acted on only
    // where it matches the folder: a file the manifest describes stays.
    void plantedRecordsChangeNothing_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<bool>("twin"); // the record's twin is in the data folder
        QTest::addColumn<QString>("error"); // part of the opening's error; empty: it opens
        // The twin of another record being saved stands, as after a kill in
        // its save; the files shaped as a save's leftover begin that record.
        QTest::addColumn<bool>("pending");
        const QString notOurs = "not written by this program";
        const QString neither = kSmsId + " is neither the old nor the new file";
        QTest::newRow("earlier version, write") << "old write" << false << "earlier version" << false;
        QTest::newRow("earlier version, swap") << "old swap" << false << "earlier version" << false;
        QTest::newRow("last version, computed") << "computed last" << false << "earlier version" << false;
        QTest::newRow("computed, record only") << "computed write" << false << notOurs << false;
        QTest::newRow("computed, with planted new files") << "computed swap" << false << notOurs << false;
        QTest::newRow("computed, twin of another record") << "computed swap" << true << notOurs << false;
        QTest::newRow("written for another folder") << "elsewhere" << true << "another folder" << false;
        QTest::newRow("new files differ from the record") << "differs" << true << kSmsId + ".new-7 differs" << false;
        QTest::newRow("aside is a link, write") << "aside link write" << true << kSmsId + "-7 differs" << false;
        QTest::newRow("aside is a link, swap") << "aside link swap" << true << neither << false;
        QTest::newRow("new file is a link") << "new link" << true << "Manifest.mbdb.new-7 differs" << false;
        QTest::newRow("the backup's own file as a created one") << "created manifest" << true
                                                                << "not a whole merge record" << false;
        QTest::newRow("a written name outside the merge's")
            << "written outside" << true << "not a whole merge record" << false;
        QTest::newRow("no digest of the old files") << "no before" << true << "not a whole merge record" << false;
        QTest::newRow("no manifest before the merge") << "manifest none" << true << "not a whole merge record" << false;
        QTest::newRow("the old file missing after a swap") << "no aside" << true << neither << false;
        QTest::newRow("sms.db taken as new without its aside") << "new without aside" << true
                                                               << kSmsId + " differs" << false;
        QTest::newRow("damaged") << "damaged" << true << "not a whole merge record" << false;
        QTest::newRow("a described file as a created one") << "created described" << true << "" << false;
        QTest::newRow("computed, record only, a save pending") << "computed write" << false << notOurs << true;
        QTest::newRow("a described file as a created one, a save pending")
            << "created described" << true << "" << true;
    }

    void plantedRecordsChangeNothing()
    {
        QFETCH(QString, plant);
        QFETCH(bool, twin);
        QFETCH(QString, error);
        QFETCH(bool, pending);
        QTemporaryDir dir;
        const QString backup = smallBackup(dir.filePath("backup"));
        const QDir folder(backup);
        const QByteArray sms = readAll(folder.filePath(kSmsId));
        const QByteArray manifest = readAll(folder.filePath("Manifest.mbdb"));
        const QByteArray empty("mbdb\x05\x00", 6);
        const QByteArray planted("planted");
        const QByteArray smsId = kSmsId.toLatin1();
        const QByteArray before = "before " + smsId + ' ' + digestText(sms) + "\nbefore Manifest.mbdb " +
                                  digestText(manifest);
        const QString pictureId = backupFileId("MediaDomain", "Library/SMS/Attachments/ab/01/IMG_0001.JPG");
        // Anyone who can read the folder can compute these: the backup's own
        // files claimed as the merge's new ones.
        const QList<QByteArray> ownAsNew{"before " + smsId + " none", "before Manifest.mbdb none",
                                         "written " + smsId + ".new-7 " + digestText(sms),
                                         "written Manifest.mbdb.new-7 " + digestText(manifest)};
        QByteArray record;
        if (plant == "old write") {
            writeBytes(folder.filePath("Manifest.mbdb-7"), empty);
            record = "merge 1\nstamp 7\nstate write\ncreated " + smsId + '\n';
        } else if (plant == "old swap") {
            writeBytes(folder.filePath(kSmsId + ".new-7"), planted);
            writeBytes(folder.filePath("Manifest.mbdb.new-7"), empty);
            record = "merge 1\nstamp 7\nstate swap\n";
        } else if (plant == "computed last") {
            record = mergeRecord(backup, "write", ownAsNew, "merge 2");
        } else if (plant == "computed write") {
            record = mergeRecord(backup, "write",
                                 {"before " + smsId + " none", before.mid(before.indexOf('\n') + 1),
                                  "written " + smsId + ".new-7 " + digestText(sms),
                                  "written Manifest.mbdb.new-7 " + digestText(planted), "created " + smsId + ' ' +
                                  digestText(sms)});
        } else if (plant == "computed swap") {
            writeBytes(folder.filePath(kSmsId + ".new-7"), planted);
            writeBytes(folder.filePath("Manifest.mbdb.new-7"), empty);
            record = mergeRecord(backup, "swap", {before, "written " + smsId + ".new-7 " + digestText(planted),
                                                  "written Manifest.mbdb.new-7 " + digestText(empty)});
        } else if (plant == "elsewhere" || plant == "differs") {
            writeBytes(folder.filePath(kSmsId + ".new-7"), planted);
            writeBytes(folder.filePath("Manifest.mbdb.new-7"), empty);
            const QByteArray smsDigest = digestText(plant == "differs" ? "something else" : planted);
            record = mergeRecord(plant == "elsewhere" ? dir.path() : backup, "swap",
                                 {before, "written " + smsId + ".new-7 " + smsDigest,
                                  "written Manifest.mbdb.new-7 " + digestText(empty)});
        } else if (plant == "aside link write") {
            // The links lead to the very bytes recorded: only a regular file counts.
            QVERIFY(QFile::link(folder.filePath(kSmsId), folder.filePath(kSmsId + "-7")));
            QVERIFY(QFile::link(folder.filePath("Manifest.mbdb"), folder.filePath("Manifest.mbdb-7")));
            record = mergeRecord(backup, "write", {before});
        } else if (plant == "aside link swap" || plant == "new link" || plant == "no aside") {
            // Claims that the backup's own files are the merge's new ones.
            writeBytes(dir.filePath("old manifest"), empty);
            const QByteArray claimed = "before " + smsId + ' ' + digestText(sms) + "\nbefore Manifest.mbdb " +
                                       digestText(empty);
            if (plant == "aside link swap")
                QVERIFY(QFile::link(dir.filePath("old manifest"), folder.filePath("Manifest.mbdb-7")));
            if (plant == "new link") {
                writeBytes(dir.filePath("new manifest"), empty);
                QVERIFY(QFile::link(dir.filePath("new manifest"), folder.filePath("Manifest.mbdb.new-7")));
                writeBytes(folder.filePath(kSmsId + ".new-7"), planted);
                record = mergeRecord(backup, "swap", {before, "written Manifest.mbdb.new-7 " + digestText(empty),
                                                      "written " + smsId + ".new-7 " + digestText(planted)});
            } else {
                record = mergeRecord(backup, "swap", {claimed, "written Manifest.mbdb.new-7 " + digestText(manifest),
                                                      "written " + smsId + ".new-7 " + digestText(sms)});
            }
        } else if (plant == "created manifest") {
            record = mergeRecord(backup, "write", {before, "created Manifest.mbdb " + digestText(manifest)});
        } else if (plant == "written outside") {
            writeBytes(dir.filePath("x"), planted);
            record = mergeRecord(backup, "write", {before, "written ../x " + digestText(planted)});
        } else if (plant == "no before") {
            record = mergeRecord(backup, "write", {"created " + pictureId.toLatin1() + ' ' + digestText("a picture")});
        } else if (plant == "manifest none") {
            record = mergeRecord(backup, "write", ownAsNew);
        } else if (plant == "new without aside") {
            record = mergeRecord(backup, "write",
                                 {"before " + smsId + " none", "before Manifest.mbdb " + digestText(manifest),
                                  "written " + smsId + ".new-7 " + digestText(sms)});
        } else if (plant == "damaged") {
            record = mergeRecord(backup, "write", {before, "created"});
        } else if (plant == "created described") {
            record = mergeRecord(backup, "write", {before, "created " + pictureId.toLatin1() + ' ' +
                                                               digestText("a picture")});
        }
        writeBytes(folder.filePath(MergeJournal::journalName()), record);
        // Named and shaped as what a cut save of a record leaves, but no save
        // of this program's was cut here (no pending twin): they stay.
        writeBytes(folder.filePath(MergeJournal::journalName() + ".AbCdEf"), "");
        writeBytes(folder.filePath(MergeJournal::journalName() + ".GhIjKl"), record.left(12));
        writeBytes(folder.filePath(MergeJournal::journalName() + ".MnOpQr"), "merge 3\nstamp 7\nsta");
        const RecordTwin nextTwin("merge", backup, "next");
        if (pending) {
            // A kill in the save of this record: the file system saved it
            // through an unnamed temporary, so none of these is its leftover.
            const QByteArray saving = mergeRecord(backup, "swap", {before, "written Manifest.mbdb.new-7 " +
                                                                              digestText(manifest)});
            nextTwin.write(saving);
            writeBytes(folder.filePath(MergeJournal::journalName() + ".StUvWx"), saving.left(44));
            writeBytes(folder.filePath(MergeJournal::journalName() + ".YzAbCd"), saving.left(300));
        }
        const RecordTwin recordTwin("merge", backup);
        if (twin)
            recordTwin.write(plant.startsWith("computed") ? QByteArray("merge 3\nstamp 7\nstate write\n") : record);
        const QMap<QString, QByteArray> outside = fingerprints(dir.path());
        QMap<QString, QByteArray> expected = fingerprints(backup);

        // Every road opens the backup through these: the chooser reads its
        // fields, the roads that write load it for writing, the others (the
        // window, a phone's backup, the decrypting tool) for reading.
        BackupManifest opened(backup);
        opened.loadInfo();
        QString text;
        try {
            opened.load();
        } catch (const std::exception &e) {
            text = QString::fromUtf8(e.what());
        }
        if (error.isEmpty()) {
            QVERIFY2(text.isEmpty(), qPrintable(text));
            expected.remove(MergeJournal::journalName()); // the one file acted on
            QVERIFY(!recordTwin.exists());
        } else {
            QVERIFY2(text.contains(MergeJournal::journalName()) && text.contains(error.toHtmlEscaped()),
                     qPrintable(text));
            // A road that only reads opens the backup as it stands and names
            // the record; still nothing changes.
            BackupManifest reader(backup);
            reader.load(BackupManifest::Purpose::Read);
            QVERIFY2(reader.journalNote().contains(MergeJournal::journalName()) &&
                         reader.journalNote().contains(error.toHtmlEscaped()),
                     qPrintable(reader.journalNote()));
            QVERIFY(reader.root.children.size() > 0);
        }
        QCOMPARE(fingerprints(backup), expected);
        QCOMPARE(fingerprints(dir.path()), outside);
    }

    // A pipe or a link to a device among a backup's own files gives a clear
    // error at once: nothing waits on it or reads it without end. A file
    // past its bound is refused before it is read.
    void outsideKindsOfFilesRefused_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("error");
        for (const char *name : {"Manifest.plist", "Manifest.mbdb", "Manifest.mbdb.journal"}) {
            QTest::newRow(qPrintable(QString("%1 a pipe").arg(name))) << name << "pipe" << "not a regular file";
            QTest::newRow(qPrintable(QString("%1 a link to /dev/zero").arg(name)))
                << name << "zero" << "not a regular file";
        }
        QTest::newRow("Manifest.plist past its bound")
            << "Manifest.plist" << QString::number(kMaxManifestPlistBytes + 1) << "larger than";
        QTest::newRow("record past its bound")
            << "Manifest.mbdb.journal" << QString::number(MergeJournal::kMaxRecordBytes + 1) << "larger than";
    }

    void outsideKindsOfFilesRefused()
    {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString backup = smallBackup(dir.filePath("backup"));
        const QString path = QDir(backup).filePath(name);
        QFile::remove(path);
        if (kind == "pipe") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "zero") {
            QVERIFY(QFile::link("/dev/zero", path));
        } else {
            QFile file(path); // sparse: no block is written
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(kind.toLongLong()));
        }
        const QMap<QString, QByteArray> before = fingerprints(backup);

        BackupManifest opened(backup);
        QString text;
        try {
            if (name == "Manifest.plist")
                opened.loadInfo();
            else
                opened.load();
        } catch (const std::exception &e) {
            text = QString::fromUtf8(e.what());
        }
        QVERIFY2(text.contains(name) && text.contains(error), qPrintable(text));
        QCOMPARE(fingerprints(backup), before);
    }

    // A kill inside the save of a record leaves its temporary file, empty or
    // holding the start of the record being saved (whose pending twin is in
    // the data folder), under the name noted in the save twin before it was
    // made: the next opening removes that file alone. Files of like names and
    // bytes are anyone's to make (a save through an unnamed temporary leaves
    // none of its own): they stay, the noted name too when it is not a
    // regular file beginning the pending record.
    void recordSaveLeftoversRemoved_data()
    {
        QTest::addColumn<bool>("pending"); // the twins of a record's save are in the data folder
        QTest::addColumn<QString>("noted"); // what lies at the noted name
        QTest::addColumn<bool>("removed");
        QTest::newRow("a save of this program was cut") << true << "start" << true;
        QTest::newRow("cut before its first byte") << true << "empty" << true;
        QTest::newRow("noted name holds other bytes") << true << "other" << false;
        QTest::newRow("noted name is a link") << true << "link" << false;
        QTest::newRow("no save was cut") << false << "start" << false;
    }

    void recordSaveLeftoversRemoved()
    {
        QFETCH(bool, pending);
        QFETCH(QString, noted);
        QFETCH(bool, removed);
        QTemporaryDir dir;
        const QString backup = smallBackup(dir.filePath("backup"));
        const QDir folder(backup);
        const QByteArray saving = "merge 3\nstamp 7\nstate write\nfolder x\n";
        const QString temporary = "Manifest.mbdb.journal.save-0123456789abcdef";
        const RecordTwin next("merge", backup, "next");
        const RecordTwin save("merge", backup, "save");
        if (pending) {
            next.write(saving);
            save.write(temporary.toLatin1());
        }
        writeBytes(dir.filePath("target"), saving.left(20));
        if (noted == "link")
            QVERIFY(QFile::link(dir.filePath("target"), folder.filePath(temporary)));
        else
            writeBytes(folder.filePath(temporary),
                       noted == "start" ? saving.left(20) : noted == "empty" ? QByteArray() : "the user's notes");
        writeBytes(folder.filePath("Manifest.mbdb.journal.AbCdEf"), saving.left(20));
        writeBytes(folder.filePath("Manifest.mbdb.journal.GhIjKl"), "");
        writeBytes(folder.filePath("Manifest.mbdb.journal.Other1"), "merge 3\nstamp 8\n");
        writeBytes(folder.filePath("Manifest.mbdb.journal.MnOpQr"), "the user's notes");
        writeBytes(folder.filePath("Manifest.mbdb.journal.notes"), "merge 2\n");
        writeBytes(folder.filePath("Manifest.mbdb.journal.StUvWxY"), "merge 2\n");
        QVERIFY(QFile::link(dir.filePath("target"), folder.filePath("Manifest.mbdb.journal.LiNkEd")));
        QMap<QString, QByteArray> expected = fingerprints(backup);
        if (removed)
            expected.remove(temporary);

        BackupManifest opened(backup);
        opened.load(pending ? BackupManifest::Purpose::Write : BackupManifest::Purpose::Read);
        QCOMPARE(fingerprints(backup), expected);
        QCOMPARE(readAll(dir.filePath("target")), saving.left(20));
        QVERIFY(!next.exists() && !save.exists());
    }

    // Another road opens the backup while a merge runs: the record is left
    // to the merge, which ends whole. A merge into a backup that another one
    // holds is refused and changes nothing.
    void oneMergeAtATime()
    {
        Scene scene(Ios6Fixture::Later);
        Chosen chosen;
        _MsgChat *chat = chosen.chat(50, "SMS;-;+15550001", chosen.handle(100, "+15550001"));
        chosen.message(1000, "C1", Ios6Fixture::sampleDate + 5, chat);
        const QByteArray oldSms = scene.backupFile(kSmsId);
        const QByteArray oldManifest = scene.backupFile("Manifest.mbdb");
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);

        // A second merge while the backup is held.
        {
            const QMap<QString, QByteArray> before = fingerprints(scene.backup);
            MergeJournal holder(QDir(scene.backup), 1);
            QVERIFY(holder.tryLock() == FileLock::State::Held);
            const MergeResult refused = runMerge(&phoneDb, &chosen.list, scene.backup);
            QCOMPARE(refused.boxes.size(), 1);
            QVERIFY2(refused.boxes.first().contains("Another merge"), qPrintable(refused.boxes.first()));
            QCOMPARE(fingerprints(scene.backup), before);
        }

        // Another road's opening in the middle of a merge, at each step.
        QStringList openings;
        QStringList changed;
        auto hook = [&](const QString &step) {
            const QMap<QString, QByteArray> before = fingerprints(scene.backup);
            BackupManifest other(scene.backup);
            try {
                other.load();
                openings << step + ": opened";
            } catch (const std::exception &e) {
                openings << step + ": " + QString::fromUtf8(e.what()).section(' ', 0, 6);
            }
            if (fingerprints(scene.backup) != before)
                changed << step;
        };
        const MergeResult merge = runMerge(&phoneDb, &chosen.list, scene.backup, hook);
        QVERIFY2(merge.boxes.isEmpty(), qPrintable(merge.boxes.join('\n')));
        QCOMPARE(merge.result, int(QDialog::Accepted));
        QCOMPARE(changed, QStringList());
        const QString running = "A merge into this backup is running";
        QCOMPARE(openings, QStringList({"read manifest: opened", "write database: " + running,
                                        "write manifest: " + running, "swap database: " + running,
                                        "swap manifest: " + running, "remove leftovers: " + running}));
        QCOMPARE(asides(scene.backup, oldSms, oldManifest), QString("both kept"));
        QCOMPARE(disagreements(scene.backup), QStringList());
    }

    // The backup folder cannot be locked (a file system without locks): the
    // merge is refused with a box naming the folder and the reason, and
    // changes nothing.
    void mergeIntoAFolderThatCannotBeLocked()
    {
        Scene scene(Ios6Fixture::Later);
        Chosen chosen;
        _MsgChat *chat = chosen.chat(50, "SMS;-;+15550001", chosen.handle(100, "+15550001"));
        chosen.message(1000, "C1", Ios6Fixture::sampleDate + 5, chat);
        IOS6MessageDb phoneDb(QDir(scene.cache), QString(), false);
        const QMap<QString, QByteArray> before = fingerprints(scene.backup);
        FileLock::setFailureForTests(ENOLCK);
        const MergeResult refused = runMerge(&phoneDb, &chosen.list, scene.backup);
        FileLock::setFailureForTests(0);
        QCOMPARE(refused.boxes.size(), 1);
        QVERIFY2(refused.boxes.first().contains(QDir::toNativeSeparators(QDir(scene.backup).absolutePath())) &&
                     refused.boxes.first().contains(qt_error_string(ENOLCK)),
                 qPrintable(refused.boxes.first()));
        QCOMPARE(fingerprints(scene.backup), before);

        // A merge interrupted at its swap: where the folder cannot be locked,
        // its record is neither finished nor undone, and the box says why.
        const QString left = scene.dir.filePath("left");
        auto leave = [&](const QString &step) {
            if (step == "swap database")
                copyFolder(scene.backup, left);
        };
        QCOMPARE(runMerge(&phoneDb, &chosen.list, scene.backup, leave).result, int(QDialog::Accepted));
        const QMap<QString, QByteArray> interrupted = fingerprints(left);
        QVERIFY(interrupted.contains(MergeJournal::journalName()));
        FileLock::setFailureForTests(ENOLCK);
        BackupManifest read(left);
        read.load(BackupManifest::Purpose::Read);
        QString writeError;
        try {
            BackupManifest(left).load(BackupManifest::Purpose::Write);
        } catch (const std::exception &e) {
            writeError = QString::fromUtf8(e.what());
        }
        FileLock::setFailureForTests(0);
        for (const QString &text : {read.journalNote(), writeError}) {
            QVERIFY2(text.contains(QDir::toNativeSeparators(QDir(left).absolutePath())) &&
                         text.contains(qt_error_string(ENOLCK)),
                     qPrintable(text));
        }
        QCOMPARE(fingerprints(left), interrupted);
    }

private:
    std::unique_ptr<TestHome> m_home;
};

QTEST_MAIN(TestRestoreMerge)
#include "tst_restoremerge.moc"
