/*
 * Exercises IOS6MessageDb against sms.db files built in temporary folders: creating an empty local
 * database, opening and optionally upgrading phone files, reading chats, handles, messages and
 * attachments into a MsgDataPtr, and writing records back. The helpers in the anonymous namespace
 * look at the schema and stored rows through the Sqlite3DB interface the class exposes, and
 * writeMessages replays the look-up-then-insert order of an export so the round-trip tests can
 * compare what was read with what comes back. Inputs come from the Ios6Fixture functions
 * (createSample, createDatabase, schemaSql, execSql), and each test function builds its files in
 * its own QTemporaryDir. The last tests turn on queued and background message writes and check
 * that they leave the same rows as single writes and that a failure reaches the caller.
 */
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "madeupchats.h"
#include "messagecolumns.h"
#include "msgidentifiers.h"
#include "msgorder.h"
#include "sqlite_qt.h"
#include "streamtypedbody.h"
#include "testenv.h"
#include "unusualtraits.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <sqlite3.h>

using namespace Ios6Fixture;

namespace {

// The seven tables of the message schema; rowCounts and the zero-row check walk them in this
// order, so two count lists compare table by table.
const char *const allTables[] = {"message", "handle", "chat", "attachment", "chat_handle_join", "chat_message_join",
                                 "message_attachment_join"};

// Whole file contents, or an empty array when the file cannot be opened, so a missing file and an
// empty one look alike. Tests take a snapshot before and after a read to prove the read changed no
// byte.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Sorted names of one kind of schema object ("table", "index" or "trigger"). In LIKE the
// underscore matches any one character, so the filter drops any name that starts with sqlite and
// has at least one more character, which covers SQLite's own sqlite_sequence and autoindex
// entries.
QStringList schemaNames(Sqlite3DB &db, const QString &type)
{
    QStringList result;
    Sqlite3Cursor cursor = db.queryThrow(Sqlite3Sql("select name from sqlite_master where type=? and name not like "
                                                    "'sqlite_%' order by name")
                                             .addTextParam(type));
    while (cursor.moveNext())
        result << cursor.getText("name");
    return result;
}

// Column names of a table as a set, from the keys of tbInfo; upgradesOnlyWhenAsked subtracts the
// sets taken before and after an upgrade to get exactly the added columns.
QSet<QString> columnNames(Sqlite3DB &db, const QString &table)
{
    const QList<QString> keys = db.tbInfo(table).keys();
    return QSet<QString>(keys.begin(), keys.end());
}

int rowCount(Sqlite3DB &db, const QString &table)
{
    // A table name cannot be bound as a parameter, so it is quoted into the text; count(*) always
    // returns one row, which is why moveNext's result is not checked.
    Sqlite3Cursor cursor = db.queryThrow(QString("select count(*) as n from %1").arg(Sqlite3Sql::quoteIdentifier(table)));
    cursor.moveNext();
    return cursor.getInt("n");
}

// The guid and account_guid of the messages, or of those listed, as stored:
// type and bytes, sorted.
QStringList storedGuids(Sqlite3DB &db, const MsgMessageList &only = MsgMessageList())
{
    // With no messages given there is no where clause and every row of message is listed;
    // otherwise the row ids become an IN list such as "ROWID in (1,2,5)".
    QStringList rowids;
    for (const _MsgMessage *message : only)
        rowids << QString::number(message->rowid);
    const QString where = only.isEmpty() ? QString() : QString(" where ROWID in (%1)").arg(rowids.join(','));
    QStringList rows;
    // typeof plus hex shows both the storage class and the exact bytes, so a text and a blob with
    // the same bytes, or an empty text and a NULL, give different lines.
    Sqlite3Cursor cursor = db.queryThrow("select typeof(guid) || ':' || hex(guid) || ' ' || typeof(account_guid) "
                                         "|| ':' || hex(account_guid) as stored from message" + where);
    while (cursor.moveNext())
        rows << cursor.getText("stored");
    // Sorting makes the list independent of row order, so the phone's rows and the export's rows
    // compare equal even though their row ids differ.
    rows.sort();
    return rows;
}

// Messages of chat 1 whose GUIDs take every form a MsgGuid holds: upper and
// lower case, digits only, mixed case, braces, a made-up id, NULL and empty.
void addGuidForms(const QString &smsDb)
{
    // Each pair is a guid and an account_guid. A null QVariant makes the account_guid NULL, while
    // QString("") stores an empty text, so both cases reach the round trip.
    const QList<QPair<QString, QVariant>> guids = {
        {"0D1D2D3D-ABCD-4EF0-8A9B-00000000A1F1", QString("e8a0c4f2-1b3d-4c5e-9f70-112233445566")},
        {"0d1d2d3d-abcd-4ef0-8a9b-00000000a1f2", QString("E8A0C4F2-1B3D-4C5E-9F70-112233445566")},
        {"01234567-8901-2345-6789-012345678901", QVariant()},
        {"AbCdEf01-2345-6789-abcd-EF0123456789", QString("")},
        {"{11111111-2222-3333-4444-555555555555}", QString("p:Acc-Guid")},
        {"R:+15550100:1700000000", QString("0D1D2D3D-ABCD-4EF0-8A9B-00000000A1F")},
    };
    Sqlite3DB db;
    db.openThrow(smsDb, 2);
    for (int i = 0; i < guids.size(); ++i) {
        // Row ids 40 to 45 stay clear of the sample's own messages, which the reading tests show
        // numbered from 1 up to 6 or 8.
        const qint64 rowid = 40 + i;
        Sqlite3Sql insert("INSERT INTO message (ROWID, guid, text, handle_id, service, account, account_guid, date, "
                          "is_from_me) VALUES (?, ?, ?, 1, 'SMS', 'e:', ?, 0, 1)");
        insert.addInt64Param(rowid).addTextParam(guids[i].first).addTextParam(QString("GUID form %1").arg(i));
        // Parameters bind in the order of the question marks, so the account_guid value must be
        // added fourth, after the text; a null QVariant becomes addNullParam rather than an empty
        // text.
        if (guids[i].second.isNull())
            insert.addNullParam();
        else
            insert.addTextParam(guids[i].second.toString());
        db.executeThrow(insert);
        // Joining each row to chat 1 makes the reader place it in that chat instead of a made-up
        // chat for loose messages.
        db.executeThrow(Sqlite3Sql("INSERT INTO chat_message_join VALUES (1, ?)").addInt64Param(rowid));
    }
    // The connection is closed before the test hands the file to IOS6MessageDb.
    db.close();
}

// One count per table of allTables, in that order; writesAndReadsBack compares two such lists to
// show a second write added no row anywhere.
QList<int> rowCounts(Sqlite3DB &db)
{
    QList<int> counts;
    for (const char *table : allTables)
        counts << rowCount(db, table);
    return counts;
}

// Finds or adds a handle and ties it to the chat when it is one of the chat's
// participants, as the export does.
qint64 placeHandle(IOS6MessageDb &target, qint64 chatId, const _MsgChat *chat, const _MsgHandle *handle)
{
    // handleIdOf returns 0 when no row matches (lookupsAndJoinRows checks this), so 0 here means
    // the handle must be inserted.
    qint64 handleId = target.handleIdOf(handle);
    if (handleId == 0)
        handleId = target.insertHandle(handle);
    // A sender who is not one of the chat's listed participants gets a handle row but no
    // chat_handle_join row. The const_cast is needed because handles holds non-const pointers, and
    // hasChatHandle keeps the same pair from being added on a second export.
    if (chat->handles.values().contains(const_cast<_MsgHandle *>(handle)) && !target.hasChatHandle(chatId, handleId))
        target.addChatHandle(chatId, handleId);
    return handleId;
}

// Copies messages with their chats, handles and attachments in the order the
// database export follows: each record is looked up before it is inserted.
void writeMessages(IOS6MessageDb &target, const MsgMessageList &messages)
{
    // Every row of the run is written inside one transaction that endTransaction(true) commits at
    // the end.
    target.beginTransaction();
    for (const _MsgMessage *message : messages) {
        const _MsgChat *chat = message->chat;
        // The chat is found by its guid before anything is inserted, so a second call reuses the
        // chat row written by the first.
        qint64 chatId = target.chatIdByGuid(chat->guid);
        if (chatId == 0)
            chatId = target.insertChat(chat);
        const qint64 handleId = message->handle ? placeHandle(target, chatId, chat, message->handle) : 0;
        // A message is looked up by logic hash, then by guid; only when both give 0 is it
        // inserted, joined to its chat and allowed to raise the chat's _last, so writing the same
        // list twice adds no message or join rows.
        qint64 messageId = target.messageIdByLogicHash(message);
        if (messageId == 0)
            messageId = target.messageIdByGuid(message->guid);
        if (messageId == 0) {
            // The other handle is placed only for a new message; insertMessage writes the row id
            // passed here, not the record's own other_handle field, and an empty hash argument
            // makes it compute the logic hash itself (writesOnlyDeclaredColumns shows both).
            const qint64 otherId = message->otherHandle ? placeHandle(target, chatId, chat, message->otherHandle) : 0;
            messageId = target.insertMessage(message, handleId, otherId, QString());
            target.addChatMessage(chatId, messageId);
            // updateChatLast only raises _last: in lookupsAndJoinRows, 500 followed by 400 leaves
            // 500.
            target.updateChatLast(chatId, message->date);
        }
        // This runs for every message with a sender in a chat of more than one participant, new or
        // already written, so the last such message in the list decides the stored handle.
        if (chat->handles.size() > 1 && message->handle)
            target.setLastAddressedHandle(chatId, message->handle->id);
        // Attachments are found by guid or inserted, and the join is added even for a message that
        // was already written; the unchanged row counts after the second write in
        // writesAndReadsBack show a repeated join adds no row.
        for (const _MsgAttachment *attachment : message->sortedAttachments()) {
            qint64 attachmentId = target.attachmentIdByGuid(attachment);
            if (attachmentId == 0)
                attachmentId = target.insertAttachment(attachment);
            target.addMessageAttachment(messageId, attachmentId);
        }
    }
    target.endTransaction(true);
}

// Sorted file names of a message's attachments, so a message and its read-back copy compare
// whatever order their attachments come in.
QStringList attachmentNames(const _MsgMessage *message)
{
    QStringList names;
    for (const _MsgAttachment *attachment : message->sortedAttachments())
        names << attachment->filename;
    names.sort();
    return names;
}

// Sorted participant ids of a chat, compared between the phone's chat and the exported one.
QStringList handleIds(const _MsgChat *chat)
{
    QStringList ids;
    for (const _MsgHandle *handle : chat->sortedHandles())
        ids << handle->id;
    ids.sort();
    return ids;
}

// Linear search by guid; nullptr when no chat matches, which writesAndReadsBack uses to show chats
// without written messages were not exported.
_MsgChat *chatByGuid(const MsgDataPtr &data, const QString &guid)
{
    for (_MsgChat *chat : data->chatList()) {
        if (chat->guid == guid)
            return chat;
    }
    return nullptr;
}

// Linear search returning the first message with the guid, or nullptr; the exported copy has new
// row ids, so guids are the only shared key.
_MsgMessage *messageByGuid(const MsgDataPtr &data, const QString &guid)
{
    for (_MsgMessage *message : data->messageList()) {
        if (message->guid == guid)
            return message;
    }
    return nullptr;
}

} // namespace

// Declaring the metatype lets Layout be a QTest data column and a QFETCH type; initTestCase also
// registers it at run time.
Q_DECLARE_METATYPE(Ios6Fixture::Layout)

class TestIos6MessageDb : public QObject
{
    Q_OBJECT

private slots:
    // The slots run in declaration order, each with a fresh temporary folder; the _data slots
    // supply the rows for the test of the same name.
    void initTestCase();
    void createsLocalDatabase();
    void triggersCleanUp();
    void leavesNothingWhenOpeningFails();
    void upgradesOnlyWhenAsked();
    void upgradeAddsNoIndexForExistingLogicHash();
    void rollsBackFailedUpgrade();
    void readsPhoneDatabase();
    void readsLaterPhoneDatabase();
    void readsOneChat_data();
    void readsOneChat();
    void readsSenderThatNoChatLists_data();
    void readsSenderThatNoChatLists();
    void namesEachSenderOfAGroupListingOne_data();
    void namesEachSenderOfAGroupListingOne();
    void readsMessagesInNoChat_data();
    void readsMessagesInNoChat();
    void findsLooseMessagesWhateverTheJoinTable_data();
    void findsLooseMessagesWhateverTheJoinTable();
    void readsTextKeptInAttributedBody();
    void chatDatesAsTheChatsGiveThem_data();
    void chatDatesAsTheChatsGiveThem();
    void readsTheMessageTableOnce_data();
    void readsTheMessageTableOnce();
    void writesAndReadsBack_data();
    void writesAndReadsBack();
    void writesOnlyDeclaredColumns();
    void columnTestsFollowCreateText();
    void emptyKeptApartFromNull_data();
    void emptyKeptApartFromNull();
    void insertsChatWithParticipants();
    void lookupsAndJoinRows();
    void keptWritesAsSingleOnes_data();
    void keptWritesAsSingleOnes();
    void keptWriteOfHeldGuidFails();
    void backgroundWriteFailureIsThrown_data();
    void backgroundWriteFailureIsThrown();

private:
    TestHome m_home;
};

void TestIos6MessageDb::initTestCase()
{
    // Runtime registration of Layout for the data-driven tests that fetch it directly.
    qRegisterMetaType<Ios6Fixture::Layout>();
}

void TestIos6MessageDb::createsLocalDatabase()
{
    QTemporaryDir dir;
    // A third constructor argument of true lets open() create or upgrade the file; the empty
    // second argument and the unopened state are what the next checks start from.
    IOS6MessageDb db(QDir(dir.path()), QString(), true);
    // Before open() the item_type column is not reported; after open() it is, so hasItemTypeColumn
    // reflects the schema of the opened file.
    QCOMPARE(db.iosVersion(), 6);
    QVERIFY(!db.hasItemTypeColumn());
    QVERIFY2(!QFile::exists(smsDbPath(dir.path())), "constructing must not touch the file");
    db.open();
    QVERIFY(db.hasItemTypeColumn());
    // Only sms.db is left in its folder after open(), with no journal or other file beside it.
    QCOMPARE(QDir(QFileInfo(smsDbPath(dir.path())).absolutePath()).entryList(QDir::Files), QStringList("sms.db"));

    QCOMPARE(schemaNames(db, "table"),
             QStringList({"attachment", "chat", "chat_handle_join", "chat_message_join", "handle", "message",
                          "message_attachment_join"}));
    QCOMPARE(schemaNames(db, "index"),
             QStringList({"chat_idx_identifier", "chat_idx_last", "chat_message_join_idx_message_id",
                          "message_idx_handle", "message_idx_logic_hash"}));
    QCOMPARE(schemaNames(db, "trigger"),
             QStringList({"clean_orphaned_attachments", "clean_orphaned_handles", "clean_orphaned_handles2",
                          "clean_orphaned_messages", "clear_message_has_attachments", "set_message_has_attachments"}));
    // The exact column counts pin the created schema: adding or removing a column of message,
    // chat, attachment or handle changes these numbers.
    QCOMPARE(db.tbInfo("message").size(), 51);
    QCOMPARE(db.tbInfo("chat").size(), 15);
    QCOMPARE(db.tbInfo("attachment").size(), 12);
    QCOMPARE(db.tbInfo("handle").size(), 7);
    for (const char *table : allTables)
        QCOMPARE(rowCount(db, table), 0);

    // delete_attachment_path and before_delete_attachment_path are SQL functions on the
    // connection; here both return 0, and a call with the wrong arguments throws when the
    // statement is prepared or stepped.
    Sqlite3Cursor functions =
        db.queryThrow("select delete_attachment_path('x') as a, before_delete_attachment_path(1, 'g') as b");
    QVERIFY(functions.moveNext());
    QCOMPARE(functions.getInt("a"), 0);
    QCOMPARE(functions.getInt("b"), 0);
    QVERIFY_EXCEPTION_THROWN(db.queryThrow("select delete_attachment_path(1, 2)").moveNext(), std::exception);
}

void TestIos6MessageDb::triggersCleanUp()
{
    QTemporaryDir dir;
    IOS6MessageDb db(QDir(dir.path()), QString(), true);
    db.open();
    QString error;
    // exec runs the whole script and returns 0 when every statement succeeds. Handle 1 is listed
    // in chat 1 and handle 2 in none; attachment 1 is shared by messages 2 and 3.
    QCOMPARE(db.exec("INSERT INTO chat (ROWID, guid) VALUES (1, 'c1');"
                     "INSERT INTO handle (ROWID, id, service) VALUES (1, 'a', 'SMS'), (2, 'b', 'SMS');"
                     "INSERT INTO chat_handle_join VALUES (1, 1);"
                     "INSERT INTO message (ROWID, guid, handle_id) VALUES (1, 'm1', 1), (2, 'm2', 2), (3, 'm3', 2);"
                     "INSERT INTO chat_message_join VALUES (1, 1), (1, 2), (1, 3);"
                     "INSERT INTO attachment (ROWID, guid) VALUES (1, 'a1');"
                     "INSERT INTO message_attachment_join VALUES (2, 1), (3, 1);",
                     error),
             0);
    // Returns the first column of the first row, or -1 when there is none, a value no check
    // expects.
    const auto value = [&db](const QString &sql) {
        Sqlite3Cursor cursor = db.queryThrow(sql);
        return cursor.moveNext() ? cursor.getInt64(0) : -1;
    };
    // Adding the attachment join set the message's cache_has_attachments flag to 1.
    QCOMPARE(value("select cache_has_attachments from message where rowid=2"), qint64(1));

    // The attachment stays while message 3 still holds it; message 2 loses its flag.
    QCOMPARE(db.exec("DELETE FROM message_attachment_join WHERE message_id=2", error), 0);
    // Removing the only join of message 2 clears its flag, while the attachment survives for
    // message 3.
    QCOMPARE(value("select cache_has_attachments from message where rowid=2"), qint64(0));
    QCOMPARE(value("select count(*) from attachment"), qint64(1));
    QCOMPARE(db.exec("DELETE FROM message_attachment_join WHERE message_id=3", error), 0);
    QCOMPARE(value("select count(*) from attachment"), qint64(0));

    // A message that no chat holds goes; its handle goes with the last message
    // that refers to it, unless a chat lists it.
    QCOMPARE(db.exec("DELETE FROM chat_message_join WHERE message_id=2", error), 0);
    // Message 2 is gone with its last chat join, but handle 2 stays because message 3 still names
    // it.
    QCOMPARE(value("select count(*) from message where rowid=2"), qint64(0));
    QCOMPARE(value("select count(*) from handle where rowid=2"), qint64(1));
    // Removing the remaining joins deletes messages 1 and 3; handle 2 then goes, while handle 1
    // stays because chat_handle_join still lists it.
    QCOMPARE(db.exec("DELETE FROM chat_message_join WHERE message_id IN (1, 3)", error), 0);
    QCOMPARE(value("select count(*) from message"), qint64(0));
    QCOMPARE(value("select count(*) from handle where rowid=2"), qint64(0));
    QCOMPARE(value("select count(*) from handle where rowid=1"), qint64(1));
    // Once no chat lists handle 1 and no message names it, the handle row is deleted as well.
    QCOMPARE(db.exec("DELETE FROM chat_handle_join WHERE handle_id=1", error), 0);
    QCOMPARE(value("select count(*) from handle"), qint64(0));
}

void TestIos6MessageDb::leavesNothingWhenOpeningFails()
{
    QTemporaryDir dir;
    // The folder chain cannot be made: "file-relay" is a file.
    {
        // blocked/file-relay is made as a plain file, so any folder open() has to create beneath
        // it cannot exist.
        QFile blocker(dir.filePath("blocked/file-relay"));
        QVERIFY(QDir().mkpath(dir.filePath("blocked")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
    }
    IOS6MessageDb blocked(QDir(dir.filePath("blocked")), QString(), true);
    // open() throws, leaves the object closed, and the listing below shows it created nothing
    // beside the blocking file.
    QVERIFY_EXCEPTION_THROWN(blocked.open(), std::exception);
    QVERIFY(!blocked.isOpen());
    QCOMPARE(QDir(dir.filePath("blocked")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList("file-relay"));

    // An sms.db that is no database: the opening fails every time, and the
    // file is left as it was.
    const QString path = smsDbPath(dir.filePath("garbage"));
    // The text repeated 200 times gives 4800 bytes that do not start like an SQLite file.
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    const QByteArray garbage = QByteArray("this is not a database, ").repeated(200);
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(garbage);
    }
    IOS6MessageDb broken(QDir(dir.filePath("garbage")), QString(), true);
    MsgDataPtr data;
    // chats() opens the file itself and throws; a later call such as messageIdByGuid tries again
    // and throws again, and tableSql stays empty because no schema was read.
    QVERIFY_EXCEPTION_THROWN(broken.chats(data), std::exception);
    QVERIFY(!broken.isOpen());
    QVERIFY_EXCEPTION_THROWN(broken.messageIdByGuid("x"), std::exception);
    QVERIFY(broken.tableSql().isEmpty());
    // The garbage file is byte for byte as written, and no journal or temporary file is left in
    // its folder.
    QCOMPARE(fileBytes(path), garbage);
    QCOMPARE(QDir(QFileInfo(path).absolutePath()).entryList(QDir::Files), QStringList("sms.db"));
}

void TestIos6MessageDb::upgradesOnlyWhenAsked()
{
    QTemporaryDir dir;
    // createSample returns the path of the sms.db it writes, used for the byte snapshots.
    const QString path = createSample(dir.path(), Ios6);
    const QByteArray original = fileBytes(path);

    // Without the upgrade, reading everything leaves the file byte for byte.
    {
        // With false as the third argument, reading every chat (id 0) must not upgrade or
        // otherwise write to the file.
        IOS6MessageDb db(QDir(dir.path()), "460", false);
        MsgDataPtr data;
        db.messages(data, 0);
        QVERIFY(!db.hasItemTypeColumn());
    }
    QCOMPARE(fileBytes(path), original);

    QSet<QString> chatBefore, messageBefore;
    {
        Sqlite3DB raw;
        // A raw connection lists the columns as they were before any upgrade.
        raw.openThrow(path, 1);
        chatBefore = columnNames(raw, "chat");
        messageBefore = columnNames(raw, "message");
    }
    {
        IOS6MessageDb db(QDir(dir.path()), "460", true);
        db.open();
        QVERIFY(db.hasItemTypeColumn());
        // The upgrade adds exactly group_id to chat and exactly these thirteen columns to message;
        // any other column added would make the set differences fail.
        QCOMPARE(columnNames(db, "chat") - chatBefore, QSet<QString>({"group_id"}));
        QCOMPARE(columnNames(db, "message") - messageBefore,
                 QSet<QString>({"is_audio_message", "is_played", "date_played", "item_type", "other_handle",
                                "group_title", "group_action_type", "share_status", "share_direction", "is_expirable",
                                "expire_state", "message_action_type", "logic_hash"}));
        // The upgrade that adds logic_hash also adds its index.
        QVERIFY(schemaNames(db, "index").contains("message_idx_logic_hash"));
        // After the upgrade the file also holds _SqliteDatabaseProperties, which neither the
        // sample nor a freshly created local file lists.
        QCOMPARE(schemaNames(db, "table"), QStringList({"_SqliteDatabaseProperties", "attachment", "chat",
                                                        "chat_handle_join", "chat_message_join", "handle", "message",
                                                        "message_attachment_join"}));
        Sqlite3Cursor otherHandle = db.queryThrow("select other_handle from message where rowid=1");
        QVERIFY(otherHandle.moveNext());
        // Rows present before the upgrade get -1 in other_handle, the same value insertMessage
        // stores when it is given no other handle.
        QCOMPARE(otherHandle.getInt("other_handle"), -1);
    }
    const QByteArray upgraded = fileBytes(path);
    QVERIFY(upgraded != original);
    {
        IOS6MessageDb db(QDir(dir.path()), "460", true);
        db.open();
    }
    // Opening an already upgraded file with upgrades allowed writes nothing: the bytes stay as
    // after the first upgrade.
    QCOMPARE(fileBytes(path), upgraded);
}

void TestIos6MessageDb::upgradeAddsNoIndexForExistingLogicHash()
{
    QTemporaryDir dir;
    const QString path = createSample(dir.path(), Ios6);
    // logic_hash is added by hand before the upgrade runs.
    execSql(path, "ALTER TABLE message ADD COLUMN logic_hash TEXT;");
    IOS6MessageDb db(QDir(dir.path()), QString(), true);
    // The rest of the upgrade still runs (message_action_type appears), but no logic_hash index is
    // made when the column already existed.
    db.open();
    QVERIFY(db.tbInfo("message").contains("message_action_type"));
    QVERIFY(!schemaNames(db, "index").contains("message_idx_logic_hash"));
}

void TestIos6MessageDb::rollsBackFailedUpgrade()
{
    // "message" is a view here: its columns can be listed but not extended, so
    // the upgrade fails after it added group_id to chat.
    QTemporaryDir dir;
    // chat is a real table, so ALTER TABLE on it works; message is a view, so the first ALTER
    // TABLE on it fails.
    const QString path = smsDbPath(dir.path());
    createDatabase(path, "CREATE TABLE chat (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, guid TEXT UNIQUE NOT NULL);"
                         "CREATE TABLE msg (ROWID INTEGER PRIMARY KEY, guid TEXT);"
                         "CREATE VIEW message AS SELECT * FROM msg;");
    const QByteArray original = fileBytes(path);
    IOS6MessageDb db(QDir(dir.path()), QString(), true);
    try {
        db.open();
        QFAIL("the upgrade must fail");
    } catch (const std::runtime_error &e) {
        // The exception text starts with the line, the failing statement and "error:", so this
        // prefix ties the test to that exact statement.
        QVERIFY2(QString::fromUtf8(e.what()).startsWith(
                     "line:127, sql:ALTER TABLE message ADD COLUMN is_audio_message INTEGER DEFAULT 0;, error:"),
                 e.what());
    }
    QVERIFY(!db.isOpen());
    // The file is unchanged and chat has no group_id: the statements that succeeded before the
    // failure were rolled back with it.
    QCOMPARE(fileBytes(path), original);
    Sqlite3DB raw;
    raw.openThrow(path, 1);
    QVERIFY2(!raw.tbInfo("chat").contains("group_id"), "the statements before the failure are rolled back");
}

void TestIos6MessageDb::readsPhoneDatabase()
{
    QTemporaryDir dir;
    createSample(dir.path(), Ios6);
    createSampleAddressBook(dir.path());
    // Reading needs no open() first; messages() opens the file, and chat id 0 reads every chat.
    IOS6MessageDb db(QDir(dir.path()), "460", false);
    MsgDataPtr data;
    db.messages(data, 0);

    QCOMPARE(data->chats.size(), 3);
    // chat(), handle(), message() and attachment() look records up by row id and give nullptr when
    // absent.
    _MsgChat *sms = data->chat(1);
    _MsgChat *group = data->chat(2);
    _MsgChat *empty = data->chat(3);
    QVERIFY(sms && group && empty);
    QCOMPARE(sms->guid, QString("SMS;-;+8613812345678"));
    QCOMPARE(sms->account_id, QString("A1B2C3D4-0000-0000-0000-000000000001"));
    // Style 43 is the group chat of the sample; its last addressed handle is read as text.
    QCOMPARE(group->style, 43);
    QCOMPARE(group->display_name, QString("Trip"));
    QCOMPARE(group->last_addressed_handle, QString("+12125550123"));
    QCOMPARE(empty->is_archived, 1);
    // A one-to-one chat by its row, but message 6 comes from the short code:
    // two people wrote in it.
    QVERIFY(!sms->isGroupRow());
    // isGroupRow looks only at the chat row, while isGroup also counts the distinct senders of its
    // messages.
    QVERIFY(sms->isGroup());
    QVERIFY(group->isGroup());
    // _last is the newest date among a chat's messages: sampleDate + 300 for chat 1, and 0 for the
    // chat that has none.
    QCOMPARE(sms->_last, sampleDate + 300);
    QCOMPARE(group->_last, sampleDate + 200);
    QCOMPARE(empty->_last, 0);
    QCOMPARE(empty->handles.size(), 0);

    // Numbers normalised by the source's country or the handle's own; the
    // country as read, '' apart from NULL; names from the address book.
    // 4, in no chat_handle_join row, is read for its message.
    QCOMPARE(data->handles.size(), 4);
    // Handles are keyed by row id; handle 4 appears only because message 6 names it.
    _MsgHandle *mobile = data->handle(1);
    _MsgHandle *mail = data->handle(2);
    _MsgHandle *us = data->handle(3);
    QCOMPARE(mobile->id, QString("+8613812345678"));
    // An empty country is read as an empty, non-null string, while the mail handle's NULL country
    // stays null.
    QCOMPARE(mobile->country, QString(""));
    QVERIFY(!mobile->country.isNull());
    QCOMPARE(mobile->_ct_name, QString("Lei Li"));
    QCOMPARE(mail->id, QString("friend@example.com"));
    QVERIFY(mail->country.isNull());
    QVERIFY(mail->_ct_name.isEmpty());
    QCOMPARE(us->id, QString("+12125550123"));
    QCOMPARE(us->country, QString("us"));
    QCOMPARE(us->_ct_name, QString("Ann Smith"));
    // A chat's participants are keyed by the handle's row id as text.
    QCOMPARE(sms->handles.value("1"), mobile);
    QCOMPARE(group->handles.value("2"), mail);
    QCOMPARE(group->handles.value("3"), us);

    // Message keys are row ids, and each record's key equals its rowid.
    QCOMPARE(QSet<qint64>(data->messages.keyBegin(), data->messages.keyEnd()), QSet<qint64>({1, 2, 3, 4, 5, 6}));
    for (const _MsgMessage *message : data->messageList()) {
        QCOMPARE(message->key, message->rowid);
        QCOMPARE(message->traits().other_handle, 0); // no such column on an iOS 6 phone
        QVERIFY(!message->otherHandle);
    }
    const _MsgMessage *m1 = data->message(1);
    QCOMPARE(m1->text, QString("Hello"));
    QCOMPARE(m1->date, sampleDate);
    QCOMPARE(m1->date_read, sampleDate + 5);
    QCOMPARE(m1->handle, mobile);
    QCOMPARE(m1->chat, sms);
    // A message's country is its own column, not its handle's: NULL stays null.
    QVERIFY(m1->traits().country.isNull());
    // Messages 1 and 4 have a NULL country and stay null, message 2 has "cn", message 3 an empty
    // string that is not null.
    QVERIFY(data->message(4)->traits().country.isNull());
    QCOMPARE(data->message(2)->traits().country, QString("cn"));
    QCOMPARE(data->message(3)->traits().country, QString(""));
    QVERIFY(!data->message(3)->traits().country.isNull());
    QCOMPARE(data->message(2)->is_from_me, 1);
    // The stored text keeps the U+FFFC object replacement character that stands where the
    // attachment sits.
    QCOMPARE(data->message(2)->text, QString(QChar(0xFFFC)) + " Look");
    // Message 6's handle_id is 4, and the record still links to handle 4 although no chat lists
    // that handle.
    QCOMPARE(data->message(6)->handle_id, qint64(4));
    QVERIFY2(data->message(6)->handle, "a handle that no chat lists still names its message's sender");
    QCOMPARE(data->message(6)->handle, data->handle(4));
    QCOMPARE(data->handle(4)->id, QString("10086"));
    QCOMPARE(sms->handles.size(), 1);
    // 5 has no chat_message_join row: it joins its handle's one-to-one chat.
    QCOMPARE(data->message(5)->chat, sms);
    // Chat 1 holds its three joined messages plus loose message 5; the group holds 3 and 4.
    QCOMPARE(QSet<qint64>(sms->messages.keyBegin(), sms->messages.keyEnd()), QSet<qint64>({1, 2, 5, 6}));
    QCOMPARE(QSet<qint64>(group->messages.keyBegin(), group->messages.keyEnd()), QSet<qint64>({3, 4}));

    // Attachment paths are resolved under the file-relay folder inside the source folder.
    const QDir fileRelay(QDir(dir.path()).absoluteFilePath("file-relay"));
    QCOMPARE(data->attachments.size(), 3);
    const _MsgAttachment *picture = data->attachment(1);
    QCOMPARE(picture->localPath, fileRelay.absoluteFilePath("var/mobile/Library/SMS/Attachments/ab/01/IMG_0001.JPG"));
    QCOMPARE(picture->mime_type, QString("image/jpeg"));
    QCOMPARE(picture->created_date, sampleDate + 60);
    QCOMPARE(picture->is_outgoing, 1);
    QCOMPARE(data->attachment(2)->localPath, fileRelay.absoluteFilePath("var/mobile/Library/SMS/Attachments/cd/02/ab.jpg"));
    // Attachment 3's stored name leads outside file-relay, so it gets no local path at all.
    QVERIFY2(data->attachment(3)->localPath.isEmpty(), "a name that climbs out of file-relay has no local path");
    QCOMPARE(data->message(2)->attachments.value("1"), picture);
    QCOMPARE(QSet<QString>(data->message(4)->attachments.keyBegin(), data->message(4)->attachments.keyEnd()),
             QSet<QString>({"2", "3"}));

    // A second reading adds nothing and keeps the records.
    db.messages(data, 0);
    // The counts stay the same after reading again into the same data, and the same pointers are
    // kept, so records held elsewhere stay valid.
    QCOMPARE(data->chats.size(), 3);
    QCOMPARE(data->handles.size(), 4);
    QCOMPARE(data->messages.size(), 6);
    QCOMPARE(data->attachments.size(), 3);
    QCOMPARE(data->message(1), m1);
    // Chat 1 still holds four messages, not eight: re-read messages replace themselves in their
    // chat.
    QCOMPARE(data->chat(1)->messages.size(), 4);
}

void TestIos6MessageDb::readsLaterPhoneDatabase()
{
    QTemporaryDir dir;
    createSample(dir.path(), Later);
    IOS6MessageDb db(QDir(dir.path()), "460", false);
    MsgDataPtr data;
    db.messages(data, 0);

    // Nanosecond dates come out as seconds.
    QCOMPARE(data->message(1)->date, sampleDate);
    // Read and delivered dates and attachment creation dates are converted the same way as the
    // message date.
    QCOMPARE(data->message(1)->date_read, sampleDate + 5);
    QCOMPARE(data->message(2)->date_delivered, sampleDate + 61);
    QCOMPARE(data->attachment(1)->created_date, sampleDate + 60);
    // The newest date counts every message of the chat, the left-out item too.
    QCOMPARE(data->chat(2)->_last, sampleDate + 500);

    // Message 7, with item type 4, is never read, yet its date counted toward chat 2's _last
    // above.
    QVERIFY2(!data->message(7), "location sharing (item type 4) is left out");
    // The attachment of the left-out message is read but joined to no read message.
    QVERIFY(data->attachment(4));
    for (const _MsgMessage *message : data->messageList())
        QVERIFY(!message->attachments.values().contains(data->attachment(4)));
    const _MsgMessage *added = data->message(8);
    QVERIFY(added);
    QCOMPARE(added->item_type, 1);
    // The later layout has other_handle: message 8's value 3 resolves to handle 3, while message 1
    // with none gives 0 and nullptr.
    QCOMPARE(added->traits().other_handle, 3);
    QCOMPARE(added->otherHandle, data->handle(3));
    QCOMPARE(data->message(1)->traits().other_handle, 0);
    QVERIFY(!data->message(1)->otherHandle);

    // Columns only the later layout has (group_id, total_bytes, transfer_name) are read; no
    // address book was made, so no names.
    QCOMPARE(data->chat(2)->group_id, QString("GROUP-ID-2"));
    QCOMPARE(data->attachment(1)->total_bytes, qint64(1024));
    QCOMPARE(data->attachment(1)->transfer_name, QString("IMG_0001.JPG"));
    QVERIFY2(data->handle(1)->_ct_name.isEmpty(), "no address book, no names");
}

void TestIos6MessageDb::readsOneChat_data()
{
    // Each row gives the chat id passed to messages() and the sorted message and attachment row
    // ids expected back.
    QTest::addColumn<qint64>("chatId");
    QTest::addColumn<QList<qint64>>("messages");
    QTest::addColumn<QList<qint64>>("attachments");
    // Chat 1 includes message 5, which has no join row but belongs to the chat of its handle.
    QTest::newRow("one-to-one chat, with its handle's message in no chat")
        << qint64(1) << QList<qint64>({1, 2, 5, 6}) << QList<qint64>({1});
    QTest::newRow("group chat") << qint64(2) << QList<qint64>({3, 4}) << QList<qint64>({2, 3});
    QTest::newRow("chat without messages") << qint64(3) << QList<qint64>() << QList<qint64>();
    // A chat id of zero or below reads every chat's messages.
    QTest::newRow("zero reads all") << qint64(0) << QList<qint64>({1, 2, 3, 4, 5, 6}) << QList<qint64>({1, 2, 3});
    QTest::newRow("negative reads all") << qint64(-5) << QList<qint64>({1, 2, 3, 4, 5, 6}) << QList<qint64>({1, 2, 3});
}

void TestIos6MessageDb::readsOneChat()
{
    QFETCH(qint64, chatId);
    QFETCH(QList<qint64>, messages);
    QFETCH(QList<qint64>, attachments);
    QTemporaryDir dir;
    createSample(dir.path(), Ios6);
    IOS6MessageDb db(QDir(dir.path()), "460", false);
    MsgDataPtr data;
    db.messages(data, chatId);
    QCOMPARE(data->chats.size(), 3); // every chat is read whatever the filter
    QList<qint64> readMessages = data->messages.keys();
    QList<qint64> readAttachments = data->attachments.keys();
    // Sorting makes the comparison independent of the order the containers return their keys in.
    std::stable_sort(readMessages.begin(), readMessages.end());
    std::stable_sort(readAttachments.begin(), readAttachments.end());
    QCOMPARE(readMessages, messages);
    QCOMPARE(readAttachments, attachments);
}

void TestIos6MessageDb::readsSenderThatNoChatLists_data()
{
    QTest::addColumn<int>("layout");
    QTest::addColumn<qint64>("chatId");
    QTest::addColumn<bool>("chatsFirst");
    QTest::addColumn<QList<qint64>>("fromLeft"); // the messages whose handle is 5

    // Message rows 2, 3 and 4 are sent by handle 5, which no chat lists; chatsFirst reads the
    // chats into the same data before the messages.
    QTest::newRow("iOS 6 phone") << int(Ios6) << qint64(0) << false << QList<qint64>({2, 3, 4});
    QTest::newRow("later phone") << int(Later) << qint64(0) << false << QList<qint64>({2, 3, 4});
    QTest::newRow("chats read before the messages") << int(Later) << qint64(0) << true << QList<qint64>({2, 3, 4});
    QTest::newRow("the group it left, alone") << int(Later) << qint64(1) << false << QList<qint64>({2});
    QTest::newRow("the chat that lists nobody, alone") << int(Later) << qint64(2) << true << QList<qint64>({3, 4});
}

// A participant who left keeps naming its messages, and stays out of the
// chats' participants.
void TestIos6MessageDb::readsSenderThatNoChatLists()
{
    QFETCH(int, layout);
    QFETCH(qint64, chatId);
    QFETCH(bool, chatsFirst);
    QFETCH(QList<qint64>, fromLeft);

    QTemporaryDir dir;
    // leftParticipantSql builds the phone for the chosen layout; Layout(layout) converts the int
    // column back.
    createDatabase(smsDbPath(dir.path()), leftParticipantSql(Layout(layout)));
    createSampleAddressBook(dir.path());
    IOS6MessageDb db(QDir(dir.path()), "460", false);
    MsgDataPtr data;
    // Reading the chats first must leave the same handles and links as reading the messages alone.
    if (chatsFirst)
        db.chats(data);
    db.messages(data, chatId);

    const _MsgHandle *left = data->handle(5);
    QVERIFY2(left, "the handle of a message is read whether or not a chat lists it");
    // Normalised in its own country, named from the address book.
    QCOMPARE(left->id, QString("+12125550123"));
    // Handle 5 is read in its own country "us" and named from the address book, though no chat
    // lists it.
    QCOMPARE(left->country, QString("us"));
    QCOMPARE(left->_ct_name, QString("Ann Smith"));
    for (const qint64 rowid : fromLeft) {
        const _MsgMessage *message = data->message(rowid);
        QVERIFY(message);
        QCOMPARE(message->handle, left);
    }
    // Chat 1 lists only handles 1 and 2; handle 5 is not added to its participants by writing in
    // it.
    const QStringList participants = data->chat(1)->handles.keys();
    QCOMPARE(QSet<QString>(participants.begin(), participants.end()), QSet<QString>({"1", "2"}));
    QVERIFY(data->chat(2)->handles.isEmpty());
    QVERIFY(data->chat(1)->isGroup());

    // The list's sender column.
    if (fromLeft.contains(2))
        QVERIFY2(data->message(2)->senderLabel().endsWith(" (Ann Smith)"), qPrintable(data->message(2)->senderLabel()));
    // Message 3's label is the sender's name and number alone, while message 2's ends with the
    // sender in parentheses.
    if (fromLeft.contains(3))
        QCOMPARE(data->message(3)->senderLabel(), QString("Ann Smith (+12125550123)"));
    // Only the later layout has other_handle, and reading chat 2 alone leaves message 5 out:
    // there, message 5 from handle 1 names handle 5 as its other handle.
    if (layout == Later && chatId != 2) {
        const _MsgMessage *removal = data->message(5);
        QVERIFY(removal);
        QCOMPARE(removal->handle, data->handle(1));
        QCOMPARE(removal->otherHandle, left);
    }
}

void TestIos6MessageDb::namesEachSenderOfAGroupListingOne_data()
{
    QTest::addColumn<int>("layout");
    QTest::newRow("iOS 6 phone") << int(Ios6);
    QTest::newRow("later phone") << int(Later);
}

// A group that lists one person while another wrote in it is a group: each
// message is named by its own sender, the group by both. A one-to-one chat
// that lists nobody is named by its messages' handle.
void TestIos6MessageDb::namesEachSenderOfAGroupListingOne()
{
    // Runs once for each layout; groupListingOneSql gives both the same rows.
    QFETCH(int, layout);
    QTemporaryDir dir;
    createDatabase(smsDbPath(dir.path()), groupListingOneSql(Layout(layout)));
    createSampleAddressBook(dir.path());
    IOS6MessageDb db(QDir(dir.path()), "460", false);
    MsgDataPtr data;
    db.messages(data, 0);

    const _MsgChat *group = data->chat(1);
    const _MsgChat *alone = data->chat(2);
    QVERIFY(group && alone);
    // The group lists handle 1 only, and the second chat lists nobody.
    QCOMPARE(group->handles.keys(), QStringList({"1"}));
    QVERIFY(alone->handles.isEmpty());
    QVERIFY(group->isGroupRow());
    QVERIFY(group->isGroup());
    QVERIFY(!alone->isGroupRow());
    QVERIFY(!alone->isGroup());
    // The group's name joins its listed participant and the other sender, using the address book
    // name where one exists.
    QCOMPARE(group->displayName(false), QString("friend@example.com, Ann Smith"));
    QCOMPARE(alone->displayName(false), QString("Lei Li"));
    // displayName(true) adds the number in parentheses after the name.
    QCOMPARE(alone->displayName(true), QString("Lei Li (+8613812345678)"));

    // The list's sender column.
    const QString groupName = "friend@example.com, Ann Smith (+12125550123)";
    // Group messages are labelled with the group's full name plus the sender in parentheses;
    // message 3's label is the bare group name, and the one-to-one chat's messages carry the
    // chat's name.
    const QHash<qint64, QString> labels = {
        {1, groupName + " (friend@example.com)"}, {2, groupName + " (Ann Smith)"}, {3, groupName},
        {4, groupName + " (Ann Smith)"}, {5, "Lei Li (+8613812345678)"}, {6, "Lei Li (+8613812345678)"}};
    for (auto it = labels.cbegin(); it != labels.cend(); ++it) {
        const _MsgMessage *message = data->message(it.key());
        QVERIFY(message);
        QCOMPARE(message->senderLabel(), it.value());
    }
    // Messages 2 and 4 come from handle 5, the sender no chat lists.
    QCOMPARE(data->message(2)->handle, data->handle(5));
    QCOMPARE(data->message(4)->handle, data->handle(5));
    // Only the later layout has message 7; the first line of its description names who left.
    if (layout == Later)
        QCOMPARE(data->message(7)->describe().section('\n', 0, 0), QString("Ann Smith left the conversation."));
}

namespace {

// An iOS 7 phone as users meet it: handle 1 in a one-to-one chat, handle 2 only
// in a group chat with handle 3, handle 4 in no chat. Messages 1 to 3 are
// joined to their chats; the row under test, 10, is the newest and has no
// chat_message_join row.
QString looseMessageSql(qint64 handleId, const QString &service, int itemType)
{
    // Row 10 is filled from the arguments; a handleId of 0, or one with no handle row such as 77,
    // gives a message without a readable handle.
    QStringList sql;
    sql << "INSERT INTO handle (ROWID, id, country, service) VALUES (1, '+15550100', 'us', 'SMS'), "
           "(2, 'bo@example.com', 'us', 'iMessage'), (3, '+15550103', 'us', 'iMessage'), "
           "(4, '+15550104', 'us', 'iMessage');";
    sql << "INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, account_login) VALUES "
           "(1, 'SMS;-;+15550100', 45, 3, '+15550100', 'SMS', 'E:'), "
           "(2, 'iMessage;+;chat1', 43, 3, 'chat1', 'iMessage', 'E:');";
    sql << "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1), (2, 2), (2, 3);";
    sql << "INSERT INTO message (ROWID, guid, text, handle_id, service, date, item_type) VALUES "
           "(1, 'M1', 'one', 1, 'SMS', 400000000, 0), (2, 'M2', 'two', 2, 'iMessage', 400000010, 0), "
           "(3, 'M3', 'three', 3, 'iMessage', 400000020, 0);";
    sql << "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 1), (2, 2), (2, 3);";
    // Message 10 has is_from_me 1 and the newest date of all rows.
    sql << QString("INSERT INTO message (ROWID, guid, text, handle_id, service, date, is_from_me, item_type) VALUES "
                   "(10, 'M10', 'the newest', %1, '%2', 400000900, 1, %3);")
               .arg(QString::number(handleId), service, QString::number(itemType));
    return sql.join('\n');
}

} // namespace

void TestIos6MessageDb::readsMessagesInNoChat_data()
{
    // handleId, service and itemType fill row 10; chatId is its expected chat, and identifier the
    // chat_identifier expected of a made-up chat without a handle.
    QTest::addColumn<qint64>("handleId");
    QTest::addColumn<QString>("service");
    QTest::addColumn<int>("itemType");
    QTest::addColumn<qint64>("chatId"); // 0: a made-up chat; -1: not read at all
    QTest::addColumn<QString>("identifier"); // of a made-up chat without a handle

    QTest::newRow("handle with its own chat joins it") << qint64(1) << "SMS" << 0 << qint64(1) << "";
    QTest::newRow("handle only in a group gets a made-up chat")
        << qint64(2) << "iMessage" << 0 << qint64(0) << "";
    QTest::newRow("handle in no chat is read into a made-up chat")
        << qint64(4) << "iMessage" << 0 << qint64(0) << "";
    // Without a usable handle the made-up chat's identifier is "unknown" followed by the
    // handle_id, for example unknown77 for handle 77.
    QTest::newRow("no handle: a made-up chat without one") << qint64(0) << "SMS" << 0 << qint64(0) << "unknown0";
    QTest::newRow("handle row missing") << qint64(77) << "SMS" << 0 << qint64(0) << "unknown77";
    QTest::newRow("location sharing stays out") << qint64(4) << "iMessage" << 4 << qint64(-1) << "";
}

void TestIos6MessageDb::readsMessagesInNoChat()
{
    QFETCH(qint64, handleId);
    QFETCH(QString, service);
    QFETCH(int, itemType);
    QFETCH(qint64, chatId);
    QFETCH(QString, identifier);

    QTemporaryDir dir;
    // The later layout's schema, then the rows of looseMessageSql.
    createDatabase(smsDbPath(dir.path()), schemaSql(Later) + '\n' + looseMessageSql(handleId, service, itemType));
    const QByteArray before = fileBytes(smsDbPath(dir.path()));
    IOS6MessageDb db(QDir(dir.path()), "310", false);

    // The chats alone already hold the made-up one, so the start-up lists it.
    MsgDataPtr chatsOnly;
    // chats() alone must already include the made-up chat, so both readings give the same chat
    // count.
    db.chats(chatsOnly);
    MsgDataPtr data;
    db.messages(data, 0);
    QCOMPARE(chatsOnly->chats.size(), data->chats.size());
    // A made-up chat makes three chats instead of two.
    const int madeUp = chatId == 0 ? 1 : 0;
    QCOMPARE(data->chats.size(), 2 + madeUp);

    _MsgMessage *loose = data->message(10);
    // Item type 4 is not read at all: only the three joined messages remain.
    if (chatId < 0) {
        QVERIFY(!loose);
        QCOMPARE(data->messages.size(), 3);
        return;
    }
    QVERIFY2(loose, "a live message in no chat is read");
    QCOMPARE(data->messages.size(), 4);
    QCOMPARE(loose->text, QString("the newest"));
    QVERIFY2(!loose->isDeleted, "a live message is not marked as recovered");
    QCOMPARE(loose->key, qint64(10));
    _MsgChat *chat = loose->chat;
    QVERIFY(chat);
    QCOMPARE(chat->messages.value(10), loose);
    // The loose message's date becomes its chat's _last, being the newest row.
    QCOMPARE(chat->_last, 400000900);
    if (chatId > 0) {
        QCOMPARE(chat, data->chat(chatId));
    } else {
        // Made-up chats draw row ids from two ranges: handles 1 to 4 exist, so they start at
        // kMadeUpAddressedFirstId; handle 0 or 77 has no row and starts at
        // kMadeUpUnaddressedFirstId.
        const qint64 first = handleId > 0 && handleId < 5 ? kMadeUpAddressedFirstId : kMadeUpUnaddressedFirstId;
        QCOMPARE(chat->rowid, first);
        // A made-up chat takes its service from the message and holds only that message.
        QCOMPARE(chat->service_name, service);
        QCOMPARE(chat->messages.size(), 1);
        if (first == kMadeUpAddressedFirstId) {
            QCOMPARE(chat->handles.size(), 1);
            QCOMPARE(chat->handles.constBegin().value(), data->handle(handleId));
            QCOMPARE(loose->handle, data->handle(handleId));
            // With a handle, the made-up chat lists it as its one participant and takes its id as
            // chat_identifier.
            QCOMPARE(chat->chat_identifier, loose->handle->id);
        } else {
            QCOMPARE(chat->chat_identifier, identifier);
            QVERIFY(chat->handles.isEmpty());
            QVERIFY(!loose->handle);
        }
        // A second reading finds the same made-up chat.
        db.messages(data, 0);
        // A second reading keeps three chats and leaves the message in the same chat record.
        QCOMPARE(data->chats.size(), 3);
        QCOMPARE(loose->chat, chat);
        // Reading that chat alone gives its message.
        MsgDataPtr one;
        // The made-up chat's row id works as a filter for messages() like a real chat's.
        db.messages(one, chat->rowid);
        QVERIFY(one->message(10));
    }
    // None of these readings changed the file.
    QCOMPARE(fileBytes(smsDbPath(dir.path())), before);
}

// An iOS 6 phone whose join table is keyed by (chat_id, message_id) only:
// handle 1 in two one-to-one chats (1 and 2), handles 2 and 3 in group chat
// 3. Messages 1 and 2 are joined; 10 to 16 are in no chat: two of handle 1,
// two of handle 2 (only in a group), two without a handle and one whose
// handle row is gone.
static QString looseMessagesOfSeveralHandlesSql(bool messageIdIndex, bool nullMessageIds)
{
    // messageIdIndex adds an index on chat_message_join.message_id; nullMessageIds adds join rows
    // whose message_id is NULL, which must not hide any loose message.
    QStringList sql;
    sql << "INSERT INTO handle (ROWID, id, country, service) VALUES (1, '+15550100', 'us', 'SMS'), "
           "(2, '+15550102', 'us', 'iMessage'), (3, '+15550103', 'us', 'iMessage');";
    sql << "INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, account_login) VALUES "
           "(1, 'SMS;-;+15550100', 45, 3, '+15550100', 'SMS', 'E:'), "
           "(2, 'iMessage;-;+15550100', 45, 3, '+15550100', 'iMessage', 'E:'), "
           "(3, 'iMessage;+;chat3', 43, 3, 'chat3', 'iMessage', 'E:');";
    sql << "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (1, 1), (2, 1), (3, 2), (3, 3);";
    // Messages 14 and 15 have handle_id 0, and 16 names handle 99, which has no row.
    sql << "INSERT INTO message (ROWID, guid, text, handle_id, service, date) VALUES "
           "(1, 'M1', 'one', 1, 'SMS', 400000000), (2, 'M2', 'two', 3, 'iMessage', 400000010), "
           "(10, 'M10', 'ten', 1, 'SMS', 400000100), (11, 'M11', 'eleven', 1, 'SMS', 400000110), "
           "(12, 'M12', 'twelve', 2, 'iMessage', 400000120), (13, 'M13', 'thirteen', 2, 'iMessage', 400000130), "
           "(14, 'M14', 'fourteen', 0, 'SMS', 400000140), (15, 'M15', 'fifteen', 0, 'SMS', 400000150), "
           "(16, 'M16', 'sixteen', 99, 'SMS', 400000160);";
    sql << "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 1), (3, 2);";
    if (nullMessageIds)
        sql << "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, NULL), (3, NULL);";
    if (messageIdIndex)
        sql << "CREATE INDEX chat_message_join_idx_message_id ON chat_message_join(message_id);";
    return sql.join('\n');
}

void TestIos6MessageDb::findsLooseMessagesWhateverTheJoinTable_data()
{
    // The four rows cross the two variations of the join table.
    QTest::addColumn<bool>("messageIdIndex");
    QTest::addColumn<bool>("nullMessageIds");
    QTest::newRow("iOS 6: no index on message_id") << false << false;
    QTest::newRow("index on message_id") << true << false;
    QTest::newRow("no index, join rows with NULL message_id") << false << true;
    QTest::newRow("index, join rows with NULL message_id") << true << true;
}

void TestIos6MessageDb::findsLooseMessagesWhateverTheJoinTable()
{
    QFETCH(bool, messageIdIndex);
    QFETCH(bool, nullMessageIds);

    QTemporaryDir dir;
    createDatabase(smsDbPath(dir.path()),
                   schemaSql(Ios6) + '\n' + looseMessagesOfSeveralHandlesSql(messageIdIndex, nullMessageIds));
    // Chats are read alone first, then all messages into separate data, so the two views can be
    // compared.
    IOS6MessageDb db(QDir(dir.path()), "310", false);
    MsgDataPtr chatsOnly;
    db.chats(chatsOnly);
    MsgDataPtr data;
    db.messages(data, 0);

    // Each handle's loose messages share one chat: the handle's first
    // one-to-one chat, else one made-up chat per handle or missing handle.
    const qint64 handleTwo = kMadeUpAddressedFirstId;
    const qint64 noHandle = kMadeUpUnaddressedFirstId;
    // The next unaddressed chat takes the id one below the first: message 16's missing handle 99
    // gets kMadeUpUnaddressedFirstId - 1.
    const qint64 goneHandle = kMadeUpUnaddressedFirstId - 1;
    // Messages 10 and 11 join chat 1, handle 1's first one-to-one chat, although chat 2 is also a
    // one-to-one chat of handle 1.
    const QHash<qint64, qint64> chatOf{{1, 1}, {2, 3}, {10, 1}, {11, 1}, {12, handleTwo}, {13, handleTwo},
                                       {14, noHandle}, {15, noHandle}, {16, goneHandle}};
    QCOMPARE(data->messages.size(), chatOf.size());
    for (auto it = chatOf.constBegin(); it != chatOf.constEnd(); ++it) {
        const _MsgMessage *message = data->message(it.key());
        QVERIFY2(message, qPrintable(QString("message %1 is read").arg(it.key())));
        QVERIFY2(message->chat && message->chat->rowid == it.value(),
                 qPrintable(QString("message %1 in chat %2, expected %3")
                                .arg(QString::number(it.key()),
                                     QString::number(message->chat ? message->chat->rowid : 0),
                                     QString::number(it.value()))));
        QCOMPARE(message->chat->messages.value(it.key()), message);
    }
    // Three real chats plus made-up chats for handle 2, for no handle and for handle 99 make six.
    QCOMPARE(data->chats.size(), 6);
    QCOMPARE(data->chat(noHandle)->chat_identifier, QString("unknown0"));
    QCOMPARE(data->chat(goneHandle)->chat_identifier, QString("unknown99"));
    QCOMPARE(data->chat(handleTwo)->handles.constBegin().value(), data->handle(2));
    // The chats alone list the same chats, with the newest loose date as _last.
    QCOMPARE(chatsOnly->chats.size(), 6);
    // Chat 1's _last is loose message 11's date, newer than joined message 1; each made-up chat
    // takes the newest of its own loose messages.
    QCOMPARE(chatsOnly->chat(1)->_last, 400000110);
    QCOMPARE(chatsOnly->chat(handleTwo)->_last, 400000130);
    QCOMPARE(chatsOnly->chat(noHandle)->_last, 400000150);
    QCOMPARE(chatsOnly->chat(goneHandle)->_last, 400000160);
}

// Each chat's newest date (_last) is the same whether the chats alone were
// read or all messages with them, in either order: SQL's max() over the
// joined rows, system items and NULL dates included, then the loose rows.
void TestIos6MessageDb::chatDatesAsTheChatsGiveThem_data()
{
    // Each row names the sample layout and an optional SQL script applied before reading.
    QTest::addColumn<Ios6Fixture::Layout>("layout");
    QTest::addColumn<QString>("sql");
    QTest::newRow("iOS 6 phone") << Ios6 << QString();
    QTest::newRow("newest of a chat is a system item left out")
        << Later << QString("UPDATE message SET date = %1 WHERE ROWID = 7;").arg((sampleDate + 900) * 1000000000LL);
    // Chat 3 gets a message with a NULL date and nothing else, and chat 1 one more NULL-dated
    // message.
    QTest::newRow("NULL dates, a chat with nothing else")
        << Ios6
        << QString("INSERT INTO message (ROWID, guid, text, handle_id, service, date) VALUES "
                   "(9, 'M9', 'No date', 1, 'SMS', NULL), (10, 'M10', 'No date either', 4, 'SMS', NULL);"
                   "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 9), (3, 10);");
    // The iOS 6 sample stores seconds; message 5 is loose and is made the newest of its chat.
    QTest::newRow("loose message newer than its chat's joined ones")
        << Ios6 << QString("UPDATE message SET date = %1 WHERE ROWID = 5;").arg(sampleDate + 900);
}

void TestIos6MessageDb::chatDatesAsTheChatsGiveThem()
{
    QFETCH(Ios6Fixture::Layout, layout);
    QFETCH(QString, sql);
    QTemporaryDir dir;
    // createSample's returned path is where execSql applies the row's script.
    const QString path = createSample(dir.path(), layout);
    if (!sql.isEmpty())
        execSql(path, sql);
    IOS6MessageDb db(QDir(dir.path()), "310", false);
    MsgDataPtr chatsOnly;
    // Three readings: chats alone, messages alone, and chats then messages into the same data.
    db.chats(chatsOnly);
    MsgDataPtr messagesOnly;
    db.messages(messagesOnly, 0);
    MsgDataPtr both;
    db.chats(both);
    db.messages(both, 0);
    QCOMPARE(messagesOnly->chats.size(), chatsOnly->chats.size());
    QCOMPARE(both->chats.size(), chatsOnly->chats.size());
    // Every chat found by chats() must exist in both other readings with the same _last.
    for (const _MsgChat *chat : chatsOnly->chatList()) {
        const QString which = QString("chat %1").arg(chat->rowid);
        QVERIFY2(messagesOnly->chat(chat->rowid) && both->chat(chat->rowid), qPrintable(which));
        QCOMPARE(messagesOnly->chat(chat->rowid)->_last, chat->_last);
        QCOMPARE(both->chat(chat->rowid)->_last, chat->_last);
    }
}

namespace {

// Trace callback for sqlite3_trace_v2: with SQLITE_TRACE_STMT the fourth argument is the
// statement's unexpanded UTF-8 SQL text, and context is the list pointer given at registration.
// The return value is ignored for this event.
int onStatement(unsigned, void *context, void *, void *text)
{
    static_cast<QStringList *>(context)->append(QString::fromUtf8(static_cast<const char *>(text)));
    return 0;
}

} // namespace

// Showing a large phone costs one pass over its message table for the joined
// rows and one for the loose ones, whether or not its chats were read first
// (as the window reads them when the phone is loaded).
void TestIos6MessageDb::readsTheMessageTableOnce_data()
{
    // chatsFirst reproduces a loaded phone, whose chats were read before the messages.
    QTest::addColumn<bool>("chatsFirst");
    QTest::newRow("chats read before, as a loaded phone") << true;
    QTest::newRow("messages alone") << false;
}

void TestIos6MessageDb::readsTheMessageTableOnce()
{
    QFETCH(bool, chatsFirst);
    QTemporaryDir dir;
    createSample(dir.path(), Ios6);
    IOS6MessageDb db(QDir(dir.path()), "310", false);
    MsgDataPtr data;
    // Either path opens the file before tracing starts, so opening's own statements are not
    // counted.
    if (chatsFirst)
        db.chats(data);
    else
        db.open();
    QStringList statements;
    // The trace is installed on the raw handle only for the duration of messages() and removed
    // right after.
    sqlite3_trace_v2(db.m_db, SQLITE_TRACE_STMT, onStatement, &statements);
    db.messages(data, 0);
    sqlite3_trace_v2(db.m_db, 0, nullptr, nullptr);
    // Matches statements that read message after from or join; the word boundaries keep out
    // chat_message_join and message_attachment_join, where message is followed by an underscore or
    // preceded by one.
    const QRegularExpression readsMessages("\\b(from|join) message\\b", QRegularExpression::CaseInsensitiveOption);
    const QStringList passes = statements.filter(readsMessages);
    // Exactly two passes: one for the joined rows and one for the loose rows.
    QVERIFY2(passes.size() == 2, qPrintable(passes.join('\n')));
    QCOMPARE(data->messages.size(), 6);
}

void TestIos6MessageDb::readsTextKeptInAttributedBody()
{
    QTemporaryDir dir;
    const QString path = smsDbPath(dir.path());
    // The later layout's schema plus one handle, one one-to-one chat and its participant join.
    createDatabase(path, schemaSql(Later) +
                             "\nINSERT INTO handle (ROWID, id, country, service) VALUES (1, '+15550100', 'us', 'iMessage');"
                             "\nINSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, account_login) "
                             "VALUES (1, 'iMessage;-;+15550100', 45, 3, '+15550100', 'iMessage', 'E:');"
                             "\nINSERT INTO chat_handle_join VALUES (1, 1);");
    const QString long300 = QString(300, QLatin1Char('w'));
    // Pairs of the text column and the attributedBody blob: a NULL text, an empty text with a
    // 300-character body, a text beside a body, and a body holding the byte 0xFF, which is never
    // valid UTF-8.
    const QList<QPair<QVariant, QByteArray>> rows = {
        {QVariant(), streamtypedBody("Text only in the body")},
        {QString(""), streamtypedBody(long300.toUtf8())},
        {QString("stored text"), streamtypedBody("body text")},
        {QVariant(), streamtypedBody("bad \xff UTF-8")},
    };
    Sqlite3DB db;
    db.openThrow(path, 2);
    for (int i = 0; i < rows.size(); ++i) {
        Sqlite3Sql insert("INSERT INTO message (ROWID, guid, text, attributedBody, handle_id, service, date) "
                          "VALUES (?, ?, ?, ?, 1, 'iMessage', 400000000)");
        insert.addInt64Param(i + 1).addTextParam(QString("M%1").arg(i + 1));
        // A null QVariant binds NULL so the first and fourth rows differ from the empty text of
        // the second.
        if (rows[i].first.isNull())
            insert.addNullParam();
        else
            insert.addTextParam(rows[i].first.toString());
        insert.addBlobParam(rows[i].second);
        db.executeThrow(insert);
        db.executeThrow(Sqlite3Sql("INSERT INTO chat_message_join VALUES (1, ?)").addInt64Param(i + 1));
    }
    db.close();
    const QByteArray before = fileBytes(path);

    IOS6MessageDb phone(QDir(dir.path()), "310", false);
    MsgDataPtr data;
    phone.messages(data, 0);
    // listText takes the body's text when the text column is NULL or empty, keeps a stored text
    // over the body, reads the long body whole, and gives an empty string when the body is not
    // valid UTF-8.
    QCOMPARE(data->message(1)->listText(), QString("Text only in the body"));
    QCOMPARE(data->message(2)->listText(), long300);
    QCOMPARE(data->message(3)->listText(), QString("stored text"));
    QCOMPARE(data->message(4)->listText(), QString());
    // The record keeps the columns as stored, and the file is only read.
    QVERIFY(data->message(1)->text.isEmpty());
    // attributedBody() returns the blob exactly as written.
    QCOMPARE(data->message(1)->attributedBody(), rows[0].second);
    QCOMPARE(fileBytes(path), before);
}

void TestIos6MessageDb::writesAndReadsBack_data()
{
    // The round trip runs from either layout of phone.
    QTest::addColumn<Ios6Fixture::Layout>("layout");
    QTest::newRow("iOS 6 phone") << Ios6;
    QTest::newRow("later phone") << Later;
}

void TestIos6MessageDb::writesAndReadsBack()
{
    QFETCH(Ios6Fixture::Layout, layout);
    QTemporaryDir dir;
    const QString source = dir.filePath("source");
    const QString exportFolder = dir.filePath("export");
    createSample(source, layout);
    // The six GUID-form messages are added to the sample before it is read.
    addGuidForms(smsDbPath(source));
    createSampleAddressBook(source);
    IOS6MessageDb phone(QDir(source), "460", false);
    MsgDataPtr original;
    phone.messages(original, 0);
    MsgMessageList list = original->messageList();
    // The phone's stored guid and account_guid forms of every read message, to compare with the
    // export.
    const QStringList phoneGuids = storedGuids(phone, list);
    // One message with no trait at its usual value; the others keep theirs.
    QList<MsgTraits> before;
    // A snapshot of every message's traits before one of them is changed.
    for (const _MsgMessage *message : list)
        before.append(message->traits());
    _MsgMessage *unusual = list.first();
    const int otherHandle = unusual->traits().other_handle;
    // unusualTraits replaces all traits of the first message, then other_handle is put back
    // because it must stay the phone's value for that record.
    unusual->editTraits() = unusualTraits();
    unusual->editTraits().other_handle = otherHandle;
    unusual->completeRow();
    // Changing one record's traits must leave every other record's traits as they were.
    for (int i = 1; i < list.size(); ++i)
        QVERIFY2(list.at(i)->traits() == before.at(i), qPrintable(list.at(i)->guid.toString()));

    {
        IOS6MessageDb local(QDir(exportFolder), QString(), true);
        writeMessages(local, list);
        // The export's de-duplication finds every written row by its logic hash.
        for (const _MsgMessage *message : list) {
            // Each written message is found by guid, and its logic hash finds the very same row.
            const qint64 byGuid = local.messageIdByGuid(message->guid);
            QVERIFY2(byGuid != 0, qPrintable(message->guid));
            QCOMPARE(local.messageIdByLogicHash(message), byGuid);
        }
        const QList<int> counts = rowCounts(local);
        // Writing the same list again leaves every table's row count unchanged, and message holds
        // exactly one row per record.
        writeMessages(local, list);
        QCOMPARE(rowCounts(local), counts);
        QCOMPARE(rowCount(local, "message"), list.size());
        // Both GUID columns are written as the phone stored them, byte for byte.
        QCOMPARE(storedGuids(local), phoneGuids);
    }

    // A new object reopens the exported file, so what is checked comes from disk.
    IOS6MessageDb local(QDir(exportFolder), QString(), true);
    MsgDataPtr copy;
    local.messages(copy, 0);
    QCOMPARE(copy->messages.size(), list.size());
    for (const _MsgMessage *message : list) {
        const _MsgMessage *back = messageByGuid(copy, message->guid);
        QVERIFY2(back, qPrintable(message->guid));
        QCOMPARE(back->guid.toString(), message->guid.toString());
        QCOMPARE(back->account_guid.toString(), message->account_guid.toString());
        QCOMPARE(back->account_guid.isNull(), message->account_guid.isNull());
        QCOMPARE(back->text, message->text);
        QCOMPARE(back->date, message->date);
        QCOMPARE(back->date_read, message->date_read);
        QCOMPARE(back->date_delivered, message->date_delivered);
        QCOMPARE(back->is_from_me, message->is_from_me);
        // other_handle is the row id of the written copy of otherHandle.
        MsgTraits expected = message->traits();
        // Only other_handle may differ, since the export stores the row id of its own copy of the
        // other handle.
        expected.other_handle = back->traits().other_handle;
        const QString difference = traitDifference(back->traits(), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(message->guid + ", " + difference));
        QCOMPARE(back->item_type, message->item_type);
        // Handles compare by id and name, and a message without a handle must come back without
        // one.
        QCOMPARE(back->handle ? back->handle->id : QString(), message->handle ? message->handle->id : QString());
        QCOMPARE(back->handle ? back->handle->_ct_name : QString(),
                 message->handle ? message->handle->_ct_name : QString());
        QCOMPARE(back->otherHandle ? back->otherHandle->id : QString(),
                 message->otherHandle ? message->otherHandle->id : QString());
        QCOMPARE(attachmentNames(back), attachmentNames(message));
        QCOMPARE(back->logicHash(), message->logicHash());
        QVERIFY(back->chat);
        QCOMPARE(back->chat->guid, message->chat->guid);
    }
    for (const _MsgChat *chat : original->chatList()) {
        const _MsgChat *back = chatByGuid(copy, chat->guid);
        // Chats with no read messages are not exported, so they must be missing from the copy.
        if (chat->messages.isEmpty()) {
            QVERIFY2(!back, "only the chats of written messages are written");
            continue;
        }
        QVERIFY2(back, qPrintable(chat->guid));
        QCOMPARE(back->chat_identifier, chat->chat_identifier);
        QCOMPARE(back->service_name, chat->service_name);
        QCOMPARE(back->display_name, chat->display_name);
        QCOMPARE(back->style, chat->style);
        QCOMPARE(handleIds(back), handleIds(chat));
        // The exported chat's _last must equal the newest date among the chat's messages.
        int newest = 0;
        for (const _MsgMessage *message : chat->messages)
            newest = qMax(newest, message->date);
        QCOMPARE(back->_last, newest);
        // The exported group_id is the chat's own, or guidFromHash of its guid when it had none.
        QCOMPARE(back->group_id, chat->group_id.isEmpty() ? guidFromHash(chat->guid.toUtf8()) : chat->group_id);
    }
}

void TestIos6MessageDb::writesOnlyDeclaredColumns()
{
    QTemporaryDir dir;
    const QString phonePath = createSample(dir.filePath("phone"), Ios6);
    IOS6MessageDb phone(QDir(dir.filePath("phone")), QString(), false);
    IOS6MessageDb local(QDir(dir.filePath("local")), QString(), true);

    // The record sets columns only later schemas have, and a handle_id that the insert argument
    // overrides.
    _MsgMessage message;
    message.guid = "W1";
    message.text = QString();
    message.editTraits().service = "SMS";
    message.date = 123;
    message.editTraits().is_audio_message = 1;
    message.item_type = 2;
    message.editTraits().group_title = "Named";
    message.editTraits().message_action_type = 3;
    message.editTraits().other_handle = 99; // the argument counts, not the field
    message.handle_id = 77;

    phone.open();
    const QSet<QString> phoneColumns = columnNames(phone, "message");
    // The phone's message table has no other_handle or later columns: inserting must not add any
    // column, and handle_id comes from the argument (0), not the field (77).
    const qint64 phoneId = phone.insertMessage(&message, 0, 5, QString());
    QCOMPARE(columnNames(phone, "message"), phoneColumns);
    Sqlite3Cursor phoneRow = phone.queryThrow(Sqlite3Sql("select * from message where rowid=?").addInt64Param(phoneId));
    QVERIFY(phoneRow.moveNext());
    QCOMPARE(phoneRow.getInt64("handle_id"), qint64(0));
    // The text was set to a null QString, and with no attributedBody it is stored as NULL.
    QVERIFY2(phoneRow.isNull("text"), "a NULL text without a body stays NULL");
    // Texts and blobs go as they are held: a null one as NULL, an empty one
    // as an empty value.
    const char *const nullable[] = {"service_center", "subject", "country", "account", "cache_roomnames",
                                    "attributedBody"};
    // Every one of these nullable columns is NULL when its field is a null string or a null blob.
    for (const char *column : nullable)
        QVERIFY2(phoneRow.isNull(column), column);
    // A copy with a new guid whose texts and body are empty but not null; each must be stored as
    // an empty value.
    _MsgMessage emptyText = message;
    emptyText.guid = "W0";
    emptyText.text = QString("");
    for (QString MsgTraits::*field : {&MsgTraits::service_center, &MsgTraits::subject, &MsgTraits::country,
                                      &MsgTraits::account, &MsgTraits::cache_roomnames})
        emptyText.editTraits().*field = QString("");
    emptyText.setAttributedBody(QByteArray(""));
    Sqlite3Cursor emptyRow = phone.queryThrow(
        Sqlite3Sql("select * from message where rowid=?").addInt64Param(phone.insertMessage(&emptyText, 0, 5, QString())));
    QVERIFY(emptyRow.moveNext());
    QVERIFY2(!emptyRow.isNull("text"), "an empty text is still written");
    for (const char *column : nullable)
        QVERIFY2(!emptyRow.isNull(column), column);

    // The local database has all columns; the first row gets other handle 5, the second 0 with a
    // supplied hash, the third -2.
    const qint64 withOther = local.insertMessage(&message, 4, 5, QString());
    const QString firstHash = message.logicHash();
    message.guid = "W2";
    const qint64 withoutOther = local.insertMessage(&message, 4, 0, "precomputed");
    message.guid = "W3";
    const qint64 negativeOther = local.insertMessage(&message, 4, -2, QString());
    const auto row = [&local](qint64 id) {
        Sqlite3Cursor cursor = local.queryThrow(Sqlite3Sql("select * from message where rowid=?").addInt64Param(id));
        cursor.moveNext();
        return cursor;
    };
    Sqlite3Cursor first = row(withOther);
    // other_handle and handle_id come from the arguments; the later-schema fields are stored as
    // set, and logic_hash equals message.logicHash() when no hash is given.
    QCOMPARE(first.getInt64("other_handle"), qint64(5));
    QCOMPARE(first.getInt64("handle_id"), qint64(4));
    QCOMPARE(first.getInt("is_audio_message"), 1);
    QCOMPARE(first.getInt("item_type"), 2);
    QCOMPARE(first.getText("group_title"), QString("Named"));
    QCOMPARE(first.getInt("message_action_type"), 3);
    QCOMPARE(first.getText("logic_hash"), firstHash);
    QVERIFY(first.isNull("share_status") == false);
    // Both 0 and a negative other handle are stored as -1, and a supplied hash is stored as is.
    QCOMPARE(row(withoutOther).getInt64("other_handle"), qint64(-1));
    QCOMPARE(row(withoutOther).getText("logic_hash"), QString("precomputed"));
    QCOMPARE(row(negativeOther).getInt64("other_handle"), qint64(-1));
    // Looking up the record, now with guid W3, by logic hash finds the W3 row.
    QCOMPARE(local.messageIdByLogicHash(&message), negativeOther);

    // Attachments: the iOS 6 phone table has no user_info, transfer_name or total_bytes.
    _MsgAttachment attachment;
    // total_bytes above 32 bits, a transfer name and user info; localPath belongs to the record
    // only.
    attachment.guid = "AT1";
    attachment.filename = "~/Library/SMS/Attachments/x.jpg";
    attachment.user_info = "info";
    attachment.transfer_name = "x.jpg";
    attachment.total_bytes = 5000000000LL;
    attachment.localPath = "/not/written";
    // The phone accepts the attachment although its table lacks these columns; only the columns
    // the table declares are written.
    QVERIFY(phone.insertAttachment(&attachment) > 0);
    const qint64 localAttachment = local.insertAttachment(&attachment);
    Sqlite3Cursor a = local.queryThrow(Sqlite3Sql("select * from attachment where rowid=?").addInt64Param(localAttachment));
    QVERIFY(a.moveNext());
    // The local table keeps every digit of total_bytes, the transfer name as text and user_info as
    // a blob.
    QCOMPARE(a.getInt64("total_bytes"), qint64(5000000000LL));
    QCOMPARE(a.getText("transfer_name"), QString("x.jpg"));
    QCOMPARE(a.getBlob("user_info"), QByteArray("info"));
    attachment.guid = "AT2";
    // Cleared user_info and transfer_name are stored as NULL.
    attachment.user_info.clear();
    attachment.transfer_name.clear();
    Sqlite3Cursor b = local.queryThrow(
        Sqlite3Sql("select * from attachment where rowid=?").addInt64Param(local.insertAttachment(&attachment)));
    QVERIFY(b.moveNext());
    QVERIFY(b.isNull("user_info") && b.isNull("transfer_name"));
    Q_UNUSED(phonePath);
}

void TestIos6MessageDb::emptyKeptApartFromNull_data()
{
    // Each row names a table, a text or blob column, and the storage class an empty value must
    // get.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("emptyType"); // what an empty value is stored as
    QTest::newRow("handle country") << "handle" << "country" << "text";
    QTest::newRow("handle uncanonicalized_id") << "handle" << "uncanonicalized_id" << "text";
    QTest::newRow("attachment user_info") << "attachment" << "user_info" << "blob";
    QTest::newRow("attachment transfer_name") << "attachment" << "transfer_name" << "text";
    QTest::newRow("attachment filename") << "attachment" << "filename" << "text";
    QTest::newRow("attachment uti") << "attachment" << "uti" << "text";
    QTest::newRow("attachment mime_type") << "attachment" << "mime_type" << "text";
    QTest::newRow("chat account_id") << "chat" << "account_id" << "text";
    QTest::newRow("chat room_name") << "chat" << "room_name" << "text";
    QTest::newRow("chat display_name") << "chat" << "display_name" << "text";
    QTest::newRow("chat chat_identifier") << "chat" << "chat_identifier" << "text";
    QTest::newRow("chat account_login") << "chat" << "account_login" << "text";
}

// A null text or blob of a handle, attachment or chat is written as NULL, an
// empty one as an empty value.
void TestIos6MessageDb::emptyKeptApartFromNull()
{
    // Two rows are written per case: first with a null value, then with an empty one.
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, emptyType);
    QTemporaryDir dir;
    IOS6MessageDb local(QDir(dir.path()), QString(), true);
    QStringList types;
    for (const bool empty : {false, true}) {
        const QString tag = empty ? "1" : "0";
        const QString text = empty ? QString("") : QString();
        qint64 id = 0;
        if (table == "handle") {
            _MsgHandle h;
            // The tag makes each of the two passes use a different handle id, attachment guid or
            // chat guid, so both rows can be inserted.
            h.id = "+155501000" + tag;
            h.service = "SMS";
            (column == "country" ? h.country : h.uncanonicalized_id) = text;
            id = local.insertHandle(&h);
        } else if (table == "attachment") {
            _MsgAttachment a;
            a.guid = "AT" + tag;
            const QHash<QString, QString _MsgAttachment::*> texts{{"transfer_name", &_MsgAttachment::transfer_name},
                                                                  {"filename", &_MsgAttachment::filename},
                                                                  {"uti", &_MsgAttachment::uti},
                                                                  {"mime_type", &_MsgAttachment::mime_type}};
            // user_info is a blob, so it is set apart; the other attachment columns are reached
            // through member pointers looked up by name.
            if (column == "user_info")
                a.user_info = empty ? QByteArray("") : QByteArray();
            else
                a.*texts.value(column) = text;
            id = local.insertAttachment(&a);
        } else {
            _MsgChat c;
            c.guid = "SMS;-;" + tag;
            const QHash<QString, QString _MsgChat::*> texts{{"account_id", &_MsgChat::account_id},
                                                            {"room_name", &_MsgChat::room_name},
                                                            {"display_name", &_MsgChat::display_name},
                                                            {"chat_identifier", &_MsgChat::chat_identifier},
                                                            {"account_login", &_MsgChat::account_login}};
            // chat_identifier gets the tag first, then the column under test overwrites it when it
            // is chat_identifier itself.
            c.chat_identifier = tag;
            c.*texts.value(column) = text;
            id = local.insertChat(&c);
        }
        Sqlite3Cursor cursor = local.queryThrow(
            Sqlite3Sql(QString("select typeof(\"%1\") from \"%2\" where rowid=?").arg(column, table)).addInt64Param(id));
        QVERIFY(cursor.moveNext());
        types << cursor.getText(0);
    }
    // The null value gives "null" and the empty one the row's expected class.
    QCOMPARE(types, (QStringList{"null", emptyType}));
}

void TestIos6MessageDb::columnTestsFollowCreateText()
{
    // Handle columns are found whatever their case; message columns only in
    // their own case.
    QTemporaryDir dir;
    // The added columns use different letter cases from the names the class uses.
    const QString path = createSample(dir.path(), Ios6);
    execSql(path, "ALTER TABLE handle ADD COLUMN _CT_NAME TEXT; ALTER TABLE handle ADD COLUMN _Photo Blob;"
                  "ALTER TABLE message ADD COLUMN ITEM_TYPE INTEGER;");
    IOS6MessageDb db(QDir(dir.path()), QString(), false);
    _MsgHandle handle;
    handle.id = "+4930123456";
    handle._ct_name = "Name";
    handle._photo = "photo";
    // _CT_NAME and _Photo are found as _ct_name and _photo, so handle columns are matched without
    // regard to case.
    const qint64 handleId = db.insertHandle(&handle);
    Sqlite3Cursor h = db.queryThrow(Sqlite3Sql("select * from handle where rowid=?").addInt64Param(handleId));
    QVERIFY(h.moveNext());
    QCOMPARE(h.getText("_ct_name"), QString("Name"));
    QCOMPARE(h.getBlob("_photo"), QByteArray("photo"));
    // The handle's country and uncanonicalized_id were left empty, and those columns are NULL.
    QVERIFY2(h.isNull("country") && h.isNull("uncanonicalized_id"), "empty texts leave their columns out");

    _MsgMessage message;
    message.guid = "CT1";
    message.item_type = 2;
    const qint64 messageId = db.insertMessage(&message, handleId, 0, QString());
    Sqlite3Cursor m = db.queryThrow(Sqlite3Sql("select * from message where rowid=?").addInt64Param(messageId));
    QVERIFY(m.moveNext());
    // ITEM_TYPE is not taken for item_type, so the value is not written and hasItemTypeColumn
    // stays false.
    QVERIFY2(m.isNull("ITEM_TYPE"), "item_type is tested case-sensitively");
    QVERIFY(!db.hasItemTypeColumn());
}

void TestIos6MessageDb::insertsChatWithParticipants()
{
    QTemporaryDir dir;
    createSample(dir.filePath("phone"), Ios6);
    IOS6MessageDb phone(QDir(dir.filePath("phone")), QString(), false);
    IOS6MessageDb local(QDir(dir.filePath("local")), QString(), true);

    _MsgHandle known; // already in the phone's handle table (id and service)
    known.rowid = 500;
    // The mixed-case id still matches the phone's handle 2 with service iMessage; handleIdOf
    // returns 2 below.
    known.id = "Friend@Example.COM";
    known.service = "iMessage";
    _MsgHandle fresh;
    fresh.rowid = 501;
    fresh.id = "+4915123456789";
    fresh.service = "iMessage";
    _MsgChat chat;
    chat.guid = "iMessage;+;chat999";
    chat.chat_identifier = "chat999";
    chat.service_name = "sms";
    chat.group_id = "KEPT";
    chat.handles.insert("500", &known);
    chat.handles.insert("501", &fresh);

    // A lower-case service_name is refused with this exact message, and the chat table keeps its
    // three rows.
    try {
        phone.insertChat(&chat);
        QFAIL("a lower-case service must be refused");
    } catch (const std::runtime_error &e) {
        QCOMPARE(QString::fromUtf8(e.what()), QString("IOS6MessageDb::insertChat, invalid chat, service_name:sms"));
    }
    QCOMPARE(rowCount(phone, "chat"), 3);

    chat.service_name = "iMessage";
    const int handlesBefore = rowCount(phone, "handle");
    // Inserting the chat also inserts its participants: only the fresh handle adds a row, and both
    // get a join row.
    const qint64 chatId = phone.insertChat(&chat);
    QCOMPARE(rowCount(phone, "handle"), handlesBefore + 1);
    QCOMPARE(phone.handleIdOf(&known), qint64(2));
    QVERIFY(phone.hasChatHandle(chatId, 2));
    QVERIFY(phone.hasChatHandle(chatId, phone.handleIdOf(&fresh)));
    Sqlite3Cursor joins = phone.queryThrow(
        Sqlite3Sql("select count(*) as n from chat_handle_join where chat_id=?").addInt64Param(chatId));
    QVERIFY(joins.moveNext());
    QCOMPARE(joins.getInt("n"), 2);
    QVERIFY2(!phone.tbInfo("chat").contains("group_id"), "no group id where the table has none");

    // The local table declares group_id: the record's own, or one derived from
    // the guid, the same in every database.
    const qint64 kept = local.insertChat(&chat);
    // A chat with no group_id of its own gets one from its guid, and two separate databases derive
    // the same value.
    _MsgChat plain;
    plain.guid = "SMS;-;+4915123456789";
    plain.chat_identifier = "+4915123456789";
    const qint64 derived = local.insertChat(&plain);
    IOS6MessageDb other(QDir(dir.filePath("other")), QString(), true);
    const qint64 derivedElsewhere = other.insertChat(&plain);
    const auto groupId = [](IOS6MessageDb &db, qint64 id) {
        Sqlite3Cursor cursor = db.queryThrow(Sqlite3Sql("select group_id from chat where rowid=?").addInt64Param(id));
        cursor.moveNext();
        return cursor.getText("group_id");
    };
    QCOMPARE(groupId(local, kept), QString("KEPT"));
    QCOMPARE(groupId(local, derived), guidFromHash(plain.guid.toUtf8()));
    QCOMPARE(groupId(other, derivedElsewhere), groupId(local, derived));
    // A chat without participants gets no join rows.
    QVERIFY(!local.hasChatHandle(derived, 1));
    Sqlite3Cursor none = local.queryThrow(
        Sqlite3Sql("select count(*) as n from chat_handle_join where chat_id=?").addInt64Param(derived));
    QVERIFY(none.moveNext());
    QCOMPARE(none.getInt("n"), 0);
}

void TestIos6MessageDb::lookupsAndJoinRows()
{
    QTemporaryDir dir;
    createSample(dir.filePath("phone"), Ios6);
    IOS6MessageDb phone(QDir(dir.filePath("phone")), QString(), false);
    IOS6MessageDb local(QDir(dir.filePath("local")), QString(), true);

    // Lookups return the row id, or 0 when nothing matches.
    QCOMPARE(phone.messageIdByGuid("M3"), qint64(3));
    QCOMPARE(phone.messageIdByGuid("nope"), qint64(0));
    QCOMPARE(phone.chatIdByGuid("SMS;-;10010"), qint64(3));
    _MsgAttachment attachment;
    attachment.guid = "A2";
    QCOMPARE(phone.attachmentIdByGuid(&attachment), qint64(2));
    _MsgHandle handle;
    handle.id = "13812345678";
    handle.service = "SMS";
    // Handles match on id and service together: the same id under iMessage finds nothing.
    QCOMPARE(phone.handleIdOf(&handle), qint64(1));
    handle.service = "iMessage";
    QCOMPARE(phone.handleIdOf(&handle), qint64(0));
    _MsgMessage message;
    message.guid = "M1";
    QCOMPARE(phone.messageIdByLogicHash(&message), qint64(0)); // no logic_hash column

    // The phone has no _last: nothing happens.
    phone.updateChatLast(1, 999);
    // The phone has no _last column and no chat 12345; both calls do nothing and throw nothing.
    phone.setLastAddressedHandle(12345, "+1"); // no such chat: nothing, no failure

    _MsgChat chat;
    chat.guid = "SMS;-;1";
    const qint64 chatId = local.insertChat(&chat);
    const auto last = [&local, chatId]() {
        Sqlite3Cursor cursor = local.queryThrow(Sqlite3Sql("select _last from chat where rowid=?").addInt64Param(chatId));
        cursor.moveNext();
        return cursor.getInt("_last");
    };
    // A new local chat starts with _last 0, and updateChatLast only ever raises it.
    QCOMPARE(last(), 0);
    local.updateChatLast(chatId, 500);
    QCOMPARE(last(), 500);
    local.updateChatLast(chatId, 400);
    QCOMPARE(last(), 500);
    local.updateChatLast(chatId, 501);
    QCOMPARE(last(), 501);

    // Pairs stay once; row ids beyond 32 bits keep every digit.
    const qint64 big = 5000000001LL;
    // The same pair added twice leaves one row; a negative handle id is accepted.
    local.addChatMessage(big, big + 1);
    local.addChatMessage(big, big + 1);
    local.addChatHandle(big, -big);
    local.addMessageAttachment(big + 1, big + 2);
    // Both ids come back with every digit, above 32 bits.
    QCOMPARE(rowCount(local, "chat_message_join"), 1);
    Sqlite3Cursor pair = local.queryThrow("select chat_id, message_id from chat_message_join");
    QVERIFY(pair.moveNext());
    QCOMPARE(pair.getInt64("chat_id"), big);
    QCOMPARE(pair.getInt64("message_id"), big + 1);
    QVERIFY(local.hasChatHandle(big, -big));
    QVERIFY(!local.hasChatHandle(big, big));
}

void TestIos6MessageDb::keptWritesAsSingleOnes_data()
{
    // The values one statement may bind: SQLite's own limit, that of older
    // builds, and room for one message row alone.
    QTest::addColumn<int>("valueLimit");
    // 0 keeps SQLite's default number of bound values per statement.
    QTest::newRow("sqlite's") << 0;
    QTest::newRow("999") << 999;
    QTest::newRow("one row") << 60;
}

// Message rows and chat joins kept and written several to a statement give
// the rows, ids and counters that writing each at once gives, with other
// writes between them (new handles, and attachment joins whose trigger marks
// their message rows) and in runs of rows alike longer than a statement
// holds, whatever the number of values a statement may bind.
void TestIos6MessageDb::keptWritesAsSingleOnes()
{
    // Single writes each row at once, Kept queues message rows, and InBackground also hands them
    // to a writer thread.
    QFETCH(int, valueLimit);
    enum Mode { Single, Kept, InBackground };
    const auto write = [valueLimit](const QString &folder, Mode mode, QList<qint64> *ids) {
        IOS6MessageDb db{QDir(folder), QString(), true};
        db.open();
        // sqlite3_limit lowers how many values one statement may bind, which caps how many queued
        // rows fit in one statement.
        if (valueLimit > 0)
            sqlite3_limit(db.m_db, SQLITE_LIMIT_VARIABLE_NUMBER, valueLimit);
        db.setQueuedMessageWrites(mode != Single);
        db.setWritesInBackground(mode == InBackground);
        _MsgChat chat;
        chat.guid = "SMS;-;kept";
        // The chat is inserted before any queued write, in every mode.
        const qint64 chatId = db.insertChat(&chat);
        qint64 handleId = 0;
        qint64 attachmentId = 0;
        // Enough rows for several jobs of several statements each to go to
        // the writer thread.
        for (int i = 0; i < 1300; ++i) {
            // New handles at i = 0, 13, 26 and 39, written between queued message rows.
            if (i % 13 == 0 && i < 40) {
                _MsgHandle handle;
                handle.id = QString("+1555000%1").arg(i);
                handle.service = "SMS";
                handleId = db.insertHandle(&handle);
            }
            _MsgMessage message;
            message.guid = QString("K%1").arg(i);
            // Rows of other columns (no text, another handle) end the rows
            // of a statement; from the 40th on, the rows bind the same columns.
            message.text = i % 3 == 0 && i < 40 ? QString() : QString("text %1").arg(i);
            message.is_from_me = i % 2;
            message.date = 1000 + i;
            message.editTraits().service = "SMS";
            // Odd rows have no sender; every fifth row names the current handle as its other
            // handle.
            const qint64 id = db.insertMessage(&message, i % 2 ? 0 : handleId, i % 5 == 0 ? handleId : 0, QString());
            ids->append(id);
            db.addChatMessage(chatId, id);
            // The second message of the attachment joins it with no other write before.
            if (i == 3) {
                // The attachment is inserted right after message 3 is queued; joins follow for
                // messages 3, 21 and 300.
                _MsgAttachment attachment;
                attachment.guid = "KA";
                attachment.filename = "~/Library/SMS/Attachments/k.jpg";
                attachmentId = db.insertAttachment(&attachment);
            }
            // Each attachment join marks its message row, so that message must already be written
            // when the join is.
            if (i == 3 || i == 21 || i == 300)
                db.addMessageAttachment(id, attachmentId);
            // A lookup of its own in the middle of kept rows.
            if (i == 250)
                QCOMPARE(db.messageIdByGuid("K249"), ids->at(249));
        }
        // flushMessageWrites writes any rows still queued; the comparison below needs all of them
        // on disk.
        db.flushMessageWrites();
    };
    // Dumps each table as lines "table: rowid|value|...", quoted and ordered by rowid;
    // sqlite_sequence is included so autoincrement counters must match too.
    const auto rows = [](const QString &folder) {
        IOS6MessageDb db{QDir(folder), QString(), true};
        db.open();
        QStringList lines;
        for (const char *table : {"message", "chat_message_join", "handle", "attachment", "message_attachment_join",
                                  "sqlite_sequence"}) {
            QStringList columns;
            Sqlite3Cursor info = db.queryThrow(QString("pragma table_info(\"%1\")").arg(table));
            while (info.moveNext())
                columns << QString("quote(\"%1\")").arg(info.getText("name"));
            Sqlite3Cursor cursor =
                db.queryThrow(QString("select rowid, %1 from \"%2\" order by rowid").arg(columns.join(", "), table));
            while (cursor.moveNext()) {
                QStringList values;
                // The loop includes columns.size() because column 0 is the rowid, ahead of the
                // table's own columns.
                for (int c = 0; c <= columns.size(); ++c)
                    values << cursor.getText(c);
                lines << QString(table) + ": " + values.join('|');
            }
        }
        return lines;
    };
    QTemporaryDir dir;
    QList<qint64> singleIds, keptIds, backgroundIds;
    write(dir.filePath("single"), Single, &singleIds);
    write(dir.filePath("kept"), Kept, &keptIds);
    write(dir.filePath("background"), InBackground, &backgroundIds);
    // The ids returned during writing must match between modes, not only the final tables.
    QCOMPARE(keptIds, singleIds);
    QCOMPARE(backgroundIds, singleIds);
    const QStringList single = rows(dir.filePath("single"));
    // All 1300 message rows are present in the single-write file that the others are compared to.
    QCOMPARE(single.filter(QRegularExpression("^message: ")).size(), 1300);
    QCOMPARE(rows(dir.filePath("kept")), single);
    QCOMPARE(rows(dir.filePath("background")), single);
}

// A row the writer thread fails on (a guid the table holds) is thrown to the
// caller by its next call, and nothing is written after it.
void TestIos6MessageDb::backgroundWriteFailureIsThrown_data()
{
    // The failure must surface in both queued modes.
    QTest::addColumn<bool>("inBackground");
    QTest::newRow("kept") << false;
    QTest::newRow("in background") << true;
}

void TestIos6MessageDb::backgroundWriteFailureIsThrown()
{
    QFETCH(bool, inBackground);

    QTemporaryDir dir;
    {
        IOS6MessageDb db{QDir(dir.path()), QString(), true};
        db.open();
        // The transaction lets endTransaction(false) discard everything at the end.
        db.beginTransaction();
        db.setQueuedMessageWrites(true);
        db.setWritesInBackground(inBackground);
        bool thrown = false;
        try {
            for (int i = 0; i < 1000; ++i) {
                _MsgMessage message;
                // Row 500 reuses guid F3, which row 3 already has, so its insert breaks the unique
                // guid.
                message.guid = QString("F%1").arg(i == 500 ? 3 : i);
                message.text = "x";
                db.insertMessage(&message, 0, 0, QString());
            }
            db.flushMessageWrites();
        } catch (const Sqlite3Error &e) {
            thrown = true;
            // The error reaches the caller as a Sqlite3Error whose reason mentions UNIQUE.
            QVERIFY2(e.reason().contains("UNIQUE"), qPrintable(e.reason()));
        }
        QVERIFY(thrown);
        // The connection is the caller's again: the rows from the failed
        // one on are not in the table.
        Sqlite3Cursor count = db.queryThrow("select count(*), max(rowid) from message");
        QVERIFY(count.moveNext());
        // 500 rows, F0 to F499, with row ids 1 to 500: nothing after the failing row was written.
        QCOMPARE(count.getInt64(0), qint64(500));
        QCOMPARE(count.getInt64(1), count.getInt64(0));
        // Rolling back leaves the reopened file with no message rows.
        db.endTransaction(false);
    }
    IOS6MessageDb reopened{QDir(dir.path()), QString(), true};
    reopened.open();
    QCOMPARE(rowCount(reopened, "message"), 0);
}

// A kept row whose guid the table holds fails its statement, among rows
// written several to one, and given up, the run leaves the table as it was.
void TestIos6MessageDb::keptWriteOfHeldGuidFails()
{
    QTemporaryDir dir;
    IOS6MessageDb db{QDir(dir.path()), QString(), true};
    db.open();
    const auto message = [](const QString &guid) {
        _MsgMessage m;
        m.guid = guid;
        m.text = "text " + guid;
        m.editTraits().service = "SMS";
        return m;
    };
    const _MsgMessage held = message("held");
    // held is written before queuing starts and outside the later transaction, so the rollback
    // keeps it.
    db.insertMessage(&held, 0, 0, QString());
    db.beginTransaction();
    db.setQueuedMessageWrites(true);
    // The duplicate sits among rows written several to one statement.
    for (const char *guid : {"a", "b", "c", "held", "d", "e"}) {
        const _MsgMessage m = message(guid);
        db.insertMessage(&m, 0, 0, QString());
    }
    // The unique guid makes the flush throw.
    QVERIFY_EXCEPTION_THROWN(db.flushMessageWrites(), std::exception);
    // After the rollback only the held row remains.
    db.endTransaction(false);
    Sqlite3Cursor cursor = db.queryThrow("select group_concat(guid) from message");
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getText(0), QString("held"));
}

// Runs the tests with a QCoreApplication, without GUI support.
QTEST_GUILESS_MAIN(TestIos6MessageDb)
#include "tst_ios6messagedb.moc"
