/*
 * Gives each thread its own counters, so concurrent recoveries never mix their counts.
 */
#include "recoverycounters.h"

RecoveryCounters &RecoveryCounters::current()
{
    static thread_local RecoveryCounters counters;
    return counters;
}
