#pragma once

#include <string>

// The simulated phone's file_relay service. It reads one framed request,
// answers with the phone's configured status and, when that acknowledges and
// the request asks for "UserDatabases", sends the archive unframed: a gzip'd
// cpio archive of the phone's file tree ("." first, then "./var/..."), or
// the crafted archive file the phone names. Switches in phone.plist, in the
// dictionary "FileRelay":
//   Status         the reply's status text ("Acknowledged" when absent)
//   OmitStatus     true: the reply has no status at all
//   Archive        a file in the phone's folder sent instead of the tree
//   CutAfterBytes  the stream ends after this many bytes
//   DelayMs        a pause before each piece of the stream
void serveFileRelay(int socket, const std::string &phoneFolder);
