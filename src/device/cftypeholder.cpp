/*
 * Releases an owned, non-null reference through CFRelease when that resolves.
 */
#include "cftypeholder.h"

#include "cfresolve.h"

CFTypeHolder::~CFTypeHolder()
{
    if (!ref || !owned)
        return;
    if (auto release = CF_FUNCTION(CFRelease))
        release(ref);
}
