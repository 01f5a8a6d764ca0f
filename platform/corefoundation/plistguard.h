#pragma once

#include <cstddef>

// Checks made on property-list bytes before libplist sees them. libplist
// reads and frees nested containers by recursion and builds one node for
// each reference, so hostile bytes can overflow the stack or make billions
// of nodes out of a few hundred bytes. The stand-in CoreFoundation library
// and the program's own PlistNode both ask here first.
namespace plistguard {

// Deeper nesting than any phone or backup writes; it bounds the recursion.
constexpr int kMaxDepth = 256;

// True when parsing `bytes` stays within kMaxDepth levels of containers and,
// for the binary form, builds no more nodes than the bytes hold. Bytes that
// libplist refuses by itself (a damaged trailer, an unclosed tag) pass.
bool buildsWithinBounds(const unsigned char *bytes, size_t length, bool binary);

// True when the bytes could hold a string with a NUL: libplist 2.2 aborts on
// an assertion when such a string is a dictionary key.
bool mayHoldNul(const unsigned char *bytes, size_t length, bool binary);
// The same for dictionary keys only, in the binary form; the XML form is
// judged as a whole, as above.
bool keyMayHoldNul(const unsigned char *bytes, size_t length, bool binary);

} // namespace plistguard
