#pragma once

#include <QtGlobal>

// Later phones store message dates as nanoseconds since 2001-01-01; older ones
// as seconds. Every date column is read as a 64-bit value and brought to the
// seconds of the message records here.

// Values beyond +-10^11 are nanoseconds (10^11 seconds is over 3000 years);
// they are divided by 10^9. Seconds outside the 32-bit range are clamped to it.
int phoneDateSeconds(qint64 value);
