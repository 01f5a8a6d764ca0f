// Fuzz target: any bytes as UTF-16 message text (lone surrogates, selectors
// and marks anywhere) turned into the text a PDF bubble lays out, with the
// emoji pictures beside the program. Nothing may crash or read outside the
// text; no mark of the scan stays behind, and a text without any unit from
// U+2000 on comes back as it was.

#include "emojigaps.h"

#include <QCoreApplication>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    // The pictures are found beside the program.
    static QCoreApplication app(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text += QChar(ushort(data[i] | (data[i + 1] << 8)));

    const EmojiGaps gaps(text);
    if (gaps.shown().contains(QChar(0xFDD0)))
        std::abort();
    const bool plain = std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() < 0x2000; });
    if (plain && gaps.shown() != text)
        std::abort();
    return 0;
}
