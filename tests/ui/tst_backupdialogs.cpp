#include "backupmanifest.h"
#include "backupwriter.h"
#include "messagebox.h"
#include "modalanswerer.h"
#include "passcodedlg.h"
#include "testenv.h"
#include "uitranslation.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include <memory>

namespace {

const char *const kPassword = "pässword 1";

const char *const kUdid = "00008020-0011223344556677";

// A small backup of the phone "Phone" in `folder`, encrypted when a password
// is given. Its folder name does not hold the device id, so the chooser shows
// it as "Phone-<folder name>".
void writeBackup(const QString &folder, const QDateTime &date, const QByteArray &password = QByteArray())
{
    BackupWriter writer(folder);
    writer.setDevice(kUdid, "Phone");
    writer.setDate(date);
    if (!password.isNull())
        writer.setEncrypted(password, 4);
    writer.addFolder("HomeDomain", "");
    writer.addFolder("HomeDomain", "Library/SMS");
    writer.addFile("HomeDomain", "Library/SMS/sms.db", "not a database");
    writer.write();
}

// True when the unlock has unwrapped at least one class key.
bool isUnlocked(const BackupKeyBag &keyBag)
{
    for (const auto &items : keyBag.classKeys) {
        if (items.contains("KEY"))
            return true;
    }
    return false;
}

} // namespace

// The backup chooser and the password dialog over writer backups.
class TestBackupDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();

    void passcode_data();
    void passcode();

private:
    std::unique_ptr<TestHome> m_home;
    QTranslator m_translator;
};

void TestBackupDialogs::initTestCase()
{
    m_home.reset(new TestHome);
    QVERIFY(installUiTranslation(m_translator));
}

void TestBackupDialogs::passcode_data()
{
    QTest::addColumn<QByteArray>("password");
    QTest::addColumn<QStringList>("tries"); // typed before each OK; "<cancel>" presses Cancel
    QTest::addColumn<QStringList>("warnings");
    QTest::addColumn<bool>("accepted");

    QTest::newRow("empty field, then Cancel")
        << QByteArray(kPassword) << QStringList{"", "<cancel>"} << QStringList{"Password is required."} << false;
    QTest::newRow("wrong then right")
        << QByteArray(kPassword) << QStringList{"password 1", kPassword} << QStringList{"Invalid password."}
        << true;
    QTest::newRow("a single space is a password") << QByteArray(" ") << QStringList{" "} << QStringList() << true;
    QTest::newRow("a space is not trimmed away")
        << QByteArray(kPassword) << QStringList{QString(kPassword) + " ", "<cancel>"}
        << QStringList{"Invalid password."} << false;
}

void TestBackupDialogs::passcode()
{
    QFETCH(QByteArray, password);
    QFETCH(QStringList, tries);
    QFETCH(QStringList, warnings);
    QFETCH(bool, accepted);

    QTemporaryDir dir;
    writeBackup(dir.path(), QDateTime::currentDateTimeUtc(), password);
    BackupManifest manifest(dir.path());
    manifest.loadInfo();
    QVERIFY(manifest.info.isEncrypted);

    MessageBoxSink sink;
    ModalAnswerer answerer;
    QStringList fieldAfterTries;
    answerer.expect("PasscodeDlg", [&](QWidget *w) {
        auto *field = w->findChild<QLineEdit *>("txtPasscode");
        for (const QString &typed : tries) {
            if (typed == "<cancel>") {
                QTest::mouseClick(w->findChild<QPushButton *>("btnCancel"), Qt::LeftButton);
                return;
            }
            field->setText(typed);
            QTest::mouseClick(w->findChild<QPushButton *>("btnOK"), Qt::LeftButton);
            fieldAfterTries << field->text();
        }
    });
    PasscodeDlg dialog(&manifest);
    QCOMPARE(dialog.findChild<QLineEdit *>("txtPasscode")->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog.findChild<QLineEdit *>("txtPasscode")->placeholderText(), QString("Enter password"));
    QCOMPARE(dialog.findChild<QLabel *>("lbTitle2")->text(),
             QString("This iTunes Backup is encrypted. Please enter password:"));
    QCOMPARE(dialog.exec() == QDialog::Accepted, accepted);
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));

    QStringList shown;
    for (const MessageBoxSink::Box &box : sink.boxes)
        shown << box.text;
    QCOMPARE(shown, warnings);
    // Emptied after every try that reached the keybag; an empty one stays empty.
    for (const QString &left : fieldAfterTries)
        QVERIFY(left.isEmpty());
    QCOMPARE(isUnlocked(manifest.keyBag), accepted);
}

QTEST_MAIN(TestBackupDialogs)
#include "tst_backupdialogs.moc"
