// Fuzz target: any bytes as a message's attributedBody. The reader must stay
// inside the blob, and what it gives back must be text that came from it:
// its UTF-8 bytes lie in the blob as they are, also where the string's
// declared length runs past the blob and the string ends at its object's mark.
#include "attributedbody.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    const QString text = attributedBodyText(body);
    const QByteArray utf8 = text.toUtf8();
    if (utf8.size() > body.size() || (!utf8.isEmpty() && !body.contains(utf8)))
        __builtin_trap();
    return 0;
}
