#pragma once

#include "devicelinkapi.h"

// The shared owner of one CoreFoundation reference: when the last handle
// sharing it goes away, an owned, non-null reference is released once.
struct CFTypeHolder
{
    CFTypeHolder(CFTypeRef r, bool o) : ref(r), owned(o) {}
    ~CFTypeHolder();
    CFTypeHolder(const CFTypeHolder &) = delete;
    CFTypeHolder &operator=(const CFTypeHolder &) = delete;

    CFTypeRef ref;
    bool owned;
};
