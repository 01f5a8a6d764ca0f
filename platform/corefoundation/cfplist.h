#pragma once

#include "devicelinkapi.h"

#include <vector>

namespace cf {

// Property lists of values, through libplist, in the XML (100) and the
// binary (200) encoding. A value that no property list can hold (null, a
// time zone, a dictionary key that is not a string, nesting past the depth
// limit) is not written.

// Serialises `value`; false when it cannot be written in `format`.
bool writePropertyList(CFPropertyListRef value, CFPropertyListFormat format, std::vector<UInt8> &out);

// Parses either encoding into a new value (count 1) and stores the encoding
// found in `format` when it is not null; null when the bytes are no property
// list this library can hold.
CFPropertyListRef readPropertyList(const std::vector<UInt8> &bytes, CFPropertyListFormat *format);

} // namespace cf
