#include "densemap.h"
#include "msgguid.h"
#include "msgrecords.h"

#include <QHash>
#include <QVector>
#include <QtTest>

#include <vector>

// Each row fills a DenseMap and a QHash beside it with the same keys, some
// twice; both must then hold the same entries, through every growth of the
// map.

namespace {

// A hash that puts every key in one of a few buckets, so that probes run long.
struct CrowdedHash
{
    quint32 operator()(qint64 key) const { return quint32(key % 3); }
};

template <typename Map, typename Key>
void checkAgainst(const Map &map, const QHash<Key, qint64> &reference, const QVector<Key> &absent)
{
    QCOMPARE(map.size(), reference.size());
    for (auto it = reference.constBegin(); it != reference.constEnd(); ++it) {
        const qint64 *found = map.find(it.key());
        QVERIFY(found);
        QCOMPARE(*found, it.value());
    }
    for (const Key &key : absent) {
        QVERIFY(!map.contains(key));
        QCOMPARE(map.value(key, -7), qint64(-7));
    }
}

// Puts keys[i] -> i into both; a key met again keeps its first value through
// emplace and takes the new one through insert.
template <typename Map, typename Key>
void fill(Map &map, QHash<Key, qint64> &reference, const QVector<Key> &keys)
{
    for (int i = 0; i < keys.size(); ++i) {
        const auto put = map.emplace(keys[i], i);
        QCOMPARE(put.second, !reference.contains(keys[i]));
        QCOMPARE(*put.first, reference.value(keys[i], i));
        if (put.second)
            reference.insert(keys[i], i);
        if (i % 7 == 0) {
            map.insert(keys[i], -i);
            reference.insert(keys[i], -i);
        }
    }
}

MsgDigest digestOf(quint32 head, unsigned char last)
{
    MsgDigest digest{};
    std::memcpy(digest.bytes, &head, sizeof head);
    digest.bytes[15] = last;
    return digest;
}

} // namespace

// A QHash key for digests in the reference.
inline uint qHash(const MsgDigest &digest, uint seed = 0)
{
    return ::qHash(QByteArray::fromRawData(reinterpret_cast<const char *>(digest.bytes), sizeof digest.bytes), seed);
}

class TestDenseMap : public QObject
{
    Q_OBJECT

private slots:
    void integerKeys_data();
    void integerKeys();
    void pointerKeys();
    void digestKeys();
    void guidKeys();
    void clearStartsOver();
    void digestText_data();
    void digestText();
};

void TestDenseMap::integerKeys_data()
{
    QTest::addColumn<QVector<qint64>>("keys");
    QTest::addColumn<bool>("crowded");

    QVector<qint64> dense, sparse, repeated;
    for (qint64 i = 1; i <= 5000; ++i) {
        dense << i;
        sparse << i * (Q_INT64_C(1) << 40) - 3;
        repeated << i % 700 << -i;
    }
    QTest::newRow("row ids one after another") << dense << false;
    QTest::newRow("far apart, negative and zero") << (sparse << 0 << -1 << std::numeric_limits<qint64>::min()) << false;
    QTest::newRow("keys met again") << repeated << false;
    QTest::newRow("three buckets") << repeated.mid(0, 1500) << true;
}

void TestDenseMap::integerKeys()
{
    QFETCH(QVector<qint64>, keys);
    QFETCH(bool, crowded);

    const QVector<qint64> absent{7777777, -7777777, Q_INT64_C(1) << 62};
    QHash<qint64, qint64> reference;
    if (crowded) {
        DenseMap<qint64, qint64, CrowdedHash> map;
        fill(map, reference, keys);
        checkAgainst(map, reference, absent);
    } else {
        DenseMap<qint64, qint64, IntegerHash> map;
        fill(map, reference, keys);
        checkAgainst(map, reference, absent);
    }
}

void TestDenseMap::pointerKeys()
{
    // Addresses 8 bytes apart differ only above their low bits.
    std::vector<qint64> cells(3000);
    QVector<const void *> keys, absent;
    for (size_t i = 0; i < cells.size(); ++i)
        (i < 2500 ? keys : absent) << &cells[i];
    DenseMap<const void *, qint64, IntegerHash> map;
    QHash<const void *, qint64> reference;
    fill(map, reference, keys + keys.mid(100, 50));
    checkAgainst(map, reference, absent);
}

void TestDenseMap::digestKeys()
{
    // Digests alike in the bytes the map hashes, told apart by the last one.
    QVector<MsgDigest> keys, absent;
    for (int i = 0; i < 2000; ++i)
        keys << digestOf(quint32(i / 4), static_cast<unsigned char>(i % 4));
    absent << digestOf(1, 9) << digestOf(600, 0);
    struct DigestHash
    {
        quint32 operator()(const MsgDigest &digest) const { return digest.keyHash(); }
    };
    DenseMap<MsgDigest, qint64, DigestHash> map;
    QHash<MsgDigest, qint64> reference;
    fill(map, reference, keys + keys.mid(0, 30));
    checkAgainst(map, reference, absent);
}

void TestDenseMap::guidKeys()
{
    // Every form: usual in either case, made-up texts, empty; a null guid is
    // found as the empty one.
    QVector<MsgGuid> keys;
    for (int i = 0; i < 1500; ++i) {
        const QString usual = QStringLiteral("0D1D2D3D-ABCD-4EF0-8A9B-%1").arg(i, 12, 16, QLatin1Char('0')).toUpper();
        keys << MsgGuid(usual) << MsgGuid(usual.toLower()) << MsgGuid(QStringLiteral("bench-%1").arg(i));
    }
    keys << MsgGuid(QLatin1String(""));
    struct GuidHash
    {
        quint32 operator()(const MsgGuid &guid) const { return guidKeyHash(guid); }
    };
    DenseMap<MsgGuid, qint64, GuidHash> map;
    QHash<MsgGuid, qint64> reference;
    fill(map, reference, keys);
    checkAgainst(map, reference,
                 QVector<MsgGuid>{MsgGuid(QStringLiteral("bench-1500")),
                                  MsgGuid(QStringLiteral("0D1D2D3D-ABCD-4EF0-8A9B-0000000005DC"))});
    QVERIFY(map.contains(MsgGuid()));
    QVERIFY(map.contains(MsgGuid(QStringLiteral("BENCH-1").toLower())));
}

void TestDenseMap::clearStartsOver()
{
    DenseMap<qint64, qint64, IntegerHash> map;
    for (qint64 i = 0; i < 100; ++i)
        map.insert(i, i);
    map.clear();
    QVERIFY(map.isEmpty());
    QVERIFY(!map.contains(5));
    map[5] += 2;
    QCOMPARE(map.value(5), qint64(2));
    QCOMPARE(map.size(), 1);
}

void TestDenseMap::digestText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("spellsDigest");

    QTest::newRow("lower-case digits") << "c5513458a7a4dc8d9bcae40915d83470" << true;
    QTest::newRow("all digits") << "00000000000000000000000000000000" << true;
    // A logic hash is lower-case: an upper-case text equals none.
    QTest::newRow("upper case") << "C5513458A7A4DC8D9BCAE40915D83470" << false;
    QTest::newRow("one short") << "c5513458a7a4dc8d9bcae40915d8347" << false;
    QTest::newRow("one long") << "c5513458a7a4dc8d9bcae40915d834700" << false;
    QTest::newRow("not a digit") << "c5513458a7a4dc8d9bcae40915d8347g" << false;
    QTest::newRow("empty") << "" << false;
}

void TestDenseMap::digestText()
{
    QFETCH(QString, text);
    QFETCH(bool, spellsDigest);

    MsgDigest digest;
    QCOMPARE(MsgDigest::fromHex(text, &digest), spellsDigest);
    if (spellsDigest)
        QCOMPARE(digest.toHex(), text);
}

QTEST_GUILESS_MAIN(TestDenseMap)
#include "tst_densemap.moc"
