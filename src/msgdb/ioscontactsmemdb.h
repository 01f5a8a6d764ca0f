#pragma once

#include "absdb.h"

#include <QByteArray>
#include <QDir>
#include <QString>

// One person of the phone's address book, as the contacts cache keeps it.
struct ContactPerson
{
    QString first;
    QString middle;
    QString last;
    QByteArray photo;
};

// The file's modification time in seconds since 1970-01-01 UTC; 0 when it
// cannot be read.
int fileModifiedTime(const QString &path);

// The contacts cache "ct-phone.db" of a source folder: the persons, thumbnails
// and normalised phone numbers of the phone's address book, rebuilt when the
// address book is newer than the cache and otherwise opened read-only. Stays
// closed when the source has no address book.
class IOSContactsMemDb : public AbsDb
{
public:
    IOSContactsMemDb(const QDir &folder, const QString &mcc);
    ~IOSContactsMemDb() override = default;

    // Numbers are normalised for `mcc` from the next opening on: a new code
    // has the cache built again then, whatever its time.
    void setMcc(const QString &mcc);

    // Nothing when open. Throws std::runtime_error when the cache can be neither
    // opened nor rebuilt.
    void open() override;

    // The person one of whose numbers equals the normalised number exactly; the
    // empty person when none does or there is no address book.
    ContactPerson findByNumber(const QString &number);
    // First, middle and last name, joined by blanks.
    static QString personName(const ContactPerson &person);

private:
    void rebuild(const QString &cache, const QString &book, const QString &images, int sourceTime);
    void openCache(const QString &cache);

    QDir m_folder;
    QString m_mcc;
    bool m_mccChanged = false;
};
