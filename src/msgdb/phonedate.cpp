#include "phonedate.h"

#include <limits>

int phoneDateSeconds(qint64 value)
{
    const qint64 nanosecondsFrom = 100000000000LL;
    qint64 seconds = value;
    if (seconds > nanosecondsFrom || seconds < -nanosecondsFrom)
        seconds /= 1000000000LL;
    if (seconds > std::numeric_limits<int>::max())
        return std::numeric_limits<int>::max();
    if (seconds < std::numeric_limits<int>::min())
        return std::numeric_limits<int>::min();
    return int(seconds);
}
