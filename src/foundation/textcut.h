#pragma once

#include <QString>

// Where a text may be cut when only its beginning is kept: the view's part of
// a long message, the first units of an emoji replacement. One rule for all.

// How far past a cut the characters are looked at to find the boundary
// before it: a character longer than that (a letter under many marks) may be
// cut.
constexpr int characterCutLookahead = 64;

// The last character (grapheme) boundary of text at or before position
// (0 < position < text.size()). When no boundary lies after the text's first
// unit, the character is cut at position. A cut never follows a high
// surrogate: a pair stays whole, and a lone high surrogate stays with the
// unit after it, which the emoji scan reads with it. So the cut is 0 only
// for a text that starts with a high surrogate, cut at 1.
int characterCutBefore(const QString &text, int position);
