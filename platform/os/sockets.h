#pragma once

// Stream sockets for the device service connections, over POSIX. -1 means
// "no socket". Waits use poll; a wait interrupted by a signal is resumed with
// the time it has left; sends never raise SIGPIPE.

namespace os {

// Waits until `socket` is readable (`forRead`) or writable. `timeoutMs` of 0
// or less waits without limit. Returns 1 when ready, 0 on timeout, -1 on
// error (a closed peer counts as ready: the next call reports it).
int socketWait(int socket, int timeoutMs, bool forRead);

// Sends all `length` bytes, looping over partial sends, each wait for
// writability bounded by the time left of `timeoutMs`. Returns the bytes
// sent, fewer on timeout or error; 0 when `length` is 0 or less.
int socketSend(int socket, const char *data, int length, int timeoutMs);

// Receives until `length` bytes have arrived, a wait of `timeoutMs` (per
// wait) times out, or the peer closes or fails. Returns the bytes received.
int socketReceive(int socket, char *buffer, int length, int timeoutMs);

// Closes the socket; nothing for -1.
void socketClose(int socket);

// A connected pair of local stream sockets; false when none can be made.
bool socketPair(int sockets[2]);

} // namespace os
