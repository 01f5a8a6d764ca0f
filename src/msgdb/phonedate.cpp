/*
 * Turns stored phone dates into record seconds and back, telling nanoseconds from seconds by
 * magnitude alone; phoneDateSeconds adds 32-bit clamping to phoneDateSeconds64.
 */
#include "phonedate.h"

#include <limits>

namespace {

constexpr qint64 kNanosecondsPerSecond = 1000000000LL;

} // namespace

bool isNanosecondDate(qint64 value)
{
    // A value of exactly ±10^11 still reads as seconds.
    return value > kNanosecondDatesFrom || value < -kNanosecondDatesFrom;
}

qint64 phoneDateSeconds64(qint64 value)
{
    // Division truncates toward zero, so -150000000001 gives -150, not -151.
    return isNanosecondDate(value) ? value / kNanosecondsPerSecond : value;
}

qint64 phoneDateStored(qint64 seconds, bool nanoseconds)
{
    // Records hold 32-bit seconds, so the product stays far inside 64 bits.
    return nanoseconds ? seconds * kNanosecondsPerSecond : seconds;
}

int phoneDateSeconds(qint64 value)
{
    const qint64 seconds = phoneDateSeconds64(value);
    if (seconds > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (seconds < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(seconds);
}
