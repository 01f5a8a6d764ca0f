/*
 * Tests how the program finds and loads the mobile-device framework and CoreFoundation.
 * Environment variables take the place of registry values here: reg_query_string and
 * mobiledevice_framework_folders read them, and the folders they name come first on PATH. Once a
 * library loads it stays loaded, so loadingRoads runs every load case in order and
 * missingDeviceFunctions, declared after it and so run after it, relies on the test libraries
 * being loaded already. init unsets both variables before each test function.
 */
#include "frameworkloader.h"
#include "mobiledevice.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <functional>
#include <stdexcept>

// The libraries stay loaded once loaded, so the loading roads run in one test
// function, from "nothing found" to "both found".
class TestFrameworkLoader : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void registryValues_data();
    void registryValues();
    void folders_data();
    void folders();
    void searchPathIsPrepended_data();
    void searchPathIsPrepended();
    void loadingRoads();
    void missingDeviceFunctions();

private:
    // A folder that holds no library, used wherever loading has to fail.
    QTemporaryDir m_empty;
};

static const char kMobileDeviceVariable[] = "CHATRESCUE_MOBILE_DEVICE_DIR";
static const char kAppSupportVariable[] = "CHATRESCUE_APP_SUPPORT_DIR";
static const QString kMobileDeviceKey = "SOFTWARE\\Apple Inc.\\Apple Mobile Device Support";
static const QString kAppSupportKey = "SOFTWARE\\Apple Inc.\\Apple Application Support";

static QString commonFolder()
{
    // The shared folder beside the application: with the binary in /x/bin this gives /x/lib/
    // followed by PRODUCT_DIR_NAME.
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + "/../lib/" PRODUCT_DIR_NAME);
}

void TestFrameworkLoader::init()
{
    qunsetenv(kMobileDeviceVariable);
    qunsetenv(kAppSupportVariable);
}

void TestFrameworkLoader::registryValues_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("valueName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("mobile device") << kMobileDeviceKey << "InstallDir" << "/md";
    QTest::newRow("application support") << kAppSupportKey << "InstallDir" << "/as";
    // Neither the key nor the value name is compared case-sensitively.
    QTest::newRow("key case does not matter") << kMobileDeviceKey.toUpper() << "installdir" << "/md";
    QTest::newRow("unknown value name") << kMobileDeviceKey << "Version" << "";
    QTest::newRow("unknown key") << "SOFTWARE\\Apple Inc.\\Other" << "InstallDir" << "";
}

void TestFrameworkLoader::registryValues()
{
    QFETCH(QString, key);
    QFETCH(QString, valueName);
    QFETCH(QString, expected);
    // Checked before the variables are set: with neither present every lookup is empty.
    QCOMPARE(reg_query_string(key, valueName), QString());
    qputenv(kMobileDeviceVariable, "/md");
    qputenv(kAppSupportVariable, "/as");
    QCOMPARE(reg_query_string(key, valueName), expected);
}

void TestFrameworkLoader::folders_data()
{
    QTest::addColumn<QByteArray>("mobileDevice"); // empty: unset
    QTest::addColumn<QByteArray>("appSupport");
    QTest::addColumn<QStringList>("expected");

    const QString common = commonFolder();
    QTest::newRow("both values") << QByteArray("/opt/md") << QByteArray("/opt/as")
                                 << QStringList{"/opt/md", "/opt/as"};
    // A value that is not set falls back to its folder under the shared folder, while the other
    // value is used as given.
    QTest::newRow("only the mobile-device value")
        << QByteArray("/opt/md") << QByteArray()
        << QStringList{"/opt/md", common + "/Apple/Apple Application Support"};
    QTest::newRow("only the application-support value")
        << QByteArray() << QByteArray("/opt/as") << QStringList{common + "/Apple/Mobile Device Support", "/opt/as"};
    QTest::newRow("neither") << QByteArray() << QByteArray()
                             << QStringList{common + "/Apple/Mobile Device Support",
                                            common + "/Apple/Apple Application Support"};
}

void TestFrameworkLoader::folders()
{
    QFETCH(QByteArray, mobileDevice);
    QFETCH(QByteArray, appSupport);
    QFETCH(QStringList, expected);
    if (!mobileDevice.isEmpty())
        qputenv(kMobileDeviceVariable, mobileDevice);
    if (!appSupport.isEmpty())
        qputenv(kAppSupportVariable, appSupport);
    QCOMPARE(mobiledevice_framework_folders(), expected);
}

void TestFrameworkLoader::searchPathIsPrepended_data()
{
    QTest::addColumn<QByteArray>("oldPath"); // "-": unset
    QTest::addColumn<QString>("expectedTail");
    QTest::newRow("old value kept") << QByteArray("/usr/bin:/bin") << ":/usr/bin:/bin";
    // An empty entry would stand for the working folder.
    QTest::newRow("unset: no trailing separator") << QByteArray("-") << "";
    QTest::newRow("empty: no trailing separator") << QByteArray("") << "";
}

void TestFrameworkLoader::searchPathIsPrepended()
{
    QFETCH(QByteArray, oldPath);
    QFETCH(QString, expectedTail);

    // Saved and put back before the checks, because QCOMPARE returns early on failure and would
    // leave PATH changed for the tests that follow.
    const QByteArray savedPath = qgetenv("PATH");
    if (oldPath == "-")
        qunsetenv("PATH");
    else
        qputenv("PATH", oldPath);
    const QString folder = m_empty.path();
    qputenv(kMobileDeviceVariable, QFile::encodeName(folder + "/md"));
    qputenv(kAppSupportVariable, QFile::encodeName(folder + "/as"));
    QString error;
    // Loading fails because both folders lie in the empty folder, but PATH has already been
    // changed by then.
    QVERIFY(!mobiledevice_load_frameworks(error));
    const QString path = qEnvironmentVariable("PATH");
    qputenv("PATH", savedPath);

    // The mobile-device folder comes first, then application support, then the old PATH;
    // "/usr/bin:/bin" gives folder/md:folder/as:/usr/bin:/bin.
    QCOMPARE(path, folder + "/md:" + folder + "/as" + expectedTail);
    QCOMPARE(error, QString("Failed to load (Mobile Device) framework."));
}

void TestFrameworkLoader::loadingRoads()
{
    const QByteArray empty = QFile::encodeName(m_empty.path());
    const QString untouched = "untouched";

    // Neither library found: CoreFoundation is not tried.
    qputenv(kMobileDeviceVariable, empty);
    // CoreFoundation could load from here, yet the failed framework stops it from being tried, as
    // the check on fake_cf_marker shows.
    qputenv(kAppSupportVariable, QByteArray(FAKE_COREFOUNDATION_DIR));
    QString error = untouched;
    QVERIFY(!mobiledevice_load_frameworks(error));
    QCOMPARE(error, QString("Failed to load (Mobile Device) framework."));
    QVERIFY(!mobiledevice_frameworks_loaded());
    QVERIFY(!mobiledevice_resolve("fake_mobiledevice_marker"));
    QVERIFY2(!cf_resolve("fake_cf_marker"), "CoreFoundation was loaded after the framework failed");

    // The framework loads, CoreFoundation is missing.
    qputenv(kMobileDeviceVariable, QByteArray(FAKE_MOBILE_DEVICE_DIR));
    qputenv(kAppSupportVariable, empty);
    error = untouched;
    QVERIFY(!mobiledevice_load_frameworks(error));
    QCOMPARE(error, QString("Failed to load (CoreFoundation) framework."));
    // The framework alone does not count as loaded.
    QVERIFY(!mobiledevice_frameworks_loaded());
    QVERIFY(!cf_resolve("fake_cf_marker"));

    // Both load.
    qputenv(kAppSupportVariable, QByteArray(FAKE_COREFOUNDATION_DIR));
    error = untouched;
    QVERIFY(mobiledevice_load_frameworks(error));
    // On success the error text is left exactly as it was.
    QCOMPARE(error, untouched);
    QVERIFY(mobiledevice_frameworks_loaded());
    using Marker = int (*)();
    const auto deviceMarker = reinterpret_cast<Marker>(mobiledevice_resolve("fake_mobiledevice_marker"));
    QVERIFY(deviceMarker);
    // Each test library's marker returns its own number, 1 and 2, showing which library a symbol
    // came from.
    QCOMPARE(deviceMarker(), 1);
    const auto cfMarker = reinterpret_cast<Marker>(cf_resolve("fake_cf_marker"));
    QVERIFY(cfMarker);
    QCOMPARE(cfMarker(), 2);
    // Data symbols resolve too; the library's variable holds 7.
    const auto *variable = static_cast<const int *>(cf_resolve("fake_cf_variable"));
    QVERIFY(variable);
    QCOMPARE(*variable, 7);
    QVERIFY(!mobiledevice_resolve("AMDeviceNoSuchFunction"));
    // Each lookup searches its own library only.
    QVERIFY(!cf_resolve("fake_mobiledevice_marker"));
}

// The fake libraries loaded above export none of the framework's functions:
// nothing may call them, and each operation says which one is missing.
void TestFrameworkLoader::missingDeviceFunctions()
{
    // Depends on loadingRoads having run first and loaded both test libraries.
    QVERIFY(mobiledevice_frameworks_loaded());
    int device = 0;
    QString error;
    // A failed session open returns -1 and names the missing function in the error instead of
    // throwing.
    QCOMPARE(mobiledevice_open_session(&device, error), -1);
    QCOMPARE(error, QString("The mobile-device framework has no function AMDeviceConnect."));
    // Closing the session that was never opened is still called without harm to the checks that
    // follow.
    mobiledevice_close_session(&device);

    // Runs an operation and returns the text of the std::runtime_error it throws, or an empty
    // string when nothing is thrown.
    const auto thrown = [](const std::function<void()> &operation) {
        try {
            operation();
        } catch (const std::runtime_error &e) {
            return QString::fromUtf8(e.what());
        }
        return QString();
    };
    QCOMPARE(thrown([&] { mobiledevice_copy_values(&device, {"DeviceName"}, QString()); }),
             QString("The mobile-device framework has no function AMDeviceCopyValue."));
    QCOMPARE(thrown([&] { mobiledevice_set_value(&device, "d", "k", CFType()); }),
             QString("The mobile-device framework has no function AMDeviceSetValue."));
    int socket = -1;
    QCOMPARE(thrown([&] { mobiledevice_start_service(&device, "com.apple.afc", &socket); }),
             QString("The mobile-device framework has no function AMDeviceStartService."));
    // The socket stays at -1 when the start fails.
    QCOMPARE(socket, -1);
    QCOMPARE(thrown([&] { mobiledevice_subscribe(&deviceNotificationTarget); }),
             QString("The mobile-device framework has no function AMDeviceNotificationSubscribe."));
    // CoreFoundation values give their defaults.
    QVERIFY(!CFType::fromString("x").ref());
    // Turning a plist into data and back gives empty data when CoreFoundation has none of the
    // functions it needs.
    QVERIFY(CFType::fromPlistData("<plist/>").toPlistData(100).isEmpty());
}

QTEST_GUILESS_MAIN(TestFrameworkLoader)
#include "tst_frameworkloader.moc"
