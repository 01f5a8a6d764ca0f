/*
 * Turns a list of CpioEntry values into archive bytes in memory with libarchive. buildCpioArchive
 * opens a writer whose output callback appends each block to a QByteArray. It writes one header
 * per entry, with data only for files, then closes the writer, which flushes the trailer and any
 * gzip tail into the same array. A failed open, header or close throws std::runtime_error carrying
 * libarchive's message.
 */
#include "cpioarchive.h"

#include <archive.h>
#include <archive_entry.h>

#include <stdexcept>
#include <sys/stat.h>

namespace {

// libarchive's write callback. clientData is the QByteArray given to archive_write_open, and every
// byte is reported written, so libarchive never retries.
la_ssize_t appendBytes(archive *, void *clientData, const void *buffer, size_t length)
{
    static_cast<QByteArray *>(clientData)->append(static_cast<const char *>(buffer), int(length));
    return la_ssize_t(length);
}

// Open and close callbacks with nothing to do, since the output array needs no setup or teardown.
int noop(archive *, void *)
{
    return ARCHIVE_OK;
}

void check(archive *a, int result)
{
    // ARCHIVE_OK and ARCHIVE_WARN pass; only results below ARCHIVE_WARN, i.e. ARCHIVE_FAILED and
    // ARCHIVE_FATAL, throw.
    if (result < ARCHIVE_WARN)
        throw std::runtime_error(std::string("buildCpioArchive: ") + archive_error_string(a));
}

} // namespace

CpioEntry CpioEntry::folder(const QByteArray &name, qint64 mtime)
{
    CpioEntry e;
    e.type = Folder;
    e.name = name;
    e.mtime = mtime;
    return e;
}

CpioEntry CpioEntry::file(const QByteArray &name, const QByteArray &data, qint64 mtime)
{
    CpioEntry e;
    e.type = File;
    e.name = name;
    e.data = data;
    e.mtime = mtime;
    return e;
}

CpioEntry CpioEntry::link(const QByteArray &name, const QByteArray &target)
{
    CpioEntry e;
    e.type = Link;
    e.name = name;
    e.linkTarget = target;
    return e;
}

QByteArray buildCpioArchive(const QList<CpioEntry> &entries, const CpioOptions &options)
{
    QByteArray out;
    archive *a = archive_write_new();
    // newc selects the "newc" layout; otherwise libarchive writes the portable odc one.
    if (options.newc)
        archive_write_set_format_cpio_newc(a);
    else
        archive_write_set_format_cpio(a);
    if (options.gzip)
        archive_write_add_filter_gzip(a);
    else
        archive_write_add_filter_none(a);
    // No padding of the last block, so the archive ends with its trailer.
    archive_write_set_bytes_in_last_block(a, 1);
    check(a, archive_write_open(a, &out, noop, appendBytes, noop));
    // Own numbers start past those a test gives its hard links.
    qint64 inode = 100000;
    for (const CpioEntry &e : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_copy_pathname(entry, e.name.constData());
        archive_entry_set_mtime(entry, e.mtime, 0);
        archive_entry_set_atime(entry, e.mtime, 0);
        // Entries without an inode take 100000, 100001 and so on. A test's own inode is used as
        // given, together with its links count, so two names can form a hard link.
        archive_entry_set_ino(entry, e.inode > 0 ? e.inode : inode++);
        archive_entry_set_nlink(entry, e.links);
        switch (e.type) {
        case CpioEntry::Folder:
            archive_entry_set_filetype(entry, AE_IFDIR);
            archive_entry_set_perm(entry, 0755);
            archive_entry_set_size(entry, 0);
            break;
        case CpioEntry::File:
            archive_entry_set_filetype(entry, AE_IFREG);
            archive_entry_set_perm(entry, 0644);
            // headerSize lets the header claim a size other than the data's, while the data
            // written below is always the full data.
            archive_entry_set_size(entry, e.headerSize >= 0 ? e.headerSize : e.data.size());
            break;
        case CpioEntry::Link:
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_perm(entry, 0755);
            archive_entry_set_size(entry, 0);
            archive_entry_copy_symlink(entry, e.linkTarget.constData());
            break;
        }
        check(a, archive_write_header(a, entry));
        // Empty files get only a header; folders and links never carry data.
        if (e.type == CpioEntry::File && !e.data.isEmpty())
            archive_write_data(a, e.data.constData(), size_t(e.data.size()));
        archive_entry_free(entry);
    }
    // The close must come before the free and before out is returned, because it flushes the last
    // block and the gzip trailer into out.
    check(a, archive_write_close(a));
    archive_write_free(a);
    return out;
}

QList<CpioEntry> userDatabaseEntries(const QByteArray &smsDb, qint64 mtime)
{
    // Parents come before their children. Only sms.db takes mtime; the folders keep the default.
    return {CpioEntry::folder("."),
            CpioEntry::folder("./var"),
            CpioEntry::folder("./var/mobile"),
            CpioEntry::folder("./var/mobile/Library"),
            CpioEntry::folder("./var/mobile/Library/SMS"),
            CpioEntry::file("./var/mobile/Library/SMS/sms.db", smsDb, mtime)};
}
