#pragma once

#include <QSet>
#include <QString>
#include <QStringList>

// The emoji sequences of two or more code points that have a picture of their
// own: a skin-tone modifier after its base, ZWJ sequences, flags, keycaps and
// tag sequences. Each is known by its code, the code points in upper-case
// hexadecimal without leading zeros joined by "-", U+FE0F left out
// ("1F44D-1F3FB", "31-20E3"). Immutable once built: safe on any thread.
class EmojiSequences
{
public:
    EmojiSequences() = default;
    // Codes in the form above; single code points and malformed codes are ignored.
    explicit EmojiSequences(const QStringList &codes);

    // The sequences drawn beside the program (<program dir>/emoji/<code>.png),
    // read once on first use.
    static const EmojiSequences &installed();

    // The longest sequence that starts at text[position]: returns the number of
    // UTF-16 units it covers (a U+FE0F inside or right after it included) and
    // stores its code; 0 when none starts there.
    int matchAt(const QString &text, int position, QString *code) const;

    bool isEmpty() const { return m_codes.isEmpty(); }

private:
    QSet<QString> m_codes;
    QSet<uint> m_firstPoints; // a cheap test before any code is built
    QSet<quint64> m_firstPairs; // the first two code points, the next test
    int m_maxPoints = 0;
};
