// Fuzz target: any bytes as what a device service sends on its socket, read
// with the framed property-list reader (4-byte big-endian length, then the
// body, parsed by the CoreFoundation stand-in). Nothing may crash, hang or
// leak, and no single allocation may pass the 64 MiB cap on a peer's message
// (the target raises libFuzzer's malloc limit to just above it).

#include "mobiledevice.h"
#include "standinfuzzer.h"
#include "sockets.h"

#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

// Socket buffers hold this much without a reader.
const size_t kMaxInput = 64 * 1024;

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    initStandinFuzzer(argc, argv, "fuzz_framedplist");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > kMaxInput)
        return 0;
    // A length past what the socket can hold but within the cap always ends
    // in the same short read; only the zeroing of its buffer differs, which
    // would take most of the run. Lengths past the cap are still read.
    if (size >= 4) {
        const quint32 length = quint32(data[0]) << 24 | quint32(data[1]) << 16 | quint32(data[2]) << 8 | data[3];
        if (length > kMaxInput && length <= kMaxPeerMessageBytes)
            return 0;
    }
    int ends[2];
    if (!os::socketPair(ends))
        std::abort();
    os::socketSend(ends[0], reinterpret_cast<const char *>(data), static_cast<int>(size), 1000);
    // The reader sees the end of the stream after the input.
    ::shutdown(ends[0], SHUT_WR);
    try {
        const CFType value = mobiledevice_recmsg(ends[1], CFType(), 1000);
        (void)value.toText();
        (void)value.toPlistData(100);
    } catch (const std::runtime_error &) {
    }
    os::socketClose(ends[0]);
    os::socketClose(ends[1]);
    return 0;
}
