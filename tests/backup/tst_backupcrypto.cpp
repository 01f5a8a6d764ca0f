/*
 * Checks the backup decryption helpers against known answers and against bags that the test builds
 * with BackupWriter. It covers key unwrapping, PBKDF2 with HMAC-SHA1, CBC decryption, key bag
 * parsing, unlocking by password and unwrapping file keys. sampleBag mixes well-formed classes
 * with ones the unlock must skip, so one bag covers ordering, duplicates, missing tags and WRAP
 * values left alone. The helpers are expected to return an empty array, not wrong bytes, when
 * input is short, misaligned or fails its check.
 */
#include "backupkeybag.h"
#include "backupwriter.h"

#include <QtTest>

namespace {

using Item = QPair<QByteArray, QByteArray>;

// Writes the value as four big-endian bytes; a negative goes through its two's complement, so -1
// gives four 0xff bytes.
QByteArray be32(qint32 value)
{
    return BackupWriter::bigEndian32(quint32(value));
}

// Joins the items in the given order and keeps duplicates, since the parser's handling of order
// and repeats is what the tests probe.
QByteArray bag(const QList<Item> &items)
{
    QByteArray out;
    for (const Item &item : items)
        out += BackupWriter::keyBagItem(item.first.constData(), item.second);
    return out;
}

// Each class gets a distinct key: class 3 gives 32 'D' bytes, class 5 gives 32 'F' bytes.
QByteArray classKey(int cls)
{
    return QByteArray(32, char('A' + cls));
}

const QByteArray kSalt = "salt of the bag, 20b";

// A bag as phones write it, its classes out of order: class 3 WRAP 3,
// class 1 WRAP 2, class 2 WRAP 1 (left alone), class 5 twice (the second
// wins), an entry without CLAS, and a class without WPKY.
QByteArray sampleBag(const QByteArray &password, int iterations)
{
    // Counts out of bounds are never derived by the unlock; any key serves.
    const bool bounded = iterations >= 1 && iterations <= 1000;
    // Wrapping a 32-byte class key gives 40 bytes, the same size as the junk WPKY values given to
    // the entries the unlock must skip.
    const QByteArray kek = BackupWriter::pbkdf2Sha1(password, kSalt, bounded ? iterations : 1, 32);
    auto wrap = [&](int cls) { return BackupWriter::aesKeyWrap(kek, classKey(cls)); };
    // Everything before the second UUID belongs to the bag itself; each later UUID starts a new
    // class entry, as parseKeyBagFilesItems confirms.
    return bag({{"VERS", be32(3)}, {"TYPE", be32(1)}, {"UUID", "bag-uuid-16bytes"}, {"HMCK", QByteArray(40, 'h')},
                {"WRAP", be32(0)}, {"SALT", kSalt}, {"ITER", be32(iterations)},
                {"UUID", "class3-uuid-0000"}, {"CLAS", be32(3)}, {"WRAP", be32(3)}, {"KTYP", be32(0)},
                {"WPKY", wrap(3)},
                {"UUID", "class1-uuid-0000"}, {"CLAS", be32(1)}, {"WRAP", be32(2)}, {"KTYP", be32(0)},
                {"WPKY", wrap(1)},
                {"UUID", "class2-uuid-0000"}, {"CLAS", be32(2)}, {"WRAP", be32(1)}, {"KTYP", be32(0)},
                {"WPKY", QByteArray(40, 'x')},
                {"UUID", "class5-first-000"}, {"CLAS", be32(5)}, {"WRAP", be32(2)}, {"WPKY", QByteArray(40, 'y')},
                {"UUID", "class5-second-00"}, {"CLAS", be32(5)}, {"WRAP", be32(2)}, {"WPKY", wrap(5)},
                {"UUID", "no-class-uuid-00"}, {"WRAP", be32(2)}, {"WPKY", QByteArray(40, 'z')},
                {"UUID", "class7-uuid-0000"}, {"CLAS", be32(7)}, {"WRAP", be32(2)}});
}

} // namespace

class TestBackupCrypto : public QObject
{
    Q_OBJECT

private slots:
    // The 40-byte answer is 8 bytes longer than the 32-byte key data. Flipping one bit at offsets
    // 0, 13, 26 and 39 must fail the integrity check each time. A 16-byte KEK or a 15-byte input
    // must also give empty output.
    void keyUnwrapRfc3394()
    {
        // RFC 3394, 4.6: 256 bits of key data with a 256-bit KEK.
        const QByteArray kek = QByteArray::fromHex("000102030405060708090A0B0C0D0E0F101112131415161718191A1B1C1D1E1F");
        const QByteArray keyData =
            QByteArray::fromHex("00112233445566778899AABBCCDDEEFF000102030405060708090A0B0C0D0E0F");
        const QByteArray wrapped = QByteArray::fromHex(
            "28C9F404C4B810F4CBCCB35CFB87F8263F5786E2D80ED326CBC7F0E71A99F43BFB988B9B7A02DD21");
        QCOMPARE(aesKeyUnwrap(kek, wrapped), keyData);
        QCOMPARE(BackupWriter::aesKeyWrap(kek, keyData), wrapped);
        for (int i = 0; i < wrapped.size(); i += 13) {
            QByteArray flipped = wrapped;
            flipped[i] = char(flipped[i] ^ 0x01);
            QVERIFY2(aesKeyUnwrap(kek, flipped).isEmpty(), qPrintable(QString("byte %1 flipped").arg(i)));
        }
        QVERIFY(aesKeyUnwrap(kek.left(16), wrapped).isEmpty());
        QVERIFY(aesKeyUnwrap(kek, wrapped.left(15)).isEmpty());
    }

    // expected is hex, so half its length is the key length asked for: 40 hex digits ask for 20
    // bytes, and the long row's 50 ask for 25.
    void pbkdf2Rfc6070_data()
    {
        QTest::addColumn<QByteArray>("password");
        QTest::addColumn<QByteArray>("salt");
        QTest::addColumn<int>("iterations");
        QTest::addColumn<QByteArray>("expected");
        QTest::newRow("1 iteration") << QByteArray("password") << QByteArray("salt") << 1
                                     << QByteArray("0c60c80f961f0e71f3a9b524af6012062fe037a6");
        QTest::newRow("2 iterations") << QByteArray("password") << QByteArray("salt") << 2
                                      << QByteArray("ea6c014dc72d6f8ccd1ed92ace1d41f0d8de8957");
        QTest::newRow("4096 iterations") << QByteArray("password") << QByteArray("salt") << 4096
                                         << QByteArray("4b007901b765489abead49d926f721d065a429c1");
        QTest::newRow("long, 25 bytes") << QByteArray("passwordPASSWORDpassword")
                                        << QByteArray("saltSALTsaltSALTsaltSALTsaltSALTsalt") << 4096
                                        << QByteArray("3d2eec4fe41c849b80c8d83662c0e44a8b291a964cf2f07038");
        // The length argument keeps the inner NUL bytes, which a C-string constructor would cut
        // off.
        QTest::newRow("with NUL, 16 bytes") << QByteArray("pass\0word", 9) << QByteArray("sa\0lt", 5) << 4096
                                            << QByteArray("56fa6aa75548099dcc37d7f03425e0c3");
    }

    void pbkdf2Rfc6070()
    {
        QFETCH(QByteArray, password);
        QFETCH(QByteArray, salt);
        QFETCH(int, iterations);
        QFETCH(QByteArray, expected);
        QCOMPARE(pbkdf2HmacSha1(password, salt, iterations, expected.size() / 2).toHex(), expected);
    }

    void cbcDecryptOpensslAnswer()
    {
        // Made with:
        //   printf 'Backup file contents: forty-one bytes!!!!' | openssl enc -aes-256-cbc
        //     -K 000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f
        //     -iv 00000000000000000000000000000000 | xxd -p
        // (one command line)
        const QByteArray cipher = QByteArray::fromHex(
            "80f7c5a242e4a97f315767cff4069e68a605cd84ec2e03e3d7418227d24cec64"
            "b57d8b191efc4161e702b9793279444f");
        const QByteArray key =
            QByteArray::fromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
        mbedtls_aes_context aes;
        mbedtls_aes_init(&aes);
        aesSetDecryptKey(&aes, key);
        unsigned char iv[16] = {};
        // Two calls continue one chain.
        QByteArray plain = aesCbcDecrypt(&aes, cipher.constData(), 16, iv);
        // The first call updates iv in place, so this call continues the chain at the 17th byte; a
        // fresh zero iv here would garble its first block.
        plain += aesCbcDecrypt(&aes, cipher.constData() + 16, 32, iv);
        // A length that is not a multiple of 16 is refused with an empty result.
        QVERIFY(aesCbcDecrypt(&aes, cipher.constData(), 15, iv).isEmpty());
        mbedtls_aes_free(&aes);
        // Decryption leaves the padding on: the 41 text bytes plus 7 bytes of value 7 fill the 48
        // cipher bytes, and encryptCbc must add the same padding to match the openssl output.
        QCOMPARE(plain, QByteArray("Backup file contents: forty-one bytes!!!!") + QByteArray(7, '\x07'));
        QCOMPARE(BackupWriter::encryptCbc(key, "Backup file contents: forty-one bytes!!!!"), cipher);
    }

    void parseKeyBagFilesItems()
    {
        const BackupKeyBag keyBag = parseKeyBag(sampleBag("pw", 10));
        QCOMPARE(keyBag.attributes.value("UUID"), QByteArray("bag-uuid-16bytes"));
        QCOMPARE(keyBagInt(keyBag.attributes, "WRAP"), 0);
        QCOMPARE(keyBag.attributes.value("SALT"), kSalt);
        QCOMPARE(keyBagInt(keyBag.attributes, "ITER"), 10);
        QCOMPARE(keyBag.attributes.value("HMCK").size(), 40);
        // The classes come back sorted, whatever the bag order. The entry without CLAS is not
        // among them, and class 5 keeps its second entry.
        QCOMPARE(keyBag.classKeys.keys(), QList<int>({1, 2, 3, 5, 7}));
        QCOMPARE(keyBag.classKeys.value(3).value("UUID"), QByteArray("class3-uuid-0000"));
        // Only the class's own tags are present, with no KEY before an unlock.
        QCOMPARE(keyBag.classKeys.value(3).keys(), QStringList({"CLAS", "KTYP", "UUID", "WPKY", "WRAP"}));
        QCOMPARE(keyBag.classKeys.value(5).value("UUID"), QByteArray("class5-second-00"));
    }

    // items holds a SALT item and then a CLAS item. Dropping its last byte makes the CLAS length
    // run past the end, so only SALT survives. Six extra bytes are too short for a header and are
    // ignored. A length of 0xffffffff ends parsing after SALT.
    void parseKeyBagEdges_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QString>("attributes");
        QTest::addColumn<int>("classes");
        const QByteArray items = bag({{"SALT", "s"}, {"CLAS", be32(1)}});
        QTest::newRow("empty") << QByteArray() << "" << 0;
        QTest::newRow("whole items") << items << "SALT" << 1;
        QTest::newRow("length runs past the end") << items.left(items.size() - 1) << "SALT" << 0;
        QTest::newRow("cut in a header") << items + QByteArray("ITER\0\0", 6) << "SALT" << 1;
        QTest::newRow("huge length") << bag({{"SALT", "s"}}) + QByteArray("ITER\xff\xff\xff\xff", 8) << "SALT" << 0;
    }

    void parseKeyBagEdges()
    {
        QFETCH(QByteArray, data);
        QFETCH(QString, attributes);
        QFETCH(int, classes);
        const BackupKeyBag keyBag = parseKeyBag(data);
        // The attribute names are joined with commas; an empty bag joins to an empty text.
        QCOMPARE(QStringList(keyBag.attributes.keys()).join(','), attributes);
        QCOMPARE(keyBag.classKeys.size(), classes);
    }

    // keyBagInt reads exactly the first four bytes as a signed big-endian number: a missing or
    // shorter value gives 0, and eight bytes give the first four's 7.
    void keyBagIntReadsFourBytes_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("expected");
        QTest::newRow("absent") << QByteArray() << 0;
        QTest::newRow("three bytes") << QByteArray("\0\0\x05", 3) << 0;
        QTest::newRow("four bytes") << be32(5) << 5;
        QTest::newRow("negative") << be32(-1) << -1;
        QTest::newRow("eight bytes") << be32(7) + be32(9) << 7;
    }

    void keyBagIntReadsFourBytes()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, expected);
        QMap<QString, QByteArray> items;
        if (!value.isEmpty())
            items.insert("ITER", value);
        QCOMPARE(keyBagInt(items, "ITER"), expected);
    }

    void unlockWithPassword()
    {
        const QByteArray data = sampleBag("right one", 10);
        BackupKeyBag wrong = parseKeyBag(data);
        QVERIFY(!unlockKeyBag("wrong one", &wrong));
        QVERIFY(!wrong.classKeys.value(1).contains("KEY"));

        BackupKeyBag keyBag = parseKeyBag(data);
        QVERIFY(unlockKeyBag("right one", &keyBag));
        QCOMPARE(keyBag.classKeys.value(1).value("KEY"), classKey(1));
        QCOMPARE(keyBag.classKeys.value(3).value("KEY"), classKey(3));
        QCOMPARE(keyBag.classKeys.value(5).value("KEY"), classKey(5));
        QVERIFY(!keyBag.classKeys.value(2).contains("KEY")); // WRAP 1: left alone
        QVERIFY(!keyBag.classKeys.value(7).contains("KEY")); // no WPKY

        // File keys: 40 bytes wrapped under the class key.
        const QByteArray fileKey(32, 'f');
        const QByteArray wrapped = BackupWriter::aesKeyWrap(classKey(3), fileKey);
        QCOMPARE(unwrapFileKey(keyBag, 3, wrapped), fileKey);
        // Unwrapping needs the class key that did the wrapping: class 1 has a different key, class
        // 2 has no KEY, and class 9 does not exist.
        QVERIFY(unwrapFileKey(keyBag, 1, wrapped).isEmpty());
        QVERIFY(unwrapFileKey(keyBag, 2, wrapped).isEmpty());
        QVERIFY(unwrapFileKey(keyBag, 9, wrapped).isEmpty());
        // Only exactly 40 bytes are accepted: 39 and 41 both fail.
        QVERIFY(unwrapFileKey(keyBag, 3, wrapped.left(39)).isEmpty());
        QVERIFY(unwrapFileKey(keyBag, 3, wrapped + 'x').isEmpty());
        // The bag whose unlock failed has no class keys to unwrap with.
        QVERIFY(unwrapFileKey(wrong, 3, wrapped).isEmpty());
    }

    // Counts of 0, -1 and INT_MIN, and the count 10000001, must be refused; 1 is accepted.
    void iterationBounds_data()
    {
        QTest::addColumn<int>("iterations");
        QTest::addColumn<bool>("unlocks");
        QTest::newRow("-1") << -1 << false;
        QTest::newRow("0") << 0 << false;
        QTest::newRow("1") << 1 << true;
        QTest::newRow("10000001") << 10000001 << false;
        QTest::newRow("INT_MIN") << int(0x80000000) << false;
    }

    void iterationBounds()
    {
        QFETCH(int, iterations);
        QFETCH(bool, unlocks);
        // The bag derives with at least one iteration, so only bounds decide.
        BackupKeyBag keyBag = parseKeyBag(sampleBag("pw", iterations));
        QCOMPARE(unlockKeyBag("pw", &keyBag), unlocks);
    }

    void bagWithoutWrappedKeysUnlocksWithAnyPassword()
    {
        // The only class has WRAP 1, which the unlock leaves alone, so nothing tests the password
        // and any password succeeds.
        BackupKeyBag keyBag = parseKeyBag(bag({{"SALT", kSalt}, {"ITER", be32(1)}, {"UUID", "a"}, {"UUID", "b"},
                                               {"CLAS", be32(1)}, {"WRAP", be32(1)}, {"WPKY", "x"}}));
        QVERIFY(unlockKeyBag("anything", &keyBag));
    }

    void clearWipesOnlyUnsharedKeys()
    {
        BackupKeyBag keyBag = parseKeyBag(sampleBag("pw", 1));
        QVERIFY(unlockKeyBag("pw", &keyBag));
        {
            BackupKeyBag copy = keyBag; // shares the maps; its end must not wipe ours
        }
        // The key must survive the copy's end; clear() on the original then leaves classKeys
        // empty.
        QCOMPARE(keyBag.classKeys.value(1).value("KEY"), classKey(1));
        keyBag.clear();
        QVERIFY(keyBag.classKeys.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestBackupCrypto)
#include "tst_backupcrypto.moc"
