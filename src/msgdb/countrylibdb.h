#pragma once

#include "absdb.h"
#include "country.h"

#include <QHash>
#include <QPair>
#include <QString>

// The country table "countries.db" in the data folder, copied from the compiled-in
// ":res/countries.db" when the copy is missing or unusable. Made for one mobile
// country code, whose Country is the current one (empty for an unlisted code).
class CountryLibDb : public AbsDb
{
public:
    explicit CountryLibDb(const QString &mcc);
    ~CountryLibDb() override = default;

    // Nothing when open. Copies the resource when needed, opens the copy and
    // looks up the current Country. Throws std::runtime_error on failure.
    void open() override;

    // Makes `mcc` the code of the current Country from the next call on.
    void setMcc(const QString &mcc);
    QString mcc() const { return m_mcc; }

    const Country &currentCountry();
    // The Country of the mobile country code; the current one, found cleared,
    // when mmc_sn does not list it.
    Country countryByMcc(const QString &mcc, bool *found = nullptr);
    // The Country of the two-letter code (any case); the current one, found
    // cleared, when the table does not list it.
    Country countryBySn(const QString &sn, bool *found = nullptr);
    // An address as the readers and the recovery keep it: a number brought to
    // the form of the country of the two-letter code `sn` (the row's own
    // country column), else of the current one; an e-mail address lower-cased.
    QString normalizedAddress(const QString &sn, const QString &address);

    // The data folder's "countries.db".
    static QString databasePath();

private:
    static void copyFromResource(const QString &path);
    void openCopy(const QString &path);
    Country firstCountry(const Sqlite3Sql &sql, bool *found);

    QString m_mcc;
    Country m_current;
    // Countries by upper-case code (found or not): the chat readers ask once per
    // handle, and each Country compiles its pattern once.
    QHash<QString, QPair<Country, bool>> m_bySn;
};
