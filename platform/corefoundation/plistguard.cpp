#include "plistguard.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <vector>

namespace plistguard {

namespace {

// libplist 2.2 aborts on an assertion when it meets a dictionary key that
// holds a NUL, so bytes that could make one never reach it. In XML: a NUL
// byte, or a character reference to 0. In the binary form: an ASCII (0x5N)
// or UTF-16 (0x6N) string object holding a NUL; every object is reached
// through the offset table, so scanning the table's objects is enough.
bool xmlMayHoldNul(const unsigned char *bytes, size_t length)
{
    if (std::memchr(bytes, 0, length))
        return true;
    for (size_t i = 0; i + 2 < length; ++i) {
        if (bytes[i] != '&' || bytes[i + 1] != '#')
            continue;
        size_t k = i + 2;
        const bool hex = k < length && (bytes[k] == 'x' || bytes[k] == 'X');
        k += hex;
        bool digits = false;
        bool nonZero = false;
        for (; k < length && (hex ? std::isxdigit(bytes[k]) : std::isdigit(bytes[k])); ++k) {
            digits = true;
            nonZero |= bytes[k] != '0';
        }
        if (digits && !nonZero)
            return true;
    }
    return false;
}

uint64_t bigEndian(const unsigned char *bytes, size_t size)
{
    uint64_t value = 0;
    for (size_t i = 0; i < size; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// The object at `at`: its kind (high nibble of its marker), the count of its
// characters or members, and where they start. A count of 0xF in the marker
// means the count follows as an integer object: marker 0x1N, 2^N bytes.
// False when the count does not fit before `end`.
bool objectHead(const unsigned char *bytes, size_t end, uint64_t at, int &kind, uint64_t &count, uint64_t &start)
{
    if (at >= end)
        return false;
    kind = bytes[at] >> 4;
    count = bytes[at] & 0x0f;
    start = at + 1;
    if (count == 0x0f) {
        if (start >= end || (bytes[start] >> 4) != 1 || (bytes[start] & 0x0f) > 3)
            return false;
        const size_t countSize = size_t(1) << (bytes[start] & 0x0f);
        if (end - start - 1 < countSize)
            return false;
        count = bigEndian(bytes + start + 1, countSize);
        start += 1 + countSize;
    }
    return true;
}

// The trailer of the binary form, its last 32 bytes: offset 6, 1 byte: size
// of an offset; offset 7, 1 byte: size of a reference; offset 8, 8 bytes:
// object count; offset 16, 8 bytes: top object; offset 24, 8 bytes: offset
// of the offset table. Objects and the table lie before `end`.
struct Trailer
{
    size_t offsetSize = 0;
    size_t refSize = 0;
    uint64_t objects = 0;
    uint64_t top = 0;
    uint64_t table = 0;
    size_t end = 0;

    uint64_t offsetOf(const unsigned char *bytes, uint64_t index) const
    {
        return bigEndian(bytes + table + index * offsetSize, offsetSize);
    }
};

// False when the offset table does not fit before the trailer: libplist
// refuses such a file itself. The reference size is left to the callers
// that follow references.
bool readTrailer(const unsigned char *bytes, size_t length, Trailer &t)
{
    if (length < 8 + 32)
        return false;
    const unsigned char *trailer = bytes + length - 32;
    t.offsetSize = trailer[6];
    t.refSize = trailer[7];
    t.objects = bigEndian(trailer + 8, 8);
    t.top = bigEndian(trailer + 16, 8);
    t.table = bigEndian(trailer + 24, 8);
    t.end = length - 32;
    return t.offsetSize >= 1 && t.offsetSize <= 8 && t.table <= t.end
        && t.objects <= (t.end - t.table) / t.offsetSize;
}

// Whether the string object at `at`, ASCII (0x5N) or UTF-16 (0x6N), holds a
// NUL. Objects lie side by side, so their strings together (with a marker
// byte each) are no longer than the file; offsets that point into one string
// again and again would have it scanned as often, so once `scanned` passes
// the file's length the file is taken as holding one.
bool stringHoldsNul(const unsigned char *bytes, size_t end, uint64_t at, uint64_t &scanned)
{
    int kind = 0;
    uint64_t count = 0;
    uint64_t start = 0;
    if (!objectHead(bytes, end, at, kind, count, start) || (kind != 5 && kind != 6))
        return false;
    const uint64_t unit = kind == 5 ? 1 : 2;
    if (start > end || count > (end - start) / unit)
        return false;
    scanned += count * unit + 1;
    if (scanned > end)
        return true;
    for (uint64_t k = 0; k < count; ++k) {
        const unsigned char *c = bytes + start + k * unit;
        if (c[0] == 0 && (unit == 1 || c[1] == 0))
            return true;
    }
    return false;
}

bool binaryMayHoldNul(const unsigned char *bytes, size_t length)
{
    Trailer t;
    if (!readTrailer(bytes, length, t))
        return false;
    uint64_t scanned = 0;
    for (uint64_t i = 0; i < t.objects; ++i) {
        if (stringHoldsNul(bytes, t.end, t.offsetOf(bytes, i), scanned))
            return true;
    }
    return false;
}

// Like binaryMayHoldNul, for the strings that are dictionary keys only: a
// NUL in another string is read up to the NUL. Every dictionary is reached
// through the offset table; keys named again and again by one dictionary
// that the table lists often would be scanned as often, so the work is
// bounded by the file's length and a file past it is refused.
bool binaryKeyMayHoldNul(const unsigned char *bytes, size_t length)
{
    Trailer t;
    if (!readTrailer(bytes, length, t) || t.refSize < 1 || t.refSize > 8)
        return false; // libplist refuses these itself
    uint64_t scanned = 0;
    for (uint64_t i = 0; i < t.objects; ++i) {
        int kind = 0;
        uint64_t count = 0;
        uint64_t first = 0;
        if (!objectHead(bytes, t.end, t.offsetOf(bytes, i), kind, count, first) || kind != 0xD || first > t.end
            || count > (t.end - first) / t.refSize)
            continue;
        for (uint64_t k = 0; k < count; ++k) {
            const uint64_t key = bigEndian(bytes + first + k * t.refSize, t.refSize);
            if (key < t.objects && stringHoldsNul(bytes, t.end, t.offsetOf(bytes, key), scanned))
                return true;
        }
    }
    return false;
}

// libplist builds a node for each reference, so an object that several
// containers name is built once for each: layers of arrays that each name
// the next layer many times turn a few hundred bytes into billions of nodes.
// When no container is named twice, every node but the top one stands for a
// reference slot of the file, so a file that would build more nodes than it
// has bytes is refused before libplist builds any. Counted from the top
// object, each object once (loops are left to libplist, which refuses them).
bool binaryBuildsPastLength(const unsigned char *bytes, size_t length)
{
    Trailer t;
    if (!readTrailer(bytes, length, t) || t.refSize < 1 || t.refSize > 8 || t.top >= t.objects)
        return false; // libplist refuses these itself
    const size_t refSize = t.refSize;
    const uint64_t objects = t.objects;
    const uint64_t top = t.top;
    const uint64_t table = t.table;
    const size_t end = t.end;
    // Each object starts at its own byte before the table in a file that
    // lists none twice; the memo below stays as small as that part.
    if (objects > table)
        return true;

    // An array (0xA), set (0xC) or dictionary (0xD, keys then values): where
    // its references start and how many there are.
    const auto members = [&](uint64_t index, uint64_t &first, uint64_t &count) {
        int kind = 0;
        if (!objectHead(bytes, end, t.offsetOf(bytes, index), kind, count, first)
            || (kind != 0xA && kind != 0xC && kind != 0xD))
            return false;
        if (kind == 0xD && count > end)
            return false;
        count *= kind == 0xD ? 2 : 1;
        return first <= end && count <= (end - first) / refSize;
    };
    const uint64_t limit = end;
    std::vector<uint64_t> nodes(objects, 0); // nodes an object builds; 0: not counted yet
    std::vector<uint16_t> heights(objects, 0); // levels below an object
    std::vector<bool> open(objects, false);
    struct Walk
    {
        uint64_t index, first, count, next, nodes;
        int height;
    };
    std::vector<Walk> walks;
    // Adds a counted member to the container walked at the top of the stack;
    // false when that makes too many nodes or levels. The value reader keeps
    // no value deeper than kMaxDepth, so no deeper file is read.
    const auto add = [&](uint64_t builtNodes, int height) {
        Walk &walk = walks.back();
        walk.nodes += builtNodes;
        walk.height = std::max(walk.height, height + 1);
        return walk.nodes <= limit && static_cast<int>(walks.size()) - 1 + walk.height <= kMaxDepth;
    };
    uint64_t first = 0;
    uint64_t count = 0;
    if (!members(top, first, count))
        return false;
    open[top] = true;
    walks.push_back({top, first, count, 0, 1, 0});
    while (!walks.empty()) {
        Walk &walk = walks.back();
        if (walk.next == walk.count) {
            // A container is done: its parent, the walk below, takes its count.
            const Walk done = walk;
            nodes[done.index] = done.nodes;
            heights[done.index] = static_cast<uint16_t>(done.height);
            open[done.index] = false;
            walks.pop_back();
            if (!walks.empty() && !add(done.nodes, done.height))
                return true;
            continue;
        }
        const uint64_t child = bigEndian(bytes + walk.first + walk.next * refSize, refSize);
        ++walk.next;
        if (child >= objects || open[child])
            continue;
        if (nodes[child] == 0) {
            if (members(child, first, count)) {
                open[child] = true;
                walks.push_back({child, first, count, 0, 1, 0});
                continue;
            }
            nodes[child] = 1;
        }
        if (!add(nodes[child], heights[child]))
            return true;
    }
    return false;
}

// Where the text `what` starts at or after `from`; `length` when nowhere.
size_t findText(const unsigned char *bytes, size_t length, size_t from, const char *what)
{
    const size_t size = std::strlen(what);
    for (size_t i = from; i + size <= length; ++i) {
        if (std::memcmp(bytes + i, what, size) == 0)
            return i;
    }
    return length;
}

bool startsWith(const unsigned char *bytes, size_t length, size_t at, const char *what)
{
    const size_t size = std::strlen(what);
    return at + size <= length && std::memcmp(bytes + at, what, size) == 0;
}

// The XML form holds every node in its own text, so only the depth needs a
// bound. Array and dict tags are followed on a stack of their kinds; a close
// tag that does not match its open one is refused here, so stray closes
// cannot hide deeper nesting. Comments and CDATA sections are skipped whole,
// since tags inside them are text.
bool xmlNestsTooDeep(const unsigned char *bytes, size_t length)
{
    std::vector<bool> open; // true: an array, false: a dict
    for (size_t i = 0; i < length; ++i) {
        if (bytes[i] != '<')
            continue;
        if (startsWith(bytes, length, i, "<!--")) {
            i = findText(bytes, length, i + 4, "-->");
            continue;
        }
        if (startsWith(bytes, length, i, "<![CDATA[")) {
            i = findText(bytes, length, i + 9, "]]>");
            continue;
        }
        const bool closing = i + 1 < length && bytes[i + 1] == '/';
        size_t k = i + 1 + (closing ? 1 : 0);
        const size_t nameStart = k;
        while (k < length && std::isalnum(bytes[k]))
            ++k;
        const size_t nameLength = k - nameStart;
        const bool isArray = nameLength == 5 && std::memcmp(bytes + nameStart, "array", 5) == 0;
        const bool isDict = nameLength == 4 && std::memcmp(bytes + nameStart, "dict", 4) == 0;
        if (!isArray && !isDict)
            continue;
        const size_t close = findText(bytes, length, k, ">");
        if (close == length)
            return false; // an unclosed tag: libplist refuses the text
        if (closing) {
            if (open.empty() || open.back() != isArray)
                return true;
            open.pop_back();
        } else if (bytes[close - 1] != '/') {
            open.push_back(isArray);
            if (open.size() > size_t(kMaxDepth))
                return true;
        }
        i = close;
    }
    return false;
}

} // namespace

bool buildsWithinBounds(const unsigned char *bytes, size_t length, bool binary)
{
    return binary ? !binaryBuildsPastLength(bytes, length) : !xmlNestsTooDeep(bytes, length);
}

bool keyMayHoldNul(const unsigned char *bytes, size_t length, bool binary)
{
    return binary ? binaryKeyMayHoldNul(bytes, length) : xmlMayHoldNul(bytes, length);
}

bool mayHoldNul(const unsigned char *bytes, size_t length, bool binary)
{
    return binary ? binaryMayHoldNul(bytes, length) : xmlMayHoldNul(bytes, length);
}

} // namespace plistguard
