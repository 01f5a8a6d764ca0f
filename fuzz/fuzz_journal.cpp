// Fuzz target: any bytes as the restore merge's record in a backup folder
// and as an export folder's record, each recovered in a scratch folder that
// holds files of the names the records speak of. Nothing may crash, hang,
// or touch a file outside its folder; a merge record without its twin, or
// one that does not verify, changes no file.

#include "exportoutputs.h"
#include "fuzzscratch.h"
#include "mergejournal.h"
#include "recordtwin.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QUrl>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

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

// The files a merge stamped 1 and an export of "a.html" leave, by name.
QList<QPair<QByteArray, QByteArray>> fixtureFiles()
{
    QList<QPair<QByteArray, QByteArray>> files;
    for (const QString &file : MergeJournal::replacedNames()) {
        files.append(qMakePair(QFile::encodeName(file), QByteArray("old")));
        files.append(qMakePair(QFile::encodeName(MergeJournal::newName(file, 1)), QByteArray("new")));
    }
    files.append(qMakePair(QByteArray("0123456789abcdef0123456789abcdef01234567"), QByteArray("created")));
    files.append(qMakePair(QByteArray("a.html"), QByteArray("old page")));
    files.append(qMakePair(QByteArray(".a.html.0123abcd.part0"), QByteArray("new page")));
    files.append(qMakePair(QByteArray(".a.html.0123abcd.old0"), QByteArray("older page")));
    // The user's own files, named as a planted record would name them.
    files.append(qMakePair(QByteArray("report.docx"), QByteArray("user")));
    files.append(qMakePair(QByteArray(".config.old1"), QByteArray("user")));
    files.append(qMakePair(QByteArray(".b.html.part0"), QByteArray("user")));
    return files;
}

// The folder emptied and filled with the fixture by plain system calls: with
// Qt's file objects the set-up took most of each input's time.
QString freshFolder(const QString &name)
{
    static const QList<QPair<QByteArray, QByteArray>> files = fixtureFiles();
    const QString folder = scratch->filePath(name);
    const QByteArray path = QFile::encodeName(folder);
    bool emptied = false;
    if (DIR *dir = ::opendir(path.constData())) {
        emptied = true;
        while (const dirent *entry = ::readdir(dir)) {
            if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
                continue;
            if (::unlink((path + '/' + entry->d_name).constData()) != 0)
                emptied = false; // a folder the recovery made
        }
        ::closedir(dir);
    }
    if (!emptied) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
    }
    for (const auto &file : files) {
        const int fd = ::open((path + '/' + file.first).constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::write(fd, file.second.constData(), size_t(file.second.size())) != file.second.size())
            std::abort();
        ::close(fd);
    }
    return folder;
}

// Every entry of a folder with its bytes (a link's target for a link), read
// by plain system calls without following links.
QMap<QByteArray, QByteArray> folderState(const QString &folder)
{
    QMap<QByteArray, QByteArray> state;
    const QByteArray path = QFile::encodeName(folder);
    DIR *dir = ::opendir(path.constData());
    if (!dir)
        std::abort();
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        QByteArray bytes;
        char buffer[4096];
        const int fd = ::open((path + '/' + name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
        if (fd >= 0) {
            ssize_t got;
            while ((got = ::read(fd, buffer, sizeof buffer)) > 0)
                bytes.append(buffer, int(got));
            ::close(fd);
        } else {
            const ssize_t got = ::readlink((path + '/' + name).constData(), buffer, sizeof buffer);
            bytes = "link " + QByteArray(buffer, got > 0 ? int(got) : 0);
        }
        state.insert(name, bytes);
    }
    ::closedir(dir);
    return state;
}

// Every entry of the export folder with its bytes, by plain system calls.
std::map<std::string, std::string> exportFolderFiles(const QString &folder)
{
    std::map<std::string, std::string> files;
    const QByteArray path = QFile::encodeName(folder);
    if (DIR *dir = ::opendir(path.constData())) {
        while (const dirent *entry = ::readdir(dir)) {
            std::string bytes;
            const int fd = ::open((path + '/' + entry->d_name).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
            char block[256];
            for (ssize_t n; fd >= 0 && (n = ::read(fd, block, sizeof block)) > 0;)
                bytes.append(block, size_t(n));
            if (fd >= 0)
                ::close(fd);
            files[entry->d_name] = bytes;
        }
        ::closedir(dir);
    }
    return files;
}

// Whether a recovery for ".html" targets may have changed the entry: the
// page and the temporaries of the fixture's run, and the record itself.
bool exportMayTouch(const std::string &name)
{
    return name == "a.html" || name == ".export.journal" || name.rfind(".a.html.0123abcd.", 0) == 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietHandler);
    useMemoryBackedScratch();
    scratch = new QTemporaryDir;
    // The data folder, where the merge records' twins live, in the scratch.
    qputenv("XDG_DATA_HOME", QFile::encodeName(scratch->filePath("data")));
    // Recovery must stay inside its folder: this file beside it must stay.
    writeFile(scratch->filePath("outside"), "keep");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), int(size));

    // Each merge record twice: without its twin in the data folder it
    // changes no file whatever it says; with it, one that does not verify
    // changes none.
    for (const bool withTwin : {false, true}) {
        const QString backup = freshFolder("backup");
        // Seeds name the scratch folder so: a record for this folder can verify.
        static const QByteArray folderName = QUrl::toPercentEncoding(QDir(backup).canonicalPath(), "/");
        const QByteArray record = QByteArray(bytes).replace("@FOLDER@", folderName);
        writeFile(QDir(backup).filePath(MergeJournal::journalName()), record);
        const RecordTwin twin("merge", backup);
        if (withTwin)
            twin.write(record);
        const QMap<QByteArray, QByteArray> backupBefore = folderState(backup);
        const MergeJournal::Recovery recovery = MergeJournal::recover(QDir(backup));
        const bool unverified =
            recovery.outcome == MergeJournal::Recovery::LeftAlone || recovery.outcome == MergeJournal::Recovery::None;
        if ((!withTwin || unverified) && folderState(backup) != backupBefore)
            std::abort();
        twin.remove();
    }

    const QString pages = freshFolder("pages");
    writeFile(QDir(pages).filePath(".export.journal"), bytes);
    const auto before = exportFolderFiles(pages);
    const ExportOutputs::Recovery result = ExportOutputs::recoverFolder(pages, ExportTargets{{}, {".html"}});
    const auto after = exportFolderFiles(pages);
    // A record that does not verify changes no file; no record changes a
    // file that is not the run's own.
    if ((result == ExportOutputs::Recovery::Unverified || result == ExportOutputs::Recovery::NothingFound) &&
        after != before)
        std::abort();
    for (const auto &file : before) {
        const auto now = after.find(file.first);
        if (!exportMayTouch(file.first) && (now == after.end() || now->second != file.second))
            std::abort();
    }
    for (const auto &file : after) {
        if (!exportMayTouch(file.first) && !before.count(file.first))
            std::abort();
    }

    if (!QFile::exists(scratch->filePath("outside")))
        std::abort();
    return 0;
}
