/*
 * Writes a test backup folder, and the same inputs always give the same bytes. write() drives
 * everything. When encryption is set it builds the keybag first, because manifestPlist() embeds
 * it. It then walks the entries in order: it encrypts each file's content under a key of its own,
 * writes it under fileId() and appends an mbdb record. It ends with Manifest.mbdb and
 * Status.plist. Every pseudo-random byte comes from randomBytes(), whose seed stays in the object
 * across writes, so the order of its calls fixes every key, salt and UUID written.
 */
#include "backupwriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <mbedtls/aes.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <plist/plist.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Class keys exist for classes 1 to kClassCount and sit at index class - 1 in m_classKeys. A file
// whose protection class falls outside that range gets random wrapped-key bytes instead.
constexpr int kClassCount = 11;
constexpr qint64 kAppleEpochOffset = 978307200; // 2001-01-01 in Unix seconds

// Encodes one mbdb string field as a two-byte big-endian length, then the bytes, so "abc" becomes
// 00 03 61 62 63. A null field is the two bytes FF FF with nothing after them, unlike an empty
// string, which is 00 00.
QByteArray mbdbString(const QByteArray &bytes, bool null)
{
    QByteArray out;
    if (null) {
        out.append(char(0xFF)).append(char(0xFF));
        return out;
    }
    out.append(char(bytes.size() >> 8)).append(char(bytes.size() & 0xFF));
    return out + bytes;
}

// Returns the value as sizeof(T) big-endian bytes, e.g. be<quint16>(0x0102) gives 01 02.
template <typename T>
QByteArray be(T value)
{
    QByteArray out(int(sizeof(T)), '\0');
    qToBigEndian<T>(value, out.data());
    return out;
}

// The node gets seconds counted from 2001-01-01, so the Unix time is shifted: the default date
// 1400000000 becomes 421692800. Sub-second parts are dropped.
plist_t dateNode(const QDateTime &date)
{
    return plist_new_date(int32_t(date.toSecsSinceEpoch() - kAppleEpochOffset), 0);
}

// Consumes root, because the tree is freed after serialising, so callers must not touch it again.
// The libplist buffer is copied into the QByteArray before it is freed.
QByteArray serialise(plist_t root, bool binary)
{
    char *data = nullptr;
    uint32_t length = 0;
    QByteArray out;
    if (binary) {
        plist_to_bin(root, &data, &length);
        out = QByteArray(data, int(length));
        plist_to_bin_free(data);
    } else {
        plist_to_xml(root, &data, &length);
        out = QByteArray(data, int(length));
        plist_to_xml_free(data);
    }
    plist_free(root);
    return out;
}

} // namespace

BackupWriter::BackupWriter(const QString &folder) : m_folder(folder)
{
}

void BackupWriter::setDevice(const QString &udid, const QString &deviceName, const QString &productType,
                             const QString &productVersion, const QString &serialNumber)
{
    m_udid = udid;
    m_deviceName = deviceName;
    m_productType = productType;
    m_productVersion = productVersion;
    m_serialNumber = serialNumber;
}

void BackupWriter::setEncrypted(const QByteArray &password, int iterations)
{
    m_encrypted = true;
    m_password = password;
    m_iterations = iterations;
}

BackupWriter::Entry &BackupWriter::add(Kind kind, const QString &domain, const QString &path)
{
    Entry entry;
    entry.kind = kind;
    entry.domain = domain;
    entry.path = path;
    m_entries.append(entry);
    return m_entries.last();
}

BackupWriter::Entry &BackupWriter::addFolder(const QString &domain, const QString &path)
{
    return add(Kind::Folder, domain, path);
}

BackupWriter::Entry &BackupWriter::addFile(const QString &domain, const QString &path, const QByteArray &content)
{
    Entry &entry = add(Kind::File, domain, path);
    entry.content = content;
    return entry;
}

BackupWriter::Entry &BackupWriter::addSymlink(const QString &domain, const QString &path, const QString &target)
{
    Entry &entry = add(Kind::Symlink, domain, path);
    entry.linkTarget = target;
    return entry;
}

// The name a file is stored under: the lowercase SHA-1 hex (40 characters) of the domain, a hyphen
// and the path.
QString BackupWriter::fileId(const QString &domain, const QString &path)
{
    return QString::fromLatin1(
        QCryptographicHash::hash((domain + '-' + path).toUtf8(), QCryptographicHash::Sha1).toHex());
}

QByteArray BackupWriter::randomBytes(int count)
{
    // A fixed sequence keeps written backups the same from run to run.
    QByteArray out(count, '\0');
    for (int i = 0; i < count; ++i) {
        // A linear congruential step whose byte is taken from bit 16 up. From the starting seed 1
        // the first step gives 1103527590; shifted right by 16 that is 16838, and its low byte
        // 0xC6 is the first byte out. The seed is never reset, so a second write() on the same
        // writer yields different keys.
        m_seed = m_seed * 1103515245u + 12345u;
        out[i] = char(m_seed >> 16);
    }
    return out;
}

QByteArray BackupWriter::bigEndian32(quint32 value)
{
    return be<quint32>(value);
}

QByteArray BackupWriter::keyBagItem(const char *tag, const QByteArray &value)
{
    // An item is a four-character tag, a 32-bit big-endian length and the value, so VERS with 3
    // becomes "VERS" 00 00 00 04 00 00 00 03. Exactly four bytes of tag are read, with no
    // terminator needed.
    return QByteArray(tag, 4) + be<quint32>(quint32(value.size())) + value;
}

QByteArray BackupWriter::pbkdf2Sha1(const QByteArray &password, const QByteArray &salt, int iterations, int length)
{
    QByteArray out(length, '\0');
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    const bool ok = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), 1) == 0 &&
                    mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char *>(password.constData()),
                                              size_t(password.size()),
                                              reinterpret_cast<const unsigned char *>(salt.constData()),
                                              size_t(salt.size()), unsigned(iterations), uint32_t(length),
                                              reinterpret_cast<unsigned char *>(out.data())) == 0;
    mbedtls_md_free(&md);
    // A failure in either setup or derivation throws; the context has been freed by then on both
    // paths.
    if (!ok)
        throw std::runtime_error("BackupWriter, PBKDF2 failed.");
    return out;
}

// RFC 3394 key wrap with the default initial value.
QByteArray BackupWriter::aesKeyWrap(const QByteArray &kek, const QByteArray &key)
{
    // The key must be a whole number of 8-byte blocks. Six rounds over n blocks make 6n AES
    // encryptions, and the output is one block longer than the input. A 32-byte key (n = 4) takes
    // 24 encryptions and wraps to 40 bytes.
    const int n = key.size() / 8;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    mbedtls_aes_setkey_enc(&aes, reinterpret_cast<const unsigned char *>(kek.constData()),
                           unsigned(kek.size() * 8));
    quint64 a = Q_UINT64_C(0xA6A6A6A6A6A6A6A6);
    QByteArray r = key;
    unsigned char block[16];
    for (int j = 0; j <= 5; ++j) {
        for (int i = 1; i <= n; ++i) {
            qToBigEndian<quint64>(a, block);
            memcpy(block + 8, r.constData() + (i - 1) * 8, 8);
            mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_ENCRYPT, block, block);
            a = qFromBigEndian<quint64>(block) ^ quint64(n * j + i);
            memcpy(r.data() + (i - 1) * 8, block + 8, 8);
        }
    }
    mbedtls_aes_free(&aes);
    return be<quint64>(a) + r;
}

QByteArray BackupWriter::encryptCbc(const QByteArray &key, const QByteArray &plain)
{
    // PKCS#7 always adds 1 to 16 bytes. 20 bytes of plain get 12 bytes of 0x0C (32 out), 16 bytes
    // get a full block of 0x10, and an empty plain becomes one block of sixteen 0x10.
    const int pad = 16 - plain.size() % 16;
    const QByteArray padded = plain + QByteArray(pad, char(pad));
    QByteArray out(padded.size(), '\0');
    unsigned char iv[16] = {};
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    // The key is read as 256 bits, so it must hold 32 bytes. The IV starts all zero, and mbedtls
    // updates it in place.
    mbedtls_aes_setkey_enc(&aes, reinterpret_cast<const unsigned char *>(key.constData()), 256);
    mbedtls_aes_crypt_cbc(&aes, MBEDTLS_AES_ENCRYPT, size_t(padded.size()), iv,
                          reinterpret_cast<const unsigned char *>(padded.constData()),
                          reinterpret_cast<unsigned char *>(out.data()));
    mbedtls_aes_free(&aes);
    return out;
}

QByteArray BackupWriter::makeKeyBag()
{
    // The bag's own items first, then one entry per class, each opened by its
    // UUID, as phones write them.
    const QByteArray salt = randomBytes(20);
    // The salt is drawn before anything else. The sequence of randomBytes calls here and in
    // write() fixes every byte, and reordering them changes all keys in the written backups. The
    // derived 32-byte key only wraps class keys and is never stored.
    const QByteArray derived = pbkdf2Sha1(m_password, salt, m_iterations, 32);
    QByteArray bag = keyBagItem("VERS", be<quint32>(3)) + keyBagItem("TYPE", be<quint32>(1)) +
                     keyBagItem("UUID", randomBytes(16)) + keyBagItem("HMCK", randomBytes(40)) +
                     keyBagItem("WRAP", be<quint32>(0)) + keyBagItem("SALT", salt) +
                     keyBagItem("ITER", be<quint32>(quint32(m_iterations)));
    // Cleared so the list holds exactly this bag's eleven keys, at index class - 1, for write() to
    // use.
    m_classKeys.clear();
    for (int cls = 1; cls <= kClassCount; ++cls) {
        const QByteArray classKey = randomBytes(32);
        m_classKeys.append(classKey);
        // Class 1 gets WRAP 3 and class 2 WRAP 2, alternating up to class 11. Each wrapped class
        // key is 40 bytes.
        bag += keyBagItem("UUID", randomBytes(16)) + keyBagItem("CLAS", be<quint32>(quint32(cls))) +
               keyBagItem("WRAP", be<quint32>(cls % 2 ? 3 : 2)) + keyBagItem("KTYP", be<quint32>(0)) +
               keyBagItem("WPKY", aesKeyWrap(derived, classKey));
    }
    return bag;
}

QByteArray BackupWriter::manifestPlist() const
{
    plist_t root = plist_new_dict();
    plist_t lockdown = plist_new_dict();
    plist_dict_set_item(lockdown, "UniqueDeviceID", plist_new_string(m_udid.toUtf8().constData()));
    plist_dict_set_item(lockdown, "DeviceName", plist_new_string(m_deviceName.toUtf8().constData()));
    plist_dict_set_item(lockdown, "ProductType", plist_new_string(m_productType.toUtf8().constData()));
    plist_dict_set_item(lockdown, "ProductVersion", plist_new_string(m_productVersion.toUtf8().constData()));
    plist_dict_set_item(lockdown, "SerialNumber", plist_new_string(m_serialNumber.toUtf8().constData()));
    plist_dict_set_item(lockdown, "BuildVersion", plist_new_string("13F69"));
    plist_dict_set_item(root, "Applications", plist_new_dict());
    // m_keyBag must already be built, which write() does before calling this. Each item handed to
    // plist_dict_set_item belongs to the dict from then on, and serialise() frees the whole tree.
    if (m_encrypted)
        plist_dict_set_item(root, "BackupKeyBag",
                            plist_new_data(m_keyBag.constData(), uint64_t(m_keyBag.size())));
    plist_dict_set_item(root, "Date", dateNode(m_date));
    plist_dict_set_item(root, "IsEncrypted", plist_new_bool(m_encrypted));
    plist_dict_set_item(root, "Lockdown", lockdown);
    plist_dict_set_item(root, "SystemDomainsVersion", plist_new_string("22.0"));
    plist_dict_set_item(root, "Version", plist_new_string("9.1"));
    plist_dict_set_item(root, "WasPasscodeSet", plist_new_bool(0));
    return serialise(root, m_binaryPlist);
}

QByteArray BackupWriter::statusPlist() const
{
    plist_t root = plist_new_dict();
    plist_dict_set_item(root, "BackupState", plist_new_string("new"));
    plist_dict_set_item(root, "Date", dateNode(m_date));
    plist_dict_set_item(root, "IsFullBackup", plist_new_bool(0));
    plist_dict_set_item(root, "SnapshotState", plist_new_string("finished"));
    plist_dict_set_item(root, "UUID", plist_new_string("6A1E4C2D-0000-4000-8000-000000000001"));
    plist_dict_set_item(root, "Version", plist_new_string("2.4"));
    // Status.plist is always binary, whatever setBinaryPlist() chose; only the manifest follows
    // that setting.
    return serialise(root, true);
}

QByteArray BackupWriter::mbdbRecord(const Entry &entry, quint32 inode, const QByteArray &digest,
                                    const QByteArray &encryptionKey) const
{
    quint16 mode = entry.mode;
    // An entry mode of 0 means the kind's default, with one value each for folders, symlinks and
    // files.
    if (mode == 0)
        mode = entry.kind == Kind::Folder ? 0x41ED : entry.kind == Kind::Symlink ? 0xA1ED : 0x81A4;
    // An explicit recordedSize wins even when it differs from the content, so a test can claim 10
    // bytes for 3. Otherwise a file records its plain content size, and folders and symlinks
    // record 0. It stays the plain size even when the stored file is encrypted and padded.
    const quint64 size = entry.recordedSize >= 0 ? quint64(entry.recordedSize)
                         : entry.kind == Kind::File ? quint64(entry.content.size())
                                                    : 0;
    // Five strings go in order: domain, path, link target (null unless a symlink), digest (null
    // when empty, as for folders and symlinks) and the key field (null when not encrypted).
    QByteArray out = mbdbString(entry.domain.toUtf8(), false) + mbdbString(entry.path.toUtf8(), false) +
                     mbdbString(entry.linkTarget.toUtf8(), entry.kind != Kind::Symlink) +
                     mbdbString(digest, digest.isEmpty()) + mbdbString(encryptionKey, encryptionKey.isEmpty());
    // Fixed-width big-endian fields follow: mode, a zero word, inode, 501 twice, the mtime three
    // times, then the 64-bit size.
    out += be<quint16>(mode) + be<quint32>(0) + be<quint32>(inode) + be<quint32>(501) + be<quint32>(501);
    out += be<quint32>(entry.mtime) + be<quint32>(entry.mtime) + be<quint32>(entry.mtime);
    out += be<quint64>(size);
    out.append(char(entry.protectionClass));
    // The property count is a single byte, followed by each name and value as mbdb strings.
    out.append(char(entry.properties.size()));
    for (const auto &property : entry.properties)
        out += mbdbString(property.first, false) + mbdbString(property.second, false);
    return out;
}

// Only a regular file of that name is written over: a link is not followed,
// and a pipe would hold the open until a reader came (O_NONBLOCK: without a
// reader it is refused at once, with one it is no regular file).
void BackupWriter::writeFile(const QString &name, const QByteArray &bytes) const
{
    QFile file(QDir(m_folder).filePath(name));
    const int fd = ::open(QFile::encodeName(file.fileName()).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    struct stat info;
    // fstat on the descriptor checks what was actually opened, so a name that is a pipe, device or
    // folder is refused.
    bool opened = fd >= 0 && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    if (opened) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        // From here QFile owns the descriptor and closes it. If anything fails before that, the
        // descriptor is closed by hand just below.
        opened = file.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    }
    if (!opened && fd >= 0)
        ::close(fd);
    // A refused open, a short write or a failed flush all throw, and the file may then be left
    // truncated.
    if (!opened || file.write(bytes) != bytes.size() || !file.flush())
        throw std::runtime_error(("BackupWriter, cannot write " + file.fileName()).toUtf8().toStdString());
}

void BackupWriter::write()
{
    if (!QDir().mkpath(m_folder))
        throw std::runtime_error(("BackupWriter, cannot create " + m_folder).toUtf8().toStdString());
    // Must come before manifestPlist(), which embeds m_keyBag. An unencrypted write clears any bag
    // left from an earlier write.
    m_keyBag = m_encrypted ? makeKeyBag() : QByteArray();
    writeFile("Manifest.plist", manifestPlist());

    QByteArray mbdb = QByteArray("mbdb\x05\x00", 6);
    quint32 nextInode = 1000;
    for (const Entry &entry : qAsConst(m_entries)) {
        // Entries with inode 0 take 1000, 1001 and so on in list order. An explicit inode does not
        // use up a number, so two entries may share one.
        const quint32 inode = entry.inode ? entry.inode : nextInode++;
        QByteArray digest;
        QByteArray encryptionKey;
        if (entry.kind == Kind::File) {
            QByteArray stored = entry.content;
            if (m_encrypted) {
                // Each file draws its own 32-byte key in entry order; folders and symlinks draw
                // nothing, so adding one leaves later keys unchanged.
                const QByteArray fileKey = randomBytes(32);
                stored = encryptCbc(fileKey, entry.content);
                const int cls = entry.protectionClass;
                // The wrapped key is, in order of preference, a test's override, then the file key
                // wrapped under its class key (40 bytes), and for a class outside 1 to 11, forty
                // random bytes.
                const QByteArray wrapped = !entry.wrappedKeyOverride.isEmpty() ? entry.wrappedKeyOverride
                                           : cls >= 1 && cls <= kClassCount
                                               ? aesKeyWrap(m_classKeys.at(cls - 1), fileKey)
                                               : randomBytes(40);
                QByteArray classBytes(4, '\0');
                // The class goes in little-endian ahead of the wrapped key, unlike the big-endian
                // record fields. Class 3 with a 40-byte wrap gives 03 00 00 00 and then the 40
                // bytes, 44 in all.
                qToLittleEndian<quint32>(quint32(cls), classBytes.data());
                encryptionKey = classBytes + wrapped;
            }
            // The digest covers the stored bytes, so in an encrypted backup it is the SHA-1 of the
            // ciphertext, not of the content.
            digest = QCryptographicHash::hash(stored, QCryptographicHash::Sha1);
            // With stored false the record is still listed, digest included, but no file is
            // written under its id.
            if (entry.stored)
                writeFile(fileId(entry.domain, entry.path), stored);
        }
        mbdb += mbdbRecord(entry, inode, digest, encryptionKey);
    }
    // Manifest.mbdb is written after every file, and Status.plist last.
    writeFile("Manifest.mbdb", mbdb);
    writeFile("Status.plist", statusPlist());
}
