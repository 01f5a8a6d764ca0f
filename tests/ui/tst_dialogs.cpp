/*
 * Tests the country chooser, the data-source chooser, the About box and the ModalAnswerer helper
 * itself, under a temporary home set once in initTestCase. Message boxes go to a MessageBoxSink,
 * whose answer callback can pick the reply. Modal windows are answered by a ModalAnswerer that is
 * given callbacks keyed by class name or file and menu choices, and cases check its misses list.
 * cleanup deletes the country table's copy after every case, so the blocking folder made in
 * countryBrokenTableClosable does not reach later cases.
 */
#include "aboutusform.h"
#include "appsettings.h"
#include "countrylibdb.h"
#include "countryselform.h"
#include "datasourceselform.h"
#include "messagebox.h"
#include "modalanswerer.h"
#include "testenv.h"
#include "uitranslation.h"

#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QMenu>
#include <QDir>
#include <QFile>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include <memory>

// The country chooser, the source chooser and the About box.
class TestDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void countryFilter_data();
    void countryFilter();
    void countryChoice_data();
    void countryChoice();
    void countryNoChoiceWarns();
    void countryNoKeepsItem();
    void countryEscIgnored();
    void countryBrokenTableClosable();

    void sourceChooser_data();
    void sourceChooser();
    void sourcePointerRoundTrip();

    void aboutBox();

    void answererFileDialogs_data();
    void answererFileDialogs();
    void answererMenu();
    void answererTimeBound_data();
    void answererTimeBound();

private:
    static QStringList listTexts(const QListWidget *list);

    // Built in initTestCase, so the environment points at the temporary folder before the first
    // case.
    std::unique_ptr<TestHome> m_home;
    QTranslator m_translator;
};

void TestDialogs::initTestCase()
{
    m_home.reset(new TestHome);
    QVERIFY(installUiTranslation(m_translator));
}

void TestDialogs::cleanup()
{
    // Leave the next case a data folder without a table (or a blocker).
    const QString path = CountryLibDb::databasePath();
    QFile::remove(path);
    QDir(path).removeRecursively();
}

QStringList TestDialogs::listTexts(const QListWidget *list)
{
    QStringList texts;
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

void TestDialogs::countryFilter_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QStringList>("expected");

    // "ger" matches inside names and ignores case: Algeria, Germany, Niger, Nigeria.
    QTest::newRow("part of a name in any case")
        << "ger" << QStringList{"Algeria (+213)", "Germany (+49)", "Niger (+227)", "Nigeria (+234)"};
    // Only entries with the code +44 itself. A longer calling code that ends in 44 is left out.
    QTest::newRow("calling code, not a longer one ending in it")
        << "+44" << QStringList{"Guernsey (+44)", "Isle of Man (+44)", "Jersey (+44)", "United Kingdom (+44)"};
    QTest::newRow("nothing matches") << "zzz" << QStringList();
}

void TestDialogs::countryFilter()
{
    QFETCH(QString, keyword);
    QFETCH(QStringList, expected);

    MessageBoxSink sink;
    CountrySelForm form;
    auto *filter = form.findChild<QLineEdit *>("txtKW");
    auto *list = form.findChild<QListWidget *>("ltCountries");
    QVERIFY(filter && list);
    const QStringList all = listTexts(list);
    // More than 200 entries, beginning with Afghanistan, before any filtering.
    QVERIFY2(all.size() > 200, qPrintable(QString::number(all.size())));
    QCOMPARE(all.first(), QString("Afghanistan (+93)"));

    // Typed key by key, so the list is filtered as each character arrives.
    QTest::keyClicks(filter, keyword);
    QCOMPARE(listTexts(list), expected);

    // Clearing the filter restores the full list in its first order.
    filter->clear();
    QCOMPARE(listTexts(list), all);
    QVERIFY(sink.boxes.isEmpty());
}

void TestDialogs::countryChoice_data()
{
    QTest::addColumn<QString>("keyword");
    QTest::addColumn<QString>("code");

    // selectedCode is not the calling code from the list text: United States yields 310, not 1.
    QTest::newRow("United States") << "United States" << "310";
    QTest::newRow("United Kingdom") << "United Kingdom" << "234";
}

void TestDialogs::countryChoice()
{
    QFETCH(QString, keyword);
    QFETCH(QString, code);

    MessageBoxSink sink;
    CountrySelForm form;
    auto *list = form.findChild<QListWidget *>("ltCountries");
    QTest::keyClicks(form.findChild<QLineEdit *>("txtKW"), keyword);
    // The full name leaves one row, which is then made current by hand before OK.
    QCOMPARE(list->count(), 1);
    list->setCurrentRow(0);

    ModalAnswerer answerer;
    // Presses OK inside exec. The sink's default reply to the confirmation lets the form accept.
    answerer.expect("CountrySelForm", [](QWidget *w) {
        QTest::mouseClick(w->findChild<QPushButton *>("btnOK"), Qt::LeftButton);
    });
    QCOMPARE(form.exec(), int(QDialog::Accepted));
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QCOMPARE(form.selectedCode, code);
    QCOMPARE(sink.boxes.size(), 1);
    QCOMPARE(sink.boxes[0].icon, int(QMessageBox::Question));
    // The confirmation names the chosen row's text.
    QCOMPARE(sink.boxes[0].text, QString("Confirm to select %1?").arg(list->item(0)->text()));
}

void TestDialogs::countryNoChoiceWarns()
{
    MessageBoxSink sink;
    CountrySelForm form;
    // Shown so that isVisible tells whether OK closed the form.
    form.show();
    QTest::mouseClick(form.findChild<QPushButton *>("btnOK"), Qt::LeftButton);
    QVERIFY(form.isVisible());
    QVERIFY(form.selectedCode.isEmpty());
    QCOMPARE(sink.boxes.size(), 1);
    QCOMPARE(sink.boxes[0].icon, int(QMessageBox::Warning));
    QCOMPARE(sink.boxes[0].text, QString("Please select a country code first to continue."));
}

void TestDialogs::countryNoKeepsItem()
{
    MessageBoxSink sink;
    // Answers No to the confirmation. The form stays open with the same row current and no code.
    sink.answer = [](const MessageBoxSink::Box &) { return int(QMessageBox::No); };
    CountrySelForm form;
    form.show();
    auto *list = form.findChild<QListWidget *>("ltCountries");
    list->setCurrentRow(5);
    const QString chosen = list->currentItem()->text();
    QTest::mouseClick(form.findChild<QPushButton *>("btnOK"), Qt::LeftButton);
    QVERIFY(form.isVisible());
    QVERIFY(form.selectedCode.isEmpty());
    QCOMPARE(list->currentItem()->text(), chosen);
    QCOMPARE(sink.boxes.size(), 1);
}

void TestDialogs::countryEscIgnored()
{
    MessageBoxSink sink;
    CountrySelForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Escape, close() and reject() all leave the form open, and no box appears.
    QTest::keyClick(&form, Qt::Key_Escape);
    form.close();
    form.reject();
    QVERIFY(form.isVisible());
    QVERIFY(sink.boxes.isEmpty());
}

void TestDialogs::countryBrokenTableClosable()
{
    // A folder where the table's copy belongs: it can be neither opened nor
    // replaced by a fresh copy.
    QVERIFY(QDir().mkpath(CountryLibDb::databasePath()));
    MessageBoxSink sink;
    CountrySelForm form;
    // The Critical box comes from the constructor, and the list stays empty.
    QCOMPARE(sink.boxes.size(), 1);
    QCOMPARE(sink.boxes[0].icon, int(QMessageBox::Critical));
    QCOMPARE(form.findChild<QListWidget *>("ltCountries")->count(), 0);

    ModalAnswerer answerer;
    // Unlike countryEscIgnored, Escape closes the form when the table is broken.
    answerer.expect("CountrySelForm", [](QWidget *w) { QTest::keyClick(w, Qt::Key_Escape); });
    QCOMPARE(form.exec(), int(QDialog::Rejected));
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QVERIFY(form.selectedCode.isEmpty());
}

void TestDialogs::sourceChooser_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("pick"); // -1: none picked, OK pressed, then Cancel
    QTest::addColumn<int>("warnings");
    QTest::addColumn<int>("expected"); // index of the returned item, -1 for null

    // pick -2 presses OK once on the single, already current item.
    QTest::newRow("one item is current, OK accepts it") << 1 << -2 << 0 << 0;
    // With two items none is current, so the first OK warns. Item 1 is then picked and OK returns
    // it.
    QTest::newRow("two items: none current, OK warns, then a pick") << 2 << 1 << 1 << 1;
    // The first OK warns, then Close ends the form with a null result.
    QTest::newRow("three items, nothing picked, Cancel") << 3 << -1 << 1 << -1;
    QTest::newRow("no item: OK warns, Cancel gives null") << 0 << -1 << 1 << -1;
}

void TestDialogs::sourceChooser()
{
    QFETCH(int, count);
    QFETCH(int, pick);
    QFETCH(int, warnings);
    QFETCH(int, expected);

    // The addresses of these ints serve as the distinct pointers carried by the items. Only the
    // first count of them are used.
    int sources[3] = {};
    QList<DataSourceItem> items;
    for (int i = 0; i < count; ++i)
        items << DataSourceItem{":res/iphone.png", QString("Phone %1").arg(i), &sources[i]};

    MessageBoxSink sink;
    ModalAnswerer answerer;
    // -3 differs from both possible starting indexes, so a callback that never ran shows up.
    int currentAtStart = -3;
    answerer.expect("DataSourceSelForm", [&](QWidget *w) {
        auto *combo = w->findChild<QComboBox *>("cbDevice");
        currentAtStart = combo->currentIndex();
        auto *ok = w->findChild<QPushButton *>("btnOK");
        // Every row except -2 presses OK before picking, which gives the one warning the rows with
        // two or more items expect.
        if (pick != -2)
            QTest::mouseClick(ok, Qt::LeftButton);
        if (pick >= 0) {
            combo->setCurrentIndex(pick);
            QTest::mouseClick(ok, Qt::LeftButton);
        } else if (pick == -1) {
            QTest::mouseClick(w->findChild<QPushButton *>("btnClose"), Qt::LeftButton);
        } else {
            QTest::mouseClick(ok, Qt::LeftButton);
        }
    });
    DataSourceSelForm form;
    void *result = form.selectDataSource("Pick one:", items);
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    QCOMPARE(form.findChild<QLabel *>("lbSelDevice")->text(), QString("Pick one:"));
    // Only a single item starts as the current one.
    QCOMPARE(currentAtStart, count == 1 ? 0 : -1);
    QCOMPARE(result, expected < 0 ? nullptr : static_cast<void *>(&sources[expected]));
    QCOMPARE(sink.boxes.size(), warnings);
    for (const MessageBoxSink::Box &box : sink.boxes)
        QCOMPARE(box.text, QString("Need to select a Device to continue."));
}

void TestDialogs::sourcePointerRoundTrip()
{
    // Pointers whose upper bits are set survive the signed 64-bit user data.
    QList<void *> pointers{reinterpret_cast<void *>(quintptr(0x7fff12345678)),
                           reinterpret_cast<void *>(~quintptr(0) - 15)};
    for (void *pointer : pointers) {
        ModalAnswerer answerer;
        answerer.expect("DataSourceSelForm", [](QWidget *w) {
            QTest::mouseClick(w->findChild<QPushButton *>("btnOK"), Qt::LeftButton);
        });
        DataSourceSelForm form;
        // OK on the only item must hand back exactly the same pointer.
        QCOMPARE(form.selectDataSource("x", {DataSourceItem{QString(), "only", pointer}}), pointer);
    }
}

void TestDialogs::aboutBox()
{
    AboutUsForm form;
    QCOMPARE(form.findChild<QLabel *>("lbProduct")->text(), QString("Corvelstane Chat Rescue v3.1.16"));
    QCOMPARE(form.findChild<QLabel *>("lbTitle")->text(), QString("About"));
    QVERIFY(form.windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(!form.styleSheet().isEmpty());
    auto *view = form.findChild<QGraphicsView *>("picApp");
    QVERIFY(view && view->scene());
    // The picture view's scene holds one pixmap item, 64 pixels high.
    const auto items = view->scene()->items();
    QCOMPARE(items.size(), 1);
    const auto *picture = qgraphicsitem_cast<QGraphicsPixmapItem *>(items.first());
    QVERIFY(picture);
    QCOMPARE(picture->pixmap().height(), 64);
    // The notice must name the current year.
    QVERIFY(form.findChild<QLabel *>("lbNotice")->text().contains(QString::number(QDate::currentDate().year())));
    auto *home = form.findChild<QLabel *>("lbHomePage");
    // The home page label links to homePageAddress and opens links itself.
    QVERIFY2(home->text().contains(QString("href=\"%1\"").arg(homePageAddress())), qPrintable(home->text()));
    QVERIFY(home->openExternalLinks());

    ModalAnswerer answerer;
    // OK closes the box as accepted.
    answerer.expect("AboutUsForm", [](QWidget *w) {
        QTest::mouseClick(w->findChild<QPushButton *>("btnOK"), Qt::LeftButton);
    });
    QCOMPARE(form.exec(), int(QDialog::Accepted));
}

void TestDialogs::answererFileDialogs_data()
{
    QTest::addColumn<bool>("directory");
    QTest::addColumn<QString>("name"); // below the home folder; empty cancels
    QTest::addColumn<QString>("filter");

    // The chosen filter must come back through the selectedFilter argument.
    QTest::newRow("save with a filter") << false << "notes.txt" << "CSV Files(*.csv)";
    QTest::newRow("save cancelled") << false << "" << "";
    // An existing folder, made just below before the dialog opens.
    QTest::newRow("existing folder") << true << "backups" << "";
    QTest::newRow("folder cancelled") << true << "" << "";
}

void TestDialogs::answererFileDialogs()
{
    QFETCH(bool, directory);
    QFETCH(QString, name);
    QFETCH(QString, filter);

    const QString home = QDir::homePath();
    QVERIFY(QDir(home).mkpath("backups"));
    const QString path = name.isEmpty() ? QString() : home + "/" + name;
    ModalAnswerer answerer;
    // An empty path makes the answer a cancel, so the dialog returns an empty string.
    answerer.chooseFile(path, filter);
    QString result;
    QString chosenFilter;
    if (directory) {
        result = QFileDialog::getExistingDirectory(nullptr, QString(), home, QFileDialog::ShowDirsOnly);
    } else {
        result = QFileDialog::getSaveFileName(nullptr, "Save", home, "Text Files(*.txt);;CSV Files(*.csv)",
                                              &chosenFilter);
    }
    QVERIFY2(answerer.misses.isEmpty(), qPrintable(answerer.misses.join("; ")));
    // The queued answer was used up.
    QCOMPARE(answerer.pending(), 0);
    QCOMPARE(result, path);
    // A filter only comes back from a save that was not cancelled.
    if (!path.isEmpty() && !directory)
        QCOMPARE(chosenFilter, filter);
}

void TestDialogs::answererMenu()
{
    QMenu menu;
    // The answerer matches entry texts without their "&" mnemonic.
    menu.addAction("&Export");
    QAction *disabled = menu.addAction("Restore");
    disabled->setEnabled(false);
    QAction *wanted = menu.addAction("Set &Contact Info");

    ModalAnswerer answerer;
    // Answers are queued in order: the first menu takes "Set Contact Info", and the second takes
    // "Restore".
    answerer.chooseMenuEntry("Set Contact Info");
    answerer.chooseMenuEntry("Restore");
    // The first exec picks the enabled entry and returns its action.
    QCOMPARE(menu.exec(QPoint(10, 10)), wanted);
    QVERIFY(answerer.misses.isEmpty());
    // The same menu shown again is a new window to answer; its entry is disabled.
    QCOMPARE(menu.exec(QPoint(10, 10)), nullptr);
    QCOMPARE(answerer.misses, QStringList{"menu entry \"Restore\" not found or disabled"});
}

void TestDialogs::answererTimeBound_data()
{
    QTest::addColumn<bool>("expectSomething");

    // A QFileDialog answer is queued, but only the country form appears.
    QTest::newRow("an answer never taken") << true;
    QTest::newRow("a window nobody answers") << false;
}

void TestDialogs::answererTimeBound()
{
    QFETCH(bool, expectSomething);

    // A form that ignores reject() still ends: the answerer finishes it.
    MessageBoxSink sink;
    CountrySelForm form;
    // The whole exec must end within the 5000 ms the clock check allows.
    ModalAnswerer answerer(200);
    if (expectSomething)
        answerer.acceptDialog("QFileDialog");
    QElapsedTimer clock;
    clock.start();
    // Although CountrySelForm ignores reject(), the answerer ends the modal loop with Rejected.
    QCOMPARE(form.exec(), int(QDialog::Rejected));
    QVERIFY2(clock.elapsed() < 5000, qPrintable(QString::number(clock.elapsed())));
    // Each row leaves exactly one miss: the answer never taken, or the window nobody answered.
    // Nothing stays pending either way.
    QCOMPARE(answerer.misses.size(), 1);
    QCOMPARE(answerer.pending(), 0);
}

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
