#pragma once

#include "devicelinkapi.h"

// Looks a CoreFoundation function or variable up by name at the moment of
// the call. A name that does not resolve is logged once and gives null, and
// the caller then gives its default instead of calling.
void *cf_lookup(const char *name);

// The named CoreFoundation function as its declared type, or null.
#define CF_FUNCTION(name) reinterpret_cast<name##Fn *>(cf_lookup(#name))
