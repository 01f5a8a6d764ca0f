// Fuzz target: any bytes as UTF-16 message text (lone surrogates, selectors
// and joiners anywhere), scanned for emoji with a fixed set of sequence
// pictures. Nothing may crash or read outside the text; every sequence match
// covers units of the text, and without any emoji the text comes back as it was.

#include "emoji.h"

#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

QString countCall(void *userData, const QString &code)
{
    ++*static_cast<int *>(userData);
    return QStringLiteral("{%1}").arg(code);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const EmojiSequences pictures({"1F44D-1F3FD", "1F468-200D-1F469-200D-1F467",
        "1F468-200D-1F469-200D-1F467-200D-1F466", "1F1EB-1F1F7", "23-20E3", "31-20E3", "1F3F3-200D-1F308",
        "1F3F4-E0067-E0062-E0065-E006E-E0067-E007F"});
    QString text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text += QChar(ushort(data[i] | (data[i + 1] << 8)));

    for (int position = 0; position <= text.size(); ++position) {
        QString code;
        const int units = pictures.matchAt(text, position, &code);
        if (units < 0 || position + units > text.size() || (units > 0 && code.isEmpty()))
            std::abort();
    }
    QString replaced = text;
    int calls = 0;
    replaceEmoji(replaced, countCall, &calls, pictures);
    if (calls == 0 && replaced != text)
        std::abort();
    return 0;
}
