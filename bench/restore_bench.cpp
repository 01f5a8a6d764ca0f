// Benchmark of the restore merge: N chosen messages, each with a new picture
// of its own, merged into a backup through IOS6RestoreMessagesThread, and the
// same pictures copied plainly (one fsync per file) beside it in the same run.

#include "backupmanifest.h"
#include "backupwriter.h"
#include "ios6fixture.h"
#include "ios6messagedb.h"
#include "ios6restoremessagesthread.h"
#include "mergejournal.h"
#include "messagebox.h"
#include "msgdata.h"
#include "processsignals.h"
#include "progressform.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace {

const char *const usage =
    "usage: restore_bench [--attachments N] [--bytes B]\n"
    "\n"
    "Makes a backup of a sample sms.db and N pictures of B bytes (default 200 of\n"
    "20000), merges N messages, each with one of the pictures, into the backup as\n"
    "the program does, and copies the same pictures into a folder of their own,\n"
    "each file synced, in a temporary folder. Prints the seconds of each:\n"
    "  merge <seconds> s\n"
    "  copy <seconds> s\n";

// Opens the file read-only and returns all its bytes; failure to open throws, which main reports
// and turns into exit status 1.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error(QString("cannot read %1").arg(path).toStdString());
    return file.readAll();
}

// A short write counts as failure just like a failed open, so a picture is never left partly
// written without an error.
void writeBytes(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        throw std::runtime_error(QString("cannot write %1").arg(path).toStdString());
}

// A backup holding the sample database, and the cache the merge reads it from.
void makeBackup(const QString &backup, const QString &cache)
{
    // The sample database is created inside the cache folder, and its bytes become the backup's
    // Library/SMS/sms.db under HomeDomain, beside the empty MediaDomain attachment folders.
    const QString phonePath = Ios6Fixture::createSample(cache, Ios6Fixture::Later);
    BackupWriter writer(backup);
    writer.addFolder("HomeDomain", "");
    writer.addFolder("HomeDomain", "Library");
    writer.addFolder("HomeDomain", "Library/SMS");
    writer.addFile("HomeDomain", "Library/SMS/sms.db", readAll(phonePath));
    writer.addFolder("MediaDomain", "Library");
    writer.addFolder("MediaDomain", "Library/SMS");
    writer.addFolder("MediaDomain", "Library/SMS/Attachments");
    writer.write();
    // The digests are taken only after writer.write(), because they are read from the database and
    // Manifest.mbdb files that call has just written; they are stored in the cache folder.
    CachedBackupFiles cached;
    cached.database =
        MergeJournal::digestOf(QDir(backup).filePath(backupFileId("HomeDomain", "Library/SMS/sms.db"))).text();
    cached.manifest = MergeJournal::digestOf(QDir(backup).filePath("Manifest.mbdb")).text();
    cached.write(QDir(cache));
}

// N messages of one new chat, each with its picture.
MsgMessageList chooseMessages(MsgData &data, const QStringList &pictures)
{
    // Fixed row ids keep the objects apart. The handle is 100 and the chat is 50. Message i gets
    // 1000+i and its attachment 10+i, so i = 300 gives message 1300 and attachment 310.
    auto *handle = new _MsgHandle;
    handle->rowid = 100;
    handle->id = "+15550001";
    handle->uncanonicalized_id = handle->id;
    handle->service = "SMS";
    data.putHandle(handle);
    auto *chat = new _MsgChat;
    chat->rowid = 50;
    chat->guid = "SMS;-;+15550001";
    chat->style = 45;
    chat->state = 3;
    chat->chat_identifier = handle->id;
    chat->service_name = "SMS";
    chat->account_login = "E:";
    chat->handles.insert(handle->id, handle);
    data.putChat(chat);
    MsgMessageList list;
    for (int i = 0; i < pictures.size(); ++i) {
        auto *m = new _MsgMessage;
        m->rowid = 1000 + i;
        m->key = m->rowid;
        m->guid = QString("R%1").arg(i);
        m->text = "picture " + QString::number(i);
        m->date = Ios6Fixture::sampleDate + 1000 + i;
        m->editTraits().service = "SMS";
        m->chat = chat;
        m->handle = handle;
        m->handle_id = handle->rowid;
        chat->messages.insert(m->rowid, m);
        data.putMessage(m);
        auto *a = new _MsgAttachment;
        a->rowid = 10 + i;
        a->guid = "AT-" + m->guid;
        // The folder is i mod 256 in two hex digits, then i in four decimal digits. For i = 300
        // this gives ~/Library/SMS/Attachments/2c/0300/IMG_300.JPG.
        a->filename = QString("~/Library/SMS/Attachments/%1/%2/IMG_%3.JPG")
                          .arg(i % 256, 2, 16, QLatin1Char('0'))
                          .arg(i, 4, 10, QLatin1Char('0'))
                          .arg(i);
        a->mime_type = "image/jpeg";
        // The merge takes the picture's bytes from this file in the temporary pictures folder.
        a->localPath = pictures.at(i);
        m->attachments.insert(a->guid, a);
        data.putAttachment(a);
        list.append(m);
    }
    return list;
}

double runMerge(MsgMessageList *list, const QString &backup, const QString &cache)
{
    // The phone database is read from the cache that makeBackup filled.
    IOS6MessageDb phoneDb(QDir(cache), QString(), false);
    // Any box collected here while the merge runs counts as failure, and its text becomes the
    // error.
    MessageBoxSink boxes;
    ProgressForm form{QString()};
    IOS6RestoreMessagesThread thread(QString(), list, &phoneDb, QDir(backup), &form);
    // The form starts watching the worker before thread.start(), so it is already watching when
    // the thread begins. form.exec() then runs the event loop until the dialog closes.
    form.watchWorker(&thread);
    QElapsedTimer timer;
    timer.start();
    thread.start();
    const int result = form.exec();
    // The wait comes before the timer is read, so the measured time also covers the thread's last
    // steps, and the thread is not destroyed while still running.
    thread.wait();
    const double seconds = timer.nsecsElapsed() / 1e9;
    if (result != QDialog::Accepted || !boxes.boxes.isEmpty())
        throw std::runtime_error(boxes.boxes.isEmpty() ? "the merge did not succeed"
                                                       : boxes.boxes.first().text.toStdString());
    // A merge that ends accepted but restored fewer messages than were chosen is still reported as
    // a failure.
    if (thread.restoredCount != list->size())
        throw std::runtime_error("the merge left messages out");
    return seconds;
}

// Each picture copied to a new file and synced, as the merge's copies are.
double runCopy(const QStringList &pictures, const QString &folder)
{
    // Copies are named 0 to N-1. O_EXCL makes the open fail on an existing name, so the folder
    // must start empty. The timed loop includes reading each source picture.
    QDir().mkpath(folder);
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < pictures.size(); ++i) {
        const QByteArray bytes = readAll(pictures.at(i));
        const QByteArray to = QFile::encodeName(QDir(folder).filePath(QString::number(i)));
        const int fd = ::open(to.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != bytes.size() || ::fsync(fd) != 0)
            throw std::runtime_error("cannot copy " + pictures.at(i).toStdString());
        ::close(fd);
    }
    return timer.nsecsElapsed() / 1e9;
}

} // namespace

int main(int argc, char **argv)
{
    ignoreFileSizeSignal();
    // An offscreen platform lets QApplication and the progress dialog run without a display,
    // unless the caller has already chosen a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    int count = 200;
    int bytes = 20000;
    const QStringList args = app.arguments().mid(1);
    // Arguments are read as name-value pairs. An unknown name, a missing value, a non-number, or a
    // value of zero or less prints the usage and exits with 2; "--bytes 0" is one example.
    for (int i = 0; i < args.size(); i += 2) {
        bool ok = i + 1 < args.size();
        const int value = ok ? args.at(i + 1).toInt(&ok) : 0;
        if (ok && value > 0 && args.at(i) == QLatin1String("--attachments"))
            count = value;
        else if (ok && value > 0 && args.at(i) == QLatin1String("--bytes"))
            bytes = value;
        else {
            std::fputs(usage, stderr);
            return 2;
        }
    }
    try {
        // Everything made below, including the backup, cache, pictures and copies, lives in this
        // folder and is removed when it goes out of scope.
        QTemporaryDir dir;
        if (!dir.isValid())
            throw std::runtime_error("cannot make a temporary folder");
        const QString backup = dir.filePath("backup");
        const QString cache = dir.filePath("cache");
        makeBackup(backup, cache);
        QStringList pictures;
        QDir().mkpath(dir.filePath("pictures"));
        for (int i = 0; i < count; ++i) {
            // Each picture is filled with one letter, and its first 12 bytes hold its index,
            // zero-padded. For i = 27 that is "000000000027" followed by 'b' bytes, so no two
            // pictures are the same.
            QByteArray picture(bytes, char('a' + i % 26));
            picture.replace(0, 12, QByteArray::number(i).rightJustified(12, '0'));
            pictures << dir.filePath(QString("pictures/%1.jpg").arg(i));
            writeBytes(pictures.last(), picture);
        }
        MsgDataPtr data;
        MsgMessageList list = chooseMessages(*data, pictures);
        std::printf("attachments %d of %d bytes\n", count, bytes);
        // The merge runs before the copy, with the same pictures in the same temporary folder.
        const double merge = runMerge(&list, backup, cache);
        std::printf("merge %.3f s\n", merge);
        const double copy = runCopy(pictures, dir.filePath("copies"));
        std::printf("copy %.3f s\n", copy);
        // The ratio is printed as 0 when the copy took no measurable time, which avoids a division
        // by zero.
        std::printf("merge / copy %.2f\n", copy > 0 ? merge / copy : 0.0);
    } catch (const std::exception &e) {
        std::fprintf(stderr, "restore_bench: %s\n", e.what());
        return 1;
    }
    return 0;
}
