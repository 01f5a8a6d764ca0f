/*
 * Keeps a SQLite cache, "ct-phone.db" in the folder, of the phone's address book: each person's
 * names and thumbnail photo, and their numbers normalised for the country of the code. A contact
 * can then be looked up by number. open() rebuilds the cache when the address book, or its WAL,
 * changed after the cache's own time, or when the code changed. If an existing cache fails to
 * open, it is rebuilt once. rebuild() writes into a side file and renames it to the cache only
 * after its commit and its time are set. findByNumber() opens on demand and finds no one where
 * there is no address book.
 */
#include "ioscontactsmemdb.h"

#include "countrylibdb.h"

#include <QDateTime>
#include <QDebug>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

namespace {

// tel's UNIQUE pair, together with "replace into", keeps one row per number of a person; the index
// serves findByNumber()'s lookup by number.
const char *const kCacheScript =
    "CREATE TABLE person(  rowid INTEGER PRIMARY KEY,  first TEXT,  last TEXT,  middle TEXT,  photo BLOB);"
    "CREATE TABLE tel(  person_id INTEGER,  number TEXT,  UNIQUE(person_id, number));"
    "CREATE INDEX index_tel_number on tel(number);";

// Removes a half-built cache and its journal unless the build got through.
class PartialFileGuard
{
public:
    // Removing at construction clears what an earlier failed build left, so the CREATE TABLE
    // statements do not meet existing tables.
    explicit PartialFileGuard(const QString &path) : m_path(path) { removeAll(); }
    ~PartialFileGuard()
    {
        if (!m_kept)
            removeAll();
    }
    void keep() { m_kept = true; }

private:
    void removeAll()
    {
        QFile::remove(m_path);
        QFile::remove(m_path + "-journal");
    }

    QString m_path;
    bool m_kept = false;
};

} // namespace

// Seconds since the epoch, or 0 for a missing file or an invalid time, so a missing cache counts
// as older than any existing source.
int fileModifiedTime(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return 0;
    const QDateTime modified = info.lastModified();
    return modified.isValid() ? static_cast<int>(modified.toSecsSinceEpoch()) : 0;
}

IOSContactsMemDb::IOSContactsMemDb(const QDir &folder, const QString &mcc)
    : m_folder(folder), m_mcc(mcc)
{
}

// close() makes the next open() start over, and the flag forces a rebuild there, because the
// cached numbers were normalised for the old code.
void IOSContactsMemDb::setMcc(const QString &mcc)
{
    if (mcc == m_mcc)
        return;
    close();
    m_mcc = mcc;
    m_mccChanged = true;
}

void IOSContactsMemDb::open()
{
    if (m_db)
        return;
    const QString cache = m_folder.absoluteFilePath("ct-phone.db");
    const QString book = m_folder.absoluteFilePath("file-relay/var/mobile/Library/AddressBook/AddressBook.sqlitedb");
    const QString images =
        m_folder.absoluteFilePath("file-relay/var/mobile/Library/AddressBook/AddressBookImages.sqlitedb");
    // With no address book no cache is opened, and findByNumber() gives empty persons.
    if (!QFileInfo::exists(book))
        return;

    const QString wal = book + "-wal";
    // The WAL holds the newest writes, so its time stands for the book's. For example, book 1000,
    // WAL 1500, cache 1200: 1500 > 1200, so it rebuilds.
    const int sourceTime = fileModifiedTime(QFileInfo::exists(wal) ? wal : book);
    const int cacheTime = fileModifiedTime(cache);
    bool rebuilt = false;
    // A cache of another code holds its numbers in another form.
    if (sourceTime > cacheTime || m_mccChanged) {
        rebuild(cache, book, images, sourceTime);
        rebuilt = true;
        m_mccChanged = false;
    }
    try {
        openCache(cache);
    } catch (const std::exception &e) {
        // A cache that fails right after its rebuild would fail again, so the error is passed on;
        // an old cache gets one rebuild, and a second failure propagates.
        if (rebuilt)
            throw;
        qWarning("IOSContactsMemDb::open, %s cannot be used, building it again: %s", qUtf8Printable(cache), e.what());
        rebuild(cache, book, images, sourceTime);
        openCache(cache);
    }
}

void IOSContactsMemDb::openCache(const QString &cache)
{
    // The two counts make a damaged or table-less file fail here rather than at the first lookup;
    // closing leaves open() with no connection to reuse.
    try {
        openThrow(cache, 1);
        queryThrow("select count(*) from person").moveNext();
        queryThrow("select count(*) from tel").moveNext();
    } catch (...) {
        close();
        throw;
    }
}

void IOSContactsMemDb::rebuild(const QString &cache, const QString &book, const QString &images, int sourceTime)
{
    qDebug("rebuild IOSContactsMemDb.");
    // Built under another name and renamed when complete, so a failure leaves no
    // valid-looking cache that would keep it from being built again.
    const QString building = cache + ".building";
    PartialFileGuard guard(building);
    {
        Sqlite3DB db;
        db.openThrow(building, 6);
        QString error;
        if (db.exec(QString::fromLatin1(kCacheScript), error) != 0)
            throw std::runtime_error(QString("create IOSContactsMemDb error. %1").arg(error).toUtf8().constData());

        CountryLibDb countries(m_mcc);
        const Country &country = countries.currentCountry();

        // The address book files are only read.
        Sqlite3DB addressBook;
        addressBook.openThrow(book, 1);
        // A single transaction holds every insert and update of the build, committed at the end.
        if (!db.beginTran())
            throw std::runtime_error("IOSContactsMemDb::rebuild, cannot begin a transaction.");
        Sqlite3Cursor persons = addressBook.queryThrow("select rowid, first, last, middle from ABPerson");
        while (persons.moveNext()) {
            db.executeThrow(Sqlite3Sql("insert into person(rowid, first, last, middle) values(?,?,?,?)")
                                .addInt64Param(persons.getInt64("rowid"))
                                .addTextParam(persons.getText("first"))
                                .addTextParam(persons.getText("last"))
                                .addTextParam(persons.getText("middle")));
        }
        Sqlite3Cursor numbers = addressBook.queryThrow("select record_id, value from ABMultiValue where property=3");
        while (numbers.moveNext()) {
            // Each number is stored in the form normalizePhoneNumber() gives for the code's
            // country; a repeated number of one person replaces its row.
            db.executeThrow(Sqlite3Sql("replace into tel(person_id, number) values(?,?)")
                                .addInt64Param(numbers.getInt64("record_id"))
                                .addTextParam(normalizePhoneNumber(country, numbers.getText("value"))));
        }
        // The cursors are emptied before the address book is closed, so that no statement is left
        // on the connection being closed.
        persons = Sqlite3Cursor();
        numbers = Sqlite3Cursor();
        addressBook.close();

        if (QFileInfo::exists(images)) {
            Sqlite3DB imageBook;
            imageBook.openThrow(images, 1);
            // In the order of the query: a later thumbnail of a person replaces an earlier one.
            Sqlite3Cursor thumbnails = imageBook.queryThrow("select record_id, data from ABThumbnailImage");
            while (thumbnails.moveNext()) {
                db.executeThrow(Sqlite3Sql("update person set photo=? where rowid=?")
                                    .addBlobParam(thumbnails.getBlob("data"))
                                    .addInt64Param(thumbnails.getInt64("record_id")));
            }
        }
        if (!db.commitTran())
            throw std::runtime_error("IOSContactsMemDb::rebuild, the contacts could not be saved (commit failed).");
        db.close();
    }

    // The source time as the cache's own time is what keeps it from being rebuilt.
    {
        QFile file(building);
        const QDateTime time = QDateTime::fromSecsSinceEpoch(sourceTime, Qt::UTC);
        if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(time, QFileDevice::FileModificationTime)
            || !file.setFileTime(time, QFileDevice::FileAccessTime))
            throw std::runtime_error(QString("IOSContactsMemDb::rebuild, cannot set the time of %1: %2")
                                         .arg(building, file.errorString())
                                         .toUtf8()
                                         .constData());
    }
    // QFile::rename() does not overwrite an existing file, so the old cache is removed first.
    QFile::remove(cache);
    if (!QFile::rename(building, cache))
        throw std::runtime_error(
            QString("IOSContactsMemDb::rebuild, cannot rename %1 to %2.").arg(building, cache).toUtf8().constData());
    // Only now is the file spared from the guard's removal; a throw before this point deletes the
    // side file and its journal.
    guard.keep();
}

// The number must already be in the cache's normalised form. The first joined row gives the
// person; without a match every field stays empty.
ContactPerson IOSContactsMemDb::findByNumber(const QString &number)
{
    open();
    ContactPerson person;
    if (!m_db)
        return person;
    Sqlite3Cursor cursor = queryThrow(
        Sqlite3Sql("select p.* from person as p inner join tel as t on p.rowid=t.person_id and t.number=?")
            .addTextParam(number));
    if (cursor.moveNext()) {
        person.first = cursor.getText("first");
        person.middle = cursor.getText("middle");
        person.last = cursor.getText("last");
        person.photo = cursor.getBlob("photo");
    }
    return person;
}

// Joins the non-empty parts with single spaces. For example, first "Ann", middle " ", last "Lee"
// gives "Ann Lee"; the final trim covers a blank first name.
QString IOSContactsMemDb::personName(const ContactPerson &person)
{
    QString name = person.first;
    const QString middle = person.middle.trimmed();
    if (!middle.isEmpty())
        name += ' ' + middle;
    const QString last = person.last.trimmed();
    if (!last.isEmpty())
        name += ' ' + last;
    return name.trimmed();
}
