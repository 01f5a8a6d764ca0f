#pragma once

// Scratch files of a fuzz target that writes every input to disk: on a
// memory-backed file system when the machine has one, so that each input
// costs the parser's time and not a disk's (SQLite syncs its journal, the
// unpacking makes and removes folders). Header-only; call it once, from
// LLVMFuzzerInitialize, before the first temporary file or folder is made.

#include <QByteArray>
#include <QFileInfo>

inline void useMemoryBackedScratch()
{
    const QFileInfo shm(QStringLiteral("/dev/shm"));
    if (shm.isDir() && shm.isWritable())
        qputenv("TMPDIR", QByteArrayLiteral("/dev/shm"));
}
