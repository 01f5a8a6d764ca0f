#include "emoji.h"

#include "textcut.h"


#include <algorithm>
#include <iterator>

namespace {

// Units of the private-use block of older phones and the symbols shown as emoji.
bool isSingleUnitEmoji(ushort u)
{
    if (u >= 0xE000 && u <= 0xE537)
        return true;
    if (u < 0x203C || u > 0x3030)
        return false;
    static const ushort symbols[] = {0x203C, 0x2049, 0x2139, 0x2194, 0x2195, 0x21A9, 0x21AA, 0x231A, 0x231B,
        0x23EB, 0x23EC, 0x23F0, 0x23F3, 0x24C2, 0x25AA, 0x25AB, 0x25FB, 0x25FC, 0x25FD, 0x25FE, 0x2611, 0x267B,
        0x2693, 0x26AA, 0x26AB, 0x26C5, 0x26D4, 0x2705, 0x2709, 0x270F, 0x2712, 0x2714, 0x2744, 0x2747, 0x274E,
        0x2795, 0x2796, 0x2797, 0x27B0, 0x2934, 0x2935, 0x2B1B, 0x2B1C, 0x3030};
    return std::binary_search(std::begin(symbols), std::end(symbols), u);
}

// The high surrogates of U+1F000..U+1F7FF; with whatever unit follows, an emoji.
bool isPairStart(ushort u)
{
    return u == 0xD83C || u == 0xD83D;
}

QString callEmojiCallback(void *handler, uint codePoint)
{
    const EmojiHandler *emoji = static_cast<const EmojiHandler *>(handler);
    return emoji->callback(emoji->userData, QString::number(codePoint, 16).toUpper());
}

} // namespace

QString replaceEmojiStart(const QString &text, int maxUnits, EmojiCallback callback, void *userData)
{
    if (maxUnits <= 0)
        return QString();
    // Most emoji grow when replaced, so the first round is usually the only
    // one; a text of long sequences with short replacements takes more.
    for (int taken = maxUnits + characterCutLookahead;; taken = taken > text.size() / 2 ? text.size() : taken * 2) {
        const bool whole = taken >= text.size();
        QString start = whole ? text : text.left(characterCutBefore(text, taken));
        replaceEmoji(start, callback, userData);
        if (start.size() <= maxUnits && whole)
            return start;
        if (start.size() > maxUnits)
            return start.left(characterCutBefore(start, maxUnits));
    }
}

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

int countEmoji(const QString &text, int limit)
{
    int count = 0;
    for (int i = 0; i < text.size() && count < limit; ++i) {
        const ushort u = text.at(i).unicode();
        if (isPairStart(u) && i + 1 < text.size()) {
            ++count;
            ++i;
        } else if (isSingleUnitEmoji(u)) {
            ++count;
        }
    }
    return count;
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
    // The text between two sequences goes through the two kinds, the single
    // units first and then the pairs in what that gave; a sequence's
    // replacement is never scanned again. Scanned by hand, as the two
    // patterns match: a message is replaced on every export, and most hold
    // no emoji at all.
    const auto replaceSingles = [&](int from, int to, QString &result) {
        QString afterUnits;
        afterUnits.reserve(to - from);
        bool hasPairStart = false;
        for (int i = from; i < to; ++i) {
            const QChar c = text.at(i);
            if (isSingleUnitEmoji(c.unicode())) {
                afterUnits += callback(userData, QString::number(c.unicode(), 16).toUpper());
            } else {
                afterUnits += c;
            }
        }
        for (const QChar c : qAsConst(afterUnits))
            hasPairStart = hasPairStart || isPairStart(c.unicode());
        if (!hasPairStart) {
            result += afterUnits;
            return;
        }
        for (int i = 0; i < afterUnits.size(); ++i) {
            const uint u1 = afterUnits.at(i).unicode();
            if (!isPairStart(u1) || i + 1 >= afterUnits.size()) {
                result += afterUnits.at(i);
                continue;
            }
            // The UTF-16 decoding for a real pair; any other second unit still
            // gives a code (u2 + 0x2400 wraps to u2 - 0xDC00 for a low surrogate).
            const uint u2 = afterUnits.at(++i).unicode();
            const uint codePoint = 0x10000u + (((u1 - 0xD800u) * 1024u) | ((u2 + 0x2400u) % 65536u));
            result += callback(userData, QString::number(codePoint, 16).toUpper());
        }
    };
    QString result;
    result.reserve(text.size());
    int gapStart = 0;
    int position = 0;
    while (position < text.size()) {
        QString code;
        const int units = sequences.matchAt(text, position, &code);
        if (units == 0) {
            ++position;
            continue;
        }
        replaceSingles(gapStart, position, result);
        result += callback(userData, code);
        position += units;
        gapStart = position;
    }
    replaceSingles(gapStart, text.size(), result);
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
