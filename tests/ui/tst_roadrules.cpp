/*
 * Table-driven checks of two rules of the main window. exportTarget turns a chosen file name and
 * one of the six export filters into a final path and a format number, and usesFileRelay decides
 * from a phone's version numbers whether fetching goes through the file relay. Each _data method
 * feeds named rows to the test slot of the same name.
 */
#include "exporttarget.h"
#include "fetchroad.h"
#include "iosdevice.h"

#include <QtTest>

// The main window's road rules: the export path of each filter and the
// fetch road of each phone version.
class TestRoadRules : public QObject
{
    Q_OBJECT

private slots:
    void rule_data();
    void rule();
    void fetchRoad_data();
    void fetchRoad();
};

void TestRoadRules::rule_data()
{
    QTest::addColumn<QString>("chosen");
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("format");

    // Each row holds the typed name, the filter's index in exportFilters(), the expected path and
    // the expected format. Filters 0 and 1 (text and document) both give format 0, so the format
    // numbers do not follow the filter indexes one to one.
    QTest::newRow("text file keeps a suffix of another kind") << "/h/report.csv" << 0 << "/h/report.csv" << 0;
    // A suffix is added only when the name has none: "/h/report" becomes "/h/report.txt", while
    // "/h/report.csv" keeps its own suffix under the text filter.
    QTest::newRow("text file without suffix") << "/h/report" << 0 << "/h/report.txt" << 0;
    QTest::newRow("document without suffix") << "/h/report" << 1 << "/h/report.doc" << 0;
    QTest::newRow("CSV without suffix") << "/h/a.b/report" << 2 << "/h/a.b/report.csv" << 1;
    // For PDF and HTML the last path part is cut at its first dot and given a dash suffix.
    // "/h/my.chat.pdf" gives "/h/my-pdf", while the dot of the folder in "/h/a.b/c.html" stays.
    QTest::newRow("PDF from a text name") << "/h/notes.txt" << 3 << "/h/notes-pdf" << 2;
    QTest::newRow("PDF cut at the first dot") << "/h/my.chat.pdf" << 3 << "/h/my-pdf" << 2;
    QTest::newRow("PDF without suffix") << "/h/x" << 3 << "/h/x-pdf" << 2;
    QTest::newRow("HTML in a dotted folder") << "/h/a.b/c.html" << 4 << "/h/a.b/c-html" << 3;
    QTest::newRow("database") << "/h/messages(20240101-101010)" << 5 << "/h/messages(20240101-101010)-db" << 4;
}

void TestRoadRules::rule()
{
    QFETCH(QString, chosen);
    QFETCH(int, filter);
    QFETCH(QString, expected);
    QFETCH(int, format);

    const QStringList filters = exportFilters();
    QCOMPARE(filters.size(), 6);
    const ExportTarget target = exportTarget(chosen, filters.at(filter));
    QCOMPARE(target.path, expected);
    QCOMPARE(target.format, format);
    // A filter that is not in the list, such as the catch-all "All Files(*)", gives format -1
    // whatever name was chosen.
    QCOMPARE(exportTarget(chosen, "All Files(*)").format, -1);
}

void TestRoadRules::fetchRoad_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("fileRelay");

    // The rows expect the file relay for an unknown version and for 5.0 through 7.1.2, and no
    // relay for 4.3.5, 8.1 or 9.3.2.
    QTest::newRow("unknown") << "" << true;
    QTest::newRow("7.1.2") << "7.1.2" << true;
    QTest::newRow("5.0") << "5.0" << true;
    QTest::newRow("6.1.4") << "6.1.4" << true;
    QTest::newRow("4.3.5") << "4.3.5" << false;
    QTest::newRow("8.1") << "8.1" << false;
    QTest::newRow("9.3.2") << "9.3.2" << false;
}

void TestRoadRules::fetchRoad()
{
    QFETCH(QString, version);
    QFETCH(bool, fileRelay);

    IOSDevice phone;
    phone.productVersion = version;
    QCOMPARE(usesFileRelay(phone.versionNumbers()), fileRelay);
}

QTEST_MAIN(TestRoadRules)
#include "tst_roadrules.moc"
