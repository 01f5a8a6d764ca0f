/*
 * Tests IOSContactsMemDb, which reads a phone's AddressBook.sqlitedb and optional
 * AddressBookImages.sqlitedb from a source folder, builds the cache file ct-phone.db beside them,
 * and finds a person by a normalised phone number. init() gives every test an empty source folder,
 * makeBook writes the address book with raw SQL and sets its modification time, and each test then
 * opens the cache and checks lookups, table counts and file times. The cache takes the
 * modification time of its source, and the rebuild tests depend on this: they plant a marker row
 * that only survives when the cache is reused, then move the times of the book or its -wal log.
 */
#include "ioscontactsmemdb.h"
#include "testenv.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// The address book's place below the source root; book() and images() build their paths on it.
const char *const kBookFolder = "file-relay/var/mobile/Library/AddressBook";

// The tables and columns of the phone's address book that the cache reads.
const char *const kBookSql =
    "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, First TEXT, Last TEXT, Middle TEXT,"
    " Organization TEXT);"
    "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,"
    " identifier INTEGER, label INTEGER, value TEXT);"
    "INSERT INTO ABPerson VALUES(1, 'San', 'Zhang', NULL, NULL);"
    "INSERT INTO ABPerson VALUES(2, 'Si', 'Li', ' ', 'Shop');"
    "INSERT INTO ABPerson VALUES(3, NULL, 'Wang', NULL, NULL);"
    "INSERT INTO ABMultiValue VALUES(1, 1, 3, 0, 1, '138 1234 5678');"
    "INSERT INTO ABMultiValue VALUES(2, 1, 3, 1, 2, '+86 138-1234-5678');"
    "INSERT INTO ABMultiValue VALUES(3, 1, 4, 2, 3, 'San.Zhang@Example.com');"
    "INSERT INTO ABMultiValue VALUES(4, 2, 3, 0, 1, '0139 8765 4321');"
    "INSERT INTO ABMultiValue VALUES(5, 3, 3, 0, 1, '10086');";

// Person 1 has two thumbnails in formats 0 and 5, person 2 has none, and person 3 has one in
// format 0.
const char *const kImagesSql =
    "CREATE TABLE ABThumbnailImage (record_id INTEGER, format INTEGER, derived_from_format INTEGER, data BLOB);"
    "INSERT INTO ABThumbnailImage VALUES(1, 0, 0, x'01');"
    "INSERT INTO ABThumbnailImage VALUES(1, 5, 0, x'ffd8ff02');"
    "INSERT INTO ABThumbnailImage VALUES(3, 0, 0, x'03');";

// Opens or creates the database file and runs every statement in sql. QFAIL here returns only from
// this helper, so the calling test goes on after recording the failure.
void runSql(const QString &path, const char *sql)
{
    Sqlite3DB db;
    db.openThrow(path, 6);
    QString error;
    if (db.exec(QString::fromUtf8(sql), error) != 0)
        QFAIL(qPrintable(error));
}

// QFileDevice::setFileTime needs an open file, so the file is opened for read and write without
// changing its content.
void setModified(const QString &path, qint64 secs)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    QVERIFY(file.setFileTime(QDateTime::fromSecsSinceEpoch(secs, Qt::UTC), QFileDevice::FileModificationTime));
}

// Returns an empty array when the file cannot be opened; otherwise the SHA-1 of the whole content,
// used to prove that opening the cache leaves the sources unchanged.
QByteArray fileDigest(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha1);
}

} // namespace

class TestContacts : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void noAddressBookNoCache();
    void namesAndPhotosByNormalisedNumber();
    void withoutImagesPhotosStayEmpty();
    void rebuiltOnlyWhenTheBookChanges();
    void newerWriteAheadLogRebuilds();
    void failedRebuildLeavesNoCache();
    void unreadableCacheIsRebuilt();
    void personName_data();
    void personName();

private:
    QString book() const { return m_source->filePath(QString(kBookFolder) + "/AddressBook.sqlitedb"); }
    QString images() const { return m_source->filePath(QString(kBookFolder) + "/AddressBookImages.sqlitedb"); }
    QString cache() const { return m_source->filePath("ct-phone.db"); }
    void makeBook(bool withImages);
    // Runs a query and gives the first column of its first row, or -1 when the query yields no
    // row.
    int tableCount(IOSContactsMemDb &db, const QString &sql);

    TestHome m_home; // before the first appDataDir(): the country table is copied there
    // Recreated by init() and deleted by cleanup(), so no test sees files left by an earlier one.
    QTemporaryDir *m_source = nullptr;
};

void TestContacts::init()
{
    m_source = new QTemporaryDir;
}

void TestContacts::cleanup()
{
    delete m_source;
    m_source = nullptr;
}

void TestContacts::makeBook(bool withImages)
{
    QVERIFY(QDir(m_source->path()).mkpath(kBookFolder));
    runSql(book(), kBookSql);
    if (withImages)
        runSql(images(), kImagesSql);
    // Only the book's time is set; the cache is expected to carry this same time once built.
    setModified(book(), 1500000000);
}

int TestContacts::tableCount(IOSContactsMemDb &db, const QString &sql)
{
    Sqlite3Cursor cursor = db.queryThrow(sql);
    return cursor.moveNext() ? cursor.getInt64(0) : -1;
}

void TestContacts::noAddressBookNoCache()
{
    // "460" selects China, so stored numbers are normalised with +86 and a leading trunk 0
    // dropped.
    IOSContactsMemDb db(QDir(m_source->path()), "460");
    db.open();
    // With no address book, open() leaves m_db null and writes no cache file, and lookups return
    // an empty person.
    QVERIFY(!db.m_db);
    QVERIFY(!QFile::exists(cache()));
    const ContactPerson person = db.findByNumber("+8613812345678");
    QVERIFY(person.first.isEmpty() && person.last.isEmpty() && person.photo.isEmpty());
}

void TestContacts::namesAndPhotosByNormalisedNumber()
{
    makeBook(true);
    // Digests taken before opening, so that the sources can be shown to be unchanged afterwards.
    const QByteArray bookBefore = fileDigest(book());
    const QByteArray imagesBefore = fileDigest(images());

    IOSContactsMemDb db(QDir(m_source->path()), "460");
    db.open();
    QVERIFY(db.m_db);

    const ContactPerson zhang = db.findByNumber("+8613812345678");
    QCOMPARE(zhang.first, QString("San"));
    QCOMPARE(zhang.last, QString("Zhang"));
    QCOMPARE(zhang.photo, QByteArray("\xff\xd8\xff\x02", 4)); // the later thumbnail
    QCOMPARE(IOSContactsMemDb::personName(zhang), QString("San Zhang"));
    // Two forms of the same number are one row; the e-mail address is no number.
    QCOMPARE(tableCount(db, "select count(*) from tel where person_id=1"), 1);
    QCOMPARE(tableCount(db, "select count(*) from tel where number like '%@%'"), 0);

    // The stored "0139 8765 4321" loses its trunk 0 and gains +86, giving +8613987654321.
    const ContactPerson li = db.findByNumber("+8613987654321");
    // Li's middle name is a single blank and is left out, and the organisation "Shop" is not part
    // of the name.
    QCOMPARE(IOSContactsMemDb::personName(li), QString("Si Li"));
    QVERIFY(li.photo.isEmpty());
    QCOMPARE(IOSContactsMemDb::personName(db.findByNumber("10086")), QString("Wang"));

    // The match is exact: an unnormalised form finds nobody.
    QVERIFY(db.findByNumber("13812345678").last.isEmpty());
    QVERIFY(db.findByNumber("").last.isEmpty());

    // The cache's time equals the book's 1500000000, not the moment it was built.
    QCOMPARE(fileModifiedTime(cache()), 1500000000);
    QCOMPARE(fileDigest(book()), bookBefore);
    QCOMPARE(fileDigest(images()), imagesBefore);
    QVERIFY(!QFile::exists(cache() + ".building"));
}

void TestContacts::withoutImagesPhotosStayEmpty()
{
    makeBook(false);
    IOSContactsMemDb db(QDir(m_source->path()), "460");
    // findByNumber is called without open() and still finds the person.
    QVERIFY(!db.findByNumber("+8613812345678").last.isEmpty());
    QCOMPARE(tableCount(db, "select count(*) from person where length(photo) > 0"), 0);
    QCOMPARE(tableCount(db, "select count(*) from person"), 3);
}

void TestContacts::rebuiltOnlyWhenTheBookChanges()
{
    makeBook(true);
    { IOSContactsMemDb(QDir(m_source->path()), "460").open(); }

    // A marker row that a rebuild would drop; the cache keeps the source time.
    runSql(cache(), "INSERT INTO person(rowid, first) VALUES(99, 'marker');"
                    "INSERT INTO tel VALUES(99, '+861');");
    // Writing the marker changed the cache's time, so it is set back to the book's; the next
    // opening then reuses the cache and the marker is found.
    setModified(cache(), 1500000000);
    {
        IOSContactsMemDb db(QDir(m_source->path()), "460");
        QCOMPARE(db.findByNumber("+861").first, QString("marker"));
    }

    // The book becomes 100 seconds newer than the cache, so the next opening rebuilds, drops the
    // marker and takes the time 1500000100.
    setModified(book(), 1500000100);
    IOSContactsMemDb db(QDir(m_source->path()), "460");
    QVERIFY(db.findByNumber("+861").first.isEmpty());
    QCOMPARE(db.findByNumber("+8613812345678").last, QString("Zhang"));
    QCOMPARE(fileModifiedTime(cache()), 1500000100);
}

void TestContacts::newerWriteAheadLogRebuilds()
{
    makeBook(false);
    { IOSContactsMemDb(QDir(m_source->path()), "460").open(); }
    runSql(cache(), "INSERT INTO person(rowid, first) VALUES(99, 'marker');"
                    "INSERT INTO tel VALUES(99, '+861');");
    setModified(cache(), 1500000000);

    // The book itself is older than the cache; only its log is newer.
    setModified(book(), 1400000000);
    QFile wal(book() + "-wal");
    QVERIFY(wal.open(QIODevice::WriteOnly));
    wal.close();
    setModified(book() + "-wal", 1500000200);

    IOSContactsMemDb db(QDir(m_source->path()), "460");
    QVERIFY(db.findByNumber("+861").first.isEmpty());
    QCOMPARE(fileModifiedTime(cache()), 1500000200);
}

void TestContacts::failedRebuildLeavesNoCache()
{
    QVERIFY(QDir(m_source->path()).mkpath(kBookFolder));
    // This book has no ABMultiValue table, so building the cache fails and open() throws.
    runSql(book(), "CREATE TABLE ABPerson (ROWID INTEGER PRIMARY KEY, First TEXT, Last TEXT, Middle TEXT);"
                   "INSERT INTO ABPerson VALUES(1, 'San', 'Zhang', NULL);");
    {
        IOSContactsMemDb db(QDir(m_source->path()), "460");
        QVERIFY_EXCEPTION_THROWN(db.open(), std::exception);
        QVERIFY(!db.m_db);
    }
    // A failed build must remove both the cache and its ".building" file.
    QVERIFY(!QFile::exists(cache()));
    QVERIFY(!QFile::exists(cache() + ".building"));

    // Once the book is whole the next opening builds the cache.
    runSql(book(), "CREATE TABLE ABMultiValue (UID INTEGER PRIMARY KEY, record_id INTEGER, property INTEGER,"
                   " value TEXT);"
                   "INSERT INTO ABMultiValue VALUES(1, 1, 3, '13812345678');");
    IOSContactsMemDb db(QDir(m_source->path()), "460");
    QCOMPARE(db.findByNumber("+8613812345678").last, QString("Zhang"));
}

void TestContacts::unreadableCacheIsRebuilt()
{
    makeBook(false);
    {
        QFile file(cache());
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not a database, though newer than the book");
    }
    // The cache holds text, yet its time of 1600000000 is newer than the book's; being unreadable,
    // it is still rebuilt and takes the book's 1500000000.
    setModified(cache(), 1600000000);
    IOSContactsMemDb db(QDir(m_source->path()), "460");
    QCOMPARE(db.findByNumber("+8613812345678").last, QString("Zhang"));
    QCOMPARE(fileModifiedTime(cache()), 1500000000);
}

void TestContacts::personName_data()
{
    QTest::addColumn<QString>("first");
    QTest::addColumn<QString>("middle");
    QTest::addColumn<QString>("last");
    QTest::addColumn<QString>("expected");

    // Parts are trimmed and blank ones skipped before the rest is joined with single spaces, as
    // the padded and blank rows show.
    QTest::newRow("all three") << "Anna" << "Maria" << "Berg" << "Anna Maria Berg";
    QTest::newRow("blank middle") << "Anna" << " " << "Berg" << "Anna Berg";
    QTest::newRow("only last") << "" << "" << "Berg" << "Berg";
    QTest::newRow("only first, padded") << " Anna " << "" << "  " << "Anna";
    QTest::newRow("none") << "" << "" << "" << "";
}

void TestContacts::personName()
{
    QFETCH(QString, first);
    QFETCH(QString, middle);
    QFETCH(QString, last);
    QFETCH(QString, expected);

    // ContactPerson is built in the order first, middle, last, photo, with no photo.
    QCOMPARE(IOSContactsMemDb::personName(ContactPerson{first, middle, last, QByteArray()}), expected);
}

QTEST_GUILESS_MAIN(TestContacts)
#include "tst_contacts.moc"
