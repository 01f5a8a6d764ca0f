/*
 * Tests SetMsgNumDialog, which lists handles to pick a number from and writes a typed number into
 * recovered messages held in a MessageRecycleDb. Each test gets a new database file in a new
 * temporary folder from init(). cleanup() frees the messages the test allocated, then closes the
 * database before removing the folder. MessageBoxSink records every box the dialog raises, so
 * tests can count and inspect boxes and script the answers to questions. Results are read back
 * through storedNumbers(), so a test can compare the whole message table before and after an
 * action.
 */
#include "messagebox.h"
#include "messagerecycledb.h"
#include "setmsgnumdialog.h"
#include "uitranslation.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Lets QTest data columns carry lists of handles by value, which pickList_data needs for its two
// handle columns.
Q_DECLARE_METATYPE(QList<_MsgHandle>)

namespace {

// Only rowid, id, service and the contact-name field are set. The name defaults to empty, which
// itemLabel_data uses for its "no name" row.
_MsgHandle makeHandle(qint64 rowid, const QString &id, const QString &service, const QString &name = QString())
{
    _MsgHandle handle;
    handle.rowid = rowid;
    handle.id = id;
    handle.service = service;
    handle._ct_name = name;
    return handle;
}

} // namespace

// The set-number dialog over a recovery database in a temporary folder.
class TestSetMsgNumDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void pickList_data();
    void pickList();
    void itemLabel_data();
    void itemLabel();
    void pickingAndFiltering();
    void unreadableRecoveryDb();
    void refusals_data();
    void refusals();
    void storesTrimmedNumber();
    void rollbackAtThirdOfFive();

private:
    // Five recovered messages stored in the recovery database, numbered 1 to 5.
    void storeFiveMessages();
    // One "chat_identifier|handle" string per message row, in rowid order, so untouched rows read
    // "old|old".
    QStringList storedNumbers();
    static QStringList itemTexts(const QListWidget *list);

    QTranslator m_translator;
    // Held by pointer so init() and cleanup() can create and destroy the folder and database for
    // each test. The database must go before the folder.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MessageRecycleDb> m_recycle;
    // Heap messages owned by the test and freed in cleanup(). The dialog is only given pointers to
    // them.
    QList<_MsgMessage *> m_messages;
};

void TestSetMsgNumDialog::initTestCase()
{
    QVERIFY(installUiTranslation(m_translator));
}

void TestSetMsgNumDialog::init()
{
    m_dir.reset(new QTemporaryDir);
    m_recycle.reset(new MessageRecycleDb(m_dir->filePath("recycle.db")));
}

void TestSetMsgNumDialog::cleanup()
{
    // Order matters: the messages go first, then the database, then the folder, so the database
    // file is closed before its directory is removed.
    qDeleteAll(m_messages);
    m_messages.clear();
    m_recycle.reset();
    m_dir.reset();
}

void TestSetMsgNumDialog::storeFiveMessages()
{
    for (int i = 1; i <= 5; ++i) {
        auto *message = new _MsgMessage;
        // The five guids differ only in their last digit (1 to 5). The texts "lost 1" to "lost 5"
        // let a trigger single out one row.
        message->guid = QString("6B1A3C5E-0000-4000-8000-00000000000%1").arg(i);
        message->text = QString("lost %1").arg(i);
        message->date = 400000000 + i;
        // Every message is stored with "old" as both chat identifier and handle, the marker for
        // rows the dialog has not touched.
        m_recycle->insertMessage(*message, "old", "old", 0);
        m_messages << message;
    }
}

QStringList TestSetMsgNumDialog::storedNumbers()
{
    QStringList numbers;
    // Ordering by rowid keeps the list in insertion order, so index 2 is always message 3.
    Sqlite3Cursor cursor = m_recycle->queryThrow("select chat_identifier, handle from message order by rowid");
    while (cursor.moveNext())
        numbers << cursor.getText("chat_identifier") + "|" + cursor.getText("handle");
    return numbers;
}

QStringList TestSetMsgNumDialog::itemTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

void TestSetMsgNumDialog::pickList_data()
{
    QTest::addColumn<QList<_MsgHandle>>("recovered");
    QTest::addColumn<QList<_MsgHandle>>("source");
    QTest::addColumn<QStringList>("expected");
    QTest::addColumn<int>("redCount");

    // Handles from the recovery database come first, sorted by id, then the given handles, sorted
    // by id. For example, +1555 and +1444 become "+1444 - SMS", "+1555 - SMS". Only the first
    // redCount rows are red and flagged as recovered.
    QTest::newRow("recovered first, each group by id")
        << QList<_MsgHandle>{makeHandle(0, "+1555", "SMS"), makeHandle(0, "+1444", "SMS")}
        << QList<_MsgHandle>{makeHandle(7, "b@x.org", "iMessage"), makeHandle(3, "+1000", "SMS")}
        << QStringList{"+1444 - SMS", "+1555 - SMS", "+1000 - SMS", "b@x.org - iMessage"} << 2;
    // An uppercase "B" sorts before a lowercase "b", so the ordering is case-sensitive.
    QTest::newRow("case-sensitive id order")
        << QList<_MsgHandle>()
        << QList<_MsgHandle>{makeHandle(1, "b@x", "iMessage"), makeHandle(2, "B@x", "iMessage")}
        << QStringList{"B@x - iMessage", "b@x - iMessage"} << 0;
    // Of the three handles, only the one with rowid -1947483648 reaches the list.
    QTest::newRow("made-up handles without an address are left out")
        << QList<_MsgHandle>()
        << QList<_MsgHandle>{makeHandle(-2047483647, "a", "SMS"), makeHandle(-2047483648LL, "b", "SMS"),
                             makeHandle(-1947483648LL, "c", "SMS")}
        << QStringList{"c - SMS"} << 0;
}

void TestSetMsgNumDialog::pickList()
{
    QFETCH(QList<_MsgHandle>, recovered);
    QFETCH(QList<_MsgHandle>, source);
    QFETCH(QStringList, expected);
    QFETCH(int, redCount);

    // The recovered handles are stored with rowid 0. The dialog reads them back from the database
    // rather than taking them as arguments.
    for (const _MsgHandle &handle : recovered)
        m_recycle->insertHandle(handle, 0);
    // The dialog takes pointers into `source`, which outlives it within this function.
    QList<_MsgHandle *> handles;
    for (_MsgHandle &handle : source)
        handles << &handle;

    // The sink is created before the dialog, so any box the constructor raises is captured and the
    // isEmpty check below is meaningful.
    MessageBoxSink sink;
    SetMsgNumDialog dialog(MsgMessageList(), handles, m_recycle.get());
    auto *list = dialog.findChild<QListWidget *>("ltHandle");
    QCOMPARE(itemTexts(list), expected);
    for (int i = 0; i < list->count(); ++i) {
        const QColor red(255, 0, 0, 255);
        // The whole colour is compared, alpha included, against opaque red.
        const bool isRed = list->item(i)->foreground().color() == red;
        QCOMPARE(isRed, i < redCount);
        // Each item's UserRole holds its HandleItem. Its recovered flag must match the red
        // colouring row by row.
        QCOMPARE(list->item(i)->data(Qt::UserRole).value<HandleItem>().recovered, i < redCount);
    }
    QVERIFY(sink.boxes.isEmpty());
    QCOMPARE(dialog.findChild<QLabel *>("lbTitle")->text(), QString("Set Contact Info for Message"));
    QVERIFY(dialog.windowFlags() & Qt::FramelessWindowHint);
}

void TestSetMsgNumDialog::itemLabel_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("expected");

    // The label is "name (id) - service". The name and brackets are dropped when the name is
    // empty, and " - service" is dropped when the service is empty.
    QTest::newRow("name and service") << "Ann" << "SMS" << "Ann (+4930) - SMS";
    QTest::newRow("no name") << "" << "SMS" << "+4930 - SMS";
    QTest::newRow("no service") << "Ann" << "" << "Ann (+4930)";
}

void TestSetMsgNumDialog::itemLabel()
{
    QFETCH(QString, name);
    QFETCH(QString, service);
    QFETCH(QString, expected);

    _MsgHandle handle = makeHandle(4, "+4930", service, name);
    SetMsgNumDialog dialog(MsgMessageList(), {&handle}, m_recycle.get());
    auto *list = dialog.findChild<QListWidget *>("ltHandle");
    QCOMPARE(itemTexts(list), QStringList{expected});
    // addHandleItem appends another copy with the same label.
    dialog.addHandleItem(HandleItem{false, handle});
    QCOMPARE(itemTexts(list), (QStringList{expected, expected}));
}

void TestSetMsgNumDialog::pickingAndFiltering()
{
    _MsgHandle ann1 = makeHandle(1, "+4930111", "SMS", "Ann Lee");
    _MsgHandle ann2 = makeHandle(2, "ann@mail.de", "iMessage", "Ann Lee");
    _MsgHandle bob = makeHandle(3, "+4930222", "SMS", "Bob");
    _MsgHandle other = makeHandle(4, "+4930", "SMS");
    SetMsgNumDialog dialog(MsgMessageList(), {&ann1, &ann2, &bob, &other}, m_recycle.get());
    auto *list = dialog.findChild<QListWidget *>("ltHandle");
    auto *number = dialog.findChild<QLineEdit *>("txtNumber");

    // The filter ignores case and matches part of the contact name. "aNN l" keeps both of Ann
    // Lee's handles and hides Bob and the nameless one.
    QTest::keyClicks(number, "aNN l");
    QCOMPARE(itemTexts(list), (QStringList{"Ann Lee (+4930111) - SMS", "Ann Lee (ann@mail.de) - iMessage"}));

    number->clear();
    // Clearing the field brings back all four handles.
    QCOMPARE(list->count(), 4);
    // Picking a handle puts its id into the field, which filters the list by it.
    list->setCurrentRow(list->row(list->findItems("Bob (+4930222) - SMS", Qt::MatchExactly).value(0)));
    QCOMPARE(number->text(), QString("+4930222"));
    QCOMPARE(itemTexts(list), QStringList{"Bob (+4930222) - SMS"});
}

void TestSetMsgNumDialog::unreadableRecoveryDb()
{
    // A directory stands where the database file should be, so the database cannot be read. The
    // dialog raises one critical box and still lists the handle it was given.
    QVERIFY(QDir(m_dir->path()).mkdir("blocked.db"));
    MessageRecycleDb blocked(m_dir->filePath("blocked.db"));
    _MsgHandle handle = makeHandle(1, "+1", "SMS");
    MessageBoxSink sink;
    SetMsgNumDialog dialog(MsgMessageList(), {&handle}, &blocked);
    QCOMPARE(sink.boxes.size(), 1);
    QCOMPARE(sink.boxes[0].icon, int(QMessageBox::Critical));
    QCOMPARE(itemTexts(dialog.findChild<QListWidget *>("ltHandle")), QStringList{"+1 - SMS"});
}

void TestSetMsgNumDialog::refusals_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("lastBox");

    // Empty and all-blank input get the same refusal, so the text is trimmed before the check. The
    // third row shows the trimmed " +4930 " quoted in the confirmation question.
    QTest::newRow("empty") << "" << int(QMessageBox::Yes) << "Phone number is required.";
    QTest::newRow("blank") << "   " << int(QMessageBox::Yes) << "Phone number is required.";
    QTest::newRow("No to the question") << " +4930 " << int(QMessageBox::No)
                                        << "Confirm to set phone number as +4930 for the message?";
}

void TestSetMsgNumDialog::refusals()
{
    QFETCH(QString, typed);
    QFETCH(int, answer);
    QFETCH(QString, lastBox);

    storeFiveMessages();
    const QStringList before = storedNumbers();
    MessageBoxSink sink;
    // Every box gets this answer. Answering Yes to the refusal box has no effect, and No to the
    // question cancels the write.
    sink.answer = [answer](const MessageBoxSink::Box &) { return answer; };
    SetMsgNumDialog dialog(m_messages, {}, m_recycle.get());
    // Shown so that isVisible() afterwards tells whether the dialog closed.
    dialog.show();
    dialog.findChild<QLineEdit *>("txtNumber")->setText(typed);
    auto *box = dialog.findChild<QDialogButtonBox *>("buttonBox");
    QTest::mouseClick(box->button(QDialogButtonBox::Ok), Qt::LeftButton);
    // A refusal keeps the dialog open, raises exactly one box and leaves the table unchanged.
    QVERIFY(dialog.isVisible());
    QCOMPARE(sink.boxes.size(), 1);
    QCOMPARE(sink.boxes.last().text, lastBox);
    QCOMPARE(storedNumbers(), before);
}

void TestSetMsgNumDialog::storesTrimmedNumber()
{
    storeFiveMessages();
    MessageBoxSink sink;
    // mid(1, 2) hands over messages 2 and 3, so only rows 2 and 3 may change.
    SetMsgNumDialog dialog(m_messages.mid(1, 2), {}, m_recycle.get());
    dialog.findChild<QLineEdit *>("txtNumber")->setText("  +49 30 1234 ");
    // accept() is called directly, without show(), and still writes and sets the Accepted result.
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // Both fields are set to the number with its outer spaces trimmed and its inner spaces kept.
    QCOMPARE(storedNumbers(), (QStringList{"old|old", "+49 30 1234|+49 30 1234", "+49 30 1234|+49 30 1234",
                                           "old|old", "old|old"}));
    QCOMPARE(sink.boxes.size(), 1);
    // No transaction is left open after the write.
    QVERIFY(!m_recycle->inTransaction);
}

void TestSetMsgNumDialog::rollbackAtThirdOfFive()
{
    storeFiveMessages();
    // The trigger aborts the update of message 3 only, so the write fails after rows 1 and 2 have
    // been updated.
    m_recycle->executeThrow("create trigger block_third before update on message "
                            "when old.text = 'lost 3' begin select raise(abort, 'third refused'); end");
    // The snapshot is taken after the trigger exists, so it is the state the rollback must return
    // to.
    const QStringList before = storedNumbers();

    MessageBoxSink sink;
    SetMsgNumDialog dialog(m_messages, {}, m_recycle.get());
    dialog.show();
    dialog.findChild<QLineEdit *>("txtNumber")->setText("+4930");
    dialog.accept();
    // The failed write keeps the dialog open and undoes rows 1 and 2. The second of two boxes is
    // critical and quotes the SQLite error raised by the trigger.
    QVERIFY(dialog.isVisible());
    QCOMPARE(storedNumbers(), before);
    QVERIFY(!m_recycle->inTransaction);
    QCOMPARE(sink.boxes.size(), 2);
    QCOMPARE(sink.boxes[1].icon, int(QMessageBox::Critical));
    QVERIFY2(sink.boxes[1].text.contains("third refused"), qPrintable(sink.boxes[1].text));

    // The user may try again once the obstacle is gone.
    m_recycle->executeThrow("drop trigger block_third");
    // The same dialog accepts again. All five rows now change and the dialog closes with Accepted.
    dialog.accept();
    QVERIFY(!dialog.isVisible());
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    const QString set = "+4930|+4930";
    QCOMPARE(storedNumbers(), (QStringList{set, set, set, set, set}));
}

QTEST_MAIN(TestSetMsgNumDialog)
#include "tst_setmsgnumdialog.moc"
