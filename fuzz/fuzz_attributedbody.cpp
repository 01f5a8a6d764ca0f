// Fuzz target: any bytes as a message's attributedBody. The reader must stay
// inside the blob, and what it gives back must be text that came from it:
// never longer in UTF-8 than the blob itself.
#include "attributedbody.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray body(reinterpret_cast<const char *>(data), int(size));
    const QString text = attributedBodyText(body);
    if (text.toUtf8().size() > body.size())
        __builtin_trap();
    return 0;
}
