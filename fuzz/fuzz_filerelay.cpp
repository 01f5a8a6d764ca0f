// Fuzz target: any bytes as the archive a phone's file_relay service sends,
// unpacked into a folder of a scratch workspace. Nothing may crash, leak or
// be written anywhere in the workspace outside that folder.

#include "datafolder.h"
#include "filerelayarchive.h"
#include "fuzzscratch.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

// Created once in LLVMFuzzerInitialize and shared by every input; removeWorkspace deletes it at
// exit.
QTemporaryDir *g_workspace = nullptr;

// Drops every Qt log message, so each input runs without printing.
void quietHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
}

void removeWorkspace()
{
    delete g_workspace;
    // Clearing the pointer makes a second call harmless, since deleting null does nothing.
    g_workspace = nullptr;
}

QString relayFolder()
{
    return g_workspace->path() + "/cache/file-relay";
}

QString archivePath()
{
    return g_workspace->path() + "/cache/file-relay.cpio";
}

// Every entry of the workspace outside "file-relay", links not followed.
QStringList outsideEntries()
{
    QStringList entries;
    QDirIterator it(g_workspace->path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        // Anything below the relay folder is skipped, but the folder itself is still listed. The
        // workspace prefix is cut off, which leaves entries such as "/outside/sentinel".
        if (!path.startsWith(relayFolder() + '/'))
            entries << path.mid(g_workspace->path().size());
    }
    entries.sort();
    return entries;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietHandler);
    useMemoryBackedScratch();
    g_workspace = new QTemporaryDir(QDir::temp().filePath("fuzz_filerelay-XXXXXX"));
    std::atexit(removeWorkspace);
    QDir(g_workspace->path()).mkpath("cache/file-relay");
    QDir(g_workspace->path()).mkpath("outside");
    // The sentinel is an empty file kept outside the relay folder; its path is in the expected
    // list, so removing or replacing it fails the check.
    QFile sentinel(g_workspace->path() + "/outside/sentinel");
    sentinel.open(QIODevice::WriteOnly);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // The list is already sorted, so it compares directly with the sorted result of
    // outsideEntries.
    static const QStringList expected = {"/cache", "/cache/file-relay", "/cache/file-relay.cpio", "/outside",
                                         "/outside/sentinel"};
    // Clearing and recreating the relay folder for each input keeps files from an earlier input
    // out of this check.
    removeDirRecursively(relayFolder());
    QDir().mkpath(relayFolder());
    {
        // The scope closes the file, so all bytes are written before the extractor opens it.
        QFile file(archivePath());
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char *>(data), qint64(size));
    }
    // Exceptions from a malformed archive are ignored; only a change outside the relay folder
    // counts as a failure.
    try {
        extractFileRelayArchive(archivePath(), relayFolder(), {});
    } catch (const std::exception &) {
    }
    if (outsideEntries() != expected) {
        std::fprintf(stderr, "fuzz_filerelay: something was written outside file-relay\n");
        std::abort();
    }
    return 0;
}
