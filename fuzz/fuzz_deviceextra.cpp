// Feeds arbitrary bytes as the phone's side of a service socket to the AFC,
// DeviceLink, mobilebackup2 and mobilesync clients. The first byte picks the
// call, the rest is everything the phone sends before it closes. A call may
// fail, but only with a readable std::runtime_error; no single allocation
// may pass the 64 MiB cap on what a phone announces (the target raises
// libFuzzer's malloc limit to just above it).

#include "afcfileinfo.h"
#include "afcwire.h"
#include "devicelink.h"
#include "mobilebackup2.h"
#include "mobiledevice.h"
#include "mobilesync.h"
#include "standinfuzzer.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace {

// Small enough that the phone's side and everything the client sends back
// (one acknowledgement or request per reply at most) fit the socket buffers
// without a reader.
const size_t kMaxInput = 16 * 1024;

void runCall(int call, int socket)
{
    switch (call) {
    case 0:
        mobiledevice_afc_read_directory(socket, "/");
        break;
    case 1:
        // The record's reading of size and time takes the phone's texts too.
        AFCFileInfo::fromInformation("/a", mobiledevice_afc_get_file_info(socket, "/a"));
        break;
    case 2:
        mobiledevice_afc_file_open(socket, "/a", 1);
        break;
    case 3: {
        static char buffer[150000];
        mobiledevice_afc_file_read(socket, 1, buffer, sizeof buffer);
        break;
    }
    case 4: {
        static const char data[40000] = {};
        mobiledevice_afc_file_write(socket, 1, data, sizeof data);
        break;
    }
    case 5:
        mobiledevice_afc_file_lock(socket, 1, 2);
        break;
    case 6:
        mobiledevice_house_arrest_vend_container(socket, "com.example.notes");
        break;
    case 7:
        mobiledevice_link_sc_version_exchange(socket);
        break;
    case 8:
        mobiledevice_link_sc_recv_process_message(socket, CFType(), nullptr);
        break;
    case 9: {
        const double versions[] = {2.0, 2.1};
        mobiledevice_backup2_version_exchange(socket, versions, 2);
        break;
    }
    case 10:
        mobiledevice_backup2_set_cloud_backup(socket, "udid", true);
        break;
    case 11:
        mobiledevice_sync_get_all_records(socket, "com.apple.Contacts");
        break;
    case 12:
        mobiledevice_sync_process_changes(socket, CFType::newDictionary(), "com.apple.Contacts",
                                          CFType::newDictionary());
        break;
    default:
        mobiledevice_sync_clear_all_records(socket, "com.apple.Contacts");
        break;
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    initStandinFuzzer(argc, argv, "fuzz_deviceextra");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > kMaxInput)
        return 0;
    int sockets[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sockets) != 0)
        return 0;
    // The phone's side is written at once and closed: no call waits for more.
    const ssize_t written = ::send(sockets[1], data + 1, size - 1, MSG_NOSIGNAL);
    ::shutdown(sockets[1], SHUT_WR);
    if (written == ssize_t(size - 1)) {
        try {
            runCall(data[0] % 14, sockets[0]);
        } catch (const std::runtime_error &e) {
            if (!*e.what())
                std::abort();
        }
    }
    ::close(sockets[0]);
    ::close(sockets[1]);
    return 0;
}
