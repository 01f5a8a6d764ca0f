/*
 * Checks that MsgGuid keeps any text it is given exactly, including the difference between null
 * and empty. Its compact flag, copies, moves, equality and hashes must all follow that text. The
 * texts_data table feeds both the round-trip and the copy tests, and each row gives a text and
 * whether MsgGuid should hold it compactly. The comparison rows are pairs of texts, and every
 * operator and both hashes must agree with QString equality on them.
 */
#include "msgguid.h"

#include <QtTest>

#include <utility>

namespace QTest {
// Lets QCOMPARE print a MsgGuid on failure. QTest frees the returned buffer, so the text is copied
// with qstrdup, and a null guid is printed as (null).
template <>
char *toString(const MsgGuid &guid)
{
    return guid.isNull() ? qstrdup("(null)") : toString(guid.toString());
}
} // namespace QTest

namespace {

// A canonical 36-character upper-case form. otherGuid is a non-GUID id, used as a value that is
// never held compactly.
const QString upperGuid = QStringLiteral("0D1D2D3D-ABCD-4EF0-8A9B-00000000A1F1");
const QString otherGuid = QStringLiteral("R:+15550100:1700000000");

// True when both are the same characters and both or neither are null.
bool sameText(const QString &a, const QString &b)
{
    // QString's == counts a null and an empty string as equal, so isNull is compared as well.
    return a == b && a.isNull() == b.isNull();
}

} // namespace

class TestMsgGuid : public QObject
{
    Q_OBJECT

private slots:
    void texts_data();
    // Both this test and copiesAndAssignments run on the rows of texts_data.
    void roundTrip_data() { texts_data(); }
    void roundTrip();
    void copiesAndAssignments_data() { texts_data(); }
    void copiesAndAssignments();
    void comparisons_data();
    void comparisons();
};

void TestMsgGuid::texts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("compact");

    const QChar loneHigh(ushort(0xD83D));
    // Compact rows are the 8-4-4-4-12 hex form with all letters in one case, plus null and empty.
    // Every other shape is expected to be kept as plain text: an extra or missing character,
    // braces, a non-hex or non-ASCII character, or mixed case.
    QTest::newRow("upper") << upperGuid << true;
    QTest::newRow("lower") << upperGuid.toLower() << true;
    QTest::newRow("digits only") << QStringLiteral("01234567-8901-2345-6789-012345678901") << true;
    QTest::newRow("all F") << QStringLiteral("FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF") << true;
    QTest::newRow("all zero lower-case f") << QStringLiteral("00000000-0000-0000-0000-00000000000f") << true;
    QTest::newRow("mixed case") << QStringLiteral("0D1D2D3D-abcd-4EF0-8A9B-00000000A1F1") << false;
    QTest::newRow("one lower letter") << QStringLiteral("0D1D2D3D-ABCD-4EF0-8A9B-00000000A1f1") << false;
    QTest::newRow("35 characters") << upperGuid.left(35) << false;
    QTest::newRow("37 characters") << upperGuid + QLatin1Char('0') << false;
    QTest::newRow("trailing line feed") << upperGuid + QLatin1Char('\n') << false;
    QTest::newRow("hyphens misplaced") << QStringLiteral("0D1D2D3DA-BCD-4EF0-8A9B-00000000A1F1") << false;
    QTest::newRow("hyphen replaced by digit") << QStringLiteral("0D1D2D3D0ABCD-4EF0-8A9B-00000000A1F1") << false;
    QTest::newRow("digit replaced by hyphen") << QStringLiteral("0D1D2D3D-ABCD-4EF0-8A9B-00000000A1F-") << false;
    QTest::newRow("braces") << QLatin1Char('{') + upperGuid + QLatin1Char('}') << false;
    QTest::newRow("non-hex letter") << QStringLiteral("0D1D2D3D-ABCD-4EF0-8A9B-00000000A1G1") << false;
    QTest::newRow("made-up id") << otherGuid << false;
    QTest::newRow("null") << QString() << true;
    QTest::newRow("empty") << QString(QLatin1String("")) << true;
    QTest::newRow("one character") << QStringLiteral("W") << false;
    QTest::newRow("fullwidth digit") << QString(upperGuid).replace(0, 1, QChar(0xFF10)) << false;
    QTest::newRow("non-Latin") << QStringLiteral("\u0413\u0423\u0418\u0414-\u4E00") << false;
    // Replaces index 35, the last character, with a lone high surrogate. The text must still come
    // back unchanged even though it is not valid UTF-16.
    QTest::newRow("lone surrogate") << QString(upperGuid).replace(35, 1, loneHigh) << false;
    QTest::newRow("latin-1 letter") << QString(upperGuid).replace(0, 1, QChar(0xC4)) << false;
}

void TestMsgGuid::roundTrip()
{
    QFETCH(QString, text);
    QFETCH(bool, compact);

    const MsgGuid guid(text);
    QVERIFY2(sameText(guid.toString(), text), qPrintable(guid.toString()));
    QVERIFY2(sameText(guid, text), "the implicit QString is the same text");
    QCOMPARE(guid.isNull(), text.isNull());
    QCOMPARE(guid.isEmpty(), text.isEmpty());
    QCOMPARE(guid.isCompact(), compact);
    // The UTF-8 forms must match for every row, lone surrogate included, and toUtf8 of a null text
    // must itself be null.
    QCOMPARE(guid.toString().toUtf8(), text.toUtf8());
    QCOMPARE(guid.toUtf8(), text.toUtf8());
    QCOMPARE(guid.toUtf8().isNull(), text.isNull());

    MsgGuid assigned;
    // Assigning from a QString must give the same form and compact flag as constructing from it.
    assigned = text;
    QVERIFY(sameText(assigned.toString(), text));
    QCOMPARE(assigned.isCompact(), compact);

    // Compared and hashed as its text is.
    QVERIFY(guid == text);
    QVERIFY(text == guid);
    QVERIFY(!(guid != text));
    QVERIFY(!(text != guid));
    // A nonzero seed of 7 checks that the hashes agree beyond the default seed.
    QCOMPARE(qHash(guid, 7), qHash(text, 7));

    MsgGuid cleared(text);
    // A cleared guid is null, which counts as compact whatever it held before.
    cleared.clear();
    QVERIFY(cleared.isNull());
    QVERIFY(cleared.isCompact());
}

void TestMsgGuid::copiesAndAssignments()
{
    QFETCH(QString, text);

    const MsgGuid original(text);
    const MsgGuid copy(original);
    QVERIFY(sameText(copy.toString(), text));
    QVERIFY(copy == original);

    // Assigned over each kind of value, so that what was held is given up.
    const QList<QString> earlier{QString(), upperGuid, otherGuid};
    for (const QString &before : earlier) {
        MsgGuid target(before);
        target = original;
        QVERIFY2(sameText(target.toString(), text), qPrintable(before));

        MsgGuid moveTarget(before);
        MsgGuid source(original);
        moveTarget = std::move(source);
        QVERIFY2(sameText(moveTarget.toString(), text), qPrintable(before));
        // The test requires the moved-from source to be null and then usable again.
        QVERIFY(source.isNull());
        source = before; // a moved-from object takes a new value
        QVERIFY(sameText(source.toString(), before));
    }

    // Move-constructs from a temporary copy.
    MsgGuid moved(std::move(MsgGuid(original)));
    QVERIFY(sameText(moved.toString(), text));

    MsgGuid self(text);
    const MsgGuid &alias = self;
    // Self copy-assignment through a reference and then self move-assignment must both leave the
    // text unchanged.
    self = alias;
    QVERIFY(sameText(self.toString(), text));
    self = std::move(self);
    QVERIFY(sameText(self.toString(), text));

    // A copy is independent of the original's later changes.
    MsgGuid changed(original);
    MsgGuid kept(changed);
    changed = otherGuid;
    QVERIFY(sameText(kept.toString(), text));
}

void TestMsgGuid::comparisons_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");

    QTest::newRow("same upper") << upperGuid << QString(upperGuid);
    // Upper and lower case spell the same hex value but are different texts, so they must compare
    // unequal.
    QTest::newRow("upper and its lower case") << upperGuid << upperGuid.toLower();
    QTest::newRow("one digit apart") << upperGuid << QString(upperGuid).replace(35, 1, QLatin1Char('2'));
    QTest::newRow("first digit apart") << upperGuid << QString(upperGuid).replace(0, 1, QLatin1Char('1'));
    QTest::newRow("upper and mixed") << upperGuid << QStringLiteral("0D1D2D3D-abcd-4EF0-8A9B-00000000A1F1");
    QTest::newRow("same made-up id") << otherGuid << QString(otherGuid);
    QTest::newRow("made-up and usual") << otherGuid << upperGuid;
    // QString equality counts null and empty as equal, so these two must compare equal and hash
    // alike.
    QTest::newRow("null and empty") << QString() << QString(QLatin1String(""));
    QTest::newRow("null and upper") << QString() << upperGuid;
    QTest::newRow("empty and made-up") << QString(QLatin1String("")) << otherGuid;
    QTest::newRow("null and null") << QString() << QString();
}

void TestMsgGuid::comparisons()
{
    QFETCH(QString, a);
    QFETCH(QString, b);

    // Whatever the forms held, equality is that of the texts, both ways.
    const bool equal = a == b;
    const MsgGuid guidA(a);
    const MsgGuid guidB(b);
    QCOMPARE(guidA == guidB, equal);
    QCOMPARE(guidB == guidA, equal);
    QCOMPARE(guidA != guidB, !equal);
    QCOMPARE(guidA == b, equal);
    QCOMPARE(b == guidA, equal);
    QCOMPARE(guidB == a, equal);
    QCOMPARE(a != guidB, !equal);
    // Equal guids must share both qHash and guidKeyHash, whatever forms they hold.
    if (equal) {
        QCOMPARE(qHash(guidA, 3), qHash(guidB, 3));
        QCOMPARE(guidKeyHash(guidA), guidKeyHash(guidB));
    } else if (!guidA.isEmpty() && !guidB.isEmpty()) {
        // Texts this far apart never share a map hash by chance.
        QVERIFY(guidKeyHash(guidA) != guidKeyHash(guidB));
    }
}

QTEST_GUILESS_MAIN(TestMsgGuid)
#include "tst_msgguid.moc"
