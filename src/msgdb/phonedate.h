#pragma once

#include <QtGlobal>

// Later phones store message dates as nanoseconds since 2001-01-01; older ones
// as seconds. Every date column is read as a 64-bit value and brought to the
// seconds of the message records here.

// 10^11 seconds is over 3000 years: a stored value beyond +-10^11 can only
// be nanoseconds.
constexpr qint64 kNanosecondDatesFrom = 100000000000LL;

// Values beyond +-kNanosecondDatesFrom are nanoseconds;
// they are divided by 10^9. The result is not yet clamped, so that a caller
// can move it to another epoch first.
qint64 phoneDateSeconds64(qint64 value);

// phoneDateSeconds64, with seconds outside the 32-bit range clamped to it.
int phoneDateSeconds(qint64 value);

// Seconds of a record in the unit of the database it is written into:
// unchanged, or times 10^9 where that database stores nanoseconds.
qint64 phoneDateStored(qint64 seconds, bool nanoseconds);

// True when a stored date value is read as nanoseconds.
bool isNanosecondDate(qint64 value);
