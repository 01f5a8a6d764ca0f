#include "msgdata.h"
#include "msgorder.h"

#include <QtTest>

class TestRecords : public QObject
{
    Q_OBJECT

private slots:
    void lookupsNeverInsert();
    void displacedChatStaysAlive();
};

void TestRecords::lookupsNeverInsert()
{
    MsgDataPtr data;
    QVERIFY(data.data());
    QVERIFY(data->chat(7) == nullptr);
    QVERIFY(data->handle(7) == nullptr);
    QVERIFY(data->message(7) == nullptr);
    QVERIFY(data->attachment(7) == nullptr);
    QVERIFY(data->chats.isEmpty() && data->handles.isEmpty());
    QVERIFY(data->messages.isEmpty() && data->attachments.isEmpty());
}

void TestRecords::displacedChatStaysAlive()
{
    MsgDataPtr data;
    auto *live = new _MsgChat;
    live->rowid = 5;
    QCOMPARE(data->putChat(live), static_cast<_MsgChat *>(nullptr));
    auto *message = new _MsgMessage;
    message->rowid = 1;
    message->chat = live;
    data->putMessage(message);

    auto *madeUp = new _MsgChat;
    madeUp->rowid = 5;
    QCOMPARE(data->putChat(madeUp), live);
    QCOMPARE(data->chat(5), madeUp);
    QCOMPARE(data->displacedChats, QList<_MsgChat *>{live});
    QCOMPARE(message->chat->rowid, qint64(5)); // still readable: owned by data
}

QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
