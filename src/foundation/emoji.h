#pragma once

#include "emojisequences.h"

#include <QRegExp>
#include <QString>

// Finds emoji in message texts and replaces each by a text that a callback
// chooses. Two kinds are found: single UTF-16 units (the private-use block
// U+E000..U+E537 of older phones and a fixed set of symbols) and a unit 0xD83C
// or 0xD83D with the unit after it. QRegExp works on UTF-16 units, so it matches
// lone surrogates, which QRegularExpression cannot. Before either, a sequence
// of several code points that has a picture of its own (EmojiSequences) is one
// emoji, the longest first. Keeps no state: safe on any thread.

// Returns the replacement for one emoji; code is its code point in upper-case
// hexadecimal without leading zeros ("E415", "1F604"), or a sequence's code
// ("1F44D-1F3FB").
typedef QString (*EmojiCallback)(void *userData, const QString &code);

// What replaceEmoji hands to its match callbacks.
struct EmojiHandler
{
    EmojiCallback callback;
    void *userData;
};

// Returns the replacement for the current match of pattern.
typedef QString (*MatchCallback)(void *handler, QRegExp &pattern);

// Replaces every emoji of text by the callback's text, stores the result back
// into text and returns it. The sequences are those drawn beside the program.
QString replaceEmoji(QString &text, EmojiCallback callback, void *userData);
// The same with the sequences given.
QString replaceEmoji(QString &text, EmojiCallback callback, void *userData, const EmojiSequences &sequences);
// The beginning of what replaceEmoji gives for text: at most maxUnits UTF-16
// units, cut at a character boundary. Only as much of text as that needs is
// replaced, so a text of a million emoji costs what a short one does.
QString replaceEmojiStart(const QString &text, int maxUnits, EmojiCallback callback, void *userData);
// The number of emoji units of text as replaceEmoji finds them without its
// sequences (a sequence counts each of its emoji), up to limit: the scan
// stops there, and nothing is built.
int countEmoji(const QString &text, int limit);
// Replace-all from left to right: every match of pattern in source becomes what
// matchCallback returns for it.
QString replaceMatches(const QString &source, QRegExp &pattern, MatchCallback matchCallback, void *handler);

// Match callbacks of replaceEmoji; handler is an EmojiHandler.
QString emojiCodeFromUnit(void *handler, QRegExp &pattern);
QString emojiCodeFromSurrogates(void *handler, QRegExp &pattern);

// Emoji callbacks; all ignore userData.
QString emojiImageTag(void *userData, const QString &code); // <img src="emoji/CODE.png" />
QString emojiTextTag(void *userData, const QString &code); // "[EMOJI]"
QString emojiTag(void *userData, const QString &code); // "[EMOJI]", for the message list
