// The update-check and status-bar link replies, and the stamp file, as a
// hostile web service or a damaged data folder would give them.
#include "updatecheck.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));
    updateCheckDue(bytes, true, 1700000000u);
    const QUrl offer = updateOfferAddress(bytes);
    if (offer.isValid() && !isWebAddress(offer))
        __builtin_trap();
    const QString link = restyledAdvLink(bytes);
    if (!link.isEmpty() && !link.startsWith(QLatin1String("<a style=")))
        __builtin_trap();
    return 0;
}
