/*
 * Parses a backup keybag of tag–length–value items into bag attributes and per-class entries.
 * unlockKeyBag derives a key from the password with PBKDF2-HMAC-SHA1 and AES-unwraps each class
 * key into that entry's "KEY". unwrapFileKey then unwraps a file key with its class key, and
 * aesSetDecryptKey with aesCbcDecrypt decrypt the file data. Derived keys, unwrapped keys and
 * class keys are zeroed with mbedtls_platform_zeroize when dropped.
 */
#include "backupkeybag.h"

#include <QtEndian>

#include <cstring>

#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

namespace {

// The tags that belong to the current class entry rather than to the bag.
const QString kEntryTags = QStringLiteral("CLAS WRAP WPKY KTYP PBKY");
constexpr int kTagBytes = 4;
constexpr int kItemHeaderBytes = 8;
constexpr int kDerivedKeyBytes = 32;
// The value the integrity half must equal after a successful key unwrap.
constexpr quint64 kDefaultIv = Q_UINT64_C(0xA6A6A6A6A6A6A6A6);

} // namespace

BackupKeyBag &BackupKeyBag::operator=(const BackupKeyBag &other)
{
    if (this != &other) {
        // Clearing first wipes this bag's own keys before the shared copies take their place.
        clear();
        attributes = other.attributes;
        classKeys = other.classKeys;
    }
    return *this;
}

BackupKeyBag::~BackupKeyBag()
{
    clear();
}

void BackupKeyBag::clear()
{
    // A map shared with another copy is left to that copy, which wipes it
    // when it goes; detaching here would only copy the keys once more.
    if (classKeys.isDetached()) {
        // Each entry is checked on its own, since an entry map can still be shared when the outer
        // map is not.
        for (auto entry = classKeys.begin(); entry != classKeys.end(); ++entry) {
            if (!entry->isDetached())
                continue;
            auto key = entry->find(QStringLiteral("KEY"));
            if (key != entry->end())
                wipeBytes(*key);
        }
    }
    attributes.clear();
    classKeys.clear();
}

void wipeBytes(QByteArray &bytes)
{
    // data() on a shared array would detach it and zero only a fresh copy, so shared bytes are
    // just released.
    if (bytes.isDetached() && !bytes.isEmpty())
        mbedtls_platform_zeroize(bytes.data(), size_t(bytes.size()));
    bytes.clear();
}

BackupKeyBag parseKeyBag(const QByteArray &data)
{
    BackupKeyBag bag;
    QMap<QString, QByteArray> entry;
    int offset = 0;
    // offset 0, 4 bytes: tag; 4, 4 bytes: value length (big-endian); 8: value
    while (data.size() - offset >= kItemHeaderBytes) {
        const QString tag = QString::fromLatin1(data.constData() + offset, kTagBytes);
        const quint32 length = qFromBigEndian<quint32>(data.constData() + offset + kTagBytes);
        offset += kItemHeaderBytes;
        if (length > quint32(data.size() - offset))
            break; // a truncated item is dropped, and nothing follows it
        const QByteArray value = data.mid(offset, int(length));
        offset += int(length);

        // The first UUID and the first WRAP are the bag's own. Each later UUID starts a new class
        // entry, dropping the fields collected so far.
        if (tag == QLatin1String("UUID") && !bag.attributes.contains(tag))
            bag.attributes.insert(tag, value);
        else if (tag == QLatin1String("WRAP") && !bag.attributes.contains(tag))
            bag.attributes.insert(tag, value);
        else if (tag == QLatin1String("UUID"))
            entry = {{tag, value}};
        else if (kEntryTags.contains(tag))
            entry.insert(tag, value);
        else
            bag.attributes.insert(tag, value);

        // The entry is stored again after each of its items, so the map holds its latest fields,
        // keyed by class number. A later entry with the same class replaces an earlier one.
        if (entry.contains(QStringLiteral("CLAS")))
            bag.classKeys.insert(keyBagInt(entry, QStringLiteral("CLAS")), entry);
    }
    return bag;
}

QByteArray pbkdf2HmacSha1(const QByteArray &password, const QByteArray &salt, int iterations, int length)
{
    // Bad arguments and library failures both give an empty array.
    if (iterations < 1 || length < 1)
        return QByteArray();
    QByteArray key(length, '\0');
    mbedtls_md_context_t md;
    mbedtls_md_init(&md);
    // The last argument turns HMAC on; PBKDF2 fails without it.
    const bool ok =
        mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA1), 1) == 0 &&
        mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char *>(password.constData()),
                                  size_t(password.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                                  size_t(salt.size()), unsigned(iterations), uint32_t(length),
                                  reinterpret_cast<unsigned char *>(key.data())) == 0;
    mbedtls_md_free(&md);
    if (!ok)
        wipeBytes(key);
    return key;
}

// Reads the first 4 bytes as a signed big-endian number, so bytes 00 00 27 10 give 10000. A
// missing or shorter value gives 0.
int keyBagInt(const QMap<QString, QByteArray> &items, const QString &tag)
{
    const QByteArray value = items.value(tag);
    if (value.size() < 4)
        return 0;
    return qFromBigEndian<qint32>(value.constData());
}

bool unlockKeyBag(const QByteArray &password, BackupKeyBag *keyBag)
{
    const int iterations = keyBagInt(keyBag->attributes, QStringLiteral("ITER"));
    // The count comes from the file: bound it so a crafted bag cannot hold
    // the caller for hours.
    if (iterations < kMinKeyBagIterations || iterations > kMaxKeyBagIterations)
        return false;

    QByteArray derived =
        pbkdf2HmacSha1(password, keyBag->attributes.value(QStringLiteral("SALT")), iterations, kDerivedKeyBytes);
    if (derived.isEmpty())
        return false;
    bool unlocked = true;
    for (auto entry = keyBag->classKeys.begin(); entry != keyBag->classKeys.end(); ++entry) {
        // Only entries with a wrapped key whose WRAP value has bit 2 set are unwrapped with the
        // password key.
        if (!entry->contains(QStringLiteral("WPKY")) || !(keyBagInt(*entry, QStringLiteral("WRAP")) & 2))
            continue;
        QByteArray key = aesKeyUnwrap(derived, entry->value(QStringLiteral("WPKY")));
        // A wrong password shows up here as a failed integrity check. Keys unwrapped before that
        // point stay in their entries.
        if (key.isEmpty()) {
            unlocked = false;
            break;
        }
        entry->insert(QStringLiteral("KEY"), key);
    }
    wipeBytes(derived);
    return unlocked;
}

QByteArray aesKeyUnwrap(const QByteArray &kek, const QByteArray &wrapped)
{
    // The key-encryption key must be 32 bytes, for AES-256.
    if (kek.size() != 32 || wrapped.size() < 16)
        return QByteArray();
    // n counts the 64-bit blocks of the key. A 40-byte wrapped key gives n = 4 and a 32-byte
    // result.
    const int n = wrapped.size() / 8 - 1;
    mbedtls_aes_context aes;
    mbedtls_aes_init(&aes);
    if (mbedtls_aes_setkey_dec(&aes, reinterpret_cast<const unsigned char *>(kek.constData()), 256) != 0) {
        mbedtls_aes_free(&aes);
        return QByteArray();
    }
    quint64 a = qFromBigEndian<quint64>(wrapped.constData());
    QByteArray r = wrapped.mid(8, n * 8);
    unsigned char block[16];
    // Six passes run backwards over the blocks. Each step XORs the integrity half with t = n·j + i
    // before decrypting. For n = 4 the first t is 24 and the last is 1.
    for (int j = 5; j >= 0; --j) {
        for (int i = n; i >= 1; --i) {
            const quint64 t = quint64(n) * quint64(j) + quint64(i);
            qToBigEndian<quint64>(a ^ t, block);
            memcpy(block + 8, r.constData() + (i - 1) * 8, 8);
            mbedtls_aes_crypt_ecb(&aes, MBEDTLS_AES_DECRYPT, block, block);
            a = qFromBigEndian<quint64>(block);
            memcpy(r.data() + (i - 1) * 8, block + 8, 8);
        }
    }
    mbedtls_platform_zeroize(block, sizeof block);
    mbedtls_aes_free(&aes);
    if (a != kDefaultIv) {
        wipeBytes(r);
        return QByteArray();
    }
    return r;
}

QByteArray unwrapFileKey(const BackupKeyBag &keyBag, int protectionClass, const QByteArray &wrappedKey)
{
    const auto entry = keyBag.classKeys.constFind(protectionClass);
    // File keys are always wrapped to 40 bytes. An unknown class, or a class whose key was never
    // unwrapped, gives an empty result.
    if (entry == keyBag.classKeys.constEnd() || wrappedKey.size() != 40)
        return QByteArray();
    const QByteArray classKey = entry->value(QStringLiteral("KEY"));
    if (classKey.isEmpty())
        return QByteArray();
    return aesKeyUnwrap(classKey, wrappedKey);
}

void aesSetDecryptKey(mbedtls_aes_context *context, const QByteArray &key)
{
    // Only the first 32 bytes are used, as an AES-256 key.
    Q_ASSERT(key.size() >= 32);
    mbedtls_aes_setkey_dec(context, reinterpret_cast<const unsigned char *>(key.constData()), 256);
}

QByteArray aesCbcDecrypt(mbedtls_aes_context *context, const char *data, int length, unsigned char iv[16])
{
    // CBC needs whole 16-byte blocks. A zero length gives an empty result, the same as a refusal.
    if (length < 0 || length % 16 != 0)
        return QByteArray();
    QByteArray plain(length, Qt::Uninitialized);
    // mbedtls updates iv to the last ciphertext block, so the next call continues the same chain.
    if (mbedtls_aes_crypt_cbc(context, MBEDTLS_AES_DECRYPT, size_t(length), iv,
                              reinterpret_cast<const unsigned char *>(data),
                              reinterpret_cast<unsigned char *>(plain.data())) != 0)
        return QByteArray();
    return plain;
}
