/*
 * Checks the message, chat, handle and attachment records and the MsgDataPtr container that owns
 * them: default field values, put and lookup by row id, what a put displaces, and which records
 * releaseLiveMessages frees. Records are made with new and handed to the container, which the
 * tests expect to destroy each exactly once, so none are deleted here. The ordering predicates are
 * checked alone and through stableSort, including ones that are not strict weak orders. The
 * MsgTraitsPool tests check that messages share one traits block per set of equal values, copy it
 * on edit, and keep the pool within its byte bound.
 */
#include "msgdata.h"
#include "msgorder.h"

#include <QRandomGenerator>
#include <QWeakPointer>
#include <QtTest>

#include <limits>
#include <vector>

namespace {

// rowid and key get the same value, so row-id order and key order agree in the lists below.
_MsgMessage *makeMessage(qint64 key, int date, bool deleted = false)
{
    auto *message = new _MsgMessage;
    message->rowid = key;
    message->key = key;
    message->date = date;
    message->isDeleted = deleted;
    return message;
}

// _last is the value a chat group takes its last from.
_MsgChat *makeChat(qint64 rowid, const QString &identifier, int last)
{
    auto *chat = new _MsgChat;
    chat->rowid = rowid;
    chat->chat_identifier = identifier;
    chat->_last = last;
    return chat;
}

QList<qint64> keysOf(const MsgMessageList &list)
{
    QList<qint64> keys;
    for (const _MsgMessage *m : list)
        keys.append(m->key);
    return keys;
}

} // namespace

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void defaults();
    void lookupsNeverInsert();
    void displacementKeepsAndDestroysOnce();
    void releasingLiveMessagesKeepsRecovered();
    void sharedPointerDestroysWithLastCopy();
    void listsComeInRowidOrder();
    void grouping();

    void messageOrder_data();
    void messageOrder();
    void sortMessages();
    void sortStaysInBoundsWithNonStrictOrders();
    void chatGroupsNewestFirst();
    void rowidOrder();

    void traitsSharedUntilEdited();
    void traitsSetBoundedInBytes_data();
    void traitsSetBoundedInBytes();
    void traitsExactPastTheSharedBound();
    void traitsLeaveTheSetWhenUnused();
};

// Pins the values a record carries before a reader fills it; a fresh message's traits come from
// the shared default block.
void TestRecords::defaults()
{
    const _MsgMessage m;
    QCOMPARE(m.rowid, qint64(0));
    QCOMPARE(m.traits().version, 10);
    QCOMPARE(m.traits().other_handle, -1);
    QCOMPARE(m.key, qint64(0));
    QVERIFY(!m.isDeleted);
    QVERIFY(!m.handle && !m.chat && !m.otherHandle && m.attachments.isEmpty());
    const _MsgChat c;
    QCOMPARE(c.style, 45);
    QCOMPARE(c.state, 3);
    QCOMPARE(c.service_name, QString("SMS"));
    QCOMPARE(c.account_login, QString("E:"));
    const _MsgHandle h;
    QCOMPARE(h.rowid, qint64(0));
    QCOMPARE(h.service, QString("SMS"));
    QVERIFY(h.id.isEmpty() && h._ct_name.isEmpty() && h._photo.isEmpty());
    const _MsgAttachment a;
    QCOMPARE(a.transfer_state, 5);
    QCOMPARE(a.total_bytes, qint64(0));
}

// Each lookup answers nullptr for an unknown id and, unlike QHash::operator[], adds no entry,
// which the size checks prove.
void TestRecords::lookupsNeverInsert()
{
    MsgDataPtr data;
    // A default-constructed MsgDataPtr already holds a container.
    QVERIFY(data.data());
    auto *message = new _MsgMessage;
    message->rowid = 1;
    message->handle_id = 42;
    data->putMessage(message);
    // What a reader does to link a message to its handle.
    message->handle = data->handle(message->handle_id);
    QVERIFY(message->handle == nullptr);
    QVERIFY(data->chat(7) == nullptr);
    QVERIFY(data->attachment(7) == nullptr);
    QVERIFY(data->message(7) == nullptr);
    QVERIFY(data->handles.isEmpty() && data->chats.isEmpty() && data->attachments.isEmpty());
    QCOMPARE(data->messages.size(), 1);
    // putChat ignores a null record.
    data->putChat(nullptr);
    QVERIFY2(data->chats.isEmpty(), "a null record must never enter a hash");
}

// Under the sanitizer build a record destroyed twice or never shows here.
// Live messages go from the hashes, the displaced list and every chat (a
// displaced one too); recovered ones, chats and handles stay.
void TestRecords::releasingLiveMessagesKeepsRecovered()
{
    MsgDataPtr data;
    auto *chat = makeChat(1, "+491", 10);
    // Two chats under row id 1: putting chat second displaces old, which stays owned, so both can
    // hold messages the release must remove.
    auto *old = makeChat(1, "+491", 5);
    data->putChat(old);
    data->putChat(chat);
    auto *handle = new _MsgHandle;
    handle->rowid = 2;
    data->putHandle(handle);
    const QList<_MsgMessage *> messages{makeMessage(1, 10), makeMessage(2, 11), makeMessage(-3, 12, true),
                                        makeMessage(4, 13), makeMessage(-5, 14, true)};
    for (_MsgMessage *message : messages) {
        message->chat = chat;
        message->handle = handle;
        chat->messages.insert(message->rowid, message);
        data->putMessage(message);
    }
    // old also lists messages[3], so the release must clear a displaced chat too.
    old->messages.insert(4, messages[3]);
    // Displaced by a record under the same id: still owned, still live.
    auto *displaced = makeMessage(4, 15);
    // putMessage returns the record it pushed out of id 4, which moves to the displaced list.
    QCOMPARE(data->putMessage(displaced), messages[3]);
    chat->messages.insert(1004, displaced); // a key of its own beside messages[3]
    // Live means made without the deleted flag: keys 1 and 2 plus displaced in the hash give 3;
    // messages[3], now displaced, is not counted.
    QCOMPARE(data->liveMessageCount(), 3);

    // Frees 4: the three live ones in the hash and messages[3] from the displaced list, dropping
    // their entries from chat (keys 1, 2, 4 and 1004) and from old.
    QCOMPARE(data->releaseLiveMessages(), 4);
    QCOMPARE(data->liveMessageCount(), 0);
    // Only the two deleted messages remain, in row-id order: -5 before -3.
    QCOMPARE(keysOf(data->messageList()), (QList<qint64>{-5, -3}));
    QVERIFY(data->displacedMessages.isEmpty());
    QCOMPARE(chat->messages.size(), 2);
    QCOMPARE(chat->messages.value(-3), messages[2]);
    QCOMPARE(chat->messages.value(-5), messages[4]);
    QVERIFY(old->messages.isEmpty());
    QCOMPARE(data->chat(1), chat);
    QCOMPARE(data->handle(2), handle);
    QCOMPARE(messages[2]->handle, handle);
    // A second release finds nothing live and returns 0.
    QCOMPARE(data->releaseLiveMessages(), 0);
}

void TestRecords::displacementKeepsAndDestroysOnce()
{
    MsgDataPtr data;
    auto *live = makeChat(5, "+491", 10);
    auto *madeUp = makeChat(5, "+492", 20);
    auto *third = makeChat(5, "+493", 30);
    auto *message = makeMessage(1, 10);
    message->chat = live;
    data->putMessage(message);

    // putChat returns the record it displaced, or nullptr when the id was free.
    QVERIFY(data->putChat(live) == nullptr);
    QVERIFY2(data->putChat(live) == nullptr, "putting the same record again displaces nothing");
    // Each put under id 5 displaces the previous chat; live and madeUp land on the displaced list,
    // which keeps them alive.
    QCOMPARE(data->putChat(madeUp), live);
    QCOMPARE(data->putChat(third), madeUp);
    QCOMPARE(data->chat(5), third);
    QCOMPARE(data->displacedChats.size(), 2);
    // message still points at live, displaced but not destroyed, so reading through it stays
    // valid.
    QCOMPARE(message->chat->chat_identifier, QString("+491"));
    // Back into the hash: it leaves the displaced list, third joins it.
    QCOMPARE(data->putChat(live), third);
    QVERIFY(!data->displacedChats.contains(live));
    QCOMPARE(data->displacedChats.size(), 2);

    auto *handle = new _MsgHandle;
    handle->rowid = 3;
    data->putHandle(handle);
    // The same record under a second id (a reader that re-keyed it) is still
    // destroyed once, and replacing one of its entries displaces nothing.
    handle->rowid = 4;
    data->putHandle(handle);
    auto *other = new _MsgHandle;
    other->rowid = 3;
    // The record pushed out of id 3 is still in the hash under 4, so it is neither returned nor
    // listed as displaced.
    QVERIFY(data->putHandle(other) == nullptr);
    QVERIFY(data->displacedHandles.isEmpty());

    auto *attachment = new _MsgAttachment;
    attachment->rowid = 9;
    data->putAttachment(attachment);
    auto *replacement = new _MsgAttachment;
    replacement->rowid = 9;
    // Attachments and messages displace the same way: the put returns the previous record under
    // the id.
    QCOMPARE(data->putAttachment(replacement), attachment);
    auto *again = makeMessage(1, 11);
    QCOMPARE(data->putMessage(again), message);
}

void TestRecords::sharedPointerDestroysWithLastCopy()
{
    QWeakPointer<MsgData> weak;
    {
        MsgDataPtr first;
        // The weak pointer tracks the container without keeping it alive.
        weak = first;
        auto *chat = makeChat(1, "a", 0);
        first->putChat(chat);
        {
            MsgDataPtr second = first;
            QCOMPARE(second.data(), first.data());
        }
        // Copies share one container, counted by reference.
        QVERIFY2(!weak.isNull(), "one copy gone, the container must stay");
        QCOMPARE(first->chat(1), chat);
        QCOMPARE(chat->chat_identifier, QString("a"));
    }
    // With the last copy gone, the container and the chat it owned are destroyed.
    QVERIFY(weak.isNull());
    MsgDataPtr a, b;
    // Each default-constructed MsgDataPtr gets a container of its own.
    QVERIFY(a.data() != b.data());
}

void TestRecords::listsComeInRowidOrder()
{
    MsgDataPtr data;
    // The ids mix negatives and a value past 32 bits, put in unsorted order, so the lists must
    // sort by the full 64-bit row id rather than keep insertion order.
    const QList<qint64> ids{900, -2047483650, 3, 70000000000LL, -5, 42, 17, 8};
    for (qint64 id : ids) {
        data->putChat(makeChat(id, QString(), 0));
        data->putMessage(makeMessage(id, 0));
    }
    QList<qint64> sorted = ids;
    stableSort(sorted, [](qint64 a, qint64 b) { return a < b; });
    QList<qint64> chatIds;
    for (const _MsgChat *c : data->chatList())
        chatIds.append(c->rowid);
    QCOMPARE(chatIds, sorted);
    QCOMPARE(keysOf(data->messageList()), sorted);

    // A chat's messages and handles: row-id order whatever their keys.
    _MsgChat *first = data->chat(3);
    _MsgChat *second = data->chat(8);
    // Map keys 7, 1 and 3 disagree with row-id order; the null entry at 99 must be skipped.
    first->messages.insert(7, data->message(42));
    first->messages.insert(1, data->message(900));
    first->messages.insert(3, data->message(17));
    first->messages.insert(99, nullptr);
    second->messages.insert(5, data->message(-5));
    // messagesOfChats keeps the chats in the order given and sorts each chat's messages by row id:
    // first gives 17, 42, 900 and second gives -5.
    QCOMPARE(keysOf(messagesOfChats({second, first})), (QList<qint64>{-5, 17, 42, 900}));
    QCOMPARE(keysOf(messagesOfChats({first, second})), (QList<qint64>{17, 42, 900, -5}));
}

void TestRecords::grouping()
{
    MsgDataPtr data;
    // Identifiers match on exact text: "+491", "+4910" and "+491 " form three groups, the two
    // empty ones a fourth.
    data->putChat(makeChat(4, "+491", 100));
    data->putChat(makeChat(2, "", 50));
    data->putChat(makeChat(9, "+491", 300));
    data->putChat(makeChat(1, "+491", 200));
    data->putChat(makeChat(7, "", -10));
    data->putChat(makeChat(3, "+4910", 5));
    data->putChat(makeChat(6, "+491 ", 1)); // exact text: not the same identifier

    const QList<ChatGroup> groups = groupChatsByIdentifier(data);
    // Each group lists its chats by row id and takes the largest _last: "+491" has 100, 300, 200
    // giving 300, "" has 50 and -10 giving 50; groups then come newest first: 300, 50, 5, 1.
    QCOMPARE(groups.size(), 4);
    struct Expected { QString identifier; QList<qint64> ids; int last; };
    const QList<Expected> expected{
        {"+491", {1, 4, 9}, 300},
        {"", {2, 7}, 50},
        {"+4910", {3}, 5},
        {"+491 ", {6}, 1},
    };
    for (int i = 0; i < groups.size(); ++i) {
        QList<qint64> ids;
        for (const _MsgChat *c : groups[i].chats) {
            QCOMPARE(c->chat_identifier, expected[i].identifier);
            ids.append(c->rowid);
        }
        QCOMPARE(ids, expected[i].ids);
        QCOMPARE(groups[i].last, expected[i].last);
    }
    // A container with no chats gives no groups.
    QVERIFY(groupChatsByIdentifier(MsgDataPtr()).isEmpty());

    _MsgChat *chat = data->chat(1);
    // isGroup needs two handles or more; one handle is still a one-to-one chat.
    QVERIFY(!chat->isGroup());
    auto *h1 = new _MsgHandle;
    h1->rowid = 1;
    data->putHandle(h1);
    chat->handles.insert("a", h1);
    QVERIFY2(!chat->isGroup(), "one handle is a one-to-one chat");
    auto *h2 = new _MsgHandle;
    h2->rowid = 2;
    data->putHandle(h2);
    chat->handles.insert("b", h2);
    QVERIFY(chat->isGroup());
}

void TestRecords::messageOrder_data()
{
    QTest::addColumn<qint64>("keyA");
    QTest::addColumn<int>("dateA");
    QTest::addColumn<bool>("deletedA");
    QTest::addColumn<qint64>("keyB");
    QTest::addColumn<int>("dateB");
    QTest::addColumn<bool>("deletedB");
    QTest::addColumn<bool>("aBeforeB");
    QTest::addColumn<bool>("bBeforeA");

    const int maxInt = std::numeric_limits<int>::max();
    const int minInt = std::numeric_limits<int>::min();
    // With neither deleted and both keys above zero, a key gap up to 20 and a date gap up to 120
    // keep key order; otherwise dates decide. Trace: keys 5 and 9 are 4 apart and dates 1120 and
    // 1000 are 120 apart, so 5 stays first; at 1121 the gap is 121 and 9 goes first.
    QTest::newRow("close keys keep key order against dates") << qint64(5) << 1100 << false << qint64(9) << 1000 << false << true << false;
    QTest::newRow("dates 120 s apart still by key") << qint64(5) << 1120 << false << qint64(9) << 1000 << false << true << false;
    QTest::newRow("dates 121 s apart go by date") << qint64(5) << 1121 << false << qint64(9) << 1000 << false << false << true;
    QTest::newRow("keys 20 apart still by key") << qint64(1) << 1050 << false << qint64(21) << 1000 << false << true << false;
    QTest::newRow("keys 21 apart go by date") << qint64(1) << 1050 << false << qint64(22) << 1000 << false << false << true;
    // Going by date, equal dates put neither first.
    QTest::newRow("keys 21 apart, equal dates: neither") << qint64(1) << 1000 << false << qint64(22) << 1000 << false << false << false;
    QTest::newRow("equal messages: neither") << qint64(3) << 1000 << false << qint64(3) << 1000 << false << false << false;
    QTest::newRow("deleted goes by date though keys are close") << qint64(5) << 1100 << true << qint64(9) << 1000 << false << false << true;
    QTest::newRow("deleted second goes by date") << qint64(5) << 1100 << false << qint64(9) << 1000 << true << false << true;
    // A zero or negative key, like a deleted flag on either side, sends the pair to dates however
    // close the keys.
    QTest::newRow("zero key goes by date") << qint64(0) << 1100 << false << qint64(9) << 1000 << false << false << true;
    QTest::newRow("negative key goes by date") << qint64(-3) << 1100 << false << qint64(1) << 1000 << false << false << true;
    // Keys 2047483649 and 5 are far apart, so dates decide: 1000 before 1100.
    QTest::newRow("recovered keys far above live ones") << qint64(2047483649) << 1000 << false << qint64(5) << 1100 << false << true << false;
    // Keys 1 and 2 are close but the dates span the whole int range, so their gap must be taken
    // without overflow; the later date, maxInt, goes second.
    QTest::newRow("dates at both ends of int: by date, no overflow") << qint64(1) << maxInt << false << qint64(2) << minInt << false << false << true;
    // The key gap up to qint64 max must not overflow either: it counts as far apart, and dates
    // decide.
    QTest::newRow("keys at both ends of qint64") << qint64(1) << 1100 << false << std::numeric_limits<qint64>::max() << 1000 << false << false << true;
}

void TestRecords::messageOrder()
{
    QFETCH(qint64, keyA);
    QFETCH(int, dateA);
    QFETCH(bool, deletedA);
    QFETCH(qint64, keyB);
    QFETCH(int, dateB);
    QFETCH(bool, deletedB);
    QFETCH(bool, aBeforeB);
    QFETCH(bool, bBeforeA);
    QScopedPointer<_MsgMessage> a(makeMessage(keyA, dateA, deletedA));
    QScopedPointer<_MsgMessage> b(makeMessage(keyB, dateB, deletedB));
    QCOMPARE(messageLessThan(a.data(), b.data()), aBeforeB);
    QCOMPARE(messageLessThan(b.data(), a.data()), bBeforeA);
    // messageGreaterThan is the negation of messageLessThan, so for a tie it answers true both
    // ways.
    QCOMPARE(messageGreaterThan(a.data(), b.data()), !aBeforeB);
    QCOMPARE(messageGreaterThan(b.data(), a.data()), !bBeforeA);
}

void TestRecords::sortMessages()
{
    MsgDataPtr data;
    // A burst stored in order 10..13 whose dates disagree slightly, a deleted
    // message dated inside the burst, and two messages far from the burst.
    const QList<QPair<qint64, int>> rows{{13, 5000}, {11, 5030}, {500, 100}, {10, 5060}, {12, 5010}, {900, 9000}};
    for (const auto &row : rows)
        data->putMessage(makeMessage(row.first, row.second));
    // The deleted message's place depends on which neighbours the sort compares it with, so only
    // the others' order is checked.
    _MsgMessage *deleted = makeMessage(2047483660, 5005, true);
    data->putMessage(deleted);

    MsgMessageList list = data->messageList();
    stableSort(list, messageLessThan);
    // The deleted one is placed by date against each neighbour it meets; the
    // burst keeps its key order.
    QList<qint64> keys = keysOf(list);
    keys.removeAll(deleted->key);
    QCOMPARE(keys, (QList<qint64>{500, 10, 11, 12, 13, 900}));
    QCOMPARE(list.first()->key, qint64(500));
    QCOMPARE(list.last()->key, qint64(900));

    MsgMessageList descending = data->messageList();
    stableSort(descending, messageGreaterThan);
    QList<qint64> downKeys = keysOf(descending);
    downKeys.removeAll(deleted->key);
    QCOMPARE(downKeys, (QList<qint64>{900, 13, 12, 11, 10, 500}));

    // Only dates: a plain date order both ways.
    MsgDataPtr byDate;
    // Negative keys send every pair to dates; dates fall in 0 to 100 in a mixed order with
    // repeats, so both sorts must give plain date order.
    for (int i = 0; i < 50; ++i)
        byDate->putMessage(makeMessage(-i - 1, (i * 7919) % 101));
    MsgMessageList up = byDate->messageList();
    stableSort(up, messageLessThan);
    MsgMessageList down = byDate->messageList();
    stableSort(down, messageGreaterThan);
    for (int i = 1; i < up.size(); ++i) {
        QVERIFY(up[i - 1]->date <= up[i]->date);
        QVERIFY(down[i - 1]->date >= down[i]->date);
    }
}

// Many equal elements and intransitive triples: a sort that trusts the
// predicate to be a strict weak order reads outside the list here, which the
// sanitizer build reports. Every element must come out exactly once.
void TestRecords::sortStaysInBoundsWithNonStrictOrders()
{
    // A fixed seed makes the run repeatable.
    QRandomGenerator random(20130917);
    MsgDataPtr data;
    for (int i = 0; i < 3000; ++i) {
        // About one key in four is zero or negative and one message in ten deleted, so pairs
        // switch between key and date rules; dates take only 40 values 61 s apart, giving many
        // ties. Rowid i gives each message its own hash entry.
        const qint64 key = random.bounded(4) == 0 ? -i : i + 1;
        auto *m = makeMessage(key, int(random.bounded(40)) * 61, random.bounded(10) == 0);
        m->rowid = i;
        data->putMessage(m);
    }
    const MsgMessageList original = data->messageList();
    for (auto predicate : {messageLessThan, messageGreaterThan}) {
        MsgMessageList list = original;
        stableSort(list, predicate);
        QCOMPARE(list.size(), original.size());
        // Equal sizes of list and set show no element was lost or duplicated.
        QSet<_MsgMessage *> seen(list.begin(), list.end());
        QCOMPARE(seen.size(), original.size());
    }

    QList<ChatGroup> groups;
    for (int i = 0; i < 2000; ++i) {
        ChatGroup group;
        // Values 0 to 4 give long runs of equal groups, where chatGroupLessThan is true both ways.
        group.last = int(random.bounded(5));
        groups.append(group);
    }
    stableSort(groups, chatGroupLessThan);
    for (int i = 1; i < groups.size(); ++i)
        QVERIFY2(groups[i - 1].last >= groups[i].last, "groups must come newest first");
}

void TestRecords::chatGroupsNewestFirst()
{
    ChatGroup a, b, c;
    a.last = 10;
    b.last = 30;
    c.last = 10;
    // chatGroupLessThan(x, y) holds when x is at least as new as y, so 30 comes before 10.
    QVERIFY(chatGroupLessThan(b, a));
    QVERIFY(!chatGroupLessThan(a, b));
    QVERIFY2(chatGroupLessThan(a, c) && chatGroupLessThan(c, a), "equal dates answer true both ways");
    QList<ChatGroup> groups{a, b, c};
    stableSort(groups, chatGroupLessThan);
    QCOMPARE(groups[0].last, 30);
    QCOMPARE(groups[1].last, 10);
    QCOMPARE(groups[2].last, 10);
}

void TestRecords::rowidOrder()
{
    MsgDataPtr data;
    const QList<qint64> ids{3, -1, 5000000000LL, 2, -7000000000LL};
    QList<_MsgAttachment *> attachments;
    QList<_MsgHandle *> handles;
    for (qint64 id : ids) {
        auto *a = new _MsgAttachment;
        a->rowid = id;
        data->putAttachment(a);
        attachments.append(a);
        auto *h = new _MsgHandle;
        h->rowid = id;
        data->putHandle(h);
        handles.append(h);
    }
    // The ids include negatives and values past 32 bits.
    stableSort(attachments, rowidLessThan<_MsgAttachment>);
    stableSort(handles, rowidLessThan<_MsgHandle>);
    const QList<qint64> expected{-7000000000LL, -1, 2, 3, 5000000000LL};
    for (int i = 0; i < expected.size(); ++i) {
        QCOMPARE(attachments[i]->rowid, expected[i]);
        QCOMPARE(handles[i]->rowid, expected[i]);
    }
    // Strict: an element is never less than itself.
    QVERIFY(!rowidLessThan(attachments[0], attachments[0]));
}


// Messages share a traits block until one of them is edited; then that one
// alone changes. completeRow() finds the block of equal values.
void TestRecords::traitsSharedUntilEdited()
{
    // Every new message's traits() points at this pooled default block.
    const MsgTraits &defaults = MsgTraitsPool::defaultBlock()->traits;
    _MsgMessage a, b;
    QVERIFY2(&a.traits() == &defaults && &b.traits() == &defaults, "a new message holds the default block");
    QVERIFY(a.traits() == MsgTraits());

    // editTraits gives the message a writable block of its own before the change, so the default
    // block stays untouched.
    a.editTraits().subject = "first";
    QVERIFY(&a.traits() != &defaults);
    QVERIFY2(defaults == MsgTraits() && b.traits() == MsgTraits(), "the default block is never changed");

    // A copied message shares its source's block until one of them edits it.
    const _MsgMessage copy = a;
    QCOMPARE(&copy.traits(), &a.traits());
    a.editTraits().is_read = 7;
    QCOMPARE(copy.traits().is_read, 0);
    QCOMPARE(a.traits().subject, QString("first"));

    // Equal values find one block, whatever message set them first.
    b.editTraits().subject = "first";
    b.editTraits().is_read = 7;
    // completeRow looks up a pooled block with equal values and takes it, so a and b end on one
    // block however each reached those values.
    a.completeRow();
    b.completeRow();
    QCOMPARE(&b.traits(), &a.traits());
    const MsgTraits *shared = &a.traits();
    // Calling completeRow again on a message already on the pooled block keeps it there.
    a.completeRow();
    QCOMPARE(&a.traits(), shared);

    // Edited after sharing: its neighbour keeps the block and its values.
    b.editTraits().country = "de";
    // Editing a shared block copies it first, so a keeps the old values and b carries subject and
    // is_read into its new block.
    QCOMPARE(&a.traits(), shared);
    QCOMPARE(a.traits().country, QString());
    QCOMPARE(b.traits().country, QString("de"));
    QCOMPARE(b.traits().subject, QString("first"));
    QCOMPARE(b.traits().is_read, 7);
    b.completeRow();
    // b's values now differ from a's, so completeRow gives it another block.
    QVERIFY(&b.traits() != shared);

    // Values back at their defaults share the default block again.
    _MsgMessage c;
    // Values set and then reset to their default match the default block, which completeRow picks.
    c.editTraits().error = 3;
    c.editTraits().error = 0;
    c.completeRow();
    QCOMPARE(&c.traits(), &defaults);

    // An empty text is not a null one: a writer may store '' for the one and
    // NULL for the other.
    _MsgMessage empty;
    empty.editTraits().subject = QString("");
    empty.completeRow();
    QVERIFY(&empty.traits() != &defaults);
    QVERIFY(!empty.traits().subject.isNull());
    QVERIFY(empty.traits() != MsgTraits());
}

// A block is shared only where its texts are short; a long one stays its
// message's own and costs the set nothing.
void TestRecords::traitsSetBoundedInBytes_data()
{
    QTest::addColumn<QString>("subject");
    QTest::addColumn<QString>("roomnames");
    QTest::addColumn<bool>("shared");

    // bound is the text budget in UTF-16 units, two bytes each; "chat42" uses 6, so a subject of
    // bound - 6 fills it exactly and bound - 5 is one unit over.
    const int bound = MsgTraitsPool::maxBlockTextBytes / 2; // in UTF-16 units
    QTest::newRow("short texts") << "Re: lunch" << "chat42" << true;
    QTest::newRow("texts at the bound") << QString(bound - 6, 'a') << "chat42" << true;
    QTest::newRow("texts one past the bound") << QString(bound - 5, 'a') << "chat42" << false;
    // 50000 characters, far past the bound, with roomnames null.
    QTest::newRow("a long subject") << QString(50000, QChar(0x00E9)) << QString() << false;
}

void TestRecords::traitsSetBoundedInBytes()
{
    QFETCH(QString, subject);
    QFETCH(QString, roomnames);
    QFETCH(bool, shared);

    const int sizeBefore = MsgTraitsPool::size();
    // Snapshots, since the pool is shared by every test.
    const qint64 bytesBefore = MsgTraitsPool::bytes();
    _MsgMessage a, b;
    for (_MsgMessage *m : {&a, &b}) {
        m->editTraits().subject = subject;
        m->editTraits().cache_roomnames = roomnames;
        m->editTraits().is_read = 1;
        // The second message's completeRow finds the first's block when the texts are within the
        // bound.
        m->completeRow();
    }
    QCOMPARE(a.traits().subject, subject);
    QCOMPARE(b.traits().cache_roomnames, roomnames);
    QCOMPARE(&a.traits() == &b.traits(), shared);
    // A shared row adds one block and its blockBytes to the pool; an unshared one adds nothing.
    QCOMPARE(MsgTraitsPool::size(), sizeBefore + (shared ? 1 : 0));
    QCOMPARE(MsgTraitsPool::bytes(), bytesBefore + (shared ? MsgTraitsPool::blockBytes(a.traits()) : 0));
}

// Past the byte bound a block stays its message's own, and every message
// reads back the values it was given.
void TestRecords::traitsExactPastTheSharedBound()
{
    const QString filler(400, 'x');
    // perBlock is the pool cost of one block like those below: 400 filler characters plus a
    // five-digit number.
    const qint64 perBlock = MsgTraitsPool::blockBytes([&] {
        MsgTraits t;
        t.subject = filler + QString::number(10000);
        return t;
    }());
    // More messages than maxBytes / perBlock blocks can hold, so the pool fills and the rest stay
    // unpooled.
    const int count = int(MsgTraitsPool::maxBytes / perBlock) + 904;
    std::vector<_MsgMessage> messages(count);
    for (int i = 0; i < count; ++i) {
        MsgTraits &traits = messages[i].editTraits();
        traits.error = i - 2500;
        // Distinct subjects keep any two blocks from being equal.
        traits.subject = filler + QString::number(10000 + i);
        messages[i].completeRow();
    }
    // The pool fills to within one block of maxBytes and never past it.
    QVERIFY(MsgTraitsPool::bytes() <= MsgTraitsPool::maxBytes);
    QVERIFY(MsgTraitsPool::bytes() > MsgTraitsPool::maxBytes - perBlock);
    QSet<const MsgTraits *> blocks;
    for (int i = 0; i < count; ++i) {
        QCOMPARE(messages[i].traits().error, i - 2500);
        QCOMPARE(messages[i].traits().subject, filler + QString::number(10000 + i));
        blocks.insert(&messages[i].traits());
    }
    // One distinct block per message, pooled or not.
    QCOMPARE(blocks.size(), count);

    // The set still gives what it holds.
    _MsgMessage again;
    // Copying the first message's values finds its pooled block.
    again.editTraits() = messages.front().traits();
    again.completeRow();
    QCOMPARE(&again.traits(), &messages.front().traits());
    _MsgMessage plain;
    // is_sent 0 matches the defaults, so completeRow returns the default block.
    plain.editTraits().is_sent = 0;
    plain.completeRow();
    QCOMPARE(&plain.traits(), &MsgTraitsPool::defaultBlock()->traits);

    // A message past the bound edits its own block in place; a copy of it
    // then takes one of its own.
    _MsgMessage &last = messages.back();
    const MsgTraits *own = &last.traits();
    // The last message's block is unpooled and held by it alone, so the edit changes it at its
    // address; the copy shares it and takes its own block on its first edit.
    last.editTraits().is_read = -4;
    QCOMPARE(&last.traits(), own);
    _MsgMessage copy = last;
    copy.editTraits().is_read = 9;
    QCOMPARE(last.traits().is_read, -4);
    QCOMPARE(copy.traits().is_read, 9);
    QCOMPARE(last.traits().subject, filler + QString::number(10000 + count - 1));
}

// A block leaves the set with the last message that holds it, so a phone
// read after another one was given back shares its traits again.
void TestRecords::traitsLeaveTheSetWhenUnused()
{
    const int sizeBefore = MsgTraitsPool::size();
    const qint64 bytesBefore = MsgTraitsPool::bytes();
    const QString filler(400, 'y');
    auto fill = [&](MsgDataPtr &data, int count, const QString &tag) {
        for (int i = 0; i < count; ++i) {
            auto *m = new _MsgMessage;
            m->rowid = i + 1;
            m->editTraits().subject = filler + tag + QString::number(i);
            m->completeRow();
            data->putMessage(m);
        }
    };

    // A phone that fills the set.
    const int count = int(MsgTraitsPool::maxBytes / 400);
    {
        MsgDataPtr first;
        fill(first, count, "first");
        // Subjects of over 400 characters cost over 800 bytes each, so maxBytes / 400 messages
        // fill the pool to within 2048 bytes of maxBytes.
        QVERIFY(MsgTraitsPool::bytes() > MsgTraitsPool::maxBytes - 2048);

        // A copy keeps the block after its original is gone.
        _MsgMessage kept = *first->message(1);
        // Dropping the only container copy destroys its messages; their blocks leave the pool
        // except the one kept still holds.
        first = MsgDataPtr();
        QCOMPARE(MsgTraitsPool::size(), sizeBefore + 1);
        QCOMPARE(kept.traits().subject, filler + "first0");
        _MsgMessage twin;
        twin.editTraits().subject = filler + "first0";
        twin.completeRow();
        QCOMPARE(&twin.traits(), &kept.traits());
    }
    // With kept and twin gone, the pool is back to its size and bytes from before.
    QCOMPARE(MsgTraitsPool::size(), sizeBefore);
    QCOMPARE(MsgTraitsPool::bytes(), bytesBefore);

    // The next phone's equal traits share one block again.
    MsgDataPtr second;
    fill(second, 3, "second");
    // alike starts as a copy of message 2, subject "second1"; editTraits detaches it, and
    // completeRow with the same subject brings it back to message 2's block.
    auto *alike = new _MsgMessage(*second->message(2));
    alike->rowid = 10;
    alike->editTraits().subject = filler + "second1";
    alike->completeRow();
    second->putMessage(alike);
    QCOMPARE(&alike->traits(), &second->message(2)->traits());
    // Three distinct subjects give three blocks; alike adds none.
    QCOMPARE(MsgTraitsPool::size(), sizeBefore + 3);
}

// QTEST_GUILESS_MAIN builds only a core application; no widgets are needed here.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
