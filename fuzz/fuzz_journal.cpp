// Fuzz target: any bytes as the restore merge's record in a backup folder
// and as the record of a page export and of a text export, each recovered in
// a scratch folder that holds files of the names the records speak of.
// Nothing may crash, hang, or touch a file outside its folder; a merge record
// without its twin, or one that does not verify, changes no file. An export
// record without its twin changes no file; with its twin, none but its run's
// own.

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
    // A text export of "a.txt" beside a user's text file.
    files.append(qMakePair(QByteArray("a.txt"), QByteArray("old text")));
    files.append(qMakePair(QByteArray(".a.txt.0123abcd.part0"), QByteArray("new text")));
    files.append(qMakePair(QByteArray(".a.txt.0123abcd.old0"), QByteArray("older text")));
    files.append(qMakePair(QByteArray("diary.txt"), QByteArray("user")));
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

// Whether a recovery of the run `runId` writing `page` may have changed the
// entry: the page, the record, and the temporaries carrying the run's id.
bool exportMayTouch(const std::string &name, const std::string &page, const QByteArray &runId)
{
    if (name == page || name == ".export.journal" || name == ".export." + runId.toStdString() + ".journal")
        return true;
    const std::string id = '.' + runId.toStdString() + '.';
    const size_t at = name.rfind(id);
    return runId.size() == 8 && name[0] == '.' && at != std::string::npos && at > 1 &&
           (name.compare(at + id.size(), 4, "part") == 0 || name.compare(at + id.size(), 3, "old") == 0);
}

// Recovers the record `bytes` in a fresh export folder, first without its
// twin, then with it; under the usual name and under the name of its run.
void recoverExport(const char *name, const QByteArray &bytes, const std::string &page, const ExportTargets &targets)
{
    const QByteArray runId = bytes.startsWith("export ") ? bytes.mid(7, 8) : QByteArray();
    for (const int variant : {0, 1, 2, 3}) {
        const bool twin = variant % 2 == 1;
        const QString folder = freshFolder(QString::fromLatin1(name));
        // The run's own name holds its id as the record states it, when
        // that is a name at all.
        const QString recordName = variant < 2 ? QStringLiteral(".export.journal")
                                               : QStringLiteral(".export.%1.journal").arg(QString::fromLatin1(runId));
        if (variant >= 2 && (runId.size() != 8 || runId.contains('/') || runId.contains('\0')))
            continue;
        writeFile(QDir(folder).filePath(recordName), bytes);
        const RecordTwin recordTwin(QStringLiteral("export"), folder, QString::fromLatin1(runId));
        if (twin)
            writeFile(recordTwin.path(), bytes);
        const auto before = exportFolderFiles(folder);
        const ExportOutputs::Recovery result = ExportOutputs::recoverFolder(folder, targets);
        const auto after = exportFolderFiles(folder);
        recordTwin.remove();
        // An empty record names nothing and is removed.
        auto expected = before;
        if (bytes.isEmpty())
            expected.erase(QFile::encodeName(recordName).toStdString());
        if ((!twin || result == ExportOutputs::Recovery::Unverified || result == ExportOutputs::Recovery::NothingFound) &&
            after != before && after != expected)
            std::abort();
        for (const auto &file : before) {
            const auto now = after.find(file.first);
            if (!exportMayTouch(file.first, page, runId) && (now == after.end() || now->second != file.second))
                std::abort();
        }
        for (const auto &file : after) {
            if (!exportMayTouch(file.first, page, runId) && !before.count(file.first))
                std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    qInstallMessageHandler(quietHandler);
    useMemoryBackedScratch();
    scratch = new QTemporaryDir;
    // The data folder, where the records' twins live, in the scratch.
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

    recoverExport("pages", bytes, "a.html", ExportTargets{{}, {".html"}});
    recoverExport("text", bytes, "a.txt", ExportTargets{{"a.txt"}, {".txt"}});

    if (!QFile::exists(scratch->filePath("outside")))
        std::abort();
    return 0;
}
