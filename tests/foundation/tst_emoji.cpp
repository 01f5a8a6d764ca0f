/*
 * Tests the emoji helpers: replaceEmoji rewrites each emoji of a string in place through a
 * callback and returns the result, countEmoji counts the same finds up to a limit, EmojiSequences
 * holds codes of multi-code-point sequences that replaceEmoji then takes as one find,
 * replaceMatches hands regular-expression matches to a callback, and characterCutBefore picks
 * where a text may be cut. The helpers below build inputs from raw UTF-16 units and mark each find
 * as its code in braces, so every expected string shows which units were taken together.
 */
#include "emoji.h"
#include "textcut.h"

#include <QtTest>

namespace {

// Marks each emoji with its code and counts the calls through userData.
QString braceCode(void *userData, const QString &code)
{
    // userData must point to an int; each call adds one, so the count equals the number of emoji
    // found, and the returned "{code}" takes the place of the emoji's units.
    ++*static_cast<int *>(userData);
    return QStringLiteral("{%1}").arg(code);
}

// Builds a string one UTF-16 unit at a time, so lone surrogates and other units a literal could
// not hold go exactly where a row needs them.
QString units(std::initializer_list<ushort> codes)
{
    QString s;
    for (ushort c : codes)
        s += QChar(c);
    return s;
}

// Counts its calls through the int behind handler and puts "|" in place of each match, empty
// matches included.
QString emptyMatchCallback(void *handler, QRegExp &)
{
    ++*static_cast<int *>(handler);
    return QStringLiteral("|");
}

// Forty-four entries, the count everyListedSymbol expects when all of them stand side by side.
const ushort listedSymbols[] = {0x203C, 0x2049, 0x2139, 0x2194, 0x2195, 0x21A9, 0x21AA, 0x231A, 0x231B, 0x23EB,
    0x23EC, 0x23F0, 0x23F3, 0x24C2, 0x25AA, 0x25AB, 0x25FB, 0x25FC, 0x25FD, 0x25FE, 0x2611, 0x267B, 0x2693, 0x26AA,
    0x26AB, 0x26C5, 0x26D4, 0x2705, 0x2709, 0x270F, 0x2712, 0x2714, 0x2744, 0x2747, 0x274E, 0x2795, 0x2796, 0x2797,
    0x27B0, 0x2934, 0x2935, 0x2B1B, 0x2B1C, 0x3030};

} // namespace

class TestEmoji : public QObject
{
    Q_OBJECT

private slots:
    void replace_data();
    void replace();
    void sequences_data();
    void sequences();
    void sequenceCodesAreChecked();
    void everyListedSymbol();
    void callbacks();
    void emptyMatchesMoveOn();
    void characterCut_data();
    void characterCut();
};

void TestEmoji::replace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("calls");

    QTest::newRow("empty") << QString() << QString() << 0;
    QTest::newRow("no emoji") << QString::fromUtf8("Grüße, 100% <b>") << QString::fromUtf8("Grüße, 100% <b>") << 0;
    QTest::newRow("symbol between letters") << "A" + units({0x2714}) + "B" << "A{2714}B" << 1;
    QTest::newRow("private use, upper-case code") << units({0xE00A}) << "{E00A}" << 1;
    QTest::newRow("first and last private-use unit") << units({0xE000, 0xE537}) << "{E000}{E537}" << 2;
    // The private-use range found here runs from E000 to E537; E538, just past it, is left alone.
    QTest::newRow("private use after the block stays") << units({0xE538}) << units({0xE538}) << 0;
    QTest::newRow("unlisted neighbour symbol stays") << units({0x2713, 0x203D}) << units({0x2713, 0x203D}) << 0;
    // A surrogate pair is one find, named by its code point: D83D DE04 comes out as 1F604.
    QTest::newRow("surrogate pair") << "x" + units({0xD83D, 0xDE04}) + "y" << "x{1F604}y" << 1;
    QTest::newRow("pair with high surrogate D83C") << units({0xD83C, 0xDF4E}) << "{1F34E}" << 1;
    // A pair with high surrogate D83E is left as it stands, unlike the D83C and D83D pairs above.
    QTest::newRow("pair of another plane block stays")
        << units({0xD83E, 0xDD14}) << units({0xD83E, 0xDD14}) << 0;
    // A high surrogate with nothing after it stays in the text and never reaches the callback.
    QTest::newRow("high surrogate at the end stays") << "ab" + units({0xD83D}) << "ab" + units({0xD83D}) << 0;
    // A high surrogate followed by an ordinary unit is still read as a pair: both units are
    // consumed, x with it, and only z stays.
    QTest::newRow("high surrogate with an ordinary character")
        << units({0xD83D}) + "xz" << "{1F478}z" << 1;
    // Without sequences the symbol alone is replaced and the variation selector after it stays.
    QTest::newRow("variation selector stays") << units({0x2714, 0xFE0F}) << "{2714}" + units({0xFE0F}) << 1;
    // With no sequence codes given, the digit and the keycap mark are no emoji, alone or together.
    QTest::newRow("keycap mark stays") << "1" + units({0x20E3}) << "1" + units({0x20E3}) << 0;
    QTest::newRow("two in a row, both kinds")
        << units({0xE001, 0xD83D, 0xDE04, 0x3030}) << "{E001}{1F604}{3030}" << 3;
}

void TestEmoji::replace()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(int, calls);
    // Starts at zero for braceCode to count into, so calls can be compared with the number of
    // finds.
    int count = 0;
    QString inOut = text;
    // No sequence pictures: the rows are about single units and pairs.
    QCOMPARE(replaceEmoji(inOut, braceCode, &count, EmojiSequences()), expected);
    QCOMPARE(inOut, expected);
    QCOMPARE(count, calls);
    // The count finds what the replacement finds, and stops at its limit.
    QCOMPARE(countEmoji(text, 1000), calls);
    QCOMPARE(countEmoji(text, 1), qMin(calls, 1));
}

// Sequences with a picture of their own are one emoji, the longest first;
// without one, their parts are found as before.
void TestEmoji::sequences_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("calls");

    const QString thumb = units({0xD83D, 0xDC4D});
    const QString mediumSkin = units({0xD83C, 0xDFFD});
    const QString zwj = units({0x200D});
    const QString vs16 = units({0xFE0F});
    const QString man = units({0xD83D, 0xDC68});
    const QString woman = units({0xD83D, 0xDC69});
    const QString girl = units({0xD83D, 0xDC67});
    const QString boy = units({0xD83D, 0xDC66});
    const QString regionalF = units({0xD83C, 0xDDEB});
    const QString regionalR = units({0xD83C, 0xDDF7});
    const QString whiteFlag = units({0xD83C, 0xDFF3});
    const QString rainbow = units({0xD83C, 0xDF08});

    QTest::newRow("thumb with a skin tone") << "a" + thumb + mediumSkin + "b" << "a{1F44D-1F3FD}b" << 1;
    QTest::newRow("skin tone without a picture for its base")
        << units({0xD83D, 0xDE04}) + mediumSkin << "{1F604}{1F3FD}" << 2;
    QTest::newRow("family, the longest match")
        << man + zwj + woman + zwj + girl + zwj + boy << "{1F468-200D-1F469-200D-1F467-200D-1F466}" << 1;
    QTest::newRow("family cut short falls back to a shorter one")
        << man + zwj + woman + zwj + girl + zwj << "{1F468-200D-1F469-200D-1F467}" + zwj << 1;
    QTest::newRow("flag") << regionalF + regionalR << "{1F1EB-1F1F7}" << 1;
    // Matching resumes after the first flag's four units, so the next two indicators form a flag
    // too rather than being split across the pair.
    QTest::newRow("two flags in a row") << regionalF + regionalR + regionalF + regionalR
                                        << "{1F1EB-1F1F7}{1F1EB-1F1F7}" << 2;
    QTest::newRow("lone regional indicator") << regionalF + "x" << "{1F1EB}x" << 1;
    // The selector between # and the keycap mark is passed over in matching and dropped; the code
    // is built from 23 and 20E3 alone.
    QTest::newRow("keycap with its selector") << "#" + vs16 + units({0x20E3}) << "{23-20E3}" << 1;
    QTest::newRow("keycap without a selector") << "1" + units({0x20E3}) << "{31-20E3}" << 1;
    QTest::newRow("digit alone stays") << "12" << "12" << 0;
    QTest::newRow("selectors inside and after a sequence are covered")
        << whiteFlag + vs16 + zwj + rainbow + vs16 << "{1F3F3-200D-1F308}" << 1;
    QTest::newRow("symbol base with a skin tone") << units({0x270C}) + mediumSkin << "{270C-1F3FD}" << 1;
    QTest::newRow("sequence beside single units")
        << units({0xE001}) + thumb + mediumSkin + units({0x2714}) << "{E001}{1F44D-1F3FD}{2714}" << 3;
    QTest::newRow("high surrogate at the end after a sequence")
        << regionalF + regionalR + units({0xD83D}) << "{1F1EB-1F1F7}" + units({0xD83D}) << 1;
}

void TestEmoji::sequences()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QFETCH(int, calls);
    // Eight sequence codes; rows whose whole sequence is not among them fall back to single finds.
    const EmojiSequences pictures({"1F44D-1F3FD", "1F468-200D-1F469-200D-1F467", "1F468-200D-1F469-200D-1F467-200D-1F466",
        "1F1EB-1F1F7", "23-20E3", "31-20E3", "1F3F3-200D-1F308", "270C-1F3FD"});
    int count = 0;
    QString inOut = text;
    QCOMPARE(replaceEmoji(inOut, braceCode, &count, pictures), expected);
    QCOMPARE(count, calls);
    // Without pictures for sequences nothing is joined: the parts come out one by one.
    QString alone = text;
    count = 0;
    replaceEmoji(alone, braceCode, &count, EmojiSequences());
    // The inputs hold no dash, so a dash in the output could come only from a joined sequence
    // code.
    QVERIFY2(!alone.contains('-'), qPrintable(alone));
}

// Codes of one code point or with a part that is not hexadecimal name no sequence.
void TestEmoji::sequenceCodesAreChecked()
{
    // Each of these is refused: one code point, a part that is not hexadecimal, empty, and a lone
    // dash, so the set stays empty.
    const EmojiSequences pictures({"1F44D", "XYZ-1F3FD", "", "-"});
    QVERIFY(pictures.isEmpty());
    QString code;
    // matchAt returns how many UTF-16 units match at the position, or 0 when none do.
    QCOMPARE(pictures.matchAt(units({0xD83D, 0xDC4D}), 0, &code), 0);
    const EmojiSequences flag({"1F1EB-1F1F7"});
    // From unit 2 only the second indicator is left, no whole flag, so 0.
    QCOMPARE(flag.matchAt(units({0xD83C, 0xDDEB, 0xD83C, 0xDDF7}), 2, &code), 0);
    // From unit 0 the flag takes both pairs, four units, and its code is written through the
    // pointer.
    QCOMPARE(flag.matchAt(units({0xD83C, 0xDDEB, 0xD83C, 0xDDF7}), 0, &code), 4);
    QCOMPARE(code, QString("1F1EB-1F1F7"));
    // A position past the end of the text matches nothing.
    QCOMPARE(flag.matchAt("x", 5, &code), 0);
}

void TestEmoji::everyListedSymbol()
{
    QString text;
    QString expected;
    for (ushort unit : listedSymbols) {
        text += QChar(unit);
        // Codes come in upper-case hexadecimal, as braceCode receives them.
        expected += QStringLiteral("{%1}").arg(QString::number(unit, 16).toUpper());
    }
    int count = 0;
    QCOMPARE(replaceEmoji(text, braceCode, &count), expected);
    QCOMPARE(count, 44);
}

void TestEmoji::callbacks()
{
    QString text = "A" + units({0x2714}) + "B" + units({0xD83D, 0xDE04});
    QString copy = text;
    // The library callbacks take nullptr user data; the image tag names a file under emoji/ after
    // the code.
    QCOMPARE(replaceEmoji(copy, emojiImageTag, nullptr),
        QString("A<img src=\"emoji/2714.png\" />B<img src=\"emoji/1F604.png\" />"));
    copy = text;
    QCOMPARE(replaceEmoji(copy, emojiTextTag, nullptr), QString("A[EMOJI]B[EMOJI]"));
    copy = text;
    QCOMPARE(replaceEmoji(copy, emojiTag, nullptr), QString("A[EMOJI]B[EMOJI]"));
}

// A pattern that matches nothing must not hold the position in place.
void TestEmoji::emptyMatchesMoveOn()
{
    QRegExp pattern("q*");
    int calls = 0;
    // q* matches the empty string everywhere; the position must still move on after each empty
    // match, giving a | before each of a, b and c, three calls, and none after the last character.
    const QString result = replaceMatches("abc", pattern, emptyMatchCallback, &calls);
    QCOMPARE(result, QString("|a|b|c"));
    QCOMPARE(calls, 3);
    QRegExp letters("(b+)");
    // A non-empty match of b+ is replaced whole: bb becomes one | and the final b another.
    QCOMPARE(replaceMatches("abbcb", letters, emptyMatchCallback, &calls), QString("a|c|"));
}

void TestEmoji::characterCut_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("cut");

    // One hundred combining marks after a, more than the cut looks ahead, so the cut falls at the
    // position itself.
    const QString marks = QString(100, QChar(0x0301));
    QTest::newRow("between letters") << "abc" << 2 << 2;
    // Position 2 falls between the halves of the pair that starts at 1, so the cut moves back to
    // 1.
    QTest::newRow("inside a pair: before it") << "a\U0001F600b" << 2 << 1;
    QTest::newRow("after a pair") << "a\U0001F600b" << 3 << 3;
    // e and its combining mark are one character over units 1 and 2; position 2 is inside it, so
    // the cut is 1.
    QTest::newRow("a mark stays with its letter") << "xe\u0301y" << 2 << 1;
    // The flag's two pairs fill units 1 to 4; position 3 is inside them, so the cut is 1.
    QTest::newRow("a flag is one character") << "a\U0001F1FA\U0001F1F8b" << 3 << 1;
    // Man, joiner and woman fill units 1 to 5 as one character; position 4 is inside, so the cut
    // is 1.
    QTest::newRow("a joined family is one character") << "a\U0001F468\u200D\U0001F469b" << 4 << 1;
    // D83D and b are taken as one character over units 1 and 2, so position 2 cuts at 1.
    QTest::newRow("a lone emoji pair start stays with the unit after it") << QString("a") + QChar(0xD83D) + "bc" << 2 << 1;
    // A low surrogate with no high one before it is a character alone, so the cut may fall right
    // after it.
    QTest::newRow("a lone low surrogate is a character") << QString("a") + QChar(0xDE00) + "b" << 2 << 2;
    QTest::newRow("the first character reaching past the position: cut there") << "e\u0301\u0301x" << 2 << 2;
    QTest::newRow("more marks than the look-ahead: cut at the position") << "a" + marks + "b" << 50 << 50;
    // The pair over units 0 and 1 cannot be split, so a cut at 1 keeps nothing.
    QTest::newRow("a pair at the start, cut at 1: nothing") << "\U0001F600a" << 1 << 0;
}

// The one cut of every beginning of a text: at a character boundary at or
// before the position, never inside a pair, never after a pair's first unit.
void TestEmoji::characterCut()
{
    QFETCH(QString, text);
    QFETCH(int, position);
    QFETCH(int, cut);
    QCOMPARE(characterCutBefore(text, position), cut);
    // The kept part ends whole: no high surrogate waits for its partner.
    QVERIFY(cut == 0 || !text.at(cut - 1).isHighSurrogate());
}

QTEST_GUILESS_MAIN(TestEmoji)
#include "tst_emoji.moc"
