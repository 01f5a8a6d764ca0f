/*
 * Checks the merge that attaches recycled message records to a parsed message store, run through
 * attachRecycledMessages on a MessageRecycleDb whose database is never opened. Helpers put live
 * handles and chats into a MsgData and build records, then each test merges and checks where each
 * message landed: the chat and handle it joined, what any made-up chat and handle carry, and the
 * chat's _last date. Made-up ids are checked against the two ranges that start at
 * kMadeUpAddressedFirstId and kMadeUpUnaddressedFirstId. Further tests require a repeated merge to
 * add nothing, and a chat to hold one recovered message per GUID.
 */
#include "messagerecycledb.h"
#include "msgidentifiers.h"
#include "recyclemerge.h"
#include "stablesort.h"

#include <QtTest>

namespace {

// A record as loadMessages gives it: store row id n.
RecycledMessage stored(qint64 n, const QString &chatIdentifier, const QString &handle,
                       const QString &service = QStringLiteral("SMS"), int date = 1000, qint64 handleId = 0)
{
    RecycledMessage m;
    // Tests find each merged message by this id: n = 1 gives -2047483649, and test
    // joinsLiveChatOfSameKind expects the merged message's key to be its negation, 2047483649.
    m.rowid = -2047483648LL - n;
    // Pads n to twelve digits, so each n gives its own GUID; n = 1 ends in 000000000001.
    // oneRecoveredMessagePerGuidInAChat overrides it to make records collide.
    m.guid = QString("00000000-0000-0000-0000-%1").arg(n, 12, 10, QChar('0'));
    m.text = QString("recovered %1").arg(n);
    // The service is written through editTraits() and is read back through traits() by the
    // converter tests.
    m.editTraits().service = service;
    m.date = date;
    m.handle_id = handleId;
    // joinsLiveChatOfSameKind checks that the deleted mark survives the merge.
    m.isDeleted = true;
    m.chatIdentifier = chatIdentifier;
    m.handle = handle;
    return m;
}

// Returns the pointer it gave putHandle, so tests can check by identity which handle the merge
// chose.
_MsgHandle *addHandle(MsgData &data, qint64 rowid, const QString &address, const QString &service = "SMS")
{
    auto *handle = new _MsgHandle;
    handle->rowid = rowid;
    handle->id = address;
    handle->service = service;
    data.putHandle(handle);
    return handle;
}

// A live chat; its participants keyed as the readers key them (iOS 6: the
// handle's decimal row id; iOS 5: the address).
_MsgChat *addChat(MsgData &data, qint64 rowid, const QString &identifier, const QString &service,
                  const QList<_MsgHandle *> &participants, bool keyByRowid, int last = 500)
{
    auto *chat = new _MsgChat;
    chat->rowid = rowid;
    chat->chat_identifier = identifier;
    chat->service_name = service;
    // Same "service;-;identifier" shape that the made-up chats are asserted to carry.
    chat->guid = QString("%1;-;%2").arg(service, identifier);
    // The default of 500 lets the data rows show both cases: a record dated 900 raises _last, and
    // one dated 100 leaves it at 500.
    chat->_last = last;
    for (_MsgHandle *handle : participants)
        chat->handles.insert(keyByRowid ? QString::number(handle->rowid) : handle->id, handle);
    data.putChat(chat);
    return chat;
}

void merge(const MsgDataPtr &data, const QList<RecycledMessage> &list)
{
    // A fresh MessageRecycleDb is made for each pass; all state that carries between passes lives
    // in data.
    MessageRecycleDb unused(QStringLiteral("unused.db")); // the merge never touches its database
    unused.attachRecycledMessages(data, list);
}

// Made-up ids count downward from a range's first id, so being in a range is a "<=" test. An id
// from the unaddressed range also satisfies isMadeUp.
bool isMadeUp(qint64 id) { return id <= kMadeUpAddressedFirstId; }
bool isMadeUpWithoutAddress(qint64 id) { return id <= kMadeUpUnaddressedFirstId; }

} // namespace

class TestRecoveryMerge : public QObject
{
    Q_OBJECT

private slots:
    void joinsLiveChatOfSameKind_data();
    void joinsLiveChatOfSameKind();
    void makesUpChatsWhereNoneLives();
    void unknownIdentifierGoesByHandleId();
    void madeUpIMessageAccount_data();
    void madeUpIMessageAccount();
    void madeUpConversationsNeverShareOrDisplace();
    void mergingTwiceAddsNothing();
    void oneRecoveredMessagePerGuidInAChat();
    void groupChatSenderByAddress_data();
    void groupChatSenderByAddress();
};

void TestRecoveryMerge::joinsLiveChatOfSameKind_data()
{
    QTest::addColumn<QString>("recordService");
    QTest::addColumn<int>("recordDate");
    QTest::addColumn<bool>("joinsSms");
    QTest::addColumn<int>("chatLast");
    // With the chat's _last at 500, a newer record (900) raises it and an older one (100) leaves
    // it at 500.
    QTest::newRow("newer SMS raises the date") << "SMS" << 900 << true << 900;
    QTest::newRow("older SMS keeps the date") << "SMS" << 100 << true << 500;
    // The service is matched without regard to case, so "IMESSAGE" joins the iMessage chat and
    // raises its _last from 500 to 700.
    QTest::newRow("iMessage in capitals joins the iMessage chat") << "IMESSAGE" << 700 << false << 700;
}

void TestRecoveryMerge::joinsLiveChatOfSameKind()
{
    QFETCH(QString, recordService);
    QFETCH(int, recordDate);
    QFETCH(bool, joinsSms);
    QFETCH(int, chatLast);

    MsgDataPtr data;
    // Both live chats share one address and differ only in service, so the record's service alone
    // decides which chat it joins.
    _MsgHandle *smsHandle = addHandle(*data, 1, "+15550001");
    _MsgHandle *imHandle = addHandle(*data, 2, "+15550001", "iMessage");
    _MsgChat *sms = addChat(*data, 1, "+15550001", "SMS", {smsHandle}, true);
    _MsgChat *im = addChat(*data, 2, "+15550001", "iMessage", {imHandle}, true);

    merge(data, {stored(1, "+15550001", "+15550001", recordService, recordDate, 1)});

    _MsgMessage *m = data->message(-2047483648LL - 1);
    QVERIFY(m);
    QVERIFY(m->isDeleted);
    QCOMPARE(m->key, 2047483648LL + 1);
    _MsgChat *expected = joinsSms ? sms : im;
    QCOMPARE(m->chat, expected);
    QCOMPARE(m->handle, joinsSms ? smsHandle : imHandle);
    QCOMPARE(expected->_last, chatLast);
    QCOMPARE(expected->messages.value(m->rowid), m);
    // Joining a live chat must not also create a made-up one.
    QCOMPARE(data->chats.size(), 2); // nothing made up
}

void TestRecoveryMerge::makesUpChatsWhereNoneLives()
{
    MsgDataPtr data;
    _MsgHandle *imHandle = addHandle(*data, 1, "+15550002", "iMessage");
    _MsgChat *im = addChat(*data, 1, "+15550002", "iMessage", {imHandle}, true);

    // An SMS whose identifier lives only as an iMessage chat, and two SMS of
    // one unknown identifier.
    merge(data, {stored(1, "+15550002", "+15550002", "SMS", 300, 4), stored(2, "+15550003", "+15550003", "SMS", 100, 5),
                 stored(3, "+15550003", "+15550003", "SMS", 800, 5)});

    // The SMS must not join the live iMessage chat of the same identifier. It gets a chat from the
    // addressed made-up range instead.
    _MsgChat *first = data->message(-2047483648LL - 1)->chat;
    QVERIFY(first != im);
    QVERIFY(isMadeUp(first->rowid) && !isMadeUpWithoutAddress(first->rowid));
    QCOMPARE(first->guid, QString("SMS;-;+15550002"));
    QCOMPARE(first->service_name, QString("SMS"));
    QCOMPARE(first->account_login, QString("E:"));
    // Fixed values that every made-up SMS chat is asserted to carry.
    QCOMPARE(first->style, 45);
    QCOMPARE(first->handles.size(), 1);
    _MsgHandle *made = first->handles.value("+15550002");
    QVERIFY(made);
    // The made-up handle is keyed by address in the chat, shares the chat's id, and is listed in
    // data under that id.
    QCOMPARE(made->rowid, first->rowid); // chat and handle share the id
    QCOMPARE(data->handle(first->rowid), made);
    QCOMPARE(data->message(-2047483648LL - 1)->handle, made);

    // Records 2 and 3 share an unknown identifier, so they share one made-up chat, whose _last is
    // the later date, 800.
    _MsgChat *shared = data->message(-2047483648LL - 2)->chat;
    QCOMPARE(data->message(-2047483648LL - 3)->chat, shared);
    QCOMPARE(shared->_last, 800);
    QVERIFY(shared != first);
    QCOMPARE(shared->messages.size(), 2);
}

void TestRecoveryMerge::unknownIdentifierGoesByHandleId()
{
    MsgDataPtr data;
    // Without an identifier the chat is chosen by handle_id alone. Records 1 and 2 (handle_id 7)
    // share "unknown7" whatever their service, and record 3 (handle_id -3) gets "unknown-3".
    merge(data, {stored(1, "", "", "iMessage", 10, 7), stored(2, "", "", "SMS", 20, 7), stored(3, "", "", "SMS", 30, -3)});

    _MsgChat *seven = data->message(-2047483648LL - 1)->chat;
    QCOMPARE(data->message(-2047483648LL - 2)->chat, seven);
    QVERIFY(isMadeUpWithoutAddress(seven->rowid));
    QCOMPARE(seven->chat_identifier, QString("unknown7"));
    QCOMPARE(seven->guid, QString("SMS;-;unknown7"));
    QCOMPARE(seven->service_name, QString("SMS")); // also for the iMessage
    QCOMPARE(data->message(-2047483648LL - 1)->handle, seven->handles.value("unknown7"));

    _MsgChat *negative = data->message(-2047483648LL - 3)->chat;
    QCOMPARE(negative->chat_identifier, QString("unknown-3"));
    QVERIFY(isMadeUpWithoutAddress(negative->rowid));
    QVERIFY(negative->rowid != seven->rowid);
}

void TestRecoveryMerge::madeUpIMessageAccount_data()
{
    QTest::addColumn<QString>("accountGuid");
    QTest::addColumn<QString>("expected");
    // A GUID-shaped account_guid is kept as the chat's account_id. "e:" and the braced form are
    // each replaced by guidFromHash of the chat identifier.
    QTest::newRow("GUID-shaped, kept") << "abcdEFGH-1234-5678-9abc-zzzzyyyyxxxx" << "abcdEFGH-1234-5678-9abc-zzzzyyyyxxxx";
    QTest::newRow("not GUID-shaped") << "e:" << guidFromHash(QByteArray("friend@example.com"));
    QTest::newRow("braces") << "{00000000-0000-0000-0000-000000000000}" << guidFromHash(QByteArray("friend@example.com"));
}

void TestRecoveryMerge::madeUpIMessageAccount()
{
    QFETCH(QString, accountGuid);
    QFETCH(QString, expected);
    MsgDataPtr data;
    RecycledMessage m = stored(1, "friend@example.com", "friend@example.com", "iMessage", 10, 2);
    m.account_guid = accountGuid;
    // The record's account becomes the made-up chat's account_login.
    m.editTraits().account = "e:friend";
    merge(data, {m});
    _MsgChat *chat = data->message(m.rowid)->chat;
    QVERIFY(isMadeUp(chat->rowid) && !isMadeUpWithoutAddress(chat->rowid));
    QCOMPARE(chat->account_id, expected);
    QCOMPARE(chat->guid, QString("iMessage;-;friend@example.com"));
    QCOMPARE(chat->service_name, QString("iMessage"));
    QCOMPARE(chat->account_login, QString("e:friend"));
    _MsgHandle *handle = chat->handles.value("friend@example.com");
    QVERIFY(handle);
    QCOMPARE(handle->service, QString("iMessage"));
    QCOMPARE(handle->rowid, chat->rowid);
}

// Ids once came from the carved handle_id: the same handle_id under two
// identifiers collided, and a carved number could displace a live chat.
void TestRecoveryMerge::madeUpConversationsNeverShareOrDisplace()
{
    MsgDataPtr data;
    // Live records that sit on the first ids of both ranges.
    _MsgHandle *liveHandle = addHandle(*data, kMadeUpAddressedFirstId, "+15559999");
    _MsgChat *liveChat = addChat(*data, kMadeUpUnaddressedFirstId, "+15559999", "SMS", {liveHandle}, false);

    // Records 1 and 3 share an address but differ in service, so they need two chats. All have
    // handle_id 0 except record 5, whose handle_id is far outside both ranges. Record 4 is the
    // only one without an address.
    merge(data, {stored(1, "+15550010", "+15550010", "SMS", 1, 0), stored(2, "+15550011", "+15550011", "SMS", 1, 0),
                 stored(3, "+15550010", "+15550010", "iMessage", 1, 0), stored(4, "", "", "SMS", 1, 0),
                 stored(5, "+15550012", "+15550012", "SMS", 1, -100000000000LL)});

    QSet<qint64> ids;
    for (qint64 n = 1; n <= 5; ++n) {
        _MsgChat *chat = data->message(-2047483648LL - n)->chat;
        QVERIFY(chat);
        QVERIFY2(!ids.contains(chat->rowid), "two made-up conversations share an id");
        ids.insert(chat->rowid);
        QCOMPARE(data->chat(chat->rowid), chat); // listed, not displaced
        // Each made-up chat has a single handle, listed in data under the chat's own id.
        QCOMPARE(data->handle(chat->rowid), chat->handles.constBegin().value());
        // Only record 4, which has no address, takes an id from the unaddressed range.
        QCOMPARE(isMadeUpWithoutAddress(chat->rowid), n == 4);
        QVERIFY(isMadeUp(chat->rowid));
        if (n != 4)
            QVERIFY(chat->rowid >= kMadeUpAddressedLastId);
    }
    // The live records keep their ids, and nothing is moved to the displaced lists.
    QCOMPARE(data->chat(kMadeUpUnaddressedFirstId), liveChat);
    QCOMPARE(data->handle(kMadeUpAddressedFirstId), liveHandle);
    QVERIFY(data->displacedChats.isEmpty());
    QVERIFY(data->displacedHandles.isEmpty());
}

void TestRecoveryMerge::mergingTwiceAddsNothing()
{
    MsgDataPtr data;
    _MsgHandle *h = addHandle(*data, 1, "+15550001");
    addChat(*data, 1, "+15550001", "SMS", {h}, true);
    // Covers a record that joins a live chat, a new SMS address, an empty identifier with
    // handle_id 3, and an iMessage address.
    const QList<RecycledMessage> list = {stored(1, "+15550001", "+15550001"), stored(2, "+15550005", "+15550005"),
                                         stored(3, "", "", "SMS", 5, 3), stored(4, "a@b.c", "a@b.c", "iMessage")};
    merge(data, list);
    const int chats = data->chats.size(), handles = data->handles.size(), messages = data->messages.size();
    QCOMPARE(messages, 4);
    // Merging the same records again must leave the chat, handle and message counts unchanged.
    merge(data, list);
    QCOMPARE(data->chats.size(), chats);
    QCOMPARE(data->handles.size(), handles);
    QCOMPARE(data->messages.size(), messages);
    QVERIFY(data->displacedChats.isEmpty());

    // A second merge of new records finds the first merge's made-up chats.
    merge(data, {stored(5, "+15550005", "+15550005"), stored(6, "", "", "SMS", 5, 3)});
    // New records 5 and 6 find the chats made for records 2 and 3, so no chat is added.
    QCOMPARE(data->chats.size(), chats);
    QCOMPARE(data->message(-2047483648LL - 5)->chat, data->message(-2047483648LL - 2)->chat);
    QCOMPARE(data->message(-2047483648LL - 6)->chat, data->message(-2047483648LL - 3)->chat);
}

void TestRecoveryMerge::oneRecoveredMessagePerGuidInAChat()
{
    MsgDataPtr data;
    _MsgHandle *h = addHandle(*data, 1, "+15550001");
    _MsgChat *chat = addChat(*data, 1, "+15550001", "SMS", {h}, true);
    // A live message at row id 7 in the same chat. The assertions below require that it stays in
    // the chat's message map.
    auto *live = new _MsgMessage;
    live->rowid = live->key = 7;
    live->guid = stored(1, "", "").guid; // a live message is never taken out
    live->chat = chat;
    data->putMessage(live);
    chat->messages.insert(live->rowid, live);
    auto sameGuid = [](qint64 n) {
        RecycledMessage m = stored(n, "+15550001", "+15550001");
        m.guid = QStringLiteral("00000000-0000-0000-0000-00000000000A");
        return m;
    };
    auto chatKeys = [chat] {
        QList<qint64> keys = chat->messages.keys();
        // Sorting the keys ascending makes the comparison independent of the hash map's order.
        stableSort(keys, [](qint64 a, qint64 b) { return a < b; });
        return keys;
    };

    // Records 1 and 3 share one GUID. data->messages holds all three records plus the live one,
    // but the chat keeps only record 3 for that GUID, next to record 2 and the live message.
    merge(data, {sameGuid(1), stored(2, "+15550001", "+15550001"), sameGuid(3)});
    QCOMPARE(data->messages.size(), 4);
    QCOMPARE(data->message(-2047483648LL - 1)->chat, chat);
    QCOMPARE(chatKeys(), (QList<qint64>{-2047483648LL - 3, -2047483648LL - 2, 7}));
    // A later merge's record of that GUID takes the place of the one held.
    merge(data, {sameGuid(4)});
    // Record 4, from a later merge, takes record 3's place under the shared GUID.
    QCOMPARE(chatKeys(), (QList<qint64>{-2047483648LL - 4, -2047483648LL - 2, 7}));
    QCOMPARE(chat->messages.value(7), live);
}

void TestRecoveryMerge::groupChatSenderByAddress_data()
{
    QTest::addColumn<bool>("keyByRowid");
    QTest::addColumn<QString>("handleText");
    QTest::addColumn<int>("expectedHandle"); // 0 none
    // The sender is found by address whichever way the chat keys its participants. An unmatched or
    // empty address leaves the message without a handle.
    QTest::newRow("iOS 5 keys by address") << false << "+15550002" << 2;
    QTest::newRow("iOS 6 keys by row id, matched by address") << true << "+15550002" << 2;
    QTest::newRow("address of nobody in the chat") << true << "+15550009" << 0;
    QTest::newRow("no address") << false << "" << 0;
}

void TestRecoveryMerge::groupChatSenderByAddress()
{
    QFETCH(bool, keyByRowid);
    QFETCH(QString, handleText);
    QFETCH(int, expectedHandle);
    MsgDataPtr data;
    _MsgHandle *a = addHandle(*data, 1, "+15550001");
    _MsgHandle *b = addHandle(*data, 2, "+15550002");
    // A group chat whose identifier is not an address, so the record's handle text is the only way
    // to reach a participant.
    _MsgChat *group = addChat(*data, 1, "chat123456789012345678", "SMS", {a, b}, keyByRowid);
    merge(data, {stored(1, "chat123456789012345678", handleText)});
    _MsgMessage *m = data->message(-2047483648LL - 1);
    QCOMPARE(m->chat, group);
    // expectedHandle 2 means the handle listed under id 2, which is b.
    QCOMPARE(m->handle, expectedHandle == 0 ? nullptr : data->handle(expectedHandle));
}

QTEST_GUILESS_MAIN(TestRecoveryMerge)
#include "tst_recoverymerge.moc"
