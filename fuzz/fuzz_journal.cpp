// Fuzz target: any bytes as the restore merge's record in a backup folder
// and as an export folder's record, each recovered in a scratch folder that
// holds files of the names the records speak of. Nothing may crash, hang,
// or touch a file outside its folder.

#include "exportoutputs.h"
#include "fuzzscratch.h"
#include "mergejournal.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdlib>

namespace {

void quietHandler(QtMsgType, const QMessageLogContext &, const QString &)
{
}

QTemporaryDir *scratch = nullptr;

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(bytes);
}

// A folder with the files a merge stamped 1 and an export of "a.html" leave.
QString freshFolder(const QString &name)
{
    const QString folder = scratch->filePath(name);
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    const QDir dir(folder);
    for (const QString &file : MergeJournal::replacedNames()) {
        writeFile(dir.filePath(file), "old");
        writeFile(dir.filePath(MergeJournal::newName(file, 1)), "new");
    }
    writeFile(dir.filePath("0123456789abcdef0123456789abcdef01234567"), "created");
    writeFile(dir.filePath("a.html"), "old page");
    writeFile(dir.filePath(".a.html.part0"), "new page");
    return folder;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietHandler);
    useMemoryBackedScratch();
    scratch = new QTemporaryDir;
    // Recovery must stay inside its folder: this file beside it must stay.
    writeFile(scratch->filePath("outside"), "keep");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    const QString backup = freshFolder("backup");
    writeFile(QDir(backup).filePath(MergeJournal::journalName()), bytes);
    MergeJournal::recover(QDir(backup));

    const QString pages = freshFolder("pages");
    writeFile(QDir(pages).filePath(".export.journal"), bytes);
    ExportOutputs::recoverFolder(pages);

    if (!QFile::exists(scratch->filePath("outside")))
        std::abort();
    return 0;
}
