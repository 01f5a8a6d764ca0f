#include "emoji.h"

namespace {

// Units of the private-use block of older phones and the symbols shown as emoji.
const char singleUnitPattern[] =
    "([\\xe000-\\xe537\\x203C\\x2049\\x2139\\x2194\\x2195\\x21A9\\x21AA\\x231A\\x231B\\x23EB\\x23EC\\x23F0"
    "\\x23F3\\x24C2\\x25AA\\x25AB\\x25FB\\x25FC\\x25FD\\x25FE\\x2611\\x267B\\x2693\\x26AA\\x26AB\\x26C5"
    "\\x26D4\\x2705\\x2709\\x270F\\x2712\\x2714\\x2714\\x2744\\x2747\\x274E\\x2795\\x2796\\x2797\\x27B0"
    "\\x2934\\x2935\\x2B1B\\x2B1C\\x3030])";
// The high surrogates of U+1F000..U+1F7FF with whatever unit follows.
const char pairPattern[] = "([\\xD83C\\xD83D].)";

QString callEmojiCallback(void *handler, uint codePoint)
{
    const EmojiHandler *emoji = static_cast<const EmojiHandler *>(handler);
    return emoji->callback(emoji->userData, QString::number(codePoint, 16).toUpper());
}

} // namespace

QString replaceMatches(const QString &source, QRegExp &pattern, MatchCallback matchCallback, void *handler)
{
    QString result;
    int position = 0;
    while (position < source.size()) {
        const int start = pattern.indexIn(source, position);
        if (start < 0)
            break;
        result += source.midRef(position, start - position);
        result += matchCallback(handler, pattern);
        // An empty match would never move on; keep its character and go past it.
        const int length = pattern.matchedLength();
        if (length > 0) {
            position = start + length;
        } else {
            if (start < source.size())
                result += source.at(start);
            position = start + 1;
        }
    }
    if (position < source.size())
        result += source.midRef(position);
    return result;
}

QString emojiCodeFromUnit(void *handler, QRegExp &pattern)
{
    const QString unit = pattern.cap(1);
    return callEmojiCallback(handler, unit.isEmpty() ? 0u : uint(unit.at(0).unicode()));
}

QString emojiCodeFromSurrogates(void *handler, QRegExp &pattern)
{
    const QString units = pattern.cap(1);
    const uint u1 = units.size() > 0 ? units.at(0).unicode() : 0u;
    const uint u2 = units.size() > 1 ? units.at(1).unicode() : 0u;
    // The UTF-16 decoding for a real pair; any other second unit still gives a
    // code (u2 + 0x2400 wraps to u2 - 0xDC00 for a low surrogate).
    const uint codePoint = 0x10000u + (((u1 - 0xD800u) * 1024u) | ((u2 + 0x2400u) % 65536u));
    return callEmojiCallback(handler, codePoint);
}

QString replaceEmoji(QString &text, EmojiCallback callback, void *userData)
{
    return replaceEmoji(text, callback, userData, EmojiSequences::installed());
}

QString replaceEmoji(QString &text, EmojiCallback callback, void *userData, const EmojiSequences &sequences)
{
    EmojiHandler handler{callback, userData};
    QRegExp singleUnit(QString::fromLatin1(singleUnitPattern), Qt::CaseSensitive, QRegExp::RegExp);
    QRegExp pair(QString::fromLatin1(pairPattern), Qt::CaseSensitive, QRegExp::RegExp);
    // The text between two sequences goes through the two patterns; a
    // sequence's replacement is never scanned again.
    const auto replaceSingles = [&](int from, int to) {
        const QString afterUnits = replaceMatches(text.mid(from, to - from), singleUnit, emojiCodeFromUnit, &handler);
        return replaceMatches(afterUnits, pair, emojiCodeFromSurrogates, &handler);
    };
    QString result;
    int gapStart = 0;
    int position = 0;
    while (position < text.size()) {
        QString code;
        const int units = sequences.matchAt(text, position, &code);
        if (units == 0) {
            ++position;
            continue;
        }
        result += replaceSingles(gapStart, position);
        result += callback(userData, code);
        position += units;
        gapStart = position;
    }
    result += replaceSingles(gapStart, text.size());
    text = result;
    return text;
}

QString emojiImageTag(void *, const QString &code)
{
    return QStringLiteral("<img src=\"emoji/%1.png\" />").arg(code);
}

QString emojiTextTag(void *, const QString &)
{
    return QStringLiteral("[EMOJI]");
}

QString emojiTag(void *, const QString &)
{
    return QStringLiteral("[EMOJI]");
}
