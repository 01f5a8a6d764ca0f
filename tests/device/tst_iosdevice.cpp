#include "datafolder.h"
#include "iosdevice.h"
#include "messagebox.h"
#include "simphones.h"

#include <QImage>
#include <QTemporaryDir>
#include <QtTest>

using namespace simphones;

// The phone record: its cache folder, version numbers and the backup
// settings check, with message boxes recorded instead of shown.
class TestIOSDevice : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void backupSettings_data();
    void backupSettings();
    void versionNumbers_data();
    void versionNumbers();
    void deviceIdCheck_data();
    void deviceIdCheck();
    void cacheDir_data();
    void cacheDir();
    void longPhoneFolderName_data();
    void longPhoneFolderName();
    void keptCacheDir_data();
    void keptCacheDir();

private:
    // Stands in for the user's home for the whole run; initTestCase puts it into HOME and
    // XDG_DATA_HOME.
    QTemporaryDir m_home;
    // Folder the simulated phones are written into; initTestCase names it in
    // CHATRESCUE_SIMULATED_PHONES.
    QTemporaryDir m_phones;
};

// Lets PhoneSetup values travel through QTest data columns.
Q_DECLARE_METATYPE(PhoneSetup)

const char kCloudText[] =
    "Failed to transfer data to device. Please turn off iCloud backup on your iPhone to try again.";
const char kEncryptText[] = "Failed to transfer data to device. Your iTunes backup is encrypted. Please run iTunes on "
                            "computer and then uncheck \"Encrypt iPhone backup\" option to try again.";

void TestIOSDevice::initTestCase()
{
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.filePath("data")));
    qputenv("HOME", QFile::encodeName(m_home.path()));
    qputenv("CHATRESCUE_SIMULATED_PHONES", QFile::encodeName(m_phones.path()));
    QVERIFY(loadStandIns());
}

void TestIOSDevice::backupSettings_data()
{
    QTest::addColumn<PhoneSetup>("setup");
    QTest::addColumn<bool>("checkCloud");
    QTest::addColumn<bool>("checkEncryption");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<QString>("warning"); // empty: no box
    QTest::addColumn<QString>("picture");

    // Each setup changes fields of a default PhoneSetup; both and refusing are built on cloud, so
    // they keep cloud backup on.
    PhoneSetup cloud;
    cloud.cloudBackup = true;
    PhoneSetup encrypted;
    encrypted.willEncrypt = true;
    PhoneSetup both = cloud;
    both.willEncrypt = true;
    PhoneSetup refusing = both;
    // The session start fails with -5, so neither setting can be read; the row expects true and no
    // box.
    refusing.resultCodes = {{"AMDeviceStartSession", -5}};
    PhoneSetup noDomain;
    noDomain.backupDomain = false;
    const QString cloudPicture = ":res/close_icloudbk.jpg";
    const QString encryptPicture = ":res/close_itunesbkenc.jpg";

    // Columns after the setup: which checks are asked for, the expected result, the box text and
    // the picture it embeds.
    QTest::newRow("iCloud on, before a backup") << cloud << true << false << false << kCloudText << cloudPicture;
    // With both settings on, only the cloud box appears, and only once.
    QTest::newRow("both on: iCloud wins") << both << true << true << false << kCloudText << cloudPicture;
    // Encryption alone passes when only the cloud check is asked for; it warns only when the
    // encryption check is on.
    QTest::newRow("encrypted, before a backup") << encrypted << true << false << true << "" << "";
    QTest::newRow("encrypted, before a restore") << encrypted << true << true << false << kEncryptText
                                                 << encryptPicture;
    QTest::newRow("both on, nothing checked") << both << false << false << true << "" << "";
    QTest::newRow("both off, both checked") << PhoneSetup() << true << true << true << "" << "";
    QTest::newRow("session refused") << refusing << true << true << true << "" << "";
    QTest::newRow("no backup domain") << noDomain << true << true << true << "" << "";
}

void TestIOSDevice::backupSettings()
{
    QFETCH(PhoneSetup, setup);
    QFETCH(bool, checkCloud);
    QFETCH(bool, checkEncryption);
    QFETCH(bool, expected);
    QFETCH(QString, warning);
    QFETCH(QString, picture);

    IOSDevice phone;
    // The phone name hashes the row tag, so each row attaches a phone of its own.
    phone.amDevice = attachPhone(m_phones.path(), "settings-" + QString::number(qHash(QString(QTest::currentDataTag()))), setup);
    QVERIFY(phone.amDevice);
    // Records boxes raised during the check instead of showing them, so the count and text can be
    // compared.
    MessageBoxSink sink;
    QCOMPARE(phone.checkiTunesBackupSettings(checkCloud, checkEncryption), expected);
    if (warning.isEmpty()) {
        QCOMPARE(sink.boxes.size(), 0);
        return;
    }
    QCOMPARE(sink.boxes.size(), 1);
    QCOMPARE(sink.boxes[0].icon, int(QMessageBox::Warning));
    // The box text is the warning, two line breaks and an img tag naming the picture resource.
    QCOMPARE(sink.boxes[0].text, QString("%1<br/><br/><img src=\"%2\"/>").arg(warning, picture));
    const QImage image(picture);
    // The picture must load from the resources and be wider than 100 pixels, so a missing resource
    // fails here.
    QVERIFY2(!image.isNull() && image.width() > 100, qPrintable(picture));
}

void TestIOSDevice::versionNumbers_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QList<int>>("numbers");
    QTest::newRow("7.1.2") << "7.1.2" << QList<int>{7, 1, 2};
    QTest::newRow("10.3") << "10.3" << QList<int>{10, 3};
    QTest::newRow("missing") << "" << QList<int>{};
    // A digit run too large for an int becomes 0 rather than being dropped, so later numbers keep
    // their positions.
    QTest::newRow("too large for an int") << "99999999999.1" << QList<int>{0, 1};
    // Every run of digits becomes a number, so the build tag in parentheses adds 7 and 18.
    QTest::newRow("words around") << "iPhone OS 3.1 (7E18)" << QList<int>{3, 1, 7, 18};
}

void TestIOSDevice::versionNumbers()
{
    QFETCH(QString, version);
    QFETCH(QList<int>, numbers);
    IOSDevice phone;
    // Only productVersion is set; versionNumbers is called with no phone handle attached.
    phone.productVersion = version;
    QCOMPARE(phone.versionNumbers(), numbers);
}

void TestIOSDevice::deviceIdCheck_data()
{
    QTest::addColumn<QString>("id");
    QTest::addColumn<bool>("valid");
    // Accepted: 40 hex digits, a dashed form and 64 letters; one character more, an empty id,
    // dots, slashes, a blank, an accented letter or a line end is refused.
    QTest::newRow("40 hexadecimal digits") << "4f3c8a9d2b1e0f7a6c5d4e3f2a1b0c9d8e7f6a5b" << true;
    QTest::newRow("newer form with a dash") << "00008030-001A2D3C0E38802E" << true;
    QTest::newRow("64 characters") << QString(64, 'a') << true;
    QTest::newRow("65 characters") << QString(65, 'a') << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("climbs out") << "../x" << false;
    QTest::newRow("absolute") << "/tmp/x" << false;
    QTest::newRow("blank") << "ab cd" << false;
    QTest::newRow("accented letter") << QString::fromUtf8("abcé") << false;
    QTest::newRow("line end") << "abc\n" << false;
}

void TestIOSDevice::deviceIdCheck()
{
    QFETCH(QString, id);
    QFETCH(bool, valid);
    QCOMPARE(IOSDevice::isValidDeviceId(id), valid);
}

void TestIOSDevice::cacheDir_data()
{
    QTest::addColumn<QString>("id"); // "@" stands for the data folder
    QTest::addColumn<bool>("withHandle");
    QTest::addColumn<QString>("expected"); // relative to the data folder
    QTest::addColumn<bool>("exists");
    const QString id = "4f3c8a9d2b1e0f7a6c5d4e3f2a1b0c9d8e7f6a5b";
    QTest::newRow("valid id") << id << true << "ios_cache/" + id << true;
    // An invalid id falls back to the shared refused path, which is expected not to exist
    // afterwards.
    QTest::newRow("refused id") << "../../evil" << true << "ios_cache/.refused-device-id" << false;
    QTest::newRow("empty id") << "" << true << "ios_cache/.refused-device-id" << false;
    // Without a handle, an id that names a folder under virtual_ios maps to virtual. followed by
    // the folder name.
    QTest::newRow("virtual phone") << "@/virtual_ios/Anna" << false << "ios_cache/virtual.Anna" << true;
    // With a handle, the same path is checked as a device id and refused.
    QTest::newRow("virtual path with a handle") << "@/virtual_ios/Anna" << true << "ios_cache/.refused-device-id"
                                                << false;
    // Folders outside virtual_ios and missing ones under it are refused as well.
    QTest::newRow("folder outside virtual_ios") << "@/elsewhere" << false << "ios_cache/.refused-device-id" << false;
    QTest::newRow("virtual folder that is missing") << "@/virtual_ios/Gone" << false
                                                    << "ios_cache/.refused-device-id" << false;
}

void TestIOSDevice::cacheDir()
{
    QFETCH(QString, id);
    QFETCH(bool, withHandle);
    QFETCH(QString, expected);
    QFETCH(bool, exists);
    const QDir data = appDataDir();
    // Creates the folders the virtual rows point at; Gone is not created, for the missing-folder
    // row.
    QVERIFY(data.mkpath("virtual_ios/Anna"));
    QVERIFY(data.mkpath("elsewhere"));
    int handle = 0;
    IOSDevice phone;
    // A local int supplies a non-null handle for the rows that need one.
    phone.amDevice = withHandle ? &handle : nullptr;
    // replace changes id itself: '@' becomes the data folder's absolute path, so the virtual rows
    // hold real paths.
    phone.uniqueDeviceID = id.replace("@", data.absolutePath());

    const QDir dir = phone.cacheDir();
    QCOMPARE(dir.absolutePath(), data.absoluteFilePath(expected));
    QCOMPARE(dir.exists(), exists);
    // Neither the data folder nor its parent may gain an evil entry, so a climbing id created
    // nothing outside ios_cache.
    QVERIFY(!QFileInfo::exists(data.absoluteFilePath("evil")));
    QVERIFY(!QFileInfo::exists(QFileInfo(data.absolutePath()).absolutePath() + "/evil"));
    if (exists) {
        // A phone seen before gets its folder back unchanged.
        QFile marker(dir.filePath("marker"));
        QVERIFY(marker.open(QIODevice::WriteOnly));
        marker.close();
        // A second call must give the same path and keep the marker, so an existing folder is
        // reused rather than recreated empty.
        QCOMPARE(phone.cacheDir().absolutePath(), dir.absolutePath());
        QVERIFY(QFileInfo::exists(dir.filePath("marker")));
    }
}

// "virtual." and a folder name of 248 bytes or more pass a file name's length:
// the cache folder's name is fitted, always the same way for one name, and
// two long names that share their start stay apart.
void TestIOSDevice::longPhoneFolderName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sibling"); // shares the start
    // 247 bytes plus the 8 of virtual. make 255, the longest name kept as is.
    QTest::newRow("247 bytes fit") << QString(247, 'a') << QString();
    QTest::newRow("248 bytes") << QString(248, 'a') << QString(247, 'a') + 'b';
    QTest::newRow("255 bytes") << QString(255, 'a') << QString(254, 'a') + 'b';
    // 85 CJK characters take 3 bytes each in UTF-8, 255 in all, so with the prefix the name is 263
    // bytes and must be fitted.
    QTest::newRow("CJK, 85 characters") << QString(85, QChar(0x4E2D)) << QString(84, QChar(0x4E2D)) + 'x';
    // Names differing only after a dot near the end must still give different folders.
    QTest::newRow("a dot near the end") << QString(250, 'a') + ".bk" << QString(250, 'a') + ".bz";
}

void TestIOSDevice::longPhoneFolderName()
{
    QFETCH(QString, name);
    QFETCH(QString, sibling);
    const QDir data = appDataDir();
    QVERIFY(data.mkpath("virtual_ios/" + name));
    IOSDevice phone;
    phone.uniqueDeviceID = data.absoluteFilePath("virtual_ios/" + name);

    const QDir dir = phone.cacheDir();
    QVERIFY2(dir.exists(), qPrintable(dir.absolutePath()));
    // The fitted folder sits directly in ios_cache, so fitting adds no subfolder.
    QCOMPARE(QFileInfo(dir.absolutePath()).absolutePath(), data.absoluteFilePath("ios_cache"));
    const QString fitted = dir.dirName();
    QVERIFY(fitted.startsWith("virtual."));
    // encodeName gives the bytes the file system stores, which is what the 255 limit counts.
    QVERIFY(QFile::encodeName(fitted).size() <= 255);
    // Names that fit keep the exact virtual. form, so only overlong names change.
    if (QFile::encodeName("virtual." + name).size() <= 255)
        QCOMPARE(fitted, "virtual." + name);
    // A second call gives the same fitted name, so the phone finds its cache again.
    QCOMPARE(phone.cacheDir().absolutePath(), dir.absolutePath());
    if (!sibling.isEmpty()) {
        QVERIFY(data.mkpath("virtual_ios/" + sibling));
        IOSDevice other;
        other.uniqueDeviceID = data.absoluteFilePath("virtual_ios/" + sibling);
        // Siblings differ only in the last character, so a fit that just cut the end would merge
        // them.
        QVERIFY(other.cacheDir().absolutePath() != dir.absolutePath());
        removeDirRecursively(data.absoluteFilePath("virtual_ios/" + sibling));
    }
    // Removed so later rows do not see this phone folder under virtual_ios.
    removeDirRecursively(data.absoluteFilePath("virtual_ios/" + name));
}

// A loaded phone keeps the cache folder decided when it loaded, in every
// copy of its record, also when its phone folder goes away meanwhile: the
// folder of its open databases is never mistaken for another.
void TestIOSDevice::keptCacheDir_data()
{
    QTest::addColumn<QString>("folder"); // "@" stands for the data folder
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("exists");
    QTest::newRow("phone folder") << "@/virtual_ios/Kept" << "ios_cache/virtual.Kept" << true;
    QTest::newRow("refused folder") << "@/elsewhere" << "ios_cache/.refused-device-id" << false;
}

void TestIOSDevice::keptCacheDir()
{
    QFETCH(QString, folder);
    QFETCH(QString, expected);
    QFETCH(bool, exists);
    const QDir data = appDataDir();
    // replace changes folder itself; the result is the absolute phone folder path.
    const QString path = folder.replace("@", data.absolutePath());
    QVERIFY(QDir().mkpath(path));
    IOSDevice phone;
    phone.uniqueDeviceID = path;
    // keepCacheDir returns the folder the path maps to now and stores that choice in the record.
    QCOMPARE(phone.keepCacheDir().absolutePath(), data.absoluteFilePath(expected));
    // Copied before the phone folder is removed, so the copy must carry the kept choice too.
    const IOSDevice copy = phone;

    // With the phone folder gone, a fresh lookup for this path is refused; the kept records must
    // still give the folder chosen before.
    removeDirRecursively(path);
    // The cast gives both pointers the same type, which a braced list in a range-for needs to
    // deduce its element type.
    for (const IOSDevice *record : {static_cast<const IOSDevice *>(&phone), &copy}) {
        const QDir dir = record->cacheDir();
        QCOMPARE(dir.absolutePath(), data.absoluteFilePath(expected));
        // The cache folder survives for the phone row, since only the phone folder under
        // virtual_ios was removed; the refused path stays absent.
        QCOMPARE(dir.exists(), exists);
    }
    // Without it the record falls back, as it always did.
    IOSDevice unkept;
    unkept.uniqueDeviceID = path;
    // A record that never kept its folder looks up the removed path and is refused.
    QCOMPARE(unkept.cacheDir().absolutePath(), data.absoluteFilePath("ios_cache/.refused-device-id"));
}

QTEST_MAIN(TestIOSDevice)
#include "tst_iosdevice.moc"
