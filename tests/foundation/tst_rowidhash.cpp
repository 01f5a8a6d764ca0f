/*
 * Tests RowidHash<int>, a table from qint64 keys to int pointers, against QHash. Each step of a
 * row is applied to both; difference then checks size, lookups, finds for present and absent keys,
 * and every way of walking the table, including iteration order. Helper functions build scripts,
 * and collidingKeys uses homeSlot and capacity on a reserved scratch table to pick keys that share
 * a starting slot. eraseWhile erases during one iterator walk and checks that each key is visited
 * exactly once.
 */
#include "rowidhash.h"

#include <QHash>
#include <QSet>
#include <QVector>
#include <QtTest>

#include <algorithm>
#include <limits>
#include <random>

// Each row runs a script of steps on a RowidHash and on a QHash beside it;
// after every step both must hold the same entries.

namespace {

constexpr qint64 kMin = std::numeric_limits<qint64>::min();
constexpr qint64 kMax = std::numeric_limits<qint64>::max();

enum class Do {
    Insert,
    InsertNull,
    Remove,
    Take,
    EraseOddKeys, // walk with iterators, erasing as it goes
    EraseEveryOther,
    EraseAll,
    Clear,
    Squeeze,
    Reserve,
    Copy, // go on with a copy; the original must not change
    Move,
    ExpectHome, // the key's probe starts at slot `arg`
    ExpectLoad, // the array is neither crowded nor mostly empty
};

// key doubles as the count for Reserve; arg is read only by ExpectHome.
struct Step
{
    Do what;
    qint64 key;
    int arg;
};

using Script = QVector<Step>;
using Table = RowidHash<int>;
using Reference = QHash<qint64, int *>;

// One Insert per key in the given order; a repeated key becomes a replacement.
Script inserts(const QVector<qint64> &keys)
{
    Script script;
    for (qint64 key : keys)
        script.append({Do::Insert, key, 0});
    return script;
}

// The sign of step picks the direction and to is included when reached; range(600, -20, -1) gives
// 621 keys.
QVector<qint64> range(qint64 from, qint64 to, qint64 step)
{
    QVector<qint64> keys;
    for (qint64 key = from; step > 0 ? key <= to : key >= to; key += step)
        keys.append(key);
    return keys;
}

// Keys whose probes all start at slot `home` of an array sized for n entries.
QVector<qint64> collidingKeys(int n, int home, int count)
{
    // The scratch table is reserved for n, so homeSlot is measured at the capacity a script gets
    // from Reserve n; keys are scanned upward from 1 until count are found.
    Table probe;
    probe.reserve(n);
    QVector<qint64> keys;
    for (qint64 key = 1; keys.size() < count; ++key) {
        if (probe.homeSlot(key) == home)
            keys.append(key);
    }
    return keys;
}

// Capacity an empty table takes after reserve(n), used to name its last slot.
int capacityFor(int n)
{
    Table probe;
    probe.reserve(n);
    return probe.capacity();
}

// Keys never inserted by any script, looked up after every step.
const QVector<qint64> absentProbes = {kMin + 1, kMax - 1, -2, 999983, qint64(1) << 40};
// Edge keys, probed as absent whenever the reference lacks them.
const QVector<qint64> specialKeys = {0, -1, kMin, kMax};

// Empty when table and reference agree; else what differs.
QString difference(const Table &table, const Reference &reference)
{
    if (table.size() != reference.size())
        return QString("size %1, expected %2").arg(table.size()).arg(reference.size());
    if (table.isEmpty() != reference.isEmpty())
        return QStringLiteral("isEmpty differs");
    // The address of marker is a default no pool pointer can equal, so getting &marker back proves
    // a key absent, while a stored nullptr must still come back as nullptr.
    int marker = 0;
    for (auto it = reference.cbegin(); it != reference.cend(); ++it) {
        if (!table.contains(it.key()))
            return QString("key %1 missing").arg(it.key());
        if (table.value(it.key()) != it.value() || table.value(it.key(), &marker) != it.value())
            return QString("key %1 has the wrong value").arg(it.key());
        const auto found = table.constFind(it.key());
        if (found == table.constEnd() || found.key() != it.key() || *found != it.value())
            return QString("find(%1) misses").arg(it.key());
    }
    QVector<qint64> probes = absentProbes + specialKeys;
    for (qint64 key : probes) {
        if (reference.contains(key))
            continue;
        // An absent key must fail contains, give nullptr from value and hand back the supplied
        // default.
        if (table.contains(key) || table.value(key) || table.value(key, &marker) != &marker)
            return QString("absent key %1 found").arg(key);
        if (table.constFind(key) != table.constEnd())
            return QString("find(%1) found an absent key").arg(key);
    }

    // Each entry exactly once, however it is walked.
    QVector<QPair<qint64, int *>> walked;
    QSet<qint64> seen;
    for (auto it = table.cbegin(); it != table.cend(); ++it) {
        if (seen.contains(it.key()))
            return QString("iteration gives key %1 twice").arg(it.key());
        seen.insert(it.key());
        if (!reference.contains(it.key()) || reference.value(it.key()) != it.value())
            return QString("iteration gives key %1, which is not held so").arg(it.key());
        walked.append({it.key(), it.value()});
    }
    // Keys seen twice or not held are caught above; this count catches entries the walk left out.
    if (walked.size() != reference.size())
        return QString("iteration gives %1 entries, expected %2").arg(walked.size()).arg(reference.size());
    QVector<int *> rangeFor;
    for (int *value : table)
        rangeFor.append(value);
    QVector<qint64> walkedKeys;
    QVector<int *> walkedValues;
    for (const auto &entry : walked) {
        walkedKeys.append(entry.first);
        walkedValues.append(entry.second);
    }
    // Range-for, values(), keys() and the key iterators must follow the same order as the iterator
    // walk, not just give the same set.
    if (rangeFor != walkedValues || table.values().toVector() != walkedValues)
        return QStringLiteral("range-for or values() differ from the iterator walk");
    if (table.keys().toVector() != walkedKeys
        || QVector<qint64>(table.keyBegin(), table.keyEnd()) != walkedKeys)
        return QStringLiteral("keys() or the key iterators differ from the iterator walk");
    return QString();
}

// Erases the entries for which pick(key, visit index) holds, in one walk.
template <typename Pick>
QString eraseWhile(Table &table, Reference &reference, Pick pick)
{
    // Taken before erasing, because the reference shrinks during the walk.
    const QSet<qint64> before(reference.keyBegin(), reference.keyEnd());
    QSet<qint64> seen;
    int visit = 0;
    // The iterator returned by erase is where the walk goes on; every key held before must still
    // be reached once.
    for (auto it = table.begin(); it != table.end();) {
        if (seen.contains(it.key()))
            return QString("key %1 visited twice").arg(it.key());
        seen.insert(it.key());
        // visit counts every entry reached, erased or kept, so EraseEveryOther erases visits 0, 2,
        // 4 and so on.
        if (pick(it.key(), visit++)) {
            reference.remove(it.key());
            it = table.erase(it);
        } else {
            ++it;
        }
    }
    if (seen != before)
        return QString("the walk saw %1 of %2 keys").arg(seen.size()).arg(before.size());
    return QString();
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a Script.
Q_DECLARE_METATYPE(Script)

class TestRowidHash : public QObject
{
    Q_OBJECT

private slots:
    void matchesQHash_data();
    void matchesQHash();
};

void TestRowidHash::matchesQHash_data()
{
    QTest::addColumn<Script>("script");

    QTest::newRow("ascending keys") << inserts(range(1, 450, 1)) + Script{{Do::ExpectLoad, 0, 0}};

    // Removes 207 of the 621 keys, from 600 down to -18 in steps of 3.
    QTest::newRow("descending keys, then every third removed")
        << inserts(range(600, -20, -1)) + Script{{Do::ExpectLoad, 0, 0}} + [] {
               Script s;
               for (qint64 key = 600; key >= -20; key -= 3)
                   s.append({Do::Remove, key, 0});
               return s;
           }();

    QTest::newRow("random with replacements and removals") << [] {
        // A fixed seed gives the same steps each run; most keys fall in -200..199, while case 2
        // casts a full 64-bit draw, so it may be negative.
        std::mt19937_64 random(20261216);
        Script s;
        for (int i = 0; i < 2500; ++i) {
            const qint64 key = qint64(random() % 400) - 200;
            switch (random() % 6) {
            case 0:
            case 1:
                s.append({Do::Insert, key, 0});
                break;
            case 2:
                s.append({Do::Insert, qint64(random()), 0});
                break;
            case 3:
                s.append({Do::Remove, key, 0});
                break;
            case 4:
                s.append({Do::Take, key, 0});
                break;
            default:
                s.append({Do::InsertNull, key, 0});
            }
        }
        return s;
    }();

    // The second round replaces kMin and kMax; the second Take of kMin and the second Remove of -1
    // find nothing, and both tables must report that alike.
    QTest::newRow("keys 0, -1, INT64 min and max")
        << inserts(specialKeys) + inserts({5, kMin, kMax}) // second time replaces
               + Script{{Do::Take, kMin, 0}, {Do::Take, kMin, 0}, {Do::Insert, kMin, 0}, {Do::InsertNull, 0, 0},
                        {Do::Remove, -1, 0}, {Do::Remove, -1, 0}, {Do::Squeeze, 0, 0}, {Do::Copy, 0, 0},
                        {Do::EraseEveryOther, 0, 0}, {Do::Insert, kMin, 0}, {Do::EraseAll, 0, 0},
                        {Do::Insert, kMin, 0}, {Do::Squeeze, 0, 0}, {Do::Insert, 7, 0}};

    {
        // The run starts at the last slot and wraps round to the first.
        const int capacity = capacityFor(12);
        // The ExpectHome steps confirm that, after the script's own Reserve 12, these keys really
        // start at the slots chosen on the scratch table.
        const QVector<qint64> last = collidingKeys(12, capacity - 1, 6);
        const QVector<qint64> first = collidingKeys(12, 0, 3);
        Script s{{Do::Reserve, 12, 0}};
        for (qint64 key : last)
            s.append({Do::ExpectHome, key, capacity - 1});
        // Interleaving sends keys homed at slot 0 behind the wrapped run, and the later removals
        // and reinserts cut holes in that run.
        s += inserts({last[0], first[0], last[1], last[2], first[1], last[3], last[4], first[2], last[5]});
        s += Script{{Do::Remove, last[1], 0}, {Do::Remove, first[0], 0}, {Do::Insert, last[1], 0},
                    {Do::Remove, last[0], 0}, {Do::Take, last[5], 0}, {Do::Remove, first[2], 0},
                    {Do::Insert, first[0], 0}, {Do::Remove, last[3], 0}};
        QTest::newRow("colliding keys that share a slot") << s;

        Script erase{{Do::Reserve, 12, 0}};
        // The same keys erased while walking, inserted once in each order.
        erase += inserts(last + first);
        erase += Script{{Do::EraseEveryOther, 0, 0}, {Do::EraseAll, 0, 0}};
        erase += Script{{Do::Reserve, 12, 0}} + inserts(first + last);
        erase += Script{{Do::EraseOddKeys, 0, 0}, {Do::EraseEveryOther, 0, 0}};
        QTest::newRow("erase while walking a run that wraps") << erase;
    }

    {
        // EraseOddKeys leaves the 500 even keys, EraseEveryOther halves them by visit order, and
        // kMin is added before the next halving.
        Script s = inserts(range(1, 1000, 1));
        s += Script{{Do::EraseOddKeys, 0, 0}, {Do::EraseEveryOther, 0, 0}, {Do::Insert, kMin, 0},
                    {Do::EraseEveryOther, 0, 0}, {Do::EraseAll, 0, 0}};
        QTest::newRow("erase while walking consecutive keys") << s;
    }

    // The second Clear runs on an empty table; Move then continues with the moved-back table.
    QTest::newRow("clear then reuse")
        << inserts(range(-50, 50, 1)) + Script{{Do::Insert, kMin, 0}, {Do::Clear, 0, 0}, {Do::Clear, 0, 0}}
               + inserts(range(25, 400, 5)) + Script{{Do::Move, 0, 0}, {Do::Remove, 30, 0}, {Do::Clear, 0, 0}}
               + inserts({kMin, 0, 3});

    // Squeeze on an empty table first; removing all but multiples of 23 leaves 44 of 1001 keys,
    // and ExpectLoad then checks the array shrank to fit.
    QTest::newRow("squeeze")
        << Script{{Do::Squeeze, 0, 0}} + inserts(range(0, 1000, 1))
               + [] {
                     Script s;
                     for (qint64 key = 0; key <= 1000; ++key) {
                         if (key % 23 != 0)
                             s.append({Do::Remove, key, 0});
                     }
                     return s;
                 }()
               + Script{{Do::Squeeze, 0, 0}, {Do::ExpectLoad, 0, 0}, {Do::Copy, 0, 0}, {Do::EraseAll, 0, 0},
                        {Do::Squeeze, 0, 0}, {Do::Insert, kMax, 0}, {Do::Squeeze, 0, 0}}
               + inserts(range(1, 300, 1)) + Script{{Do::ExpectLoad, 0, 0}};
}

void TestRowidHash::matchesQHash()
{
    QFETCH(Script, script);

    // One int per step, never resized, so every Insert stores a pointer distinct from all others
    // and a stale value after replacement is detected.
    QVector<int> pool(script.size() + 1);
    Table table;
    Reference reference;
    for (int i = 0; i < script.size(); ++i) {
        const Step &step = script.at(i);
        int *fresh = &pool[i];
        QString failure;
        switch (step.what) {
        case Do::Insert:
            table.insert(step.key, fresh);
            reference.insert(step.key, fresh);
            break;
        case Do::InsertNull:
            table.insert(step.key, nullptr);
            reference.insert(step.key, nullptr);
            break;
        case Do::Remove:
            // Remove counts and taken values must agree, including 0 and nullptr for absent keys.
            QCOMPARE(table.remove(step.key), reference.remove(step.key));
            break;
        case Do::Take:
            QCOMPARE(table.take(step.key), reference.take(step.key));
            break;
        case Do::EraseOddKeys:
            failure = eraseWhile(table, reference, [](qint64 key, int) { return key % 2 != 0; });
            break;
        case Do::EraseEveryOther:
            failure = eraseWhile(table, reference, [](qint64, int visit) { return visit % 2 == 0; });
            break;
        case Do::EraseAll:
            failure = eraseWhile(table, reference, [](qint64, int) { return true; });
            QVERIFY(table.isEmpty());
            break;
        case Do::Clear:
            table.clear();
            reference.clear();
            // Clear must give up the array entirely, not just empty it.
            QCOMPARE(table.capacity(), 0);
            break;
        case Do::Squeeze:
            table.squeeze();
            break;
        case Do::Reserve:
            table.reserve(int(step.key));
            break;
        // Copy construction, assignment over an emptied table and clearing the copy must all leave
        // the table and the saved original holding the reference's entries.
        case Do::Copy: {
            const Table original = table;
            Table copy(table);
            table = Table();
            table = copy;
            copy.clear();
            failure = difference(original, reference);
            break;
        }
        case Do::Move: {
            // Move construction and move assignment back; the check after the switch proves the
            // entries survived.
            Table moved(std::move(table));
            table = std::move(moved);
            break;
        }
        case Do::ExpectHome:
            QCOMPARE(table.homeSlot(step.key), step.arg);
            break;
        case Do::ExpectLoad: {
            // At most 40 bytes per entry, and a free slot for every fifth.
            const qint64 slotCount = table.capacity();
            // Slots may be at most 2.5 times the entries unless there are at most 8, and at least
            // 1.25 times; 450 entries allow 563 to 1125 slots.
            QVERIFY2(slotCount <= 8 || slotCount * 2 <= qint64(table.size()) * 5,
                     qPrintable(QString("%1 slots for %2 entries").arg(slotCount).arg(table.size())));
            QVERIFY2(slotCount * 4 >= qint64(table.size()) * 5,
                     qPrintable(QString("%1 slots for %2 entries").arg(slotCount).arg(table.size())));
            break;
        }
        }
        // Every step ends with a full comparison unless it has already found a difference.
        if (failure.isEmpty())
            failure = difference(table, reference);
        QVERIFY2(failure.isEmpty(), qPrintable(QString("after step %1: %2").arg(i).arg(failure)));
    }
}

QTEST_APPLESS_MAIN(TestRowidHash)
#include "tst_rowidhash.moc"
