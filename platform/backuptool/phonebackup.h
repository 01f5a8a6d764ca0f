#pragma once

#include "simulatedphone.h"

#include <QString>

// Backs the phone's "var/mobile" tree up into `deviceDir` as a phone's
// backup: Status.plist goes first and comes back last; folders and files of
// "Library/SMS/Attachments" and "Media" in MediaDomain, the rest in
// HomeDomain; a database with a write-ahead log stored checkpointed, without
// its "-wal" and "-shm"; encrypted when the phone has a backup password.
// Throws std::runtime_error.
void backupPhone(const SimulatedPhone &phone, const QString &deviceDir);

// Replaces the phone's "var/mobile" tree by the HomeDomain and MediaDomain
// files of the backup in `deviceDir`, after checking every file's size and
// SHA-1 and every path. An encrypted backup is refused. Nothing changes on
// the phone unless every check passed. Throws std::runtime_error.
void restorePhone(const QString &deviceDir, const SimulatedPhone &phone);
