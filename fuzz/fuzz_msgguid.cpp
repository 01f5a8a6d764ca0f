// Fuzz target: any bytes as a message's GUID text, as UTF-16 units (lone
// surrogates included) or, with the first byte odd, as UTF-8 the way a
// database column is read. The text must come back exactly, null and empty
// apart, through copies and moves, and equal texts must hash alike. The same
// text as a logic hash read from an earlier export: a digest only where it
// spells one, and then the same text back.

#include "msgguid.h"
#include "msgrecords.h"

#include <QHash>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <utility>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QString text;
    if (size == 0) {
        text = QString();
    } else if (data[0] & 1) {
        text = QString::fromUtf8(reinterpret_cast<const char *>(data + 1), int(size - 1));
    } else {
        text = QString(""); // empty, not null, when nothing follows
        for (size_t i = 1; i + 1 < size; i += 2)
            text += QChar(ushort(data[i] | (data[i + 1] << 8)));
    }

    const MsgGuid guid(text);
    if (guid.toString() != text || guid.isNull() != text.isNull() || guid.isEmpty() != text.isEmpty())
        std::abort();
    if (guid.toUtf8() != text.toUtf8() || guid.toUtf8().isNull() != text.isNull())
        std::abort();
    MsgGuid copy(guid);
    MsgGuid moved(std::move(copy));
    MsgGuid assigned;
    assigned = moved;
    if (!(assigned == guid) || !(assigned == text) || assigned.toString() != text)
        std::abort();
    if (qHash(guid, 7) != qHash(text, 7) || guidKeyHash(assigned) != guidKeyHash(guid))
        std::abort();
    const MsgGuid lower(text.toLower());
    if (guid == lower && guidKeyHash(guid) != guidKeyHash(lower))
        std::abort();

    MsgDigest digest;
    if (MsgDigest::fromHex(text, &digest) && digest.toHex() != text)
        std::abort();
    return 0;
}
