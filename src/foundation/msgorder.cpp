#include "msgorder.h"

#include <QtGlobal>

namespace {

constexpr qint64 maxKeyDistance = 20;
constexpr qint64 maxDateDistance = 120; // seconds

} // namespace

bool messageLessThan(const _MsgMessage *a, const _MsgMessage *b)
{
    const bool byDate = a->key <= 0 || b->key <= 0 || a->isDeleted || b->isDeleted
        // Both keys are positive here, so the difference cannot overflow.
        || qAbs(a->key - b->key) > maxKeyDistance
        // Dates are 32-bit; their difference needs 64 bits.
        || qAbs(qint64(a->date) - qint64(b->date)) > maxDateDistance;
    if (byDate)
        return a->date < b->date;
    return a->key < b->key;
}

bool messageGreaterThan(const _MsgMessage *a, const _MsgMessage *b)
{
    return !messageLessThan(a, b);
}

bool chatGroupLessThan(const ChatGroup &a, const ChatGroup &b)
{
    return a.last >= b.last;
}
