/*
 * Wraps POSIX stream sockets with waits, sends and receives bounded in time. socketWait polls and
 * resumes after EINTR with the time left. socketSend and socketReceive loop over partial
 * transfers, calling socketWait before each non-blocking send or recv, so a timeout holds even on
 * a blocking socket.
 */
#include "sockets.h"

#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace os {

namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds until the deadline, clamped to 0 once it has passed, so poll is never given a
// negative wait, which would mean no limit.
int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

} // namespace

int socketWait(int socket, int timeoutMs, bool forRead)
{
    if (socket < 0)
        return -1;
    const bool unlimited = timeoutMs <= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
    pollfd entry = {socket, static_cast<short>(forRead ? POLLIN : POLLOUT), 0};
    for (;;) {
        // -1 tells poll to wait without limit; a limited wait recomputes the time left, e.g. a 500
        // ms timeout interrupted after 300 ms retries with 200.
        const int wait = unlimited ? -1 : msLeft(deadline);
        const int result = ::poll(&entry, 1, wait);
        if (result >= 0)
            return result > 0 ? 1 : 0;
        if (errno != EINTR)
            return -1;
        if (!unlimited && msLeft(deadline) == 0)
            return 0;
    }
}

int socketSend(int socket, const char *data, int length, int timeoutMs)
{
    if (length <= 0 || socket < 0)
        return 0;
    const bool unlimited = timeoutMs <= 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(unlimited ? 0 : timeoutMs);
    int sent = 0;
    while (sent < length) {
        // For an unlimited send this 0 also means no limit to socketWait.
        const int wait = unlimited ? 0 : msLeft(deadline);
        if (!unlimited && wait == 0)
            break;
        if (socketWait(socket, wait, false) != 1)
            break;
        // MSG_DONTWAIT: on a blocking socket a send waits until all of it is
        // queued, past any timeout, while the peer does not read.
        const ssize_t n =
            ::send(socket, data + sent, static_cast<size_t>(length - sent), MSG_NOSIGNAL | MSG_DONTWAIT);
        // A signal, or EAGAIN after a ready poll, retries; the loop checks the deadline again
        // first.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // Zero bytes or any other error ends the send, and the caller sees a short count.
        if (n <= 0)
            break;
        sent += static_cast<int>(n);
    }
    return sent;
}

int socketReceive(int socket, char *buffer, int length, int timeoutMs)
{
    int received = 0;
    while (received < length) {
        if (socketWait(socket, timeoutMs, true) != 1)
            break;
        const ssize_t n = ::recv(socket, buffer + received, static_cast<size_t>(length - received), MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        if (n <= 0)
            break;
        received += static_cast<int>(n);
    }
    return received;
}

void socketClose(int socket)
{
    if (socket >= 0)
        ::close(socket);
}

bool socketPair(int sockets[2])
{
    return ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) == 0;
}

} // namespace os
