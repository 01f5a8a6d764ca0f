#include "emojisequences.h"

#include <QCoreApplication>
#include <QDir>

namespace {

constexpr uint variationSelector16 = 0xFE0F; // asks for emoji presentation; not part of a code

// The code point at text[position] and its length in units; a lone surrogate
// stands for itself.
uint codePointAt(const QString &text, int position, int *units)
{
    const QChar c = text.at(position);
    if (c.isHighSurrogate() && position + 1 < text.size() && text.at(position + 1).isLowSurrogate()) {
        *units = 2;
        return QChar::surrogateToUcs4(c, text.at(position + 1));
    }
    *units = 1;
    return c.unicode();
}

QString hexOf(uint codePoint)
{
    return QString::number(codePoint, 16).toUpper();
}

quint64 pairKey(uint first, uint second)
{
    return (quint64(first) << 32) | second;
}

} // namespace

EmojiSequences::EmojiSequences(const QStringList &codes)
{
    for (const QString &code : codes) {
        const QStringList points = code.split(QLatin1Char('-'));
        if (points.size() < 2)
            continue;
        bool ok = true;
        for (const QString &point : points) {
            point.toUInt(&ok, 16);
            if (!ok)
                break;
        }
        if (!ok)
            continue;
        m_codes.insert(code);
        const uint first = points.at(0).toUInt(nullptr, 16);
        m_firstPoints.insert(first);
        m_firstPairs.insert(pairKey(first, points.at(1).toUInt(nullptr, 16)));
        m_maxPoints = qMax(m_maxPoints, int(points.size()));
    }
}

const EmojiSequences &EmojiSequences::installed()
{
    static const EmojiSequences sequences([] {
        QStringList codes;
        if (!QCoreApplication::instance())
            return codes;
        const QDir folder(QCoreApplication::applicationDirPath() + QStringLiteral("/emoji"));
        for (const QString &name : folder.entryList({QStringLiteral("*-*.png")}, QDir::Files))
            codes << name.chopped(4);
        return codes;
    }());
    return sequences;
}

int EmojiSequences::matchAt(const QString &text, int position, QString *code) const
{
    if (position < 0 || position >= text.size() || m_codes.isEmpty())
        return 0;
    int units = 0;
    const uint first = codePointAt(text, position, &units);
    if (!m_firstPoints.contains(first))
        return 0;
    // The second code point, U+FE0F skipped, before any code is built: a digit
    // or a letter mostly starts no sequence although a keycap starts with it.
    int next = position + units;
    while (next < text.size() && codePointAt(text, next, &units) == variationSelector16)
        next += units;
    if (next >= text.size() || !m_firstPairs.contains(pairKey(first, codePointAt(text, next, &units))))
        return 0;

    // The code points from position on, U+FE0F skipped, each with the offset
    // where it ends; at most as many as the longest sequence has.
    QStringList points;
    QVector<int> ends;
    int at = position;
    while (at < text.size()) {
        const uint cp = codePointAt(text, at, &units);
        if (cp == variationSelector16 && !points.isEmpty()) {
            ends.last() = at + units;
        } else {
            if (points.size() == m_maxPoints)
                break;
            points << hexOf(cp);
            ends << at + units;
        }
        at += units;
    }
    // Longest first, so a family is one picture and not its people.
    for (int count = points.size(); count >= 2; --count) {
        const QString candidate = points.mid(0, count).join(QLatin1Char('-'));
        if (m_codes.contains(candidate)) {
            *code = candidate;
            return ends.at(count - 1) - position;
        }
    }
    return 0;
}
