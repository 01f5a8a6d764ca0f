#include "phonedate.h"

#include <limits>

qint64 phoneDateSeconds64(qint64 value)
{
    const qint64 nanosecondsFrom = 100000000000LL;
    if (value > nanosecondsFrom || value < -nanosecondsFrom)
        return value / 1000000000LL;
    return value;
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
