#include "safepath.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

class TestSafePath : public QObject
{
    Q_OBJECT

private slots:
    void names_data();
    void names();
    void linkLeadingOutIsRefused();
};

void TestSafePath::names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected"); // relative to the folder; "-" when refused

    QTest::newRow("plain file") << "a.jpg" << "a.jpg";
    QTest::newRow("nested") << "Library/SMS/x.jpg" << "Library/SMS/x.jpg";
    QTest::newRow("double dot inside a name") << "IMG..jpg" << "IMG..jpg";
    QTest::newRow("empty") << "" << "-";
    QTest::newRow("dot") << "." << "-";
    QTest::newRow("dot dot") << ".." << "-";
    QTest::newRow("parent component") << "a/../../etc/passwd" << "-";
    QTest::newRow("backslash parent") << "a\\..\\..\\x" << "-";
    QTest::newRow("absolute") << "/etc/passwd" << "-";
    QTest::newRow("leading double slash") << "//host/share" << "-";
    QTest::newRow("drive letter") << "C:evil" << "-";
    QTest::newRow("NUL") << QString("a") + QChar(0) + "b" << "-";
    QTest::newRow("only slashes inside") << "a//b" << "a/b";
}

void TestSafePath::names()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    const QString result = containedPath(dir.path(), name);
    if (expected == "-") {
        QVERIFY2(result.isEmpty(), qPrintable(result));
    } else {
        QCOMPARE(result, QDir(dir.path()).absoluteFilePath(expected));
        QVERIFY(isPathInside(dir.path(), result));
    }
}

void TestSafePath::linkLeadingOutIsRefused()
{
    QTemporaryDir dir;
    QTemporaryDir outside;
    QVERIFY(QFile::link(outside.path(), dir.filePath("out")));
    QVERIFY(containedPath(dir.path(), "out/x.jpg").isEmpty());
    QVERIFY(QFile::link(dir.filePath("nowhere"), dir.filePath("dangling")));
    QVERIFY(containedPath(dir.path(), "dangling").isEmpty());
    QDir(dir.path()).mkpath("in");
    QVERIFY(QFile::link(dir.filePath("in"), dir.filePath("inlink")));
    QCOMPARE(containedPath(dir.path(), "inlink/y"), dir.filePath("inlink/y"));
}

QTEST_GUILESS_MAIN(TestSafePath)
#include "tst_safepath.moc"
