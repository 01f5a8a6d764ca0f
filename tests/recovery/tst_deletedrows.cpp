#include "deletedrowrecovery.h"
#include "filelock.h"
#include "ios5messagedb.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "messagerecycledb.h"
#include "progressform.h"
#include "rawdbimage.h"
#include "recoverycounters.h"
#include "recoveryfixture.h"
#include "recoveryroad.h"
#include "recoveryrows.h"
#include "sqlite3file.h"
#include "testenv.h"

#include <QtTest>

#include <sqlite3.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

typedef QList<RecoveryFixture::Message> Messages;

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

// One source folder with a generated sms.db.
struct Source
{
    explicit Source(const RecoveryFixture::Options &options)
    {
        path = RecoveryFixture::dbPath(dir.path());
        messages = RecoveryFixture::generate(path, options);
    }
    QString folder() const { return dir.path(); }

    QTemporaryDir dir;
    QString path;
    Messages messages;
};

QSet<QString> liveTexts(const Messages &messages)
{
    QSet<QString> texts;
    for (const auto &m : messages) {
        if (!m.deleted)
            texts.insert(m.text);
    }
    return texts;
}

int countRows(const QString &dbPath, const QString &table)
{
    Sqlite3DB db;
    db.openThrow(dbPath, 1);
    Sqlite3Cursor cursor = db.queryThrow(QString("select count(*) as n from %1").arg(table));
    return cursor.moveNext() ? cursor.getInt("n") : -1;
}

// Stores one made-up handle per carved candidate; cancels the form, or
// throws, once it has stored `limit` of them.
class StoringInstance : public RecoveryInstance
{
public:
    enum Then { Cancel, Throw };
    StoringInstance(MessageRecycleDb &recycle, ProgressForm *form, int limit, Then then)
        : m_recycle(recycle), m_form(form), m_limit(limit), m_then(then)
    {
    }

    QString table() const override { return QStringLiteral("message"); }
    QList<ColumnLayout> fixedLayouts() const override { return {RecoveryLayouts::ios6Message(38)}; }
    bool filter(const SqliteRow &row, const LayoutNames &) override { return isIOS6MessageRow(row); }
    void storeDecoded(const SqliteRow &, const LayoutNames &) override {}
    void takeCarved(const SqliteRow &) override { ++m_candidates; }
    void dropConverted() override {}
    int candidateCount() const override { return m_candidates; }
    void storeCandidate(int) override
    {
        if (m_stored == m_limit && m_then == Throw)
            throw std::runtime_error("the store failed");
        _MsgHandle handle;
        handle.id = QString("+1%1").arg(++m_stored);
        m_recycle.insertHandle(handle, 0);
        if (m_stored == m_limit && m_then == Cancel)
            m_form->cancel();
    }
    void clearCandidates() override { m_candidates = 0; }

    int stored() const { return m_stored; }

private:
    MessageRecycleDb &m_recycle;
    ProgressForm *m_form;
    int m_limit;
    Then m_then;
    int m_candidates = 0;
    int m_stored = 0;
};

// Counts what the search hands to the instance.
class CountingInstance : public RecoveryInstance
{
public:
    explicit CountingInstance(int schema = 6) : m_schema(schema) {}

    QString table() const override { return QStringLiteral("message"); }
    QList<ColumnLayout> fixedLayouts() const override
    {
        return {m_schema == 6 ? RecoveryLayouts::ios6Message(38) : RecoveryLayouts::ios5Message(33)};
    }
    bool filter(const SqliteRow &row, const LayoutNames &) override
    {
        return m_schema == 6 ? isIOS6MessageRow(row) : isIOS5MessageRow(row);
    }
    void storeDecoded(const SqliteRow &, const LayoutNames &) override { ++decoded; }
    void takeCarved(const SqliteRow &) override { ++carved; }
    void dropConverted() override {}
    int candidateCount() const override { return 0; }
    void storeCandidate(int) override {}
    void clearCandidates() override {}

    int decoded = 0;
    int carved = 0;

private:
    int m_schema;
};

// Cancels itself once a run has reported the given percentage.
class CancellingForm : public ProgressForm
{
    Q_OBJECT

public:
    explicit CancellingForm(int at) : ProgressForm(QString()), m_at(at) {}

public slots:
    void updateProgress(QString status, int curProgress, QString progressText)
    {
        ProgressForm::updateProgress(status, curProgress, progressText);
        if (curProgress >= m_at)
            cancel();
    }

private:
    int m_at;
};

quint32 readU32(const QByteArray &bytes, qint64 at)
{
    return (quint32(quint8(bytes.at(at))) << 24) | (quint32(quint8(bytes.at(at + 1))) << 16)
           | (quint32(quint8(bytes.at(at + 2))) << 8) | quint32(quint8(bytes.at(at + 3)));
}

void writeU32(QByteArray &bytes, qint64 at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[int(at + i)] = char(value >> (24 - 8 * i));
}

// Appends the pages and a free-list trunk that lists them, past the page
// count in the header, which SQLite keeps to; the raw reader counts them.
// Returns the page number of the first one.
quint32 appendFreePages(const QString &path, int pageSize, const QList<QByteArray> &leaves)
{
    QByteArray bytes = fileBytes(path);
    const quint32 first = quint32(bytes.size() / pageSize) + 1;
    QByteArray trunk(pageSize, '\0');
    writeU32(trunk, 4, quint32(leaves.size()));
    for (int i = 0; i < leaves.size(); ++i) {
        writeU32(trunk, 8 + 4 * i, first + quint32(i));
        bytes += leaves.at(i).leftJustified(pageSize, '\0', true);
    }
    bytes += trunk;
    writeU32(bytes, 32, first + quint32(leaves.size()));
    writeU32(bytes, 36, quint32(leaves.size()) + 1);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return 0;
    return first;
}

// Appends a free-list trunk that names the given pages of the file.
bool appendTrunk(const QString &path, int pageSize, const QList<int> &pages)
{
    QByteArray bytes = fileBytes(path);
    const quint32 trunkNo = quint32(bytes.size() / pageSize) + 1;
    QByteArray trunk(pageSize, '\0');
    writeU32(trunk, 4, quint32(pages.size()));
    for (int i = 0; i < pages.size(); ++i)
        writeU32(trunk, 8 + 4 * i, quint32(pages.at(i)));
    bytes += trunk;
    writeU32(bytes, 32, trunkNo);
    writeU32(bytes, 36, quint32(pages.size()) + 1);
    QFile out(path);
    return out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size();
}

// The first opening that is about to create the recovery database waits
// there until the other one has either come to create it too or found the
// file's lock held: so the two meet exactly where they once collided.
struct CreationMeeting
{
    static void stage(MessageRecycleDb::TestStage stage)
    {
        std::unique_lock<std::mutex> lock(mutex);
        if (stage == MessageRecycleDb::TestStage::LockBusy)
            ++waiting;
        else
            ++creating;
        changed.notify_all();
        if (stage == MessageRecycleDb::TestStage::Creating && creating == 1)
            changed.wait(lock, [] { return waiting > 0 || creating > 1; });
    }
    static void reset()
    {
        std::lock_guard<std::mutex> lock(mutex);
        waiting = 0;
        creating = 0;
    }

    static std::mutex mutex;
    static std::condition_variable changed;
    static int waiting;
    static int creating;
};
std::mutex CreationMeeting::mutex;
std::condition_variable CreationMeeting::changed;
int CreationMeeting::waiting = 0;
int CreationMeeting::creating = 0;

// The texts of the recovered messages that a road put into its data.
QSet<QString> shownDeletedTexts(const Road &road)
{
    QSet<QString> texts;
    for (const _MsgMessage *message : road.data->messages) {
        if (message->isDeleted)
            texts.insert(message->text);
    }
    return texts;
}

} // namespace

class TestDeletedRows : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void recoversDeletedMessages_data();
    void recoversDeletedMessages();
    void heldMessagesShareTraits_data();
    void heldMessagesShareTraits();
    void lastCellOfAPageIsRecovered_data();
    void lastCellOfAPageIsRecovered();
    void damagedColumnsDecide_data();
    void damagedColumnsDecide();
    void zeroedSpaceIsNotConverted_data();
    void zeroedSpaceIsNotConverted();
    void massDeleteShowsNoLiveRow_data();
    void massDeleteShowsNoLiveRow();
    void updatedLiveRowsAreNotStored_data();
    void updatedLiveRowsAreNotStored();
    void pageListedTwiceIsScannedOnce_data();
    void pageListedTwiceIsScannedOnce();
    void freedInteriorPageIsNotFollowed_data();
    void freedInteriorPageIsNotFollowed();
    void freeListNamingLivePagesStoresNothing_data();
    void freeListNamingLivePagesStoresNothing();
    void hostileRecordSizesAreCarvedSafely();
    void overlappingCellsAreDecodedOnce();
    void deletedHandlesTieMessages();
    void liveChatsNameDeletedMessages_data();
    void liveChatsNameDeletedMessages();
    void oneToOneChatWinsOverGroup_data();
    void oneToOneChatWinsOverGroup();
    void liveHandleInNoChatNamesDeletedMessage_data();
    void liveHandleInNoChatNamesDeletedMessage();
    void messageDeletedInTheLogIsRecovered();
    void bodyOnlyMessagesKeptApart_data();
    void bodyOnlyMessagesKeptApart();
    void recoversFromTheLocalDatabase();
    void liveGuidIsNotMerged();
    void cancelCommitsWhatWasFound();
    void cancelInARealRunCommits_data();
    void cancelInARealRunCommits();
    void failureRollsBack();
    void failedWriteRollsBack_data();
    void failedWriteRollsBack();
    void fileWithoutPage_data();
    void fileWithoutPage();
    void carvedRowKnowsItsBytes();
    void readAgainKeepsChatDates_data();
    void readAgainKeepsChatDates();
    void twoOpeningsAtOnceShowEverything_data();
    void twoOpeningsAtOnceShowEverything();
    void twoOpeningsWithAnUnlockableLock_data();
    void twoOpeningsWithAnUnlockableLock();

private:
    std::unique_ptr<TestHome> m_home;
};

void TestDeletedRows::initTestCase()
{
    m_home.reset(new TestHome);
}

// The shapes of sms.db that phones write, by name.
RecoveryFixture::Options shapeOptions(const QString &shape)
{
    RecoveryFixture::Options options;
    options.schema = shape.startsWith("iOS 5") ? 5 : 6;
    options.laterColumns = shape.contains("later") || shape.contains("recent");
    options.recentColumns = shape.contains("recent");
    options.phoneOrder = shape.contains("phone order");
    options.zeroedIMessageColumns = shape.contains("zeroed");
    return options;
}

void TestDeletedRows::recoversDeletedMessages_data()
{
    QTest::addColumn<QString>("shape");
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("percentFound");
    QTest::newRow("iOS 6") << "iOS 6" << 4096 << 100;
    QTest::newRow("iOS 6, later columns, dates in nanoseconds") << "iOS 6 later" << 4096 << 100;
    QTest::newRow("iOS 6, recent columns after the later ones") << "iOS 6 recent" << 4096 << 100;
    QTest::newRow("iOS 6, 1024-byte pages") << "iOS 6" << 1024 << 90;
    QTest::newRow("iOS 5, upgraded order") << "iOS 5" << 4096 << 100;
    QTest::newRow("iOS 5, upgraded order, zeroed iMessage integers") << "iOS 5 zeroed" << 4096 << 100;
    QTest::newRow("iOS 5, phone order, zeroed iMessage integers") << "iOS 5 phone order zeroed" << 4096 << 100;
    QTest::newRow("iOS 5, 1024-byte pages") << "iOS 5" << 1024 << 90;
    QTest::newRow("iOS 5, phone order, 1024-byte pages") << "iOS 5 phone order zeroed" << 1024 << 90;
}

// On 4096-byte pages a third deleted frees no page and moves no cell: every
// record sits whole in a freeblock. Small pages rebalance, and a moved cell
// can overwrite a deleted record whose text still stands in the file; then
// that record is not stored at all, never stored damaged.
void TestDeletedRows::recoversDeletedMessages()
{
    QFETCH(QString, shape);
    QFETCH(int, pageSize);
    QFETCH(int, percentFound);
    RecoveryFixture::Options options = shapeOptions(shape);
    const int schema = options.schema;
    options.pageSize = pageSize;
    options.messages = 240;
    options.chats = 12;
    Source source(options);
    const int deleted = RecoveryFixture::deleteShare(source.path, source.messages, 1.0 / 3, 11);
    const QByteArray bytes = fileBytes(source.path);

    Road road(schema, source.folder());
    road.run();
    const QList<RecycledMessage> stored = road.recycle().loadMessages();
    QHash<QString, RecycledMessage> storedByText;
    for (const RecycledMessage &s : stored) {
        QVERIFY2(!storedByText.contains(s.text), qPrintable("stored twice: " + s.text));
        storedByText.insert(s.text, s);
    }

    int surviving = 0, found = 0;
    QHash<QString, const RecoveryFixture::Message *> deletedByText;
    for (const auto &m : source.messages) {
        if (!m.deleted)
            continue;
        deletedByText.insert(m.text, &m);
        if (!bytes.contains(m.text.toUtf8()))
            continue;
        ++surviving;
        if (!storedByText.contains(m.text)) {
            QVERIFY2(percentFound < 100, qPrintable("not recovered: " + m.text));
            continue;
        }
        ++found;
        const RecycledMessage &s = storedByText.value(m.text);
        QCOMPARE(s.date, m.date);
        QCOMPARE(s.handle, m.address);
        QCOMPARE(s.chatIdentifier, m.address);
        QCOMPARE(s.is_from_me, m.fromMe ? 1 : 0);
        if (schema == 6)
            QCOMPARE(s.guid, m.guid);

        // Merged into its own live conversation.
        _MsgMessage *merged = road.data->message(s.rowid);
        QVERIFY(merged && merged->isDeleted && merged->chat);
        QCOMPARE(merged->chat->chat_identifier, m.address);
        QVERIFY(merged->chat->rowid > 0);
        QVERIFY(merged->handle && merged->handle->id == m.address);
    }
    QVERIFY2(surviving > deleted / 2, "the fixture should leave most deleted texts in the file");
    QVERIFY2(found * 100 >= surviving * percentFound, qPrintable(QString("%1 of %2").arg(QString::number(found), QString::number(surviving))));
    const QSet<QString> live = liveTexts(source.messages);
    for (const RecycledMessage &s : stored) {
        if (live.contains(s.text)) {
            // iOS 6 keeps a free-list copy of a live row; the merge hides it.
            QVERIFY2(schema == 6, qPrintable("live row stored: " + s.text));
            QVERIFY2(!road.data->message(s.rowid), qPrintable("live row shown: " + s.text));
            continue;
        }
        QVERIFY2(deletedByText.contains(s.text), qPrintable("invented: " + s.text));
    }
}

void TestDeletedRows::heldMessagesShareTraits_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("iOS 6") << "iOS 6";
    QTest::newRow("iOS 6, later columns") << "iOS 6 later";
    QTest::newRow("iOS 5, upgraded order") << "iOS 5";
    QTest::newRow("iOS 5, phone order, zeroed iMessage integers") << "iOS 5 phone order zeroed";
}

// The fixture's messages take a few combinations of the rarely used columns
// (sent or received). The live messages read, the recovered ones merged, and
// the records read back from the recovery database hold one traits block per
// combination; a message edited afterwards changes alone.
void TestDeletedRows::heldMessagesShareTraits()
{
    QFETCH(QString, shape);
    RecoveryFixture::Options options = shapeOptions(shape);
    options.messages = 600;
    options.chats = 12;
    Source source(options);
    RecoveryFixture::deleteShare(source.path, source.messages, 1.0 / 3, 5);
    Road road(options.schema, source.folder());
    road.run();
    if (road.ios6)
        road.ios6->messages(road.data, 0);
    else
        road.ios5->messages(road.data, 0);

    QHash<const MsgTraits *, QList<_MsgMessage *>> byBlock;
    QSet<MsgTraits> values;
    int recovered = 0;
    for (_MsgMessage *message : road.data->messages) {
        byBlock[&message->traits()].append(message);
        values.insert(message->traits());
        recovered += message->isDeleted ? 1 : 0;
    }
    QVERIFY2(recovered >= 150 && road.data->messages.size() >= 550,
             qPrintable(QString("%1 held, %2 recovered").arg(road.data->messages.size()).arg(recovered)));
    QVERIFY2(values.size() <= 4, qPrintable(QString("%1 combinations").arg(values.size())));
    QCOMPARE(byBlock.size(), values.size());

    QSet<const MsgTraits *> storedBlocks;
    QSet<MsgTraits> storedValues;
    const QList<RecycledMessage> stored = road.recycle().loadMessages();
    for (const RecycledMessage &record : stored) {
        storedBlocks.insert(&record.traits());
        storedValues.insert(record.traits());
    }
    QVERIFY(stored.size() >= 150);
    QCOMPARE(storedBlocks.size(), storedValues.size());

    const QList<_MsgMessage *> &sharing = byBlock.begin().value();
    QVERIFY(sharing.size() > 1);
    _MsgMessage *edited = sharing.at(0);
    const _MsgMessage *neighbour = sharing.at(1);
    const MsgTraits *block = &neighbour->traits();
    const MsgTraits before = neighbour->traits();
    edited->editTraits().subject = "edited";
    edited->editTraits().is_read = -3;
    QCOMPARE(&neighbour->traits(), block);
    QVERIFY(neighbour->traits() == before);
    QCOMPARE(edited->traits().subject, QString("edited"));
    QCOMPARE(edited->traits().is_read, -3);
    QCOMPARE(edited->traits().service, before.service);
    edited->completeRow();
    QCOMPARE(edited->traits().subject, QString("edited"));
}

void TestDeletedRows::lastCellOfAPageIsRecovered_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("iOS 6") << "iOS 6";
    QTest::newRow("iOS 6, recent columns") << "iOS 6 recent";
    QTest::newRow("iOS 5, upgraded order") << "iOS 5";
    QTest::newRow("iOS 5, phone order, zeroed iMessage integers") << "iOS 5 phone order zeroed";
}

// The row inserted last on a page has the first cell of the content area;
// deleted, it stays whole in the unallocated area, after zeros that fit every
// nullable column.
void TestDeletedRows::lastCellOfAPageIsRecovered()
{
    QFETCH(QString, shape);
    RecoveryFixture::Options options = shapeOptions(shape);
    options.messages = 6;
    options.chats = 2;
    Source source(options);
    RecoveryFixture::deleteMessages(source.path, source.messages, {6});
    const RecoveryFixture::Message &gone = source.messages.last();

    Road road(options.schema, source.folder());
    road.run();
    const QList<RecycledMessage> stored = road.recycle().loadMessages();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().text, gone.text);
    QCOMPARE(stored.first().date, gone.date);
    QCOMPARE(stored.first().handle, gone.address);
}

void TestDeletedRows::damagedColumnsDecide_data()
{
    QTest::addColumn<QString>("damaged"); // the text overwritten in the deleted record
    QTest::addColumn<bool>("stored");
    // destination_caller_id comes after every column the converter reads.
    QTest::newRow("an unread column") << "+15550000001" << true;
    QTest::newRow("the message text") << "text" << false;
}

// Control bytes written over part of a deleted record, as a moved cell would:
// a damaged column that nothing reads keeps the record, a damaged text drops it.
void TestDeletedRows::damagedColumnsDecide()
{
    QFETCH(QString, damaged);
    QFETCH(bool, stored);
    RecoveryFixture::Options options = shapeOptions("iOS 6 recent");
    options.messages = 20;
    options.chats = 2;
    Source source(options);
    RecoveryFixture::deleteMessages(source.path, source.messages, {5});
    const RecoveryFixture::Message gone = source.messages.at(4);

    QByteArray bytes = fileBytes(source.path);
    const int textAt = bytes.indexOf(gone.text.toUtf8());
    QVERIFY(textAt > 0);
    const int at = damaged == "text" ? textAt + 3 : bytes.indexOf(damaged.toUtf8(), textAt);
    QVERIFY(at > 0);
    bytes.replace(at, 4, QByteArray("\x01\x02\x03\x04", 4));
    {
        QFile out(source.path);
        QVERIFY(out.open(QIODevice::WriteOnly) && out.write(bytes) == bytes.size());
    }

    Road road(options.schema, source.folder());
    road.run();
    const QList<RecycledMessage> recovered = road.recycle().loadMessages();
    QCOMPARE(recovered.size(), stored ? 1 : 0);
    if (stored) {
        QCOMPARE(recovered.first().text, gone.text);
        QCOMPARE(recovered.first().date, gone.date);
        QCOMPARE(recovered.first().guid, gone.guid);
    }
}

void TestDeletedRows::zeroedSpaceIsNotConverted_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("iOS 6") << "iOS 6";
    QTest::newRow("iOS 5, phone order, zeroed iMessage integers") << "iOS 5 phone order zeroed";
}

// With secure_delete on, SQLite zeroes what it frees: whole pages and the free
// space of live ones. Nothing there is a candidate; what is converted are the
// few stale bytes that rebalancing leaves outside it, each once.
void TestDeletedRows::zeroedSpaceIsNotConverted()
{
    QFETCH(QString, shape);
    RecoveryFixture::Options options = shapeOptions(shape);
    options.messages = 600;
    options.chats = 10;
    Source source(options);
    RecoveryFixture::deleteShare(source.path, source.messages, 0.9, 5, true);

    Road road(options.schema, source.folder());
    RecoveryCounters &counters = RecoveryCounters::current();
    counters.reset();
    road.run();
    QVERIFY2(counters.candidates < 64, qPrintable(QString::number(counters.candidates)));
    QVERIFY(counters.conversions <= counters.candidates);
    const QSet<QString> live = liveTexts(source.messages);
    for (const RecycledMessage &s : road.recycle().loadMessages())
        QVERIFY2(!live.contains(s.text), qPrintable("live row stored: " + s.text));
}

void TestDeletedRows::massDeleteShowsNoLiveRow_data()
{
    QTest::addColumn<int>("schema");
    QTest::newRow("iOS 6") << 6;
    QTest::newRow("iOS 5") << 5;
}

// Deleting most rows frees pages and makes SQLite rebalance, which leaves
// exact copies of live rows on free pages and in free space.
void TestDeletedRows::massDeleteShowsNoLiveRow()
{
    QFETCH(int, schema);
    RecoveryFixture::Options options;
    options.schema = schema;
    options.messages = 600;
    options.chats = 10;
    Source source(options);
    RecoveryFixture::deleteShare(source.path, source.messages, 0.9, 5);
    const QSet<QString> live = liveTexts(source.messages);
    QSet<QString> deleted;
    for (const auto &m : source.messages) {
        if (m.deleted)
            deleted.insert(m.text);
    }

    Road road(schema, source.folder());
    road.run();
    int recovered = 0;
    for (const _MsgMessage *m : road.data->messages) {
        if (!m->isDeleted)
            continue;
        QVERIFY2(!live.contains(m->text), qPrintable("live row shown as recovered: " + m->text));
        QVERIFY2(deleted.contains(m->text), qPrintable("invented: " + m->text));
        ++recovered;
    }
    QVERIFY(recovered > deleted.size() / 2);
    if (schema == 5) {
        for (const RecycledMessage &s : road.recycle().loadMessages())
            QVERIFY2(!live.contains(s.text), qPrintable("live row stored: " + s.text));
    }
}

void TestDeletedRows::updatedLiveRowsAreNotStored_data()
{
    QTest::addColumn<int>("schema");
    QTest::addColumn<QString>("update");
    // The phone marks sent messages read; each row grows and moves, and its
    // old record stays in the page's free space (iOS 6: same guid; iOS 5: same
    // address, date and text).
    QTest::newRow("iOS 6") << 6 << "UPDATE message SET date_read=date+7 WHERE is_from_me=1";
    QTest::newRow("iOS 5") << 5 << "UPDATE message SET svc_center='+15550000000' WHERE flags=3";
}

// Nothing was deleted and no page was freed: every carved record is an old
// copy of a live row, and none is stored.
void TestDeletedRows::updatedLiveRowsAreNotStored()
{
    QFETCH(int, schema);
    QFETCH(QString, update);
    RecoveryFixture::Options options;
    options.schema = schema;
    options.messages = 300;
    Source source(options);
    {
        Sqlite3DB db;
        db.openThrow(source.path, 2);
        QString error;
        QCOMPARE(db.exec("PRAGMA secure_delete=OFF; " + update, error), 0);
        Sqlite3Cursor cursor = db.queryThrow(QStringLiteral("PRAGMA freelist_count"));
        QVERIFY(cursor.moveNext());
        QCOMPARE(cursor.getInt64(0), qint64(0));
    }

    Road road(schema, source.folder());
    road.run();
    for (const RecycledMessage &s : road.recycle().loadMessages())
        QFAIL(qPrintable("live row stored: " + s.text));
}

void TestDeletedRows::pageListedTwiceIsScannedOnce_data()
{
    massDeleteShowsNoLiveRow_data();
}

void TestDeletedRows::pageListedTwiceIsScannedOnce()
{
    QFETCH(int, schema);
    RecoveryFixture::Options options;
    options.schema = schema;
    options.messages = 600;
    Source source(options);
    RecoveryFixture::deleteShare(source.path, source.messages, 0.9, 5);

    // A copy whose first trunk lists one of its freed table leaves a second time.
    QTemporaryDir craftedDir;
    const QString craftedPath = RecoveryFixture::dbPath(craftedDir.path());
    QDir().mkpath(QFileInfo(craftedPath).absolutePath());
    QByteArray bytes = fileBytes(source.path);
    const qint64 pageSize = 4096;
    const quint32 trunk = readU32(bytes, 32);
    QVERIFY(trunk >= 1);
    const qint64 trunkStart = (trunk - 1) * pageSize;
    const quint32 count = readU32(bytes, trunkStart + 4);
    QVERIFY(count >= 1 && count < pageSize / 4 - 2);
    quint32 tableLeaf = 0;
    for (quint32 i = 0; i < count && !tableLeaf; ++i) {
        const quint32 leaf = readU32(bytes, trunkStart + 8 + 4 * i);
        if (quint8(bytes.at(int((leaf - 1) * pageSize))) == 13)
            tableLeaf = leaf;
    }
    QVERIFY2(tableLeaf, "the fixture should free a table leaf page");
    // The trunk page is carved too: the plain file gets the same entry, uncounted.
    writeU32(bytes, trunkStart + 8 + 4 * count, tableLeaf);
    QFile plainFile(source.path);
    QVERIFY(plainFile.open(QIODevice::WriteOnly) && plainFile.write(bytes) == bytes.size());
    plainFile.close();
    writeU32(bytes, trunkStart + 4, count + 1);
    QFile crafted(craftedPath);
    QVERIFY(crafted.open(QIODevice::WriteOnly) && crafted.write(bytes) == bytes.size());
    crafted.close();

    CountingInstance plain(schema), twice(schema);
    Road plainRoad(schema, source.folder());
    DeletedRowRecovery(plainRoad.phone(), source.path, plainRoad.recycle(), nullptr).run(plain);
    Road craftedRoad(schema, craftedDir.path());
    DeletedRowRecovery(craftedRoad.phone(), craftedPath, craftedRoad.recycle(), nullptr).run(twice);
    QVERIFY(plain.decoded > 0);
    QCOMPARE(twice.decoded, plain.decoded);
    QCOMPARE(twice.carved, plain.carved);
}

void TestDeletedRows::freedInteriorPageIsNotFollowed_data()
{
    massDeleteShowsNoLiveRow_data();
}

// A freed interior page still names its old children, which may be live
// leaves by now: the free-list walk decodes no cell below it.
void TestDeletedRows::freedInteriorPageIsNotFollowed()
{
    QFETCH(int, schema);
    RecoveryFixture::Options options;
    options.schema = schema;
    Source source(options);
    int liveLeaf = 0;
    {
        Sqlite3DB db;
        db.openThrow(source.path, 1);
        Sqlite3Cursor cursor =
            db.queryThrow(QStringLiteral("select rootpage from sqlite_master where type='table' and name='message'"));
        QVERIFY(cursor.moveNext());
        const int root = cursor.getInt("rootpage");
        Sqlite3File file(source.path);
        file.open();
        const QList<SqlitePage> leaves = file.collectLeafPages(file.readPage(root));
        QVERIFY(!leaves.isEmpty() && leaves.first().type == 13 && !leaves.first().cells.isEmpty());
        liveLeaf = leaves.first().pageNumber;
    }

    // A table interior page without cells whose right child is the live leaf.
    QByteArray interior(options.pageSize, '\0');
    interior[0] = char(5);
    writeU32(interior, 8, quint32(liveLeaf));
    QVERIFY(appendFreePages(source.path, options.pageSize, {interior}) > 0);

    CountingInstance instance(schema);
    Road road(schema, source.folder());
    DeletedRowRecovery(road.phone(), source.path, road.recycle(), nullptr).run(instance);
    QCOMPARE(instance.decoded, 0);
}

void TestDeletedRows::freeListNamingLivePagesStoresNothing_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("iOS 6") << "iOS 6";
    QTest::newRow("iOS 5, phone order, zeroed iMessage integers") << "iOS 5 phone order zeroed";
}

// A crafted free-list that names the message table's live leaves: a live
// b-tree reaches them, so their cells are live rows, neither decoded as freed
// nor stored.
void TestDeletedRows::freeListNamingLivePagesStoresNothing()
{
    QFETCH(QString, shape);
    RecoveryFixture::Options options = shapeOptions(shape);
    options.messages = 300;
    Source source(options);
    QList<int> leaves;
    {
        Sqlite3DB db;
        db.openThrow(source.path, 1);
        Sqlite3Cursor cursor =
            db.queryThrow(QStringLiteral("select rootpage from sqlite_master where type='table' and name='message'"));
        QVERIFY(cursor.moveNext());
        Sqlite3File file(source.path);
        file.open();
        for (const SqlitePage &leaf : file.collectLeafPages(file.readPage(cursor.getInt("rootpage"))))
            leaves.append(leaf.pageNumber);
    }
    QVERIFY(leaves.size() > 2);
    QVERIFY(appendTrunk(source.path, options.pageSize, leaves));

    CountingInstance instance(options.schema);
    Road counting(options.schema, source.folder());
    DeletedRowRecovery(counting.phone(), source.path, counting.recycle(), nullptr).run(instance);
    QCOMPARE(instance.decoded, 0);

    Road road(options.schema, source.folder());
    road.run();
    QVERIFY(road.recycle().loadMessages().isEmpty());
}

// A free page holding a candidate of the 33-column iOS 5 layout whose three
// text columns each claim 2^62 bytes: the sizes are summed where the carved
// texts are checked, which must not overflow (the sanitizer build aborts).
void TestDeletedRows::hostileRecordSizesAreCarvedSafely()
{
    RecoveryFixture::Options options;
    options.schema = 5;
    options.messages = 20;
    Source source(options);
    const QByteArray huge = RawDbImage::varint((quint64(1) << 63) - 1); // a text of 2^62 - 7 bytes
    QByteArray types;
    for (int column = 1; column <= 32; ++column)
        types += column == 1 || column == 3 || column == 6 ? huge : QByteArray(1, '\0');
    QCOMPARE(types.size(), 56);
    // Header 58 bytes, payload 58 + 2^40 (the carving's cap): 1024 content
    // bytes stay local, then the first overflow page number.
    QByteArray page = types + QByteArray(1024, 'x');
    const quint32 pageNo = quint32(fileBytes(source.path).size() / options.pageSize) + 1;
    page.append(4, '\0');
    writeU32(page, 56 + 1024, pageNo);
    QCOMPARE(appendFreePages(source.path, options.pageSize, {page}), pageNo);

    Sqlite3File file(source.path);
    file.open();
    const QList<SqliteRow> carved = file.scanRawPage(RecoveryLayouts::ios5Message(33), int(pageNo), 0);
    QVERIFY(!carved.isEmpty());
    QVERIFY(carved.first().truncated);

    // The run carves the page with its text checks and ends.
    CountingInstance instance(5);
    Road road(5, source.folder());
    DeletedRowRecovery(road.phone(), source.path, road.recycle(), nullptr).run(instance);
    QVERIFY(!road.recycle().inTransaction);
}

// A freed table leaf whose pointer array names one cell again and again, and
// cells that start inside it: a valid page's cells never overlap, and each
// entry would decode the cell's serial types once more (a 65536-byte page can
// list 16000 entries of a cell with 32000 serial types).
void TestDeletedRows::overlappingCellsAreDecodedOnce()
{
    RecoveryFixture::Options options;
    options.messages = 20;
    Source source(options);
    const int pageSize = options.pageSize;
    QByteArray leaf(pageSize, '\0');
    leaf[0] = char(13);
    const QList<int> pointers = {3000, 3000, 3001, 3000, 3010, 3500, 3000, 3501};
    leaf[3] = char(pointers.size() >> 8);
    leaf[4] = char(pointers.size());
    for (int i = 0; i < pointers.size(); ++i) {
        leaf[8 + 2 * i] = char(pointers.at(i) >> 8);
        leaf[9 + 2 * i] = char(pointers.at(i));
    }
    // Two cells: payload 300, row id 1 and 2, a record of 299 NULL columns.
    for (const int at : {3000, 3500}) {
        const QByteArray cell = RawDbImage::varint(300) + RawDbImage::varint(at / 1000) + RawDbImage::varint(300) +
                                QByteArray(298, '\0');
        leaf.replace(at, cell.size(), cell);
    }
    QVERIFY(appendFreePages(source.path, pageSize, {leaf}) > 0);

    CountingInstance instance;
    Road road(6, source.folder());
    DeletedRowRecovery(road.phone(), source.path, road.recycle(), nullptr).run(instance);
    QCOMPARE(instance.decoded, 2);
}

// Small pages and a contiguous range of conversations deleted: a whole leaf
// of the handle table goes to the free-list with some deleted handles still
// in its cells, row ids intact.
void TestDeletedRows::deletedHandlesTieMessages()
{
    RecoveryFixture::Options options;
    options.pageSize = 512;
    options.chats = 80;
    options.messages = 400;
    Source source(options);
    QList<qint64> chats;
    for (qint64 c = 21; c <= 50; ++c)
        chats.append(c);
    RecoveryFixture::deleteConversations(source.path, source.messages, chats);

    Road road(6, source.folder());
    road.run();
    QHash<qint64, QString> addressOfHandle;
    for (const auto &m : source.messages)
        addressOfHandle.insert(m.handleRowid, m.address);

    const QList<_MsgHandle> handles = road.recycle().loadHandles();
    QVERIFY(!handles.isEmpty());
    int tied = 0;
    for (const RecycledMessage &s : road.recycle().loadMessages()) {
        if (s.handle_id < 21 || s.handle_id > 50)
            continue;
        if (s.handle.isEmpty())
            continue; // its handle was carved from free space: no row id, no tie
        QCOMPARE(s.handle, addressOfHandle.value(s.handle_id));
        QCOMPARE(s.chatIdentifier, s.handle);
        ++tied;
        // The merge gives it a made-up conversation of its own address.
        _MsgMessage *merged = road.data->message(s.rowid);
        QVERIFY(merged && merged->chat);
        QVERIFY(merged->chat->rowid <= -1947483647 && merged->chat->rowid > -2047483647);
        QCOMPARE(merged->chat->chat_identifier, s.handle);
        QCOMPARE(merged->handle->id, s.handle);
    }
    QVERIFY2(tied > 0, "no deleted message was tied to a deleted handle");
}

// The program's own local database has a column more than the fixed layouts;
// its rows are found through the layout read from the live table.
void TestDeletedRows::liveChatsNameDeletedMessages_data()
{
    QTest::addColumn<qint64>("message");
    QTest::addColumn<qint64>("chat");
    QTest::addColumn<qint64>("handle");
    QTest::newRow("one-to-one chat") << qint64(1) << qint64(1) << qint64(1);
    QTest::newRow("group chat, first participant") << qint64(3) << qint64(2) << qint64(2);
    QTest::newRow("group chat, second participant") << qint64(4) << qint64(2) << qint64(3);
}

// A deleted message whose handle lives in a live chat is stored with that
// chat's identifier and with its own handle's address, in a group chat too.
void TestDeletedRows::liveChatsNameDeletedMessages()
{
    QFETCH(qint64, message);
    QFETCH(qint64, chat);
    QFETCH(qint64, handle);
    QTemporaryDir dir;
    const QString path = Ios6Fixture::createSample(dir.path(), Ios6Fixture::Ios6);
    Ios6Fixture::execSql(path, QString("PRAGMA secure_delete=OFF; DELETE FROM chat_message_join WHERE message_id=%1;"
                                       " DELETE FROM message WHERE ROWID=%1;")
                                   .arg(message));

    Road road(6, dir.path());
    road.run();
    const QList<RecycledMessage> stored = road.recycle().loadMessages();
    QCOMPARE(stored.size(), 1);
    QVERIFY(road.data->chat(chat) && road.data->handle(handle));
    QCOMPARE(stored.first().chatIdentifier, road.data->chat(chat)->chat_identifier);
    QCOMPARE(stored.first().handle, road.data->handle(handle)->id);
    QCOMPARE(stored.first().handle_id, handle);
}

void TestDeletedRows::oneToOneChatWinsOverGroup_data()
{
    QTest::addColumn<QString>("extraChat");
    QTest::addColumn<qint64>("message");
    QTest::addColumn<qint64>("chat");
    // The sample's chat 2 is a group of handles 2 and 3; chat 1 is handle 1's
    // own. Chat 4 is listed after both.
    QTest::newRow("group chat listed before the one-to-one chat")
        << "INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, account_login, is_archived) "
           "VALUES (4, 'iMessage;-;+12125550123', 45, 3, '+12125550123', 'iMessage', 'E:', 0);"
           "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (4, 3);"
        << qint64(4) << qint64(4);
    QTest::newRow("one-to-one chat listed before the group chat")
        << "INSERT INTO chat (ROWID, guid, style, state, chat_identifier, service_name, account_login, is_archived) "
           "VALUES (4, 'iMessage;+;chat999', 43, 3, 'chat999', 'iMessage', 'E:', 0);"
           "INSERT INTO chat_handle_join (chat_id, handle_id) VALUES (4, 1), (4, 2);"
        << qint64(1) << qint64(1);
}

// A handle that talks one-to-one and in a group: its deleted message belongs
// to the one-to-one chat, whichever of the two is listed first.
void TestDeletedRows::oneToOneChatWinsOverGroup()
{
    QFETCH(QString, extraChat);
    QFETCH(qint64, message);
    QFETCH(qint64, chat);
    QTemporaryDir dir;
    const QString path = Ios6Fixture::createSample(dir.path(), Ios6Fixture::Ios6);
    Ios6Fixture::execSql(path, extraChat
                                   + QString("PRAGMA secure_delete=OFF; DELETE FROM chat_message_join WHERE "
                                             "message_id=%1; DELETE FROM message WHERE ROWID=%1;")
                                         .arg(message));

    Road road(6, dir.path());
    road.run();
    const QList<RecycledMessage> stored = road.recycle().loadMessages();
    QCOMPARE(stored.size(), 1);
    QVERIFY(road.data->chat(chat) && road.data->chat(4));
    QVERIFY2(!road.data->chat(chat)->isGroup(), "the expected chat is not one-to-one");
    QCOMPARE(stored.first().chatIdentifier, road.data->chat(chat)->chat_identifier);
}

void TestDeletedRows::liveHandleInNoChatNamesDeletedMessage_data()
{
    QTest::addColumn<bool>("leftGroup"); // the phone of a participant who left, else the sample
    QTest::addColumn<qint64>("message");
    QTest::addColumn<QString>("address");
    QTest::newRow("short code that no chat lists") << false << qint64(6) << "10086";
    QTest::newRow("participant who left a group") << true << qint64(2) << "+12125550123";
}

// A deleted message whose handle is live but in no chat_handle_join row is
// stored with that handle's address, and shown from it.
void TestDeletedRows::liveHandleInNoChatNamesDeletedMessage()
{
    QFETCH(bool, leftGroup);
    QFETCH(qint64, message);
    QFETCH(QString, address);
    QTemporaryDir dir;
    QString path = Ios6Fixture::smsDbPath(dir.path());
    if (leftGroup)
        Ios6Fixture::createDatabase(path, Ios6Fixture::leftParticipantSql(Ios6Fixture::Ios6));
    else
        path = Ios6Fixture::createSample(dir.path(), Ios6Fixture::Ios6);
    Ios6Fixture::execSql(path, QString("PRAGMA secure_delete=OFF; DELETE FROM chat_message_join WHERE message_id=%1;"
                                       " DELETE FROM message WHERE ROWID=%1;")
                                   .arg(message));

    // As a loaded phone is read: its live messages first.
    Road road(6, dir.path());
    road.ios6->messages(road.data, 0);
    road.ios6->loadDeletedHandles(nullptr);
    road.ios6->loadDeletedMessages(road.data->chatList(), nullptr);
    road.ios6->recycledMessages(road.data);
    const QList<RecycledMessage> stored = road.recycle().loadMessages();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().handle, address);
    QCOMPARE(stored.first().chatIdentifier, address);
    const _MsgMessage *shown = nullptr;
    for (const _MsgMessage *m : road.data->messageList()) {
        if (m->isDeleted)
            shown = m;
    }
    QVERIFY(shown && shown->handle);
    QCOMPARE(shown->handle->id, address);
}

// A phone writes to its log: a message written and deleted since the last
// checkpoint lives only in the log's copy of its page. The recovery copies
// the log into the file before it reads the file raw.
void TestDeletedRows::messageDeletedInTheLogIsRecovered()
{
    const QString text = "deleted before any checkpoint";
    QTemporaryDir work;
    const QString source = Ios6Fixture::createSample(work.path(), Ios6Fixture::Ios6);
    QTemporaryDir dir;
    const QString target = RecoveryFixture::dbPath(dir.path());
    QVERIFY(QDir().mkpath(QFileInfo(target).absolutePath()));
    {
        sqlite3 *db = nullptr;
        QCOMPARE(sqlite3_open(QFile::encodeName(source).constData(), &db), SQLITE_OK);
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, &sqlite3_close);
        const QString sql =
            QString("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; PRAGMA secure_delete=OFF;"
                    "INSERT INTO message (ROWID, guid, text, handle_id, service, date, is_from_me) VALUES "
                    "(900, '5E6F7A8B-0000-4000-8000-000000000900', '%1', 1, 'SMS', 400000000, 0);"
                    "INSERT INTO chat_message_join (chat_id, message_id) VALUES (1, 900);"
                    "DELETE FROM chat_message_join WHERE message_id=900; DELETE FROM message WHERE ROWID=900;")
                .arg(text);
        QCOMPARE(sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr), SQLITE_OK);
        // Copied while the writer is open, as a phone folder is: nothing was
        // checkpointed.
        for (const char *suffix : {"", "-wal", "-shm"})
            QVERIFY(QFile::copy(source + suffix, target + suffix));
    }
    QVERIFY2(!fileBytes(target).contains(text.toUtf8()), "the fixture's row reached the main file");
    QVERIFY2(fileBytes(target + "-wal").contains(text.toUtf8()), "the fixture's row is not in the log");

    Road road(6, dir.path());
    road.run();
    QStringList texts;
    for (const RecycledMessage &s : road.recycle().loadMessages())
        texts << s.text;
    QVERIFY2(texts.contains(text), qPrintable(texts.join("; ")));
}

void TestDeletedRows::bodyOnlyMessagesKeptApart_data()
{
    QTest::addColumn<int>("layout");
    QTest::newRow("iOS 6") << int(Ios6Fixture::Ios6);
    QTest::newRow("later phone, dates in nanoseconds") << int(Ios6Fixture::Later);
}

// Deleted messages whose text lives only in attributedBody, two of them in one
// second from one handle and two in one second from two people in two chats:
// each is stored once, with its own text, and found again by its own text.
void TestDeletedRows::bodyOnlyMessagesKeptApart()
{
    QFETCH(int, layout);
    QTemporaryDir dir;
    const QString path = Ios6Fixture::createSample(dir.path(), Ios6Fixture::Layout(layout));
    Ios6Fixture::execSql(path, Ios6Fixture::bodyOnlyRowsSql(Ios6Fixture::Layout(layout)));
    QStringList rowids;
    for (const Ios6Fixture::BodyOnlyMessage &m : Ios6Fixture::bodyOnlyMessages())
        rowids << QString::number(m.rowid);
    Ios6Fixture::execSql(path, QString("PRAGMA secure_delete=OFF; DELETE FROM chat_message_join WHERE message_id IN (%1);"
                                       " DELETE FROM message WHERE ROWID IN (%1);")
                                   .arg(rowids.join(',')));

    Road road(6, dir.path());
    road.run();
    const QList<RecycledMessage> stored = road.recycle().loadMessages();
    QHash<QString, RecycledMessage> byGuid;
    for (const RecycledMessage &s : stored)
        byGuid.insert(s.guid, s);
    QCOMPARE(stored.size(), Ios6Fixture::bodyOnlyMessages().size());
    QCOMPARE(byGuid.size(), stored.size());
    for (const Ios6Fixture::BodyOnlyMessage &m : Ios6Fixture::bodyOnlyMessages()) {
        QVERIFY2(byGuid.contains(m.guid), qPrintable("not recovered: " + m.guid));
        const RecycledMessage s = byGuid.value(m.guid);
        QVERIFY2(s.text.isEmpty(), qPrintable(s.text));
        QCOMPARE(s.attributedBody(), m.body);
        QCOMPARE(s.bodyText(), m.text);
        QCOMPARE(s.date, m.date);
        QCOMPARE(s.handle, road.data->handle(m.handle)->id);
        QCOMPARE(s.chatIdentifier, road.data->chat(m.chat)->chat_identifier);
        _MsgMessage *merged = road.data->message(s.rowid);
        QVERIFY(merged && merged->isDeleted);
        QCOMPARE(merged->bodyText(), m.text);

        // Found again by date, direction and text when the guid does not tell.
        _MsgMessage lookup = s;
        lookup.guid = "not stored";
        QCOMPARE(road.recycle().findMessage(lookup), -2047483648LL - s.rowid);
    }

    // A second run knows them all by what the database holds.
    Road again(6, dir.path());
    again.run();
    QCOMPARE(again.recycle().loadMessages().size(), stored.size());
}

void TestDeletedRows::recoversFromTheLocalDatabase()
{
    QTemporaryDir dir;
    const QString path = RecoveryFixture::dbPath(dir.path());
    QStringList texts;
    {
        IOS6MessageDb local(QDir(dir.path()), QString(), true);
        local.open(); // creates the local schema
        for (int i = 1; i <= 90; ++i) {
            texts.append(QString("local message %1 with some words").arg(i));
            Sqlite3Sql insert("insert into message (guid, text, handle_id, service, account, date, is_from_me)"
                              " values (?, ?, 0, 'SMS', 'e:', ?, 1)");
            insert.addTextParam(QString("00000000-0000-0000-0000-%1").arg(i, 12, 10, QChar('0')));
            insert.addTextParam(texts.last());
            insert.addIntParam(400000000 + i);
            local.executeThrow(insert);
        }
    }
    {
        Sqlite3DB db;
        db.openThrow(path, 2);
        QString error;
        QCOMPARE(db.exec("PRAGMA secure_delete=OFF; delete from message where rowid % 3 = 0;", error), 0);
    }
    const QByteArray bytes = fileBytes(path);

    IOS6MessageDb local(QDir(dir.path()), QString(), false);
    MsgDataPtr data;
    local.chats(data);
    local.loadDeletedMessages(data->chatList(), nullptr);
    QSet<QString> stored;
    for (const RecycledMessage &s : local.recycleDb()->loadMessages())
        stored.insert(s.text);
    int surviving = 0;
    for (int i = 3; i <= 90; i += 3) {
        if (!bytes.contains(texts.at(i - 1).toUtf8()))
            continue;
        ++surviving;
        QVERIFY2(stored.contains(texts.at(i - 1)), qPrintable("not recovered: " + texts.at(i - 1)));
    }
    QVERIFY(surviving >= 25);
    QCOMPARE(stored.size(), surviving);
}

void TestDeletedRows::liveGuidIsNotMerged()
{
    RecoveryFixture::Options options;
    options.messages = 10;
    Source source(options);
    IOS6MessageDb db(QDir(source.folder()), QString(), false);
    RecycledMessage copy;
    copy.guid = source.messages.first().guid; // live in the phone database
    copy.text = "a copy of a live message";
    copy.date = 5;
    RecycledMessage gone = copy;
    gone.guid = "11111111-2222-3333-4444-555555555555";
    gone.text = "a deleted message";
    db.recycleDb()->insertMessage(copy, "+15550001", "+15550001", 0);
    db.recycleDb()->insertMessage(gone, "+15550001", "+15550001", 0);

    MsgDataPtr data;
    db.chats(data);
    db.recycledMessages(data);
    QStringList merged;
    for (const _MsgMessage *m : data->messages)
        merged.append(m->text);
    QCOMPARE(merged, QStringList{"a deleted message"});
}

void TestDeletedRows::cancelCommitsWhatWasFound()
{
    RecoveryFixture::Options options;
    Source source(options);
    RecoveryFixture::deleteShare(source.path, source.messages, 1.0 / 3, 3);
    IOS6MessageDb db(QDir(source.folder()), QString(), false);
    MessageRecycleDb &recycle = *db.recycleDb();
    ProgressForm form{QString()};
    StoringInstance instance(recycle, &form, 7, StoringInstance::Cancel);
    DeletedRowRecovery(db, source.path, recycle, &form).run(instance);
    QVERIFY(form.failed());
    QCOMPARE(instance.stored(), 7);
    QVERIFY(!recycle.inTransaction);
    QCOMPARE(countRows(recycle.path(), "handle"), 7); // seen from another connection: committed
}

void TestDeletedRows::cancelInARealRunCommits_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("iOS 6") << "iOS 6";
    QTest::newRow("iOS 5, phone order, zeroed iMessage integers") << "iOS 5 phone order zeroed";
}

// Cancelled half-way through its pages, the message run keeps (commits) what
// it stored before the cancel, and nothing after it.
void TestDeletedRows::cancelInARealRunCommits()
{
    QFETCH(QString, shape);
    RecoveryFixture::Options options = shapeOptions(shape);
    options.messages = 600;
    options.chats = 10;
    Source source(options);
    RecoveryFixture::deleteShare(source.path, source.messages, 1.0 / 3, 3);

    int all = 0;
    {
        QTemporaryDir copy;
        const QString path = RecoveryFixture::dbPath(copy.path());
        QDir().mkpath(QFileInfo(path).absolutePath());
        QVERIFY(QFile::copy(source.path, path));
        Road road(options.schema, copy.path());
        road.run();
        all = road.recycle().loadMessages().size();
    }

    Road road(options.schema, source.folder());
    CancellingForm form(50);
    if (road.ios6) {
        road.ios6->chats(road.data);
        road.ios6->loadDeletedMessages(road.data->chatList(), &form);
    } else {
        road.ios5->chats(road.data);
        road.ios5->loadDeletedMessages(&form);
    }
    QVERIFY(form.failed());
    QVERIFY(!road.recycle().inTransaction);
    // Seen from another connection: committed.
    const int kept = countRows(road.recycle().path(), "message");
    QVERIFY2(kept > 0 && kept < all, qPrintable(QString("%1 of %2").arg(kept).arg(all)));
}

void TestDeletedRows::failureRollsBack()
{
    RecoveryFixture::Options options;
    Source source(options);
    RecoveryFixture::deleteShare(source.path, source.messages, 1.0 / 3, 3);
    IOS6MessageDb db(QDir(source.folder()), QString(), false);
    MessageRecycleDb &recycle = *db.recycleDb();
    StoringInstance instance(recycle, nullptr, 4, StoringInstance::Throw);
    QVERIFY_EXCEPTION_THROWN(DeletedRowRecovery(db, source.path, recycle, nullptr).run(instance),
                             std::runtime_error);
    QVERIFY(!recycle.inTransaction);
    QCOMPARE(countRows(recycle.path(), "handle"), 0);

    // The connection is usable: the next transaction stores and commits.
    recycle.beginTransaction();
    _MsgHandle handle;
    handle.id = "+15550001";
    recycle.insertHandle(handle, 0);
    recycle.endTransaction(true);
    QCOMPARE(countRows(recycle.path(), "handle"), 1);
}

void TestDeletedRows::failedWriteRollsBack_data()
{
    QTest::addColumn<int>("schema");
    QTest::newRow("iOS 6") << 6;
    QTest::newRow("iOS 5") << 5;
}

// The rows are written on another thread: a write that fails there ends the
// run with its error, and nothing of the run stays in the recovery database.
void TestDeletedRows::failedWriteRollsBack()
{
    QFETCH(int, schema);
    RecoveryFixture::Options options;
    options.schema = schema;
    Source source(options);
    RecoveryFixture::deleteShare(source.path, source.messages, 0.5, 5);
    const QString recyclePath = QDir(source.folder()).absoluteFilePath("recycle.db");
    {
        Sqlite3DB db;
        db.openThrow(recyclePath, 6);
        QString error;
        QVERIFY2(db.exec(MessageRecycleDb::schemaScript(), error) == 0, qPrintable(error));
        QVERIFY2(db.exec("CREATE TRIGGER full BEFORE INSERT ON message WHEN (SELECT count(*) FROM message) >= 5 "
                         "BEGIN SELECT RAISE(ABORT, 'recycle.db is full'); END",
                         error) == 0,
                 qPrintable(error));
    }
    {
        Road road(schema, source.folder());
        road.phone().open();
        try {
            if (schema == 6)
                road.ios6->loadDeletedMessages(QList<_MsgChat *>(), nullptr);
            else
                road.ios5->loadDeletedMessages(nullptr);
            QFAIL("the run did not report the failed write");
        } catch (const std::runtime_error &e) {
            QVERIFY2(QString(e.what()).contains("recycle.db is full"), e.what());
        }
        QVERIFY(!road.recycle().inTransaction);
    }
    QCOMPARE(countRows(recyclePath, "message"), 0);

    // Without the trigger the next run stores what it finds.
    {
        Sqlite3DB db;
        db.openThrow(recyclePath, 2);
        QString error;
        QVERIFY2(db.exec("DROP TRIGGER full", error) == 0, qPrintable(error));
    }
    Road road(schema, source.folder());
    road.run();
    QVERIFY(countRows(recyclePath, "message") > 5);
}

void TestDeletedRows::fileWithoutPage_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<int>("pageSizeField");
    QTest::addColumn<bool>("nothingToRecover");
    QTest::newRow("empty") << 0 << 4096 << true;
    QTest::newRow("shorter than the header") << 99 << 4096 << true;
    QTest::newRow("header, no whole page") << 4095 << 4096 << true;
    QTest::newRow("one whole page") << 4096 << 4096 << false;
    QTest::newRow("65536-byte pages, one short") << 65535 << 1 << true;
    QTest::newRow("invalid page size: open says so") << 200 << 3 << false;
}

void TestDeletedRows::fileWithoutPage()
{
    QFETCH(int, size);
    QFETCH(int, pageSizeField);
    QFETCH(bool, nothingToRecover);
    QTemporaryDir dir;
    const QString path = dir.filePath("short.db");
    QByteArray bytes(size, '\0');
    if (size >= 18) {
        bytes.replace(0, 16, QByteArray("SQLite format 3\0", 16));
        bytes[16] = char(pageSizeField >> 8);
        bytes[17] = char(pageSizeField & 0xff);
    }
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(bytes);
    file.close();
    QCOMPARE(DeletedRowRecovery::holdsNoPage(path), nothingToRecover);

    // A run over such a file stores nothing and leaves no transaction open.
    if (nothingToRecover) {
        RecoveryFixture::Options options;
        options.messages = 5;
        Source phone(options);
        IOS6MessageDb db(QDir(phone.folder()), QString(), false);
        CountingInstance instance;
        DeletedRowRecovery(db, path, *db.recycleDb(), nullptr).run(instance);
        QCOMPARE(instance.decoded + instance.carved, 0);
        QVERIFY(!db.recycleDb()->inTransaction);
    }
}

// The search tells records apart by where they lie: a carved row carries its
// bytes in the file, and whether its region ended before its content did.
void TestDeletedRows::carvedRowKnowsItsBytes()
{
    RecoveryFixture::Options options;
    options.messages = 40;
    Source source(options);
    RecoveryFixture::deleteMessages(source.path, source.messages, {7});
    const QString text = source.messages.at(6).text;

    Sqlite3File file(source.path);
    file.open();
    const ColumnLayout layout = RecoveryLayouts::ios6Message(38);
    QList<SqliteRow> found;
    for (int pageNo = 1; pageNo <= file.pageCount() && found.isEmpty(); ++pageNo) {
        for (const SqliteRow &row : file.scanPageForDeleted(layout, file.readPage(pageNo), isIOS6MessageRow)) {
            if (row.values.value(2).toString() == text)
                found.append(row);
        }
    }
    QCOMPARE(found.size(), 1);
    const SqliteRow row = found.first();
    QVERIFY(!row.truncated);
    const QByteArray bytes = file.mapping().bytesAt(row.recordEnd - row.recordStart, row.recordStart);
    QVERIFY(bytes.contains(text.toUtf8()));
    // Its serial types come first: guid is the text of 36 bytes, 13 + 2 * 36.
    QCOMPARE(quint8(bytes.at(0)), quint8(13 + 2 * 36));

    // The same record cut short by its region.
    const QList<SqliteRow> cut =
        file.carveRecords(layout, file.pageSize(), row.recordStart, row.recordEnd - 10, isIOS6MessageRow);
    QCOMPARE(cut.size(), 1);
    QVERIFY(cut.first().truncated);
    QCOMPARE(cut.first().recordStart, row.recordStart);
    QCOMPARE(cut.first().recordEnd, row.recordEnd - 10);
}

void TestDeletedRows::readAgainKeepsChatDates_data()
{
    QTest::addColumn<QString>("shape");
    QTest::newRow("iOS 6") << "iOS 6";
    QTest::newRow("iOS 6, recent columns") << "iOS 6 recent";
    QTest::newRow("iOS 5") << "iOS 5";
}

// Each chat's newest message deleted: its recovered copy dates the chat. The
// live messages given back and read again, as a held source's are, every
// chat keeps that date.
void TestDeletedRows::readAgainKeepsChatDates()
{
    QFETCH(QString, shape);
    RecoveryFixture::Options options = shapeOptions(shape);
    options.messages = 40;
    options.chats = 4;
    Source source(options);
    QHash<int, RecoveryFixture::Message> newest;
    for (const RecoveryFixture::Message &m : qAsConst(source.messages)) {
        if (!newest.contains(m.chat) || m.date >= newest.value(m.chat).date)
            newest.insert(m.chat, m);
    }
    QList<qint64> gone;
    for (const RecoveryFixture::Message &m : qAsConst(newest))
        gone << m.rowid;
    RecoveryFixture::deleteMessages(source.path, source.messages, gone);

    Road road(options.schema, source.folder());
    AbsIOSMessageDb &db = road.ios6 ? static_cast<AbsIOSMessageDb &>(*road.ios6)
                                    : static_cast<AbsIOSMessageDb &>(*road.ios5);
    db.messages(road.data, 0);
    if (road.ios6) {
        road.ios6->loadDeletedHandles(nullptr);
        road.ios6->loadDeletedMessages(road.data->chatList(), nullptr);
    } else {
        road.ios5->loadDeletedMessages(nullptr);
    }
    road.ios6 ? road.ios6->recycledMessages(road.data) : road.ios5->recycledMessages(road.data);

    QHash<qint64, int> firstRead;
    int raised = 0;
    for (_MsgChat *chat : road.data->chatList()) {
        firstRead.insert(chat->rowid, chat->_last);
        for (const RecoveryFixture::Message &m : qAsConst(newest))
            raised += chat->_last == m.date;
    }
    QVERIFY2(raised > 0, "no chat is dated by a recovered message");
    const int live = road.data->releaseLiveMessages();
    QVERIFY(live > 0);
    db.messages(road.data, 0);
    QCOMPARE(road.data->chats.size(), firstRead.size());
    for (_MsgChat *chat : road.data->chatList())
        QVERIFY2(chat->_last == firstRead.value(chat->rowid),
                 qPrintable(QString("chat %1: %2, first read %3")
                                .arg(QString::number(chat->rowid), QString::number(chat->_last),
                                     QString::number(firstRead.value(chat->rowid)))));
}

void TestDeletedRows::twoOpeningsAtOnceShowEverything_data()
{
    QTest::addColumn<int>("schema");
    QTest::addColumn<bool>("damaged");
    QTest::newRow("iOS 6, no recycle.db") << 6 << false;
    QTest::newRow("iOS 6, a damaged recycle.db") << 6 << true;
    QTest::newRow("iOS 5, no recycle.db") << 5 << false;
    QTest::newRow("iOS 5, a damaged recycle.db") << 5 << true;
}

// Two windows started together on one source, each with its own database
// objects on its own thread: both show every message the recovery finds,
// whether the recovery database is missing or must first be put aside.
void TestDeletedRows::twoOpeningsAtOnceShowEverything()
{
    QFETCH(int, schema);
    QFETCH(bool, damaged);
    RecoveryFixture::Options options;
    options.schema = schema;
    Source source(options);
    RecoveryFixture::deleteShare(source.path, source.messages, 0.5, 9);

    // What one opening alone shows, on a copy of the phone database.
    QTemporaryDir alone;
    const QString alonePath = RecoveryFixture::dbPath(alone.path());
    QVERIFY(QDir().mkpath(QFileInfo(alonePath).absolutePath()));
    QVERIFY(QFile::copy(source.path, alonePath));
    Road reference(schema, alone.path());
    reference.run();
    const QSet<QString> expected = shownDeletedTexts(reference);
    QVERIFY2(expected.size() > 10, "the fixture should leave deleted messages to find");

    const QString recyclePath = QDir(source.folder()).absoluteFilePath("recycle.db");
    if (damaged) {
        QFile file(recyclePath);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(4096, 'x'));
    }
    Road first(schema, source.folder());
    Road second(schema, source.folder());
    QString errors[2];
    CreationMeeting::reset();
    MessageRecycleDb::setStageHookForTests(&CreationMeeting::stage);
    auto runRoad = [](Road *road, QString *error) {
        try {
            road->run();
        } catch (const std::exception &e) {
            *error = QString::fromUtf8(e.what());
        }
    };
    std::thread one(runRoad, &first, &errors[0]);
    std::thread two(runRoad, &second, &errors[1]);
    one.join();
    two.join();
    MessageRecycleDb::setStageHookForTests(nullptr);

    QVERIFY2(errors[0].isEmpty(), qPrintable(errors[0]));
    QVERIFY2(errors[1].isEmpty(), qPrintable(errors[1]));
    QCOMPARE(CreationMeeting::creating, 1);
    QCOMPARE(shownDeletedTexts(first), expected);
    QCOMPARE(shownDeletedTexts(second), expected);
    QCOMPARE(countRows(recyclePath, "message"), countRows(QDir(alone.path()).absoluteFilePath("recycle.db"), "message"));
    QCOMPARE(QDir(source.folder()).entryList({"recycle.db.damaged-*"}, QDir::Files).size(), damaged ? 1 : 0);
}

void TestDeletedRows::twoOpeningsWithAnUnlockableLock_data()
{
    QTest::addColumn<int>("schema");
    QTest::addColumn<QString>("lockShape");
    QTest::addColumn<QString>("reason");
    const QString loop = qt_error_string(ELOOP);
    QTest::newRow("iOS 6, a folder") << 6 << "folder" << qt_error_string(EISDIR);
    QTest::newRow("iOS 5, a folder") << 5 << "folder" << qt_error_string(EISDIR);
    QTest::newRow("iOS 6, a dangling link") << 6 << "dangling link" << loop;
    QTest::newRow("iOS 6, a link to a file elsewhere") << 6 << "link" << loop;
    QTest::newRow("iOS 6, a FIFO") << 6 << "fifo" << "it is not a regular file";
    QTest::newRow("iOS 6, a file without permission") << 6 << "no permission" << qt_error_string(EACCES);
    QTest::newRow("iOS 6, a file system that cannot lock") << 6 << "no locks" << qt_error_string(ENOLCK);
    QTest::newRow("iOS 5, a file system that cannot lock") << 5 << "no locks" << qt_error_string(ENOLCK);
}

// Two windows started together on one source whose recovery database cannot
// be locked: each shows every message the recovery finds, or fails with an
// error naming the lock file and the reason; none shows a part silently.
void TestDeletedRows::twoOpeningsWithAnUnlockableLock()
{
    QFETCH(int, schema);
    QFETCH(QString, lockShape);
    QFETCH(QString, reason);
    if (lockShape == "no permission" && ::geteuid() == 0)
        QSKIP("permissions do not bind root");
    RecoveryFixture::Options options;
    options.schema = schema;
    Source source(options);
    RecoveryFixture::deleteShare(source.path, source.messages, 0.5, 9);

    QTemporaryDir alone;
    const QString alonePath = RecoveryFixture::dbPath(alone.path());
    QVERIFY(QDir().mkpath(QFileInfo(alonePath).absolutePath()));
    QVERIFY(QFile::copy(source.path, alonePath));
    Road reference(schema, alone.path());
    reference.run();
    const QSet<QString> expected = shownDeletedTexts(reference);
    QVERIFY2(expected.size() > 10, "the fixture should leave deleted messages to find");

    const QString lockPath = QDir(source.folder()).absoluteFilePath(".recycle.db.lock");
    const QByteArray lockName = QFile::encodeName(lockPath);
    QTemporaryDir elsewhere;
    const QString outside = QDir(elsewhere.path()).absoluteFilePath("kept");
    if (lockShape == "folder") {
        QVERIFY(QDir().mkdir(lockPath));
    } else if (lockShape == "dangling link") {
        QVERIFY(QFile::link(QDir(elsewhere.path()).absoluteFilePath("missing"), lockPath));
    } else if (lockShape == "link") {
        QFile kept(outside);
        QVERIFY(kept.open(QIODevice::WriteOnly) && kept.write("kept") == 4);
        kept.close();
        QVERIFY(QFile::link(outside, lockPath));
    } else if (lockShape == "fifo") {
        QCOMPARE(::mkfifo(lockName.constData(), 0600), 0);
    } else if (lockShape == "no permission") {
        const int fd = ::open(lockName.constData(), O_CREAT | O_WRONLY, 0);
        QVERIFY(fd >= 0);
        ::close(fd);
    }

    Road first(schema, source.folder());
    Road second(schema, source.folder());
    QString errors[2];
    CreationMeeting::reset();
    MessageRecycleDb::setStageHookForTests(&CreationMeeting::stage);
    if (lockShape == "no locks")
        FileLock::setFailureForTests(ENOLCK);
    auto runRoad = [](Road *road, QString *error) {
        try {
            road->run();
        } catch (const std::exception &e) {
            *error = QString::fromUtf8(e.what());
        }
    };
    std::thread one(runRoad, &first, &errors[0]);
    std::thread two(runRoad, &second, &errors[1]);
    one.join();
    two.join();
    FileLock::setFailureForTests(0);
    MessageRecycleDb::setStageHookForTests(nullptr);

    Road *roads[2] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        if (errors[i].isEmpty()) {
            QCOMPARE(shownDeletedTexts(*roads[i]), expected);
            continue;
        }
        QVERIFY2(errors[i].contains(QDir::toNativeSeparators(lockPath)) && errors[i].contains(reason),
                 qPrintable(errors[i]));
    }
    if (lockShape == "link")
        QCOMPARE(fileBytes(outside), QByteArray("kept"));
}

QTEST_MAIN(TestDeletedRows)
#include "tst_deletedrows.moc"
