/*
 * Builds a phone message database in one of three shapes, adds one text sent to three recipients
 * as three separate message rows, deletes those rows, and runs the recovery twice over the folder.
 * ios6GroupSendSql or addIos5GroupSend writes the rows and deleteSendSql removes them.
 * copiesKeptApart then checks three things: each recycled copy carries its own recipient's handle,
 * each merged copy sits in that recipient's chat, and the second run still leaves exactly three
 * copies.
 */
#include "ios5fixture.h"
#include "ios5messagedb.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "messagerecycledb.h"
#include "recoveryroad.h"
#include "testenv.h"

#include <QtTest>

#include <memory>

// One text sent in one second to three people, each its own message (and on
// a phone of the iOS 6 schema its own chat and handle), deleted: the recovery
// keeps the three apart and a second run stores none of them again.

namespace {

// The recovered rows are found by comparing each body with this text, so any other message with
// this body would be counted too.
const QString sendText = "Party moved to 8, bring snacks";
// Kept in ascending order, because the recovered handles are sorted and compared with this list
// directly.
const QStringList recipients = {"+15550101", "+15550102", "+15550103"};
// Message rows 41, 42 and 43 hold the three sends, and both builders and deleteSendSql derive
// their row ids from here.
const qint64 firstSendRowid = 41;

// The live chats and handles stay; the three messages and their joins go.
QString ios6GroupSendSql(Ios6Fixture::Layout layout)
{
    // Later layouts store dates scaled by 1000000000, as nanoseconds, while the iOS 6 layout
    // stores them unscaled. The same instant therefore becomes (sampleDate + 5000) * 1000000000 on
    // a later phone.
    const qint64 unit = layout == Ios6Fixture::Later ? 1000000000LL : 1;
    const qint64 date = (Ios6Fixture::sampleDate + 5000) * unit;
    QStringList sql;
    for (int i = 0; i < recipients.size(); ++i) {
        // Handle, chat and their join share the id n, which is 11, 12 and 13 for the three
        // recipients. So chat 11 lists handle 11 and message 41, and so on.
        const QString n = QString::number(11 + i);
        const QString rowid = QString::number(firstSendRowid + i);
        const QString address = recipients.at(i);
        sql << QString("INSERT INTO handle (ROWID, id, country, service, uncanonicalized_id) VALUES "
                       "(%1, '%2', 'us', 'SMS', NULL);")
                   .arg(n, address);
        sql << QString("INSERT INTO chat (ROWID, guid, style, state, account_id, chat_identifier, service_name, "
                       "room_name, account_login, is_archived, last_addressed_handle, display_name) VALUES "
                       "(%1, 'SMS;-;%2', 45, 3, NULL, '%2', 'SMS', NULL, 'E:', 0, NULL, NULL);")
                   .arg(n, address);
        sql << QString("INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (%1, %1);").arg(n);
        // A phone writes 0, not NULL, in the integer columns it does not use.
        sql << QString("INSERT INTO message (ROWID, guid, text, replace, handle_id, version, type, service, account, "
                       "error, date, date_read, date_delivered, is_delivered, is_finished, is_from_me, is_read, "
                       "is_sent, cache_has_attachments) VALUES (%1, '7D3E%2A1B-5C6D-4E7F-8A9B-0C1D2E3F4A5B', '%3', 0, "
                       "%4, 10, 0, 'SMS', 'e:', 0, %5, 0, %5, 1, 1, 1, 0, 1, 0);")
                   .arg(rowid, QString::number(1000 + i), sendText, n, QString::number(date));
        // The join ties message 41 + i to chat 11 + i. Only these joins and the messages are
        // deleted later, so the chats and handles stay live.
        sql << QString("INSERT INTO chat_message_join (chat_id, message_id) VALUES (%1, %2);").arg(n, rowid);
    }
    // Newline-separated statements in one string, run by a single execSql call.
    return sql.join('\n');
}

// Deletes the three messages with the joins given ("%1" for their row ids).
QString deleteSendSql(const QString &joinsSql)
{
    // Gives "41, 42, 43", used both to fill the joins template and in the message delete.
    const QString rowids = QString("%1, %2, %3")
                               .arg(firstSendRowid)
                               .arg(firstSendRowid + 1)
                               .arg(firstSendRowid + 2);
    // With secure_delete off, SQLite leaves the deleted rows' bytes in the freed pages instead of
    // zeroing them. The joins are deleted before the messages. An empty joinsSql, as on iOS 5,
    // deletes only the messages.
    return "PRAGMA secure_delete=OFF; " + QString(joinsSql).arg(rowids)
           + QString(" DELETE FROM message WHERE ROWID IN (%1);").arg(rowids);
}

// An iOS 5 phone: three sent SMS rows, each in its own group with one member.
void addIos5GroupSend(const QString &path)
{
    // The iOS 5 rows take the date in plain seconds, 5000 after the fixture's first SMS date.
    const qint64 unixDate = IOS5Fixture::smsDate1 + 5000;
    for (int i = 0; i < recipients.size(); ++i) {
        // Groups 101 to 103. Each member row reuses its group id as ROWID, and newest_message
        // points at that group's own message row.
        const qint64 group = 101 + i;
        IOS5Fixture::exec(path, "INSERT INTO msg_group (ROWID, type, newest_message, unread_count, hash)"
                                " VALUES (?, 0, ?, 0, ?)",
                          {group, firstSendRowid + i, 4000 + i});
        IOS5Fixture::exec(path, "INSERT INTO group_member (ROWID, group_id, address, country) VALUES (?, ?, ?, 'us')",
                          {group, group, recipients.at(i)});
        IOS5Fixture::exec(path, "INSERT INTO message (ROWID, address, date, text, flags, replace, svc_center,"
                                " group_id, association_id, height, UIFlags, version, subject, country, read,"
                                " is_madrid) VALUES (?, ?, ?, ?, 3, 0, NULL, ?, 0, 0, 4, 0, NULL, 'us', 1, 0)",
                          {firstSendRowid + i, recipients.at(i), unixDate, sendText, group});
    }
}

} // namespace

class TestGroupSend : public QObject
{
    Q_OBJECT

private slots:
    // Created once for all data rows and held in m_home for the whole run.
    void initTestCase() { m_home.reset(new TestHome); }
    void copiesKeptApart_data();
    void copiesKeptApart();

private:
    std::unique_ptr<TestHome> m_home;
};

void TestGroupSend::copiesKeptApart_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("iOS 6") << "iOS 6";
    QTest::newRow("later phone, dates in nanoseconds") << "later";
    QTest::newRow("iOS 5, SMS") << "iOS 5";
}

void TestGroupSend::copiesKeptApart()
{
    QFETCH(QString, shape);
    QTemporaryDir dir;
    // Only the iOS 5 row picks schema 5. The later row goes through the iOS 6 path with the
    // nanosecond layout.
    const int schema = shape == "iOS 5" ? 5 : 6;
    if (schema == 6) {
        const Ios6Fixture::Layout layout = shape == "later" ? Ios6Fixture::Later : Ios6Fixture::Ios6;
        const QString path = Ios6Fixture::createSample(dir.path(), layout);
        Ios6Fixture::execSql(path, ios6GroupSendSql(layout));
        Ios6Fixture::execSql(path, deleteSendSql("DELETE FROM chat_message_join WHERE message_id IN (%1);"));
    } else {
        const QString path = IOS5Fixture::buildSample(dir.path());
        addIos5GroupSend(path);
        // No join text is passed, so only the three message rows are deleted, and their groups and
        // members stay.
        Ios6Fixture::execSql(path, deleteSendSql(QString()));
    }

    // After run, data holds the merged messages and recycle() holds the stored recovered copies.
    Road road(schema, dir.path());
    road.run();
    QStringList stored, shown;
    for (const RecycledMessage &message : road.recycle().loadMessages()) {
        if (message.bodyText() != sendText)
            continue;
        // Each recovered copy must keep its own recipient's address as handle, not share one.
        stored << message.handle;
        // The merged message is looked up by the recycled row id. It must belong to a chat, and
        // that chat's identifier must be the recipient's address.
        const _MsgMessage *merged = road.data->message(message.rowid);
        QVERIFY(merged && merged->chat);
        shown << merged->chat->chat_identifier;
    }
    stored.sort();
    shown.sort();
    QCOMPARE(stored, recipients);
    QCOMPARE(shown, recipients);

    // A fresh Road on the same folder meets the same deleted rows again. The store must still hold
    // exactly three copies, so the second run stored none anew.
    Road again(schema, dir.path());
    again.run();
    int copies = 0;
    for (const RecycledMessage &message : again.recycle().loadMessages())
        copies += message.bodyText() == sendText ? 1 : 0;
    QCOMPARE(copies, recipients.size());
}

QTEST_MAIN(TestGroupSend)
#include "tst_groupsend.moc"
