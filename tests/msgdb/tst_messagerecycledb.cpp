/*
 * Tests the recycle store (MessageRecycleDb) with Qt Test. Each slot makes a fresh store inside a
 * QTemporaryDir, writes messages or handles through the store's own methods, then checks the
 * result both through the load and find methods and by raw SQL on sqlite_master or the message
 * table. The helpers in the anonymous namespace build a sample message, list schema names, pick a
 * loaded row by guid and read a file's bytes. Several slots rely on the store touching its file
 * only at the first query, not at construction.
 */
#include "filesizelimit.h"
#include "messagecolumns.h"
#include "messagerecycledb.h"
#include "noisebytes.h"
#include "sqlite_qt.h"
#include "streamtypedbody.h"
#include "unusualtraits.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Builds a message whose fields are fixed except guid, date, direction and text. The read and
// delivered dates follow from the date: a date of 1000 gives date_read 1001 and date_delivered
// 1002. The is_sent trait follows fromMe.
_MsgMessage sampleMessage(const QString &guid, int date, int fromMe, const QString &text)
{
    _MsgMessage message;
    message.guid = guid;
    message.date = date;
    message.is_from_me = fromMe;
    message.text = text;
    message.handle_id = 7;
    message.type = 0;
    message.date_read = date + 1;
    message.date_delivered = date + 2;
    // editTraits hands back a reference, so the assignments below change the message's own traits.
    MsgTraits &traits = message.editTraits();
    traits.service = "SMS";
    traits.account = "e:";
    traits.version = 10;
    traits.error = 0;
    traits.is_read = 1;
    traits.is_sent = fromMe;
    // A null QString, not an empty one, so cache_roomnames goes in as a NULL value.
    traits.cache_roomnames = QString();
    return message;
}

// Lists the schema objects of one type, such as "table" or "index", sorted by name so they can be
// compared with a fixed list. Names starting with sqlite_ are left out, which hides the
// sqlite_sequence table that AUTOINCREMENT creates.
QStringList names(Sqlite3DB &db, const QString &type)
{
    QStringList result;
    // The type is bound as a parameter rather than spliced into the SQL text.
    Sqlite3Cursor cursor = db.queryThrow(
        Sqlite3Sql("select name from sqlite_master where type=? and name not like 'sqlite_%' order by name").addTextParam(type));
    while (cursor.moveNext())
        result << cursor.getText("name");
    return result;
}

// The message table as versions before guid_kept and number_set wrote it.
const char earlierMessageTable[] =
    "CREATE TABLE message (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL, text TEXT, "
    "replace INTEGER DEFAULT 0, service_center TEXT, handle_id INTEGER DEFAULT 0, subject TEXT, country TEXT, "
    "attributedBody BLOB, version INTEGER DEFAULT 0, type INTEGER DEFAULT 0, service TEXT, account TEXT, "
    "account_guid TEXT, error INTEGER DEFAULT 0, date INTEGER, date_read INTEGER, date_delivered INTEGER, "
    "is_delivered INTEGER DEFAULT 0, is_finished INTEGER DEFAULT 0, is_emote INTEGER DEFAULT 0, "
    "is_from_me INTEGER DEFAULT 0, is_empty INTEGER DEFAULT 0, is_delayed INTEGER DEFAULT 0, "
    "is_auto_reply INTEGER DEFAULT 0, is_prepared INTEGER DEFAULT 0, is_read INTEGER DEFAULT 0, "
    "is_system_message INTEGER DEFAULT 0, is_sent INTEGER DEFAULT 0, has_dd_results INTEGER DEFAULT 0, "
    "is_service_message INTEGER DEFAULT 0, is_forward INTEGER DEFAULT 0, was_downgraded INTEGER DEFAULT 0, "
    "is_archive INTEGER DEFAULT 0, cache_has_attachments INTEGER DEFAULT 0, cache_roomnames TEXT, "
    "was_data_detected INTEGER DEFAULT 0, was_deduplicated INTEGER DEFAULT 0, chat_identifier TEXT, "
    "handle TEXT, src_rowid INTEGER, is_skip INTEGER NOT NULL DEFAULT 0);"
    "CREATE INDEX message_idx_chat_date on message(date);"
    "CREATE TABLE handle (ROWID INTEGER PRIMARY KEY AUTOINCREMENT UNIQUE, id TEXT NOT NULL, country TEXT, "
    "service TEXT NOT NULL, uncanonicalized_id TEXT, src_rowid INTEGER, UNIQUE (id, service));";

// Reloads every message and scans for the guid. If none matches it returns a default-constructed
// RecycledMessage, so a caller must not trust the rowid of a guid that was never stored.
RecycledMessage loadedByGuid(MessageRecycleDb &db, const QString &guid)
{
    for (const RecycledMessage &message : db.loadMessages()) {
        if (message.guid == guid)
            return message;
    }
    return RecycledMessage();
}

// Returns an empty array when the file can't be opened, so a missing file and an empty one compare
// alike.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Each slot ending in _data fills the rows for the slot of the same name through addColumn and
// newRow. That slot reads the current row with QFETCH and runs once per row.
class TestMessageRecycleDb : public QObject
{
    Q_OBJECT

private slots:
    void createsSchemaOnFirstUse();
    void damagedFileKeptAside_data();
    void damagedFileKeptAside();
    void createsNothingWhenCreationFails();
    void creationOnAFullDiskNamesTheFile();
    void storesGuidOnlyWhenShaped_data();
    void storesGuidOnlyWhenShaped();
    void storesAndLoadsMessage();
    void keepsNullApartFromEmpty_data();
    void keepsNullApartFromEmpty();
    void recoveredTextFromAttributedBody();
    void findsDuplicatesByGuidOrContent();
    void setsNumberOfStoredMessageOnly();
    void tellsCopiesApart_data();
    void tellsCopiesApart();
    void setsNumberOfTheLoadedRow();
    void readsFileOfEarlierVersion();
    void handlesBySourceRowid();
    void skipsMarkedRows();
};

// The block below closes the store by destroying it, and only then is the folder checked and the
// file reopened.
void TestMessageRecycleDb::createsSchemaOnFirstUse()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("recycle.db");
    {
        MessageRecycleDb db(path);
        QVERIFY2(!QFile::exists(path), "constructing must not touch the file");
        QCOMPARE(db.loadHandles().size(), 0);
        QVERIFY(QFile::exists(path));
        QCOMPARE(names(db, "table"), QStringList({"chat", "handle", "message"}));
        QCOMPARE(names(db, "index"),
                 QStringList({"chat_idx_identifier", "chat_idx_src_rowid", "handle_idx_src_rowid",
                              "message_idx_chat_date", "message_idx_chat_identifier", "message_idx_handle_id",
                              "message_idx_src_rowid"}));
        _MsgHandle handle;
        handle.id = "+8613812345678";
        // insertHandle returns the new row's id, which must be positive. 3 is the source rowid.
        QVERIFY(db.insertHandle(handle, 3) > 0);
    }
    // Only recycle.db may remain after closing. A leftover journal file would show up as a second
    // entry.
    QVERIFY2(QDir(dir.path()).entryList(QDir::Files) == QStringList("recycle.db"), "no temporary file is left");
    // A second object opens the same file: the row is still there.
    MessageRecycleDb again(path);
    QCOMPARE(again.loadHandles().size(), 1);
}

// A recycle.db that SQLite cannot read as one would keep every later
// recovery from storing: it is kept, with its journal, under a second name
// beside it, and a new one takes its place. Its bytes never change.
void TestMessageRecycleDb::damagedFileKeptAside_data()
{
    // Each row gives the file's bytes, a substring expected in both damage() and setAsideReason(),
    // and what to plant at the first set-aside name (empty for nothing).
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("reason");
    // What already stands at the name the damaged file would first be given.
    QTest::addColumn<QString>("planted");
    // 4096 bytes that SQLite is expected to reject as "not a database".
    const QByteArray random = noiseBytes(4096, 0x2545F491);
    QByteArray notDatabase(4096, 'x');
    // The replacement string is exactly 16 characters, so the file stays 4096 bytes of 'x' behind
    // a readable header.
    notDatabase.replace(0, 16, "not a database..");
    // A zero-length file opens as an empty database, so the reason it is set aside is the missing
    // message table, not the format.
    QTest::newRow("0 bytes") << QByteArray() << "no message table" << QString();
    QTest::newRow("random bytes") << random << "not a database" << QString();
    QTest::newRow("text") << notDatabase << "not a database" << QString();
    // "handle only" is a marker. The test body swaps it for a real SQLite file that holds only a
    // handle table.
    QTest::newRow("a database without the message table") << QByteArray("handle only") << "no message table"
                                                           << QString();
    // All four planting rows use the random bytes, so only what stands at the name differs between
    // them.
    QTest::newRow("a dangling link at the name") << random << "not a database" << "dangling link";
    QTest::newRow("a link to a file outside at the name") << random << "not a database" << "link";
    QTest::newRow("a file at the name") << random << "not a database" << "file";
    QTest::newRow("a dangling link at the journal's name") << random << "not a database" << "journal link";
}

// Writes the damaged file and a stray journal, optionally plants entries at the names the
// set-aside file would take, then opens the store. It checks that the damaged file moved aside
// unchanged and that nothing planted or outside was altered.
void TestMessageRecycleDb::damagedFileKeptAside()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("recycle.db");
    // The marker row builds a genuine database and reads its bytes back into `bytes`. Later
    // comparisons with the set-aside copy then use the real file content.
    if (bytes == "handle only") {
        Sqlite3DB other;
        other.openThrow(path, 6);
        QString error;
        QVERIFY2(other.exec("CREATE TABLE handle (ROWID INTEGER PRIMARY KEY, id TEXT)", error) == 0, qPrintable(error));
        other.close();
        // This overwrites the marker, so the final byte check compares against the actual database
        // file.
        bytes = fileBytes(path);
    } else {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    // A journal left beside it must not be applied to the new file.
    {
        // The journal gets arbitrary bytes. The test later expects them, unchanged, beside the
        // set-aside copy.
        QFile journal(path + "-journal");
        QVERIFY(journal.open(QIODevice::WriteOnly));
        journal.write("half a write of the damaged file");
    }
    // damage is static and is called before any store exists. On failure the message prints the
    // actual reason.
    QVERIFY2(MessageRecycleDb::damage(path).contains(reason), qPrintable(MessageRecycleDb::damage(path)));

    // The first name is stamped with the second of the opening: it is taken
    // for each second around now. A link leads to the folder `outside`.
    QFETCH(QString, planted);
    QTemporaryDir outside;
    const QString outsideFile = outside.filePath("report-1.odt");
    const QString outsideKept = outside.filePath("kept.txt");
    {
        QFile kept(outsideKept);
        QVERIFY(kept.open(QIODevice::WriteOnly));
        kept.write("a file of the user's");
    }
    QStringList plantedNames;
    if (!planted.isEmpty()) {
        // The stamp has one-second resolution in the C locale. Planting from 2 seconds before to
        // 10 seconds after now gives 13 names, which covers the opening second even on a slow run.
        const QDateTime now = QDateTime::currentDateTime();
        for (int second = -2; second <= 10; ++second) {
            QString name = QStringLiteral("%1.damaged-%2")
                               .arg(path, QLocale::c().toString(now.addSecs(second), "yyyyMMdd-HHmmss"));
            // This row plants only "-journal" names, leaving the main name free. The expected
            // shape below still requires the "-2" suffix, so a clash on the journal name alone
            // also moves the set-aside name on.
            if (planted == "journal link")
                name += "-journal";
            plantedNames << name;
            if (planted == "file") {
                QFile file(name);
                QVERIFY(file.open(QIODevice::WriteOnly));
                file.write("a file of the user's");
            } else {
                // The "link" row points at the existing kept.txt. The other link rows point at
                // report-1.odt, which does not exist, so those links dangle. Writing through one
                // would create that file.
                const QString target = planted == "link" ? outsideKept : outsideFile;
                QVERIFY(QFile::link(target, name));
            }
        }
    }
    // A SHA-1 of kept.txt taken before opening, to show later that writing through a link did not
    // change its bytes.
    const QByteArray outsideBefore = QCryptographicHash::hash(fileBytes(outsideKept), QCryptographicHash::Sha1);

    // Opening does nothing yet. The loadMessages call below triggers the check, the set-aside and
    // the creation of a fresh file.
    MessageRecycleDb db(path);
    QCOMPARE(db.loadMessages().size(), 0);
    // Storing must work at once in the replacement file.
    QVERIFY(db.insertMessage(sampleMessage("0D1D2D3D-0000-4000-8000-0000000000A1", 400000000, 0, "found again"),
                             QString(), QString(), 0) > 0);
    QCOMPARE(db.loadMessages().size(), 1);
    QVERIFY2(db.setAsideReason().contains(reason), qPrintable(db.setAsideReason()));
    // Nothing was written through a link, and what stood there stands.
    QVERIFY2(!QFileInfo::exists(outsideFile), "the damaged bytes were written outside the folder");
    const QString aside = db.setAside();
    // With nothing planted, the name is the path plus ".damaged-" and a yyyyMMdd-HHmmss stamp.
    // With any planted entry, the expected name ends in "-2".
    const QString shape = planted.isEmpty() ? "/recycle\\.db\\.damaged-\\d{8}-\\d{6}$"
                                            : "/recycle\\.db\\.damaged-\\d{8}-\\d{6}-2$";
    QVERIFY2(QRegularExpression(shape).match(aside).hasMatch(), qPrintable(aside));
    // The set-aside copy must be a regular file, not one of the planted links.
    QVERIFY2(QFileInfo(aside).isFile() && !QFileInfo(aside).isSymLink(), qPrintable(aside));
    // The damaged bytes move aside unchanged, whatever kind of damage it was.
    QCOMPARE(fileBytes(aside), bytes);
    // The journal follows its database under the set-aside name plus "-journal".
    QCOMPARE(fileBytes(aside + "-journal"), QByteArray("half a write of the damaged file"));
    // The file that now stands at the path reports no damage.
    QVERIFY(MessageRecycleDb::damage(path).isEmpty());
    QCOMPARE(QCryptographicHash::hash(fileBytes(outsideKept), QCryptographicHash::Sha1), outsideBefore);
    // The outside folder must still hold only kept.txt, including hidden and system entries, so no
    // file appeared through a link.
    QCOMPARE(QDir(outside.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
             QStringList("kept.txt"));
    // Planted files keep their bytes and planted links stay links: nothing standing at a taken
    // name is replaced.
    for (const QString &name : qAsConst(plantedNames)) {
        if (planted == "file")
            QCOMPARE(fileBytes(name), QByteArray("a file of the user's"));
        else
            QVERIFY2(QFileInfo(name).isSymLink(), qPrintable(name));
    }
    db.close();
    // The next opening finds the new file whole: nothing more is put aside.
    MessageRecycleDb again(path);
    QCOMPARE(again.loadMessages().size(), 1);
    QVERIFY(again.setAside().isEmpty());
    // QDir::Files lists regular files and links to existing files, but not dangling links. That
    // gives 2 (the copy and its journal) plus the 13 planted names for the "file" and "link" rows.
    // For example, the "file" row expects 15.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).filter("damaged").size(),
             2 + (planted == "file" ? plantedNames.size() : planted == "link" ? plantedNames.size() : 0));
}

// A disk that fills while the file is made: the failure names it.
void TestMessageRecycleDb::creationOnAFullDiskNamesTheFile()
{
    // The store is built outside the try block, so the retry after the block uses the same object.
    QTemporaryDir dir;
    const QString path = dir.filePath("recycle.db");
    MessageRecycleDb db(path);
    QString error;
    try {
        // While `limit` lives, creating the file is expected to fail with EFBIG. Its scope ends
        // with the try block, so the retry below runs without it.
        const FileSizeLimit limit(4096);
        db.loadHandles();
    } catch (const std::runtime_error &e) {
        error = QString::fromUtf8(e.what());
    }
    // The error names the operation and the path in native separators, followed by the system's
    // text for EFBIG.
    QVERIFY2(error.startsWith(QString("create MessageRecycleDb error. %1: ").arg(QDir::toNativeSeparators(path))),
             qPrintable(error));
    QVERIFY2(error.contains(qt_error_string(EFBIG)), qPrintable(error));
    // A creation that fails partway leaves no file behind, so the next opening starts clean.
    QVERIFY(!QFile::exists(path));
    // With room, the next opening makes it.
    QCOMPARE(db.loadHandles().size(), 0);
}

// The parent folder doesn't exist, so opening throws. The store stays closed and neither the file
// nor the folder is created.
void TestMessageRecycleDb::createsNothingWhenCreationFails()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("missing-folder/recycle.db");
    MessageRecycleDb db(path);
    QVERIFY_EXCEPTION_THROWN(db.loadHandles(), std::exception);
    QVERIFY(!db.isOpen());
    QVERIFY(!QFile::exists(path));
    QVERIFY(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot).isEmpty());
}

// From these rows, a guid is kept when it has groups of 8-4-4-4-12 letters or digits in any case.
// Letters past F pass, while a prefix, a longer group or an empty string do not. The account_guid
// values vary, including a null QString, to show that column is stored verbatim.
void TestMessageRecycleDb::storesGuidOnlyWhenShaped_data()
{
    QTest::addColumn<QString>("guid");
    QTest::addColumn<bool>("kept");
    QTest::addColumn<QString>("accountGuid");
    const QString account = "E8A0C4F2-1B3D-4C5E-9F70-112233445566";
    QTest::newRow("short text") << "12345" << false << account;
    QTest::newRow("empty") << "" << false << QString("");
    QTest::newRow("hexadecimal GUID") << "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9" << true << QString();
    QTest::newRow("lower-case GUID") << "0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9" << true << account.toLower();
    QTest::newRow("mixed-case GUID") << "0a1b2c3d-4E5F-6071-8293-a4b5c6d7e8f9" << true << "p:Acc-Guid";
    QTest::newRow("digits only") << "01234567-8901-2345-6789-012345678901" << true << "{" + account + "}";
    QTest::newRow("letters beyond F") << "zzzzzzzz-yyyy-xxxx-wwww-vvvvvvvvvvvv" << true << account;
    QTest::newRow("GUID with a prefix") << "p:0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9" << false << account;
    QTest::newRow("group too long") << "0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F90" << false << account;
}

// Stores one message, then reads the guid and account_guid columns both through loadMessages and
// as raw hex. The hex comparison shows the exact bytes, including letter case.
void TestMessageRecycleDb::storesGuidOnlyWhenShaped()
{
    QFETCH(QString, guid);
    QFETCH(bool, kept);
    QFETCH(QString, accountGuid);
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    _MsgMessage message = sampleMessage(guid, 100, 0, "text");
    message.account_guid = accountGuid;
    db.insertMessage(message, "chat", "addr", 0);
    const QList<RecycledMessage> loaded = db.loadMessages();
    QCOMPARE(loaded.size(), 1);
    // account_guid is always kept: its bytes, and NULL as NULL.
    Sqlite3Cursor raw = db.queryThrow("select typeof(account_guid) as type, hex(guid) as guid, "
                                      "hex(account_guid) as account from message");
    QVERIFY(raw.moveNext());
    // typeof() tells a stored NULL apart from text, which a string comparison alone could not do.
    QCOMPARE(raw.getText("type"), QString(accountGuid.isNull() ? "null" : "text"));
    // SQLite's hex(NULL) gives '', and the hex of a null QString is empty too, so this comparison
    // also holds for the NULL row.
    QCOMPARE(raw.getText("account").toLatin1(), accountGuid.toUtf8().toHex().toUpper());
    QCOMPARE(loaded.first().account_guid.toString(), accountGuid);
    QCOMPARE(loaded.first().account_guid.isNull(), accountGuid.isNull());
    if (kept) {
        QCOMPARE(raw.getText("guid").toLatin1(), guid.toUtf8().toHex().toUpper());
        QCOMPARE(loaded.first().guid.toString(), guid);
    } else {
        // A guid that is not kept is replaced by one in upper-case hexadecimal 8-4-4-4-12 form.
        static const QRegularExpression made("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
        QVERIFY2(made.match(loaded.first().guid).hasMatch(), qPrintable(loaded.first().guid));
    }
    QCOMPARE(message.guid, guid); // the record itself is not changed
}

void TestMessageRecycleDb::storesAndLoadsMessage()
{
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    // Non-ASCII text checks that UTF-8 text reads back intact.
    _MsgMessage full = sampleMessage("11111111-2222-3333-4444-555555555555", 500000000, 1, QString::fromUtf8("caf\u00e9 \u2603"));
    // unusualTraits supplies trait values that differ from the defaults, so a trait that is not
    // read back would show up in the comparison.
    full.editTraits() = unusualTraits();
    full.setAttributedBody(QByteArray("\x04\x0bstreamtyped\x00", 14));
    full.replace = 2;
    // This handle_id needs more than 32 bits, so a narrower column or binding would lose it.
    full.handle_id = 0x123456789LL;
    full.item_type = 2; // not a column of the store
    _MsgAttachment attachment;
    // Only the attachment's presence matters: it should read back as cache_has_attachments 1,
    // while the attachments themselves are not stored.
    full.attachments.insert("1", &attachment);
    // The last argument, 42, is the source rowid, checked by raw query at the end.
    const qint64 first = db.insertMessage(full, "+8613812345678", "+8613812345678", 42);

    _MsgMessage bare = sampleMessage("22222222-2222-3333-4444-555555555555", 600000000, 0, QString());
    // A null text, an empty chat and handle, and source rowid 0.
    const qint64 second = db.insertMessage(bare, QString(), QString(), 0);
    QVERIFY(second > first);

    Sqlite3Cursor raw = db.queryThrow(Sqlite3Sql("select * from message where rowid=?").addInt64Param(second));
    QVERIFY(raw.moveNext());
    // For the bare message, the null text and the other unset fields are NULL, and a source rowid
    // of 0 is stored as NULL.
    for (const char *column : {"text", "service_center", "subject", "country", "attributedBody", "src_rowid"})
        QVERIFY2(raw.isNull(column), column);
    // Empty strings reach the chat_identifier and handle columns as '', not NULL.
    QVERIFY2(!raw.isNull("chat_identifier") && !raw.isNull("handle"),
             "chat identifier and handle are written even when empty");

    const QList<RecycledMessage> loaded = db.loadMessages();
    QCOMPARE(loaded.size(), 2);
    // A loaded row's rowid is -2047483648 minus its stored rowid. If first is 1, the loaded rowid
    // is -2047483649. loadMessages' order is not assumed, so the row is picked by that value.
    const RecycledMessage &a = loaded.at(0).rowid == -2047483648LL - first ? loaded.at(0) : loaded.at(1);
    QCOMPARE(a.rowid, -2047483648LL - first);
    // Loaded rows are marked deleted and carry key 0.
    QVERIFY(a.isDeleted);
    QCOMPARE(a.key, qint64(0));
    QCOMPARE(a.guid, full.guid);
    QCOMPARE(a.text, full.text);
    QCOMPARE(a.attributedBody(), full.attributedBody());
    QCOMPARE(a.replace, 2);
    QCOMPARE(a.handle_id, full.handle_id);
    QCOMPARE(a.date, full.date);
    QCOMPARE(a.date_read, full.date_read);
    QCOMPARE(a.date_delivered, full.date_delivered);
    QCOMPARE(a.is_from_me, 1);
    // Every trait the store keeps reads back as written, those of the later
    // columns as their defaults; cache_has_attachments tells whether
    // attachments were.
    MsgTraits kept = unusualTraits();
    const MsgTraits defaults;
    kept.cache_has_attachments = 1;
    kept.is_audio_message = defaults.is_audio_message;
    kept.is_played = defaults.is_played;
    kept.date_played = defaults.date_played;
    kept.other_handle = defaults.other_handle;
    kept.group_title = defaults.group_title;
    kept.group_action_type = defaults.group_action_type;
    kept.share_status = defaults.share_status;
    kept.share_direction = defaults.share_direction;
    kept.is_expirable = defaults.is_expirable;
    kept.expire_state = defaults.expire_state;
    kept.message_action_type = defaults.message_action_type;
    const QString difference = traitDifference(a.traits(), kept);
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    QCOMPARE(a.item_type, 0);
    // other_handle is not stored, so it reads back as its default, -1.
    QCOMPARE(a.traits().other_handle, -1);
    QVERIFY(a.attachments.isEmpty());
    QCOMPARE(a.chatIdentifier, QString("+8613812345678"));
    QCOMPARE(a.handle, QString("+8613812345678"));
    // The loaded record carries the chat and handle as strings, and its handle pointer is null.
    QCOMPARE(static_cast<const _MsgMessage &>(a).handle, static_cast<_MsgHandle *>(nullptr));

    // src_rowid is not part of RecycledMessage, so it is read from the stored row directly.
    Sqlite3Cursor src = db.queryThrow(Sqlite3Sql("select src_rowid from message where rowid=?").addInt64Param(first));
    QVERIFY(src.moveNext());
    QCOMPARE(src.getInt64("src_rowid"), qint64(42));
}

void TestMessageRecycleDb::keepsNullApartFromEmpty_data()
{
    // Makes two rows for each store column from index 1 up to recycleCount: one NULL, and one
    // empty value of the column's kind. The expected typeof() is 'blob' for a zero-length byte
    // array, 'text' for '' and 'integer' for 0.
    QTest::addColumn<int>("column"); // its place in MessageColumns::all()
    QTest::addColumn<QVariant>("value"); // as a carved record decodes it
    QTest::addColumn<QString>("stored"); // typeof() in the file
    const QVector<MessageColumn> &columns = MessageColumns::all();
    // Index 0 is never used, so the loop starts at 1.
    for (int i = 1; i < MessageColumns::recycleCount; ++i) {
        const MessageColumn &c = columns.at(i);
        // The store makes these itself.
        if (qstrcmp(c.name, "guid") == 0 || qstrcmp(c.name, "cache_has_attachments") == 0)
            continue;
        const QString name = QString::fromLatin1(c.name);
        QTest::newRow(qPrintable(name + " NULL")) << i << QVariant() << "null";
        if (c.kind == MessageColumn::Bytes)
            QTest::newRow(qPrintable(name + " zero-length")) << i << QVariant(QByteArray("")) << "blob";
        else if (c.kind == MessageColumn::Text || c.kind == MessageColumn::Guid)
            QTest::newRow(qPrintable(name + " ''")) << i << QVariant(QString("")) << "text";
        else
            QTest::newRow(qPrintable(name + " 0")) << i << QVariant(0) << "integer";
    }
}

// A recovered message's NULL and empty values (a NULL integer too) are
// stored as they were and read back so, to be written again alike.
void TestMessageRecycleDb::keepsNullApartFromEmpty()
{
    // Writes one column's value into a sample message by its place in MessageColumns::all(),
    // stores the message, and checks the column's SQLite type and whether the loaded record
    // reports NULL for it.
    QFETCH(int, column);
    QFETCH(QVariant, value);
    QFETCH(QString, stored);
    const MessageColumn &c = MessageColumns::all().at(column);
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    _MsgMessage message = sampleMessage("0D1D2D3D-0000-4000-8000-0000000000B1", 400000000, 0, "kept");
    // c.set writes the value into the message through the column's own setter.
    c.set(message, value);
    message.completeRow();
    db.insertMessage(message, "chat", "addr", 0);

    // The column name is double-quoted because some names, such as replace, are SQL keywords.
    Sqlite3Cursor raw = db.queryThrow(QString("select typeof(\"%1\") from message").arg(QLatin1String(c.name)));
    QVERIFY(raw.moveNext());
    QCOMPARE(raw.getText(0), stored);
    const QList<RecycledMessage> loaded = db.loadMessages();
    QCOMPARE(loaded.size(), 1);
    // storesNull on the loaded record must be true exactly when the file held NULL, so an empty
    // value is not taken for a missing one.
    QCOMPARE(c.storesNull(loaded.first()), stored == "null");
}

void TestMessageRecycleDb::recoveredTextFromAttributedBody()
{
    // A recovered row of a newer phone: text NULL, the text in the body.
    QTemporaryDir dir;
    // The text column stays NULL. The store must not fill it in from the body.
    MessageRecycleDb db(dir.filePath("recycle.db"));
    _MsgMessage recovered = sampleMessage("33333333-2222-3333-4444-555555555555", 700000000, 0, QString());
    recovered.setAttributedBody(streamtypedBody(QString::fromUtf8("récupéré").toUtf8()));
    db.insertMessage(recovered, "+15550100", "+15550100", 7);

    const QList<RecycledMessage> loaded = db.loadMessages();
    QCOMPARE(loaded.size(), 1);
    QVERIFY(loaded.first().text.isEmpty());
    QCOMPARE(loaded.first().attributedBody(), recovered.attributedBody());
    // listText gets the text from the attributed body when the text column is empty.
    QCOMPARE(loaded.first().listText(), QString::fromUtf8("récupéré"));
}

void TestMessageRecycleDb::findsDuplicatesByGuidOrContent()
{
    // Each find below changes one field of a candidate. When the guids differ, date, direction and
    // text must all match. A kept guid matches on its own.
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    const _MsgMessage stored = sampleMessage("12345", 1000, 0, "same text");
    // "12345" is not shaped like a guid, so it is replaced and a guid lookup cannot find this row.
    const qint64 id = db.insertMessage(stored, "c", "h", 0);
    // The guid was replaced on storing; the content half of the rule still finds it.
    QCOMPARE(db.findMessage(stored), id);
    QCOMPARE(db.findMessage(sampleMessage("other-guid", 1000, 0, "same text")), id);
    // Only is_from_me differs, and that alone makes it a different message.
    QCOMPARE(db.findMessage(sampleMessage("other-guid", 1000, 1, "same text")), qint64(0));
    QCOMPARE(db.findMessage(sampleMessage("other-guid", 1001, 0, "same text")), qint64(0));
    QCOMPARE(db.findMessage(sampleMessage("other-guid", 1000, 0, "other text")), qint64(0));
    const _MsgMessage shaped = sampleMessage("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", 5, 0, "x");
    const qint64 shapedId = db.insertMessage(shaped, "c", "h", 0);
    // A kept guid matches despite a different date, direction and text.
    QCOMPARE(db.findMessage(sampleMessage(shaped.guid, 9, 1, "different")), shapedId);
}

void TestMessageRecycleDb::setsNumberOfStoredMessageOnly()
{
    // setMessageNumber updates the chat identifier and handle of a stored message, matched by the
    // message itself. A message that was never stored is ignored without an error.
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    const _MsgMessage stored = sampleMessage("AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE", 10, 0, "a");
    db.insertMessage(stored, "", "", 0);
    db.beginTransaction();
    db.setMessageNumber(stored, "+12125550123", "+12125550123");
    db.setMessageNumber(sampleMessage("not stored", 11, 0, "b"), "+1", "+1"); // changes nothing, raises nothing
    // The update is visible in the loadMessages call that follows endTransaction(true).
    db.endTransaction(true);
    const QList<RecycledMessage> loaded = db.loadMessages();
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().chatIdentifier, QString("+12125550123"));
    QCOMPARE(loaded.first().handle, QString("+12125550123"));
}

void TestMessageRecycleDb::tellsCopiesApart_data()
{
    // Each row stores one message, then looks up a candidate with the same date and direction. An
    // empty guid means the store makes one itself. numberSet means the stored address came from
    // setMessageNumber, not from the recovery.
    QTest::addColumn<QString>("storedGuid");
    QTest::addColumn<QString>("storedAddress");
    QTest::addColumn<bool>("numberSet");
    QTest::addColumn<QString>("guid");
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("found");

    // Two kept-shape guids, standing for guids that came from the phone.
    const QString phone1 = "6F1C2A3B-4D5E-4F60-8172-839405A6B7C8";
    const QString phone2 = "0A9B8C7D-6E5F-4A3B-9C2D-1E0F9A8B7C6D";
    const QString text = "See you at 8";
    // Copies of one group send: one text, one second, one direction.
    QTest::newRow("phone guids differ, addresses differ") << phone1 << "+15550101" << false << phone2 << "+15550102"
                                                          << text << false;
    QTest::newRow("phone guids differ, one address") << phone1 << "+15550101" << false << phone2 << "+15550101" << text
                                                     << false;
    // One phone guid is the same message, whatever the text and address.
    QTest::newRow("same phone guid, other text") << phone1 << "+15550101" << false << phone1 << "+15550102" << "other"
                                                 << true;
    // An SMS of an iOS 5 phone has no guid of its own.
    QTest::newRow("guid made here, addresses differ") << "" << "+15550101" << false << "" << "+15550102" << text
                                                      << false;
    // With made guids, the address decides. One address, or either address unknown, counts as the
    // same message.
    QTest::newRow("guid made here, one address") << "" << "+15550101" << false << "" << "+15550101" << text << true;
    QTest::newRow("guid made here, stored address not known") << "" << "" << false << "" << "+15550102" << text << true;
    QTest::newRow("guid made here, address not known") << "" << "+15550101" << false << "" << "" << text << true;
    // A number set by the user is not compared against the candidate's address.
    QTest::newRow("guid made here, number set by the user") << "" << "+15550101" << true << "" << "+15550102" << text
                                                            << true;
    // A phone guid against a made one falls back to the content rule, and the differing known
    // addresses keep them apart.
    QTest::newRow("phone guid against one made here, addresses differ")
        << "" << "+15550101" << false << phone2 << "+15550102" << text << false;
    QTest::newRow("guid made here, other text") << "" << "+15550101" << false << "" << "+15550101" << "other"
                                                << false;
}

// What makes a candidate the stored message, as findMessage and a recovery
// run see it.
void TestMessageRecycleDb::tellsCopiesApart()
{
    // Stores the message, sets its number if asked, and looks up the candidate. Where the rule
    // should be symmetric, it repeats the lookup in a second store with the roles swapped.
    QFETCH(QString, storedGuid);
    QFETCH(QString, storedAddress);
    QFETCH(bool, numberSet);
    QFETCH(QString, guid);
    QFETCH(QString, address);
    QFETCH(QString, text);
    QFETCH(bool, found);

    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    // A number set by the user stands where the recovery knew no address.
    const QString recoveredAddress = numberSet ? QString() : storedAddress;
    const qint64 id = db.insertMessage(sampleMessage(storedGuid, 1000, 1, "See you at 8"), recoveredAddress,
                                       recoveredAddress, 0);
    if (numberSet)
        db.setMessageNumber(db.loadMessages().value(0), storedAddress, storedAddress);
    const _MsgMessage candidate = sampleMessage(guid, 1000, 1, text);
    QCOMPARE(db.findMessage(candidate, address), found ? id : qint64(0));
    // Both directions of the rule agree where the addresses are both known.
    if (!numberSet && !storedAddress.isEmpty() && !address.isEmpty() && guid.isEmpty() == storedGuid.isEmpty()) {
        QTemporaryDir other;
        MessageRecycleDb reverse(other.filePath("recycle.db"));
        const qint64 reverseId = reverse.insertMessage(candidate, address, address, 0);
        QCOMPARE(reverse.findMessage(sampleMessage(storedGuid, 1000, 1, "See you at 8"), storedAddress),
                 found ? reverseId : qint64(0));
    }
}

// Three stored copies of one group send: the number goes to the row the
// chosen message was loaded from, in one update each.
void TestMessageRecycleDb::setsNumberOfTheLoadedRow()
{
    // Three copies with made guids and differing addresses. Setting a number on one loaded row
    // must touch only that row.
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    const QStringList addresses = {"+15550101", "+15550102", "+15550103"};
    for (const QString &address : addresses)
        db.insertMessage(sampleMessage(QString(), 1000, 1, "See you at 8"), address, address, 0);
    QList<RecycledMessage> loaded = db.loadMessages();
    QCOMPARE(loaded.size(), 3);
    // The third loaded row is chosen, so whichever copy it maps to is the one that must change.
    const RecycledMessage chosen = loaded.at(2);
    db.beginTransaction();
    db.setMessageNumber(chosen, "+15550199", "+15550199");
    db.endTransaction(true);

    for (const RecycledMessage &message : db.loadMessages()) {
        // The other rows were stored with their chat identifier equal to their handle, and both
        // stay as they were.
        const bool isChosen = message.rowid == chosen.rowid;
        QVERIFY2((message.handle == "+15550199") == isChosen, qPrintable(message.guid + " " + message.handle));
        QCOMPARE(message.chatIdentifier, isChosen ? QString("+15550199") : message.handle);
    }
    // The numbered row is still found again by the address it was recovered with.
    QCOMPARE(db.findMessage(sampleMessage(QString(), 1000, 1, "See you at 8"), chosen.handle),
             -2047483648LL - chosen.rowid);
}

// A file written before the origin of a guid and the user's numbers were
// kept: its rows load, are found again by date, direction and text as they
// were, and take numbers; new rows store both.
void TestMessageRecycleDb::readsFileOfEarlierVersion()
{
    // Builds the older table with two rows straight through SQLite, then opens it with the store.
    QTemporaryDir dir;
    const QString path = dir.filePath("recycle.db");
    {
        Sqlite3DB earlier;
        // The argument 6 is passed to openThrow unchanged from the same call in
        // damagedFileKeptAside.
        earlier.openThrow(path, 6);
        QString error;
        QVERIFY2(earlier.exec(earlierMessageTable, error) == 0, qPrintable(error));
        QVERIFY2(earlier.exec("INSERT INTO message (guid, text, service, date, is_from_me, chat_identifier, handle)"
                              " VALUES ('1B2C3D4E-0000-4000-8000-00000000000A', 'See you at 8', 'SMS', 1000, 1,"
                              " '+15550101', '+15550101'),"
                              " ('1B2C3D4E-0000-4000-8000-00000000000B', 'Later', 'SMS', 1001, 1, '', '')",
                              error) == 0,
                 qPrintable(error));
    }
    MessageRecycleDb db(path);
    QCOMPARE(db.loadMessages().size(), 2);
    const _MsgMessage copy = sampleMessage("6F1C2A3B-4D5E-4F60-8172-839405A6B7C8", 1000, 1, "See you at 8");
    // The candidate's guid and address both differ, yet the old row is found by date, direction
    // and text.
    QCOMPARE(db.findMessage(copy, "+15550102"), -2047483648LL - loadedByGuid(db, "1B2C3D4E-0000-4000-8000-00000000000A").rowid);

    const RecycledMessage later = loadedByGuid(db, "1B2C3D4E-0000-4000-8000-00000000000B");
    // Setting a number on an old row works once the store has opened the file.
    db.setMessageNumber(later, "+15550199", "+15550199");
    QCOMPARE(loadedByGuid(db, later.guid).handle, QString("+15550199"));

    const qint64 added = db.insertMessage(copy, "+15550102", "+15550102", 0);
    // These columns exist only once the store has extended the table, so this query also checks
    // that extension.
    Sqlite3Cursor kept = db.queryThrow("select rowid, guid_kept, number_set from message order by rowid");
    QList<QVariantList> rows;
    while (kept.moveNext())
        rows << QVariantList{kept.getInt64("rowid"), kept.isNull("guid_kept"), kept.getInt("number_set")};
    // The old rows get rowids 1 and 2 from the fresh AUTOINCREMENT table. They have NULL
    // guid_kept, and only the numbered row has number_set 1. The new row stores guid_kept and
    // number_set 0.
    QCOMPARE(rows, QList<QVariantList>({{qint64(1), true, 0}, {qint64(2), true, 1}, {added, false, 0}}));
    // Extended where it stands: nothing was put aside.
    QVERIFY(db.setAside().isEmpty());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files).filter("damaged"), QStringList());
}

// Source rowids 9, 0 and -4: the test expects the 0 and the negative one to be stored as NULL,
// giving two NULLs.
void TestMessageRecycleDb::handlesBySourceRowid()
{
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    _MsgHandle stored;
    stored.id = "friend@example.com";
    stored.service = "iMessage";
    stored.country = "us";
    stored.uncanonicalized_id = "Friend@Example.com";
    const qint64 id = db.insertHandle(stored, 9);
    _MsgHandle noSource;
    noSource.id = "+8613812345678";
    db.insertHandle(noSource, 0);
    _MsgHandle negative;
    negative.id = "+8613812345679";
    db.insertHandle(negative, -4);

    // findHandle matches on id together with service. The same id under another service is not
    // found.
    QCOMPARE(db.findHandle(stored), id);
    _MsgHandle otherService = stored;
    otherService.service = "SMS";
    QCOMPARE(db.findHandle(otherService), qint64(0));

    const _MsgHandle found = db.handleBySrcRowid(9);
    // The handle found by source rowid reports that source rowid, 9, as its rowid, not its own row
    // id.
    QCOMPARE(found.rowid, qint64(9));
    QCOMPARE(found.id, stored.id);
    QCOMPARE(found.service, stored.service);
    QCOMPARE(found.uncanonicalized_id, stored.uncanonicalized_id);
    // The country is not filled in on this path, even though it was stored.
    QVERIFY(found.country.isEmpty());

    // A source rowid with no match gives an empty handle whose service defaults to "SMS".
    const _MsgHandle missing = db.handleBySrcRowid(0);
    QCOMPARE(missing.rowid, qint64(0));
    QVERIFY(missing.id.isEmpty());
    QCOMPARE(missing.service, QString("SMS"));

    Sqlite3Cursor nulls = db.queryThrow("select count(*) as n from handle where src_rowid is null");
    QVERIFY(nulls.moveNext());
    QCOMPARE(nulls.getInt("n"), 2);
    QCOMPARE(db.loadHandles().size(), 3);
    // Source rowid 0 does not avoid the clash with the first insert.
    QVERIFY_EXCEPTION_THROWN(db.insertHandle(stored, 0), std::exception); // unique by id and service
}

void TestMessageRecycleDb::skipsMarkedRows()
{
    QTemporaryDir dir;
    MessageRecycleDb db(dir.filePath("recycle.db"));
    db.insertMessage(sampleMessage("AAAAAAAA-BBBB-CCCC-DDDD-000000000001", 1, 0, "kept"), "", "", 0);
    const qint64 skipped = db.insertMessage(sampleMessage("AAAAAAAA-BBBB-CCCC-DDDD-000000000002", 2, 0, "skipped"), "", "", 0);
    // is_skip is set by raw SQL, since the store offers no method for it. loadMessages then leaves
    // the row out.
    db.executeThrow(Sqlite3Sql("update message set is_skip=1 where rowid=?").addInt64Param(skipped));
    const QList<RecycledMessage> loaded = db.loadMessages();
    QCOMPARE(loaded.size(), 1);
    QCOMPARE(loaded.first().text, QString("kept"));
}

// Supplies main with a QCoreApplication, so the tests run without a GUI.
QTEST_GUILESS_MAIN(TestMessageRecycleDb)
#include "tst_messagerecycledb.moc"
