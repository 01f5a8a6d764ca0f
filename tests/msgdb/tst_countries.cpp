/*
 * Tests CountryLibDb, the country table in the app's data folder with its countries and mmc_sn
 * tables, together with Country and normalizePhoneNumber. A CountryLibDb is built with a mobile
 * country code that selects the current country. Lookups by code or by the two-letter sn report a
 * match through a found flag and return the current country when nothing matches. tableIsSound and
 * exampleRows check the table's content, codeLookups and normalize check lookups and normalisation
 * row by row, and the last tests check the copy on disk: its permissions, that a second open()
 * keeps the handle, and that a missing, broken or tableless copy is replaced.
 */
#include "countrylibdb.h"
#include "datafolder.h"
#include "testenv.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

class TestCountries : public QObject
{
    Q_OBJECT

private slots:
    void tableIsSound();
    void exampleRows_data();
    void exampleRows();
    void codeLookups_data();
    void codeLookups();
    void normalize_data();
    void normalize();
    void alternativesAreAnchoredAsAWhole_data();
    void alternativesAreAnchoredAsAWhole();
    void validLengths();
    void copyIsPrivateAndWritable();
    void unusableCopyIsReplaced_data();
    void unusableCopyIsReplaced();

private:
    TestHome m_home; // before the first appDataDir()
};

void TestCountries::tableIsSound()
{
    // An empty code selects no current country; only the table's content is checked here.
    CountryLibDb db("");
    db.open();
    // Either empty, or one or more three-digit codes joined by commas, such as "404,405".
    const QRegularExpression codeList("^(\\d{3}(,\\d{3})*)?$");
    // One or more lengths of one or two digits, such as "7,8,9,10,11,12".
    const QRegularExpression lengthList("^\\d{1,2}(,\\d{1,2})*$");
    int rows = 0;
    Sqlite3Cursor cursor = db.queryThrow("select * from countries order by sn");
    while (cursor.moveNext()) {
        ++rows;
        const Country c = Country::fromCursor(cursor);
        const QString what = c.sn;
        QVERIFY2(QRegularExpression("^[A-Z]{2}$").match(c.sn).hasMatch(), qPrintable(what));
        QVERIFY2(!c.n.isEmpty() && !c.ln.isEmpty(), qPrintable(what + " has no name"));
        // A calling code of one to three digits with no leading zero, such as "7" or "886".
        QVERIFY2(QRegularExpression("^[1-9]\\d{0,2}$").match(c.pnum).hasMatch(), qPrintable(what + " " + c.pnum));
        QVERIFY2(lengthList.match(c.numc).hasMatch(), qPrintable(what + " numc " + c.numc));
        QVERIFY2(!c.regex().isEmpty() && c.hasValidPattern(), qPrintable(what + " pattern " + c.regex()));
        QVERIFY2(codeList.match(c.mmc).hasMatch(), qPrintable(what + " mmc " + c.mmc));
        if (c.mmc.isEmpty())
            continue;
        // The country chooser offers only the first code: it must lead back to a
        // country that numbers are normalised the same way for.
        bool found = false;
        // section() takes the first code, so "404,405" is looked up as "404".
        const Country back = db.countryByMcc(c.mmc.section(',', 0, 0), &found);
        QVERIFY2(found, qPrintable(what + " first code is not in mmc_sn"));
        // Calling codes are compared, not sn, so a shared code may lead to another country as long
        // as it has the same calling code.
        QVERIFY2(back.pnum == c.pnum, qPrintable(what + " maps to " + back.sn));
    }
    // The table must hold exactly 242 countries; adding or removing one means changing this count.
    QCOMPARE(rows, 242);

    // The left join yields mmc_sn rows whose sn names no country, and rows whose code is not three
    // characters long; none may exist.
    Sqlite3Cursor orphans = db.queryThrow(
        "select m.mmc from mmc_sn as m left join countries as c on c.sn = m.sn where c.sn is null or length(m.mmc) != 3");
    QVERIFY2(!orphans.moveNext(), qPrintable("mmc_sn row names no country: " + orphans.getText("mmc")));
    Sqlite3Cursor codes = db.queryThrow("select count(*) as n from mmc_sn");
    QVERIFY(codes.moveNext());
    QVERIFY(codes.getInt("n") > 200);
}

void TestCountries::exampleRows_data()
{
    QTest::addColumn<QString>("sn");
    QTest::addColumn<QString>("n");
    QTest::addColumn<QString>("pnum");
    QTest::addColumn<QString>("mmc");
    QTest::addColumn<QString>("numc");
    QTest::addColumn<QString>("r1"); // empty: not fixed

    QTest::newRow("China") << "CN" << "China" << "86" << "460" << "11"
                           << "1(?:3\\d|4[57]|[58][0-35-9])\\d{8}|184\\d{8}";
    QTest::newRow("India") << "IN" << "India" << "91" << "404,405" << "10" << "[7-9]\\d{9}";
    QTest::newRow("Russia") << "RU" << "Russia" << "7" << "250" << "10" << "9\\d{9}";
    QTest::newRow("Taiwan") << "TW" << "Taiwan" << "886" << "466" << "9" << "9\\d{8}";
    QTest::newRow("Germany") << "DE" << "Germany" << "49" << "262" << "7,8,9,10,11,12" << "";
    QTest::newRow("United States") << "US" << "United States" << "1" << "310,311,312,313,314,315,316" << "10" << "";
    QTest::newRow("Aland") << "AX" << QString::fromUtf8("\xc3\x85land Islands") << "358" << "999" << "6,7,8,9,10,11"
                           << "4\\d{5,10}|50\\d{4,8}";
    QTest::newRow("United Kingdom") << "GB" << "United Kingdom" << "44" << "234,235" << "10" << "";
}

void TestCountries::exampleRows()
{
    QFETCH(QString, sn);
    QFETCH(QString, n);
    QFETCH(QString, pnum);
    QFETCH(QString, mmc);
    QFETCH(QString, numc);
    QFETCH(QString, r1);

    CountryLibDb db("");
    bool found = false;
    // The sn is passed in lower case, so the lookup must match regardless of case.
    const Country c = db.countryBySn(sn.toLower(), &found);
    QVERIFY(found);
    QCOMPARE(c.sn, sn);
    QCOMPARE(c.n, n);
    QCOMPARE(c.pnum, pnum);
    QCOMPARE(c.mmc, mmc);
    QCOMPARE(c.numc, numc);
    // regex() gives the stored pattern already anchored, so it is compared with the anchored form
    // of r1.
    if (!r1.isEmpty())
        QCOMPARE(c.regex(), QRegularExpression::anchoredPattern(r1));
    // Every listed code leads back to the country.
    for (const QString &code : mmc.split(',')) {
        const Country back = db.countryByMcc(code, &found);
        QVERIFY2(found && back.sn == sn, qPrintable(code));
    }
}

void TestCountries::codeLookups_data()
{
    QTest::addColumn<QString>("mcc");        // of the table object
    QTest::addColumn<QString>("lookup");     // "mcc:..." or "sn:..."
    QTest::addColumn<QString>("expectedSn"); // empty: the empty Country
    QTest::addColumn<bool>("expectedFound");

    QTest::newRow("999 is Aland") << "" << "mcc:999" << "AX" << true;
    QTest::newRow("235 is the UK") << "" << "mcc:235" << "GB" << true;
    QTest::newRow("316 is the US") << "" << "mcc:316" << "US" << true;
    QTest::newRow("test code 001 is no country") << "" << "mcc:001" << "" << false;
    // 001 is not found, so the current country, China from "460", is returned with found false.
    QTest::newRow("unlisted code gives the current") << "460" << "mcc:001" << "CN" << false;
    QTest::newRow("code is upper-cased") << "" << "sn:cn" << "CN" << true;
    QTest::newRow("unknown code gives the current") << "460" << "sn:xx" << "CN" << false;
    QTest::newRow("unknown code, no current") << "" << "sn:xx" << "" << false;
    // Both codes are looked up in turn on one object, so a failed lookup must not change the
    // answer to the next one.
    QTest::newRow("asked twice, unknown") << "250" << "sn:xx,xx" << "RU" << false;
    QTest::newRow("asked twice, known") << "250" << "sn:de,de" << "DE" << true;
}

void TestCountries::codeLookups()
{
    QFETCH(QString, mcc);
    QFETCH(QString, lookup);
    QFETCH(QString, expectedSn);
    QFETCH(bool, expectedFound);

    CountryLibDb db(mcc);
    const QString kind = lookup.section(':', 0, 0);
    for (const QString &code : lookup.section(':', 1).split(',')) {
        // found is preset to the opposite of the expected value, so the test proves that every
        // call writes it.
        bool found = !expectedFound;
        const Country c = kind == "mcc" ? db.countryByMcc(code, &found) : db.countryBySn(code, &found);
        QCOMPARE(c.sn, expectedSn);
        QCOMPARE(found, expectedFound);
        QCOMPARE(c.isEmpty(), expectedSn.isEmpty());
    }
}

void TestCountries::normalize_data()
{
    QTest::addColumn<QString>("mcc");
    QTest::addColumn<QString>("number");
    QTest::addColumn<QString>("expected");

    QTest::newRow("CN blanks") << "460" << "138 1234 5678" << "+8613812345678";
    // The trunk 0 is dropped, leaving 13812345678, which matches the Chinese mobile pattern and
    // gains +86.
    QTest::newRow("CN trunk 0") << "460" << "013812345678" << "+8613812345678";
    // The number begins with 86 and is taken as international, although 199 is outside the mobile
    // pattern.
    QTest::newRow("CN calling code, no pattern test") << "460" << "8619912345678" << "+8619912345678";
    QTest::newRow("CN international with dashes") << "460" << "+86 138-1234-5678" << "+8613812345678";
    QTest::newRow("CN service number") << "460" << "10086" << "10086";
    // Text with letters is only lower-cased; blanks, brackets and dashes stay.
    QTest::newRow("CN name is only lower-cased") << "460" << "AbcDef (x) 1-2" << "abcdef (x) 1-2";
    QTest::newRow("CN e-mail") << "460" << "Li.Si@Example.COM" << "li.si@example.com";
    QTest::newRow("IN blanks") << "404" << "98765 43210" << "+919876543210";
    QTest::newRow("IN trunk 0") << "405" << "09876543210" << "+919876543210";
    QTest::newRow("IN calling code") << "404" << "919876543210" << "+919876543210";
    // Eight digits is not India's length of 10, so the digits are kept without +91.
    QTest::newRow("IN landline length") << "404" << "2223 4567" << "22234567";
    QTest::newRow("RU brackets and dashes") << "250" << "(916) 123-45-67" << "+79161234567";
    QTest::newRow("RU calling code") << "250" << "7 916 1234567" << "+79161234567";
    // The Russian 8 prefix is not dropped like a trunk 0, so eleven digits remain.
    QTest::newRow("RU domestic 8 prefix is left") << "250" << "8 916 123-45-67" << "89161234567";
    QTest::newRow("TW trunk 0") << "466" << "0912-345-678" << "+886912345678";
    QTest::newRow("TW national") << "466" << "912345678" << "+886912345678";
    QTest::newRow("DE trunk 0") << "262" << "0151 23456789" << "+4915123456789";
    // A number given with + is only cleaned, so the (0) stays as a digit: +4901512345678.
    QTest::newRow("DE international") << "262" << "+49 (0)151 2345678" << "+4901512345678";
    // These twelve digits begin like a mobile number, but the pattern must match the whole number,
    // so no +49 is added.
    QTest::newRow("DE mobile prefix of a longer number") << "262" << "151234567890" << "151234567890";
    QTest::newRow("DE mobile suffix of a longer number") << "262" << "991701234567" << "991701234567";
    QTest::newRow("US brackets") << "310" << "(212) 555-1234" << "+12125551234";
    QTest::newRow("US calling code") << "311" << "1-212-555-1234" << "+12125551234";
    // Seven digits are short of the US length of 10, so no +1 is added.
    QTest::newRow("US too short") << "310" << "555-1234" << "5551234";
    QTest::newRow("GB trunk 0") << "234" << "07400 123456" << "+447400123456";
    QTest::newRow("GB calling code") << "235" << "44 7400 123456" << "+447400123456";
    QTest::newRow("no country: cleaned") << "" << "138 1234 5678" << "13812345678";
    QTest::newRow("no country: international kept") << "" << "+86 138 1234 5678" << "+8613812345678";
    // 001 selects no country, so the trunk 0 stays and only separators are removed.
    QTest::newRow("unlisted code: cleaned") << "001" << "0138-1234-5678" << "013812345678";
    // Cleaning removes both brackets, and an empty result is returned as empty.
    QTest::newRow("nothing left stays empty") << "" << "()" << "";
}

void TestCountries::normalize()
{
    QFETCH(QString, mcc);
    QFETCH(QString, number);
    QFETCH(QString, expected);

    CountryLibDb db(mcc);
    QCOMPARE(normalizePhoneNumber(db.currentCountry(), number), expected);
    // Canonical forms are fixed points.
    QCOMPARE(normalizePhoneNumber(db.currentCountry(), expected), expected);
}

void TestCountries::alternativesAreAnchoredAsAWhole_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("matches");

    QTest::newRow("first alternative") << "12" << true;
    QTest::newRow("last alternative") << "34" << true;
    QTest::newRow("first alternative and more") << "125" << false;
    QTest::newRow("more and the last alternative") << "534" << false;
    QTest::newRow("both") << "1234" << false;
    QTest::newRow("empty") << "" << false;
}

void TestCountries::alternativesAreAnchoredAsAWhole()
{
    QFETCH(QString, number);
    QFETCH(bool, matches);

    // The pattern "12|34" must be anchored as one group; anchoring each alternative on its own
    // would let "125" match through its leading "12".
    const Country c("ZZ", "Z", "Z", "9", "", "2,3,4", "12|34");
    QCOMPARE(c.matchesMobile(number), matches);
    // A default Country has no pattern and matches no number, including the empty one.
    QVERIFY(!Country().matchesMobile(number));
}

void TestCountries::validLengths()
{
    const Country c("ZZ", "Z", "Z", "9", "", "7,,x,10", "");
    QVERIFY(c.isValidLength(7));
    QVERIFY(c.isValidLength(10));
    // 0 counts as valid because the empty and the "x" parts of "7,,x,10" both read as 0.
    QVERIFY(c.isValidLength(0)); // the empty and the malformed part read 0
    QVERIFY(!c.isValidLength(8));
    QVERIFY(!c.isValidLength(1));
}

void TestCountries::copyIsPrivateAndWritable()
{
    const QString path = CountryLibDb::databasePath();
    // The copy is removed first, so open() must create a new one with the right permissions.
    QFile::remove(path);
    CountryLibDb db("460");
    db.open();
    sqlite3 *const handle = db.m_db;
    QVERIFY(handle);
    const QFile::Permissions permissions = QFile::permissions(path);
    QVERIFY(permissions & QFile::WriteOwner);
    // The owner may write, while others may neither read nor write and the group may not write.
    QVERIFY(!(permissions & (QFile::ReadOther | QFile::WriteOther | QFile::WriteGroup)));
    // A second open() on an open object keeps the same sqlite3 handle rather than opening again.
    db.open();
    QCOMPARE(db.m_db, handle);
    QCOMPARE(db.currentCountry().sn, QString("CN"));
}

void TestCountries::unusableCopyIsReplaced_data()
{
    QTest::addColumn<QByteArray>("content"); // "-": no file

    QTest::newRow("missing") << QByteArray("-");
    QTest::newRow("not a database") << QByteArray("this is no database at all, just some text.");
    QTest::newRow("empty file") << QByteArray();
}

void TestCountries::unusableCopyIsReplaced()
{
    QFETCH(QByteArray, content);

    const QString path = CountryLibDb::databasePath();
    QFile::remove(path);
    // "-" leaves no file at all; any other content, even empty, is written where the copy belongs.
    if (content != "-") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    // Reading Taiwan from "466" shows the broken copy was replaced by a working table.
    CountryLibDb db("466");
    QCOMPARE(db.currentCountry().sn, QString("TW"));
    // A copy over 10,000 bytes shows that the replacement holds the table, not the tiny content
    // written above.
    QVERIFY(QFile(path).size() > 10000);

    // A database without the tables is replaced too.
    db.close();
    QFile::remove(path);
    {
        // A valid database holding only an unrelated table; its scope closes it before
        // CountryLibDb opens the path.
        Sqlite3DB other;
        other.openThrow(path, 6);
        other.executeThrow("create table unrelated(x)");
    }
    CountryLibDb again("466");
    QCOMPARE(again.currentCountry().sn, QString("TW"));
}

QTEST_GUILESS_MAIN(TestCountries)
#include "tst_countries.moc"
