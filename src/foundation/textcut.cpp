#include "textcut.h"

#include <QTextBoundaryFinder>

int characterCutBefore(const QString &text, int position)
{
    Q_ASSERT(position > 0 && position < text.size());
    // Only the look-ahead is scanned past the position: the finder reads the
    // whole text it is given.
    QTextBoundaryFinder characters(QTextBoundaryFinder::Grapheme, text.left(position + characterCutLookahead));
    characters.setPosition(position);
    int cut = characters.isAtBoundary() ? position : characters.toPreviousBoundary();
    if (cut <= 0)
        cut = position;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return cut;
}
