#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>

#include <mbedtls/aes.h>

// The keybag of an encrypted backup: its items, the password unlock that
// unwraps the class keys, and the AES helpers that turn a record's wrapped
// key into a file key and decrypt the file.

// `attributes` holds the items of the bag as a whole (the first "UUID" and
// "WRAP", "SALT", "ITER", ...); `classKeys` one item map per protection class,
// with "KEY" (the unwrapped class key) after a successful unlock. The class
// keys are wiped when the last copy of the bag goes.
struct BackupKeyBag
{
    BackupKeyBag() = default;
    BackupKeyBag(const BackupKeyBag &) = default;
    BackupKeyBag &operator=(const BackupKeyBag &other);
    ~BackupKeyBag();
    // Overwrites every unwrapped key this bag alone holds, then drops all items.
    void clear();

    QMap<QString, QByteArray> attributes;
    QMap<int, QMap<QString, QByteArray>> classKeys;
};

// Iteration counts outside this range make the unlock fail without deriving.
constexpr int kMinKeyBagIterations = 1;
constexpr int kMaxKeyBagIterations = 10000000;

// Items are 4 bytes of tag, a 4-byte big-endian length and the value; an item
// whose value runs past the end of the data is dropped and ends the parse.
BackupKeyBag parseKeyBag(const QByteArray &data);
// The first 4 bytes as a signed big-endian number; 0 when absent or shorter.
int keyBagInt(const QMap<QString, QByteArray> &items, const QString &tag);
// PBKDF2 with HMAC-SHA1 (RFC 8018); empty when mbed TLS fails.
QByteArray pbkdf2HmacSha1(const QByteArray &password, const QByteArray &salt, int iterations, int length);
// PBKDF2-HMAC-SHA1 of the password, then the RFC 3394 unwrap of each class key
// whose WRAP has the bit of value 2. False at the first key that fails.
bool unlockKeyBag(const QByteArray &password, BackupKeyBag *keyBag);
// RFC 3394 key unwrap with the default initial value; empty on a failed
// integrity check, a key-encryption key other than 32 bytes or input under 16.
QByteArray aesKeyUnwrap(const QByteArray &kek, const QByteArray &wrapped);
// The 32-byte key of a file, or empty when its class key is missing or the
// wrapped key is not 40 bytes.
QByteArray unwrapFileKey(const BackupKeyBag &keyBag, int protectionClass, const QByteArray &wrappedKey);

// AES-256 decryption key schedule from the first 32 bytes of the key.
void aesSetDecryptKey(mbedtls_aes_context *context, const QByteArray &key);
// CBC decryption of the whole buffer; the IV moves on for the next call.
// Empty when the length is not a multiple of 16.
QByteArray aesCbcDecrypt(mbedtls_aes_context *context, const char *data, int length, unsigned char iv[16]);

// Overwrites the bytes in place when no other copy shares them.
void wipeBytes(QByteArray &bytes);
