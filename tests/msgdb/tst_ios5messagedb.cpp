/*
 * Checks IOS5MessageDb, which reads an iOS 5 SMS database found under a source folder's file-relay
 * tree into a MsgDataPtr container of chats, handles, messages and attachments. initTestCase
 * builds the IOS5Fixture sample once and reads all of it into m_data, and most slots only inspect
 * that shared container. Other slots build their own temporary databases to pin down one rule
 * each: sender resolution, date conversion, part-file writing and refusal, and repeated calls on
 * one container. Chats from the SMS tables keep their positive row ids, while iMessage chats and
 * their made-up handles get negative ones. Part files are written inside the source folder, so
 * slots that delete or block files work on fresh temporary folders and leave m_data's folder as
 * built.
 */
#include "countrylibdb.h"
#include "ios5fixture.h"
#include "ios5messagedb.h"
#include "ios6fixture.h"
#include "msgdata.h"
#include "msgidentifiers.h"
#include "savefile.h"
#include "testenv.h"

#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// U+FFFC, the Unicode object replacement character; the expected message texts hold one where each
// attachment sits.
const QChar ofc(0xFFFC);
// Offset subtracted from SMS Unix times; dates_data shows it: a stored 0 comes out as -978307200,
// and the expected _last values are fixture dates minus this.
constexpr qint64 apple = 978307200;
// Every IOS5MessageDb in this file gets this code, so expected handle ids carry the +86 prefix
// throughout.
const QString mcc = QStringLiteral("460"); // China: 138... numbers become +86138...

// Part files in these expectations sit at group/message/message-part.suffix with two-digit
// folders; for example, message 6, part 1 in chat 3 is 03/06/6-1.jpg.
QString partPath(const QString &source, const QString &name)
{
    return QDir(source).absoluteFilePath("file-relay/var/mobile/Library/SMS/Parts/" + name);
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable or absent file gives the marker text rather than an empty array, so a failed
    // comparison shows it and an empty file stays distinct from a missing one.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Every regular file below the folder, relative to it.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    // Hidden and System entries are included so dotfiles and broken links, which QDir::System
    // lists, also count as something left behind.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    // Sorted so the result can be compared with fixed lists whatever order the iterator walks in.
    files.sort();
    return files;
}

// In the table of messages: a handle of the message's own, listed by no chat.
constexpr qint64 kOwnHandle = -1000;

// 0 stands for "no handle", matching the 0 used in the data columns.
qint64 handleIdOf(const _MsgMessage *message)
{
    return message->handle ? message->handle->rowid : 0;
}

// 0 stands for "no chat", as for a message whose group was never read.
qint64 chatIdOf(const _MsgMessage *message)
{
    return message->chat ? message->chat->rowid : 0;
}

} // namespace

// Data-driven slots come in _data/slot pairs; the three members are shared by every slot and live
// for the whole run.
class TestIOS5MessageDb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void constructionTouchesNothing();
    void readFunction_data();
    void readFunction();
    void smsChats_data();
    void smsChats();
    void madridChats();
    void secondChatsCallAddsNothing();
    void contactNames();
    void failingCountryTableLeavesNothingBehind();
    void messages_data();
    void messages();
    void senderOfChatMembers_data();
    void senderOfChatMembers();
    void smsGuidIsStablePerRow();
    void madridAttachments();
    void mmsParts();
    void secondMessagesCallChangesNothing();
    void chatIdSelectsRows_data();
    void chatIdSelectsRows();
    void withoutMadridTables();
    void dates_data();
    void dates();
    void hostilePartNames_data();
    void hostilePartNames();
    void unwrittenPartsAreNamed_data();
    void unwrittenPartsAreNamed();

private:
    // Created first in initTestCase, before any database is read, and kept until the object is
    // destroyed.
    QScopedPointer<TestHome> m_home;
    // Holds the sample built once; the temporary folder and everything written into it are removed
    // when the object goes.
    QTemporaryDir m_source;
    MsgDataPtr m_data; // the sample read once with messages(data, 0)
};

// The order matters: the home comes first, then the sample, then one full read; chat id 0 selects
// every chat, as the "all" row of chatIdSelectsRows shows.
void TestIOS5MessageDb::initTestCase()
{
    m_home.reset(new TestHome);
    IOS5Fixture::buildSample(m_source.path());
    IOS5MessageDb db(QDir(m_source.path()), mcc);
    // messages() also fills chats and handles, which smsChats and madridChats then read from
    // m_data.
    db.messages(m_data, 0);
}

// The constructor only works out the path; the database opens lazily on the first read, and a
// folder without sms.db must make that read throw without creating anything.
void TestIOS5MessageDb::constructionTouchesNothing()
{
    QTemporaryDir dir;
    {
        IOS5MessageDb db(QDir(dir.path()), mcc);
        // The database path is the source folder plus the fixed relay path to sms.db.
        QCOMPARE(db.dbPath(), dir.path() + "/file-relay/var/mobile/Library/SMS/sms.db");
        QCOMPARE(db.iosVersion(), 5);
        QVERIFY(!db.isOpen());
        MsgDataPtr data;
        // The folder is empty, so opening fails and chats() throws a std::exception.
        QVERIFY_EXCEPTION_THROWN(db.chats(data), std::exception);
        QVERIFY2(!db.isOpen(), "a failed opening leaves the handle null so the next call tries again");
    }
    // Checked after db is destroyed, so nothing written at destruction slips by; the message lists
    // any file found.
    QVERIFY2(filesBelow(dir.path()).isEmpty(), qPrintable(filesBelow(dir.path()).join(", ")));
}

// The SQL function read() gives 0 for zero and for NULL, and 1 for any other number, negative ones
// included.
void TestIOS5MessageDb::readFunction_data()
{
    QTest::addColumn<QVariant>("argument");
    QTest::addColumn<int>("expected");
    QTest::newRow("zero") << QVariant(0) << 0;
    QTest::newRow("three") << QVariant(3) << 1;
    QTest::newRow("minus one") << QVariant(-1) << 1;
    QTest::newRow("null") << QVariant() << 0;
}

void TestIOS5MessageDb::readFunction()
{
    QFETCH(QVariant, argument);
    QFETCH(int, expected);
    IOS5MessageDb db(QDir(m_source.path()), mcc);
    // read() is called straight through SQL here rather than through a reading method, so the
    // database is opened by hand first.
    db.open();
    // The QVariant is bound as the parameter; an invalid QVariant binds SQL NULL.
    Sqlite3Cursor cursor = db.queryThrow(Sqlite3Sql("select read(?) as r").addParam(argument));
    QVERIFY(cursor.moveNext());
    QCOMPARE(cursor.getInt("r"), expected);
}

void TestIOS5MessageDb::smsChats_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("identifier");
    QTest::addColumn<QString>("guid");
    QTest::addColumn<int>("style");
    QTest::addColumn<QStringList>("participants");
    QTest::addColumn<int>("last");

    // SMS dates in the fixture are Unix seconds; d is smsDate1 moved by the offset, and each _last
    // below is d plus that chat's newest message offset.
    const int d = int(IOS5Fixture::smsDate1 - apple);
    const QString group = makeGroupChatIdentifier("SMS;-;+8613800000002");
    // A one-member chat is named by its member's normalised number, with guid "SMS;-;" plus that
    // number and style 45.
    QTest::newRow("one member") << qint64(1) << "+8613800000001" << "SMS;-;+8613800000001" << 45
                                << QStringList{"+8613800000001"} << d + 60;
    // A group takes style 43, and its identifier is made from its second member's guid form; a
    // member number appearing twice in the group yields one handle.
    QTest::newRow("group: fixed by the second member, duplicate number dropped")
        << qint64(2) << group << "SMS;+;" + group << 43
        << QStringList{"+8613800000002", "+8613800000003", "+8613800000005"} << d + 240;
    // With no members the identifier falls back to "unknown" and the guid is built from the
    // group's stored hash, -5.
    QTest::newRow("no members keeps the hash") << qint64(4) << "unknown" << "SMS;-;-5" << 45 << QStringList() << d + 360;
}

void TestIOS5MessageDb::smsChats()
{
    QFETCH(qint64, id);
    QFETCH(QString, identifier);
    QFETCH(QString, guid);
    QFETCH(int, style);
    QFETCH(QStringList, participants);
    QFETCH(int, last);

    const _MsgChat *chat = m_data->chat(id);
    QVERIFY(chat);
    QCOMPARE(chat->rowid, id);
    QCOMPARE(chat->chat_identifier, identifier);
    QCOMPARE(chat->guid, guid);
    QCOMPARE(chat->style, style);
    QCOMPARE(chat->state, 3);
    QCOMPARE(chat->service_name, QString("SMS"));
    QCOMPARE(chat->account_login, QString("E:"));
    QCOMPARE(chat->_last, last);
    // Sorted because the order of QHash keys is unspecified.
    QStringList keys = chat->handles.keys();
    keys.sort();
    QCOMPARE(keys, participants);
    // Each handle is stored under its own normalised id.
    for (const QString &key : keys)
        QCOMPARE(chat->handles.value(key)->id, key);
    // Only groups get a room name, equal to the identifier, and an account id hashed from the chat
    // guid.
    if (participants.size() > 1) {
        QCOMPARE(chat->room_name, identifier);
        QCOMPARE(chat->account_id, guidFromHash(guid.toUtf8()));
    } else {
        QVERIFY(chat->room_name.isEmpty());
    }
}

void TestIOS5MessageDb::madridChats()
{
    // Six SMS members (member 7 belongs to an unread group) come first, so the
    // made-up participant ids start at -7; the stranger of group 2 follows.
    QCOMPARE(m_data->handles.size(), 10);
    // Chat 5 is the unread group, so neither it nor its member handle 7 reaches the container.
    QVERIFY(!m_data->chat(5));
    QVERIFY(!m_data->handle(7));
    QCOMPARE(m_data->handle(4)->id, QString("+8613800000002")); // in the container, not in chat 2

    const _MsgChat *single = m_data->chat(-1);
    QVERIFY(single);
    QCOMPARE(single->guid, QString("iMessage;-;+8613800000010"));
    QCOMPARE(single->service_name, QString("iMessage"));
    QCOMPARE(single->account_id, QString("ACC-1"));
    QCOMPARE(single->account_login, QString("me@example.com"));
    QCOMPARE(single->handles.size(), 1);
    // Made-up iMessage participants get ids counting down from -7 in the order their chats are
    // read; -8 and -9 follow in the room.
    QCOMPARE(single->handles.value("+8613800000010")->rowid, qint64(-7));
    QCOMPARE(single->handles.value("+8613800000010")->service, QString("iMessage"));
    // Newest date by handle: "13800000010" normalises to the chat's identifier.
    QCOMPARE(single->_last, int(IOS5Fixture::madridDate1 + 100));

    const _MsgChat *room = m_data->chat(-2);
    QVERIFY(room);
    QCOMPARE(room->guid, QString("iMessage;+;chat000000000000000042"));
    QCOMPARE(room->style, 43);
    QCOMPARE(room->handles.value("+8613800000011")->rowid, qint64(-8));
    QCOMPARE(room->handles.value("friend@example.com")->rowid, qint64(-9));
    QCOMPARE(room->_last, int(IOS5Fixture::madridDate1 + 300));

    // A chat whose only participant matches no handle keeps an empty handle list, and its _last
    // stays at the default because no message is counted for it.
    const _MsgChat *broken = m_data->chat(-3);
    QVERIFY(broken);
    QCOMPARE(broken->guid, QString("iMessage;-;nobody@example.com"));
    QVERIFY(broken->handles.isEmpty());
    QCOMPARE(broken->_last, _MsgChat()._last);
}

// A second chats() on the same container must neither duplicate nor replace objects, and must not
// recompute the group guid.
void TestIOS5MessageDb::secondChatsCallAddsNothing()
{
    IOS5MessageDb db(QDir(m_source.path()), mcc);
    MsgDataPtr data;
    db.chats(data);
    const QList<_MsgChat *> chats = data->chatList();
    const QHash<qint64, _MsgHandle *> handles = data->handles;
    const QString guid = data->chat(2)->guid;
    db.chats(data);
    // The lists hold pointers, so equality means the very same chat and handle objects are kept.
    QCOMPARE(data->chatList(), chats);
    QCOMPARE(data->handles, handles);
    QCOMPARE(data->chat(2)->guid, guid);
    QCOMPARE(data->chat(2)->handles.size(), 3);
}

// Address-book numbers are stored with spaces and a country code and still match handles once
// normalised: the SMS handle 2 and the iMessage handle -7 both get the name, while handle 1, not
// listed, gets none.
void TestIOS5MessageDb::contactNames()
{
    QTemporaryDir source;
    IOS5Fixture::buildSample(source.path());
    const QString book = QDir(Ios6Fixture::addressBookDir(source.path())).absoluteFilePath("AddressBook.sqlitedb");
    // Only the number values matter here; property 3 is the value the reading code looks for in
    // these rows.
    Ios6Fixture::createDatabase(book,
                                "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, Middle TEXT);"
                                "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER,"
                                " property INTEGER, value TEXT);"
                                "INSERT INTO ABPerson VALUES (1, 'Fang', 'Wang', NULL);"
                                "INSERT INTO ABMultiValue (record_id, property, value) VALUES"
                                " (1, 3, '138 0000 0002'), (1, 3, '+86 138 0000 0010');");
    {
        IOS5MessageDb db(QDir(source.path()), mcc);
        MsgDataPtr data;
        db.chats(data);
        QCOMPARE(data->handle(2)->_ct_name, QString("Fang Wang"));
        QCOMPARE(data->handle(-7)->_ct_name, QString("Fang Wang"));
        QVERIFY(data->handle(1)->_ct_name.isEmpty());
    }

    // An address book that cannot be read: the chats come without names.
    QFile::remove(QDir(source.path()).absoluteFilePath("ct-phone.db"));
    QFile file(book);
    // Overwriting the book with non-database text makes it unreadable without removing it.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("no database");
    file.close();
    IOS5MessageDb db(QDir(source.path()), mcc);
    MsgDataPtr data;
    db.chats(data);
    // An unreadable book costs only the names: all seven chats (four SMS, three iMessage) are
    // still read and nothing is thrown.
    QCOMPARE(data->chats.size(), 7);
    QVERIFY(data->handle(2)->_ct_name.isEmpty());
}

void TestIOS5MessageDb::failingCountryTableLeavesNothingBehind()
{
    // The country table opens with the first number to normalise, an SMS
    // member's. When it cannot be opened the reading fails; the member's
    // handle must already belong to the container then (LeakSanitizer in the
    // sanitizer build reports it otherwise).
    const QString table = CountryLibDb::databasePath();
    const QString aside = table + ".aside";
    // The country table is moved aside, and a folder takes its place until it is restored at the
    // end.
    QVERIFY(QFile::rename(table, aside));
    QVERIFY(QDir().mkpath(table)); // a folder in the way cannot be opened or replaced
    {
        IOS5MessageDb db(QDir(m_source.path()), mcc);
        MsgDataPtr data;
        QVERIFY_EXCEPTION_THROWN(db.chats(data), std::exception);
        // Even though chats() threw, chat 1 is already in the container, which then owns it and
        // its handle.
        QVERIFY(data->chat(1));
    }
    QVERIFY(QDir(table).removeRecursively());
    // Put back so later slots and other test runs find the table again.
    QVERIFY(QFile::rename(aside, table));
}

void TestIOS5MessageDb::messages_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<qint64>("chat");
    // The handle column also takes kOwnHandle for a sender who is given a handle of its own.
    QTest::addColumn<qint64>("handle"); // 0: none
    QTest::addColumn<int>("fromMe");
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("attachments");

    QTest::newRow("sms received") << qint64(1) << qint64(1) << qint64(1) << 0 << "SMS" << "Hello" << 0;
    // A sent message in a one-to-one chat takes the chat's only participant as its handle.
    QTest::newRow("sms of mine, one-to-one: the participant") << qint64(2) << qint64(1) << qint64(1) << 1 << "SMS" << "Hi back" << 0;
    QTest::newRow("group: sender by address") << qint64(3) << qint64(2) << qint64(2) << 0 << "SMS" << "group hello" << 0;
    QTest::newRow("group: mine has no handle") << qint64(4) << qint64(2) << qint64(0) << 1 << "SMS" << "group reply" << 0;
    // A sender whom the group does not list (one who left it) is named by
    // the row's own address, and stays out of the members.
    QTest::newRow("group: stranger by own address") << qint64(5) << qint64(2) << kOwnHandle << 0 << "SMS" << "stranger" << 0;
    // Of the three parts, the first picture stays with the message as one replacement character
    // before the text, and the second picture goes to a clone, so one attachment remains.
    QTest::newRow("mms: picture, text, picture")
        << qint64(6) << qint64(3) << qint64(6) << 0 << "SMS" << QString(ofc) + "\nHi" << 1;
    QTest::newRow("chat without members") << qint64(7) << qint64(4) << qint64(0) << 0 << "SMS" << "orphan group" << 0;
    // Its group was never read, so the message has neither a chat nor a handle.
    QTest::newRow("group that was not read") << qint64(8) << qint64(0) << qint64(0) << 0 << "SMS" << "lost group" << 0;
    QTest::newRow("imessage received") << qint64(9) << qint64(-1) << qint64(-7) << 0 << "iMessage" << "imsg in" << 1;
    // Sent iMessages still land in chat -1 with handle -7 although the stored handle is not in
    // normalised form.
    QTest::newRow("imessage sent, handle not normalised")
        << qint64(10) << qint64(-1) << qint64(-7) << 1 << "iMessage" << "imsg out" << 0;
    // Two attachments give two replacement characters and no other text.
    QTest::newRow("imessage in a room, sender by address")
        << qint64(11) << qint64(-2) << qint64(-9) << 0 << "iMessage" << QString(ofc) + ofc << 2;
    // Only the delivery value differs here; it must not mark the message as sent.
    QTest::newRow("imessage delivered 0 is not mine")
        << qint64(12) << qint64(-2) << qint64(-8) << 0 << "iMessage" << "escaping" << 1;
    QTest::newRow("mms of mine: empty picture and one without suffix")
        << qint64(13) << qint64(3) << qint64(6) << 1 << "SMS" << QString(ofc) << 1;
}

// key equals rowid for every row read from the table; only clones differ.
void TestIOS5MessageDb::messages()
{
    QFETCH(qint64, id);
    QFETCH(qint64, chat);
    QFETCH(qint64, handle);
    QFETCH(int, fromMe);
    QFETCH(QString, service);
    QFETCH(QString, text);
    QFETCH(int, attachments);

    const _MsgMessage *message = m_data->message(id);
    QVERIFY(message);
    QCOMPARE(message->rowid, id);
    QCOMPARE(message->key, id);
    QCOMPARE(chatIdOf(message), chat);
    // The own handle carries the row's normalised address, service and country, is stored in the
    // container under its negative id, and is never made a chat member.
    if (handle == kOwnHandle) {
        QVERIFY(message->handle && message->handle->rowid < 0);
        QCOMPARE(message->handle->id, QString("+8613800000009"));
        QCOMPARE(message->handle->service, service);
        QCOMPARE(message->handle->country, QString("cn"));
        QVERIFY(!message->chat->hasParticipant(message->handle));
        QCOMPARE(m_data->handle(message->handle->rowid), message->handle);
    } else {
        QCOMPARE(handleIdOf(message), handle);
    }
    QCOMPARE(message->is_from_me, fromMe);
    QCOMPARE(message->traits().service, service);
    QCOMPARE(message->text, text);
    QCOMPARE(message->attachments.size(), attachments);
    // Every sample row carries the same version, read and delivered traits.
    QCOMPARE(message->traits().version, 10);
    QCOMPARE(message->traits().is_read, 1);
    QCOMPARE(message->traits().is_delivered, 0);
    // The chat's message map holds the message under its own id.
    if (chat)
        QCOMPARE(message->chat->messages.value(id), message);
    // SMS rows reuse the date for read and delivered, use lower-case "e:" as account, and get a
    // generated 36-character GUID.
    if (service == "SMS") {
        QCOMPARE(message->traits().account, QString("e:"));
        QCOMPARE(message->date_read, message->date);
        QCOMPARE(message->date_delivered, message->date);
        QVERIFY(message->guid.toString().size() == 36);
    } else {
        // iMessage rows keep their stored GUID and account GUID, and the account is "e:" plus the
        // chat's login.
        QCOMPARE(message->guid, QString("M-GUID-%1").arg(id));
        QCOMPARE(message->traits().account, QString("e:me@example.com"));
        QCOMPARE(message->account_guid, QString("ACC-GUID"));
    }
}

void TestIOS5MessageDb::senderOfChatMembers_data()
{
    // Flags 2 marks a received message and 3 one of mine, as the rows below use them.
    QTest::addColumn<int>("members"); // 1: 13800000001 of "cn"; 2: and 13800000003
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("country"); // of the message row
    QTest::addColumn<int>("flags");
    QTest::addColumn<qint64>("handle"); // a member's row id, kOwnHandle or 0
    QTest::addColumn<QString>("id");

    // The address matches the stored member exactly.
    QTest::newRow("one member, as stored") << 1 << "13800000001" << "cn" << 2 << qint64(1) << "+8613800000001";
    // The member read in its own country, the row naming another.
    QTest::newRow("one member, the row of another country")
        << 1 << "13800000001" << "us" << 2 << qint64(1) << "+8613800000001";
    QTest::newRow("group, the row of another country")
        << 2 << "138 0000 0003" << "us" << 2 << qint64(3) << "+8613800000003";
    // An address no member has gets a handle of the message's own.
    QTest::newRow("one member, another sender") << 1 << "13800000002" << "cn" << 2 << kOwnHandle << "+8613800000002";
    // A message of mine in a one-member chat takes that member whatever its address says.
    QTest::newRow("one member, mine") << 1 << "13800000002" << "cn" << 3 << qint64(1) << "+8613800000001";
    // A message of mine in a group gets no handle at all.
    QTest::newRow("group, mine") << 2 << "13800000001" << "cn" << 3 << qint64(0) << "";
}

// A message is named by the member its own address names, read in the
// member's country where the row names another; else by a handle of its own.
void TestIOS5MessageDb::senderOfChatMembers()
{
    QFETCH(int, members);
    QFETCH(QString, address);
    QFETCH(QString, country);
    QFETCH(int, flags);
    QFETCH(qint64, handle);
    QFETCH(QString, id);

    QTemporaryDir source;
    const QString path = IOS5Fixture::dbPath(source.path());
    IOS5Fixture::create(path);
    // One group with hash 7 to which every message here belongs.
    IOS5Fixture::exec(path, "INSERT INTO msg_group (ROWID, type, newest_message, unread_count, hash) VALUES (1,0,1,0,7)");
    IOS5Fixture::exec(path, "INSERT INTO group_member (ROWID, group_id, address, country) VALUES (1,1,'13800000001','cn')");
    if (members > 1)
        IOS5Fixture::exec(path, "INSERT INTO group_member (ROWID, group_id, address, country) VALUES (3,1,'13800000003','cn')");
    // Parameters bind in order: address, date, flags, country.
    IOS5Fixture::exec(path, "INSERT INTO message (ROWID, address, date, text, flags, group_id, country, is_madrid)"
                            " VALUES (1,?,?,'hello',?,1,?,0)",
                      {address, IOS5Fixture::smsDate1, flags, country});
    IOS5MessageDb db(QDir(source.path()), mcc);
    MsgDataPtr data;
    db.messages(data, 0);
    const _MsgMessage *message = data->message(1);
    QVERIFY(message && message->chat);
    // The member count never grows, so the sender never joins the chat.
    QCOMPARE(message->chat->handles.size(), members);
    if (handle == kOwnHandle) {
        QVERIFY(message->handle && message->handle->rowid < 0);
        QVERIFY(!message->chat->hasParticipant(message->handle));
    } else {
        QCOMPARE(handleIdOf(message), handle);
    }
    QCOMPARE(message->handle ? message->handle->id : QString(), id);
}

// Generated SMS GUIDs must come out the same on every read, differ between rows, and not depend on
// the folder the database sits in.
void TestIOS5MessageDb::smsGuidIsStablePerRow()
{
    IOS5MessageDb db(QDir(m_source.path()), mcc);
    MsgDataPtr other;
    db.messages(other, 0);
    QSet<QString> guids;
    // All SMS rows of the sample, including 13.
    for (qint64 id : {1, 2, 3, 4, 5, 6, 7, 8, 13}) {
        QCOMPARE(other->message(id)->guid, m_data->message(id)->guid);
        guids.insert(other->message(id)->guid);
    }
    // Nine distinct GUIDs for nine rows.
    QCOMPARE(guids.size(), 9);

    // The same database in another cache folder gives the same GUIDs.
    QTemporaryDir copy;
    // QFile::copy creates no folders, so the target folder is made first.
    QDir().mkpath(QFileInfo(IOS5Fixture::dbPath(copy.path())).absolutePath());
    QVERIFY(QFile::copy(IOS5Fixture::dbPath(m_source.path()), IOS5Fixture::dbPath(copy.path())));
    IOS5MessageDb copied(QDir(copy.path()), mcc);
    MsgDataPtr third;
    copied.messages(third, 0);
    QCOMPARE(third->message(3)->guid, m_data->message(3)->guid);
}

// iMessage attachments get ids counting down from -1; a "~" filename maps to the relay's
// var/mobile folder, and one whose path would leave that folder gets an empty localPath.
void TestIOS5MessageDb::madridAttachments()
{
    const QString relay = QDir(m_source.path()).absoluteFilePath("file-relay");
    const _MsgAttachment *first = m_data->attachment(-1);
    QVERIFY(first);
    QCOMPARE(first->guid, QString(IOS5Fixture::attachmentGuid1));
    QCOMPARE(first->filename, QString("~/Library/SMS/Attachments/ab/cd/x.jpg"));
    QCOMPARE(first->localPath, relay + "/var/mobile/Library/SMS/Attachments/ab/cd/x.jpg");
    QCOMPARE(first->is_outgoing, 0);
    QCOMPARE(first->mime_type, QString("image/jpeg"));
    QCOMPARE(first->uti, QString("public.jpeg"));
    QCOMPARE(first->created_date, int(IOS5Fixture::madridDate1));

    const _MsgAttachment *second = m_data->attachment(-2);
    QCOMPARE(second->localPath, relay + "/var/mobile/Library/SMS/Attachments/ef/01/y.png");
    QCOMPARE(second->is_outgoing, 1);

    const _MsgAttachment *escaping = m_data->attachment(-3);
    QVERIFY(escaping);
    QVERIFY2(escaping->localPath.isEmpty(), qPrintable(escaping->localPath));

    // One GUID: the built body. Two known GUIDs (one named twice, one unknown
    // GUID ignored): both attachments, shared with message 9, and the stored body.
    const _MsgMessage *nine = m_data->message(9);
    QCOMPARE(nine->attachments.value(IOS5Fixture::attachmentGuid1), first);
    QCOMPARE(nine->attributedBody(), makeAttachmentAttributedBody(IOS5Fixture::attachmentGuid1));
    const _MsgMessage *eleven = m_data->message(11);
    QCOMPARE(eleven->attachments.value(IOS5Fixture::attachmentGuid1), first);
    QCOMPARE(eleven->attachments.value(IOS5Fixture::attachmentGuid2), second);
    QCOMPARE(eleven->attributedBody(), QByteArray("stored-body-11"));
    // Message 10 names no attachment and stores no body, so its body stays empty.
    QVERIFY(m_data->message(10)->attributedBody().isEmpty());
}

// Each written MMS part becomes an attachment under its msg_pieces row id, with a GUID hashed from
// its relative path and a filename built from that GUID and the part's content location.
void TestIOS5MessageDb::mmsParts()
{
    const QString relay = QDir(m_source.path()).absoluteFilePath("file-relay");
    struct Part
    {
        qint64 id;
        QString relative;
        QByteArray bytes; // empty: no file
        QString contentLoc;
        QString uti;
        int outgoing;
    };
    const QList<Part> parts = {
        {2, "var/mobile/Library/SMS/Parts/03/06/6-1.jpg", IOS5Fixture::imagePartBytes, "image000.jpg", "public.jpeg", 0},
        {4, "var/mobile/Library/SMS/Parts/03/06/6-3.png", IOS5Fixture::pngPartBytes, "image001.png", "public.png", 0},
        {6, "var/mobile/Library/SMS/Parts/03/13/13-0.gif", QByteArray(), "empty.gif", "public.gif", 1},
        {7, "var/mobile/Library/SMS/Parts/03/13/13-1.", QByteArray("raw"), "noext", "public.jpeg", 1},
    };
    for (const Part &part : parts) {
        const _MsgAttachment *attachment = m_data->attachment(part.id);
        QVERIFY2(attachment, qPrintable(part.relative));
        QCOMPARE(attachment->guid, guidFromHash(part.relative.toUtf8()));
        QCOMPARE(attachment->localPath, relay + '/' + part.relative);
        // A file exists just when the part had bytes.
        QCOMPARE(QFileInfo::exists(attachment->localPath), !part.bytes.isEmpty());
        if (!part.bytes.isEmpty())
            QCOMPARE(readFile(attachment->localPath), part.bytes);
        // The filename uses the GUID's first two and next two characters in lower case as folders,
        // then the GUID, then the content location.
        QCOMPARE(attachment->filename, QString("~/Library/SMS/Attachments/%1/%2/%3/%4")
                                           .arg(attachment->guid.left(2).toLower(), attachment->guid.mid(2, 2).toLower(),
                                                attachment->guid, part.contentLoc));
        QCOMPARE(attachment->transfer_name, part.contentLoc);
        QCOMPARE(attachment->uti, part.uti);
        QCOMPARE(attachment->is_outgoing, part.outgoing);
        // Every part attachment carries transfer state 5.
        QCOMPARE(attachment->transfer_state, 5);
    }
    QVERIFY2(!m_data->attachment(1), "the smil part is skipped");
    QVERIFY2(!m_data->attachment(3), "the text part is no attachment");
    QVERIFY2(!m_data->attachment(8), "a part of a message that is not held is ignored");

    // The first picture stays with the message; each later one gets a clone.
    const _MsgMessage *mms = m_data->message(6);
    QCOMPARE(mms->attachments.values(), QList<_MsgAttachment *>{m_data->attachment(2)});
    QCOMPARE(mms->attributedBody(), makeAttachmentAttributedBody(m_data->attachment(2)->guid));
    // A clone's id is -1647483648 minus its part's row id: part 4 gives -1647483652.
    const _MsgMessage *clone = m_data->message(-1647483648LL - 4);
    QVERIFY(clone);
    QCOMPARE(clone->key, qint64(6));
    QCOMPARE(clone->text, QString(ofc));
    QCOMPARE(clone->attachments.values(), QList<_MsgAttachment *>{m_data->attachment(4)});
    // The clone's GUID is hashed from the attachment GUID followed by "(6)", the source message's
    // id.
    QCOMPARE(clone->guid, guidFromHash(QString("%1(6)").arg(m_data->attachment(4)->guid).toUtf8()));
    QCOMPARE(clone->attributedBody(), makeAttachmentAttributedBody(m_data->attachment(4)->guid));
    QCOMPARE(clone->chat, mms->chat);
    QCOMPARE(clone->handle, mms->handle);
    QCOMPARE(clone->date, mms->date);
    QCOMPARE(mms->chat->messages.value(clone->rowid), clone);
    // Part 7 of message 13 gets a clone too, with id -1647483655.
    QVERIFY(m_data->message(-1647483648LL - 7));
    // Thirteen rows read from the table plus those two clones.
    QCOMPARE(m_data->messages.size(), 13 + 2);
}

// A second read into the same container writes no files and adds nothing; only a fresh container
// makes the part files get written again.
void TestIOS5MessageDb::secondMessagesCallChangesNothing()
{
    QTemporaryDir source;
    IOS5Fixture::buildSample(source.path());
    IOS5MessageDb db(QDir(source.path()), mcc);
    MsgDataPtr data;
    db.messages(data, 0);
    const QString picture = partPath(source.path(), "03/06/6-1.jpg");
    // Deleting the written picture shows whether the next call writes it again.
    QVERIFY(QFile::remove(picture));
    const int messageCount = data->messages.size();
    const int attachmentCount = data->attachments.size();

    db.messages(data, 0);
    QCOMPARE(data->messages.size(), messageCount);
    QCOMPARE(data->attachments.size(), attachmentCount);
    // The text is not built a second time onto the existing message.
    QCOMPARE(data->message(6)->text, QString(ofc) + "\nHi");
    QVERIFY2(!QFile::exists(picture), "a second call writes no file");

    // A fresh container reads the part again and writes its file again.
    MsgDataPtr fresh;
    db.messages(fresh, 0);
    QCOMPARE(readFile(picture), IOS5Fixture::imagePartBytes);
}

void TestIOS5MessageDb::chatIdSelectsRows_data()
{
    QTest::addColumn<qint64>("chatId");
    // Ids are compared sorted, so the negative clone ids come first.
    QTest::addColumn<QList<qint64>>("expected"); // message ids, clones included

    QTest::newRow("all") << qint64(0)
                         << QList<qint64>{-1647483655, -1647483652, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    QTest::newRow("sms group") << qint64(2) << QList<qint64>{3, 4, 5};
    QTest::newRow("mms chat with its parts") << qint64(3) << QList<qint64>{-1647483655, -1647483652, 6, 13};
    QTest::newRow("imessage room") << qint64(-2) << QList<qint64>{11, 12};
    // Message 10 lands in chat -1 on a full read, but selecting by chat compares handles as stored
    // and leaves it out.
    QTest::newRow("imessage by handle, compared as stored") << qint64(-1) << QList<qint64>{9};
}

void TestIOS5MessageDb::chatIdSelectsRows()
{
    QFETCH(qint64, chatId);
    QFETCH(QList<qint64>, expected);
    IOS5MessageDb db(QDir(m_source.path()), mcc);
    MsgDataPtr data;
    db.messages(data, chatId);
    QList<qint64> ids = data->messages.keys();
    std::sort(ids.begin(), ids.end());
    QCOMPARE(ids, expected);
    // Selecting an iMessage chat brings no SMS part attachments along.
    if (chatId < 0) {
        for (_MsgMessage *message : data->messageList())
            QVERIFY(message->attachments.isEmpty() || message->traits().service == "iMessage");
    }
}

// Without the iMessage tables an iMessage row is still read, but it gets no chat, no attachments
// and no body, and no negative chats are made.
void TestIOS5MessageDb::withoutMadridTables()
{
    QTemporaryDir source;
    const QString path = IOS5Fixture::buildSample(source.path(), false);
    // An iMessage row in a database without the madrid tables.
    IOS5Fixture::exec(path,
                      "INSERT INTO message (ROWID, date, text, is_madrid, madrid_handle, madrid_guid,"
                      " madrid_attachmentInfo, madrid_attributedBody) VALUES (20, 1, 'x', 1, '+8613800000010', 'G',"
                      " ?, 'body')",
                      {QByteArray("+$") + IOS5Fixture::attachmentGuid1});
    IOS5MessageDb db(QDir(source.path()), mcc);
    MsgDataPtr data;
    db.messages(data, 0);
    for (const _MsgChat *chat : data->chatList())
        QVERIFY(chat->rowid > 0);
    const _MsgMessage *madrid = data->message(20);
    QVERIFY(madrid);
    QVERIFY(!madrid->chat);
    QVERIFY(madrid->attachments.isEmpty());
    QVERIFY(madrid->attributedBody().isEmpty());
    // The six SMS members and the stranger of group 2.
    QCOMPARE(data->handles.size(), 7);
}

// SMS dates are Unix times moved by the offset; iMessage dates are kept as stored. Nanosecond
// values are divided down first, and results beyond int are pinned to its maximum.
void TestIOS5MessageDb::dates_data()
{
    QTest::addColumn<int>("isMadrid");
    QTest::addColumn<qint64>("stored");
    QTest::addColumn<int>("expected");

    QTest::newRow("sms: Unix time of 2012-01-01") << 0 << qint64(1325376000) << 1325376000 - 978307200;
    QTest::newRow("sms: Unix nanoseconds") << 0 << qint64(1325376000) * 1000000000 << 1325376000 - 978307200;
    QTest::newRow("imessage: as stored") << 1 << qint64(350000000) << 350000000;
    // The extra 999 nanoseconds vanish in the division.
    QTest::newRow("imessage: nanoseconds") << 1 << qint64(350000000) * 1000000000 + 999 << 350000000;
    QTest::newRow("imessage: beyond 32 bits is pinned") << 1 << qint64(90000000000) << std::numeric_limits<int>::max();
    QTest::newRow("sms: before 2001 stays negative") << 0 << qint64(0) << -978307200;
    // Subtracting before pinning matters: 2200000000 exceeds int, but 2200000000 - 978307200 =
    // 1221692800 fits.
    QTest::newRow("sms: Unix time past 2038 moves before it is pinned")
        << 0 << qint64(2200000000) << int(2200000000LL - 978307200);
    // 99000000000 - 978307200 still exceeds int, so the maximum is used.
    QTest::newRow("sms: beyond 32 bits from 2001 is pinned")
        << 0 << qint64(99000000000) << std::numeric_limits<int>::max();
}

void TestIOS5MessageDb::dates()
{
    QFETCH(int, isMadrid);
    QFETCH(qint64, stored);
    QFETCH(int, expected);
    QTemporaryDir source;
    const QString path = IOS5Fixture::dbPath(source.path());
    IOS5Fixture::create(path);
    IOS5Fixture::exec(path,
                      "INSERT INTO message (ROWID, address, date, flags, is_madrid, madrid_date_read,"
                      " madrid_date_delivered) VALUES (1, '1', ?, 2, ?, ?, ?)",
                      {stored, isMadrid, stored, stored});
    IOS5MessageDb db(QDir(source.path()), mcc);
    MsgDataPtr data;
    db.messages(data, 0);
    const _MsgMessage *message = data->message(1);
    QVERIFY(message);
    QCOMPARE(message->date, expected);
    QCOMPARE(message->date_read, expected);
    QCOMPARE(message->date_delivered, expected);
}

void TestIOS5MessageDb::hostilePartNames_data()
{
    // content_loc is the name given to the part in the database; only its suffix is used for the
    // file written.
    QTest::addColumn<QString>("contentLoc");
    QTest::addColumn<QString>("setup"); // "", or where a link is put: "folder link", "file link", ...
    QTest::addColumn<bool>("written"); // a part file inside the source folder

    QTest::newRow("plain") << "a.jpg" << "" << true;
    // The suffix holds no dot, so backslashes in it only make folders inside.
    QTest::newRow("backslashes in the suffix") << "a.\\b\\c" << "" << true;
    // Only ".jpg" is kept, so the file lands at 01/01/1-0.jpg inside the parts folder.
    QTest::newRow("directory part of the name is ignored") << "../../../../../../x/a.jpg" << "" << true;
    // A NUL in the suffix makes the name refused and nothing is written.
    QTest::newRow("suffix with a NUL") << QString("x/a.j") + QChar(0) + "g" << "" << false;
    QTest::newRow("parts folder is a link out") << "a.jpg" << "folder link" << false;
    QTest::newRow("part file is a link out") << "a.jpg" << "file link" << false;
    QTest::newRow("part file is a dangling link") << "a.jpg" << "dangling link" << false;
    QTest::newRow("part file is a link to recycle.db") << "a.jpg" << "inner link" << false;
}

// A file outside the source folder and recycle.db inside it both hold "untouched"; whatever the
// name or link, neither may change and nothing new may appear outside.
void TestIOS5MessageDb::hostilePartNames()
{
    QFETCH(QString, contentLoc);
    QFETCH(QString, setup);
    QFETCH(bool, written);

    QTemporaryDir source;
    QTemporaryDir outside;
    const QString path = IOS5Fixture::dbPath(source.path());
    IOS5Fixture::create(path);
    IOS5Fixture::exec(path, "INSERT INTO message (ROWID, address, date, flags, group_id, is_madrid)"
                            " VALUES (1, '1', 1325376000, 2, 1, 0)");
    IOS5Fixture::exec(path, "INSERT INTO msg_pieces (ROWID, message_id, data, part_id, content_type, content_loc)"
                            " VALUES (1, 1, 'payload', 0, 'image/jpeg', ?)",
                      {contentLoc});
    const QString partsDir = QDir(source.path()).absoluteFilePath("file-relay/var/mobile/Library/SMS/Parts");
    const QString victim = outside.filePath("victim");
    QFile v(victim);
    QVERIFY(v.open(QIODevice::WriteOnly));
    v.write("untouched");
    v.close();
    // recycle.db is a second target, this time inside the source folder.
    const QString recycle = QDir(source.path()).absoluteFilePath("recycle.db");
    QVERIFY(QFile::copy(victim, recycle));
    if (setup == "folder link") {
        // The whole parts folder is replaced by a link to the outside folder.
        QVERIFY(QFile::link(outside.path(), partsDir));
    } else if (setup.endsWith("link")) {
        QVERIFY(QDir().mkpath(partsDir + "/01/01"));
        const QString target = setup == "file link"       ? victim
                               : setup == "dangling link" ? outside.filePath("created")
                                                          : recycle;
        // The link sits exactly where the part file for message 1, part 0 would be written.
        QVERIFY(QFile::link(target, partsDir + "/01/01/1-0.jpg"));
    }

    IOS5MessageDb db(QDir(source.path()), mcc);
    MsgDataPtr data;
    db.messages(data, 0);
    const _MsgAttachment *attachment = data->attachment(1);
    QVERIFY2(attachment, "a refused name still gives the attachment record");

    // Outside still holds only the victim file.
    QCOMPARE(filesBelow(outside.path()), QStringList{"victim"});
    QCOMPARE(readFile(victim), QByteArray("untouched"));
    QCOMPARE(readFile(recycle), QByteArray("untouched"));
    if (written) {
        // A written part ends up inside the parts folder and holds the piece's data.
        QVERIFY(attachment->localPath.startsWith(partsDir + '/'));
        QCOMPARE(readFile(attachment->localPath), QByteArray("payload"));
    } else {
        QVERIFY2(attachment->localPath.isEmpty(), qPrintable(attachment->localPath));
    }
}

void TestIOS5MessageDb::unwrittenPartsAreNamed_data()
{
    QTest::addColumn<QString>("obstacle");
    QTest::addColumn<QString>("reason");
    // The full-disk case must report the text Qt gives for EFBIG.
    QTest::newRow("the disk fills during the write") << "full disk" << qt_error_string(EFBIG);
    QTest::newRow("a file where its folder goes") << "file for folder" << "cannot be made";
}

// A part file that cannot be written is named with why, once per load; the
// next load with room writes it and names nothing.
void TestIOS5MessageDb::unwrittenPartsAreNamed()
{
    QFETCH(QString, obstacle);
    QFETCH(QString, reason);
    QTemporaryDir source;
    const QString path = IOS5Fixture::dbPath(source.path());
    IOS5Fixture::create(path);
    IOS5Fixture::exec(path, "INSERT INTO message (ROWID, address, date, flags, group_id, is_madrid)"
                            " VALUES (1, '1', 1325376000, 2, 1, 0)");
    IOS5Fixture::exec(path, "INSERT INTO msg_pieces (ROWID, message_id, data, part_id, content_type, content_loc)"
                            " VALUES (1, 1, 'a picture of some length', 0, 'image/jpeg', 'a.jpg')");
    const QString part = partPath(source.path(), "01/01/1-0.jpg");
    const QString folder = QFileInfo(part).absolutePath();
    if (obstacle == "full disk") {
        // The write limit applies only to files whose name ends in 1-0.jpg, so the part write
        // fails with EFBIG while the database itself is unaffected.
        setSaveFileLimitForTests([](const QString &written) { return written.endsWith("1-0.jpg"); }, 4);
    } else {
        // A plain file is put where the 01/01 folder must go, so the folder cannot be created.
        QVERIFY(QDir().mkpath(QFileInfo(folder).absolutePath()));
        QFile file(folder);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    {
        IOS5MessageDb db(QDir(source.path()), mcc);
        MsgDataPtr data;
        db.messages(data, 0);
        // Cleared right after the read so the second load below writes freely.
        setSaveFileLimitForTests(nullptr);
        // takeUnwrittenParts empties its list, so a second call returns nothing.
        const QStringList unwritten = db.takeUnwrittenParts();
        QCOMPARE(unwritten.size(), 1);
        // Each entry starts with the part's native path, then the reason in parentheses.
        QVERIFY2(unwritten.first().startsWith(QDir::toNativeSeparators(part) + " ("), qPrintable(unwritten.first()));
        QVERIFY2(unwritten.first().contains(reason), qPrintable(unwritten.first()));
        QVERIFY(db.takeUnwrittenParts().isEmpty());
        QVERIFY(!QFileInfo::exists(part));
    }
    if (obstacle != "full disk")
        QVERIFY(QFile::remove(folder));
    IOS5MessageDb db(QDir(source.path()), mcc);
    MsgDataPtr data;
    db.messages(data, 0);
    QVERIFY(db.takeUnwrittenParts().isEmpty());
    QCOMPARE(readFile(part), QByteArray("a picture of some length"));
}

// A test main without a GUI application; the moc output is included because the class is declared
// in this file.
QTEST_GUILESS_MAIN(TestIOS5MessageDb)
#include "tst_ios5messagedb.moc"
