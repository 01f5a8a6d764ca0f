#include "countrylibdb.h"

#include "datafolder.h"
#include "savefile.h"

#include <QFile>
#include <QFileInfo>

#include <stdexcept>

// Outside any namespace, as Q_INIT_RESOURCE requires; the resource lives in this
// static library and would be dropped by the linker without it.
static void initCountriesResource()
{
    Q_INIT_RESOURCE(countries);
}

namespace {

const char *const kResourcePath = ":res/countries.db";

} // namespace

CountryLibDb::CountryLibDb(const QString &mcc)
    : m_mcc(mcc)
{
    initCountriesResource();
}

QString CountryLibDb::databasePath()
{
    return appDataDir().absoluteFilePath("countries.db");
}

void CountryLibDb::copyFromResource(const QString &path)
{
    QFile source(QString::fromLatin1(kResourcePath));
    if (!source.exists())
        throw std::runtime_error("can not find :res/countries.db.");
    const QString error = source.open(QIODevice::ReadOnly) ? saveFile(path, source.readAll()) : source.errorString();
    if (!error.isEmpty())
        throw std::runtime_error(QString("can not create %1. %2").arg(path, error).toUtf8().constData());
    // The copy is the program's own table: writable by the user, private to them.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
}

void CountryLibDb::openCopy(const QString &path)
{
    try {
        openThrow(path, 2);
        Sqlite3Cursor countries = queryThrow("select count(*) as n from countries");
        const bool hasRows = countries.moveNext() && countries.getInt64("n") > 0;
        Sqlite3Cursor codes = queryThrow("select count(*) as n from mmc_sn");
        codes.moveNext();
        if (!hasRows)
            throw std::runtime_error("CountryLibDb::open, the table countries is empty.");
    } catch (...) {
        close();
        throw;
    }
}

void CountryLibDb::open()
{
    if (m_db)
        return;
    const QString path = databasePath();
    bool copied = false;
    if (!QFileInfo::exists(path)) {
        copyFromResource(path);
        copied = true;
    }
    try {
        openCopy(path);
    } catch (const std::exception &e) {
        if (copied)
            throw;
        // A damaged or foreign file would otherwise stay in the way for good.
        qWarning("CountryLibDb::open, %s cannot be used, copying it again: %s", qUtf8Printable(path), e.what());
        copyFromResource(path);
        openCopy(path);
    }
    m_current = countryByMcc(m_mcc);
}

void CountryLibDb::setMcc(const QString &mcc)
{
    if (mcc == m_mcc)
        return;
    // The current Country is looked up at the next opening; the countries
    // already asked for stay right, except where they fell back to it.
    close();
    m_mcc = mcc;
    m_current = Country();
    m_bySn.clear();
}

const Country &CountryLibDb::currentCountry()
{
    open();
    return m_current;
}

Country CountryLibDb::firstCountry(const Sqlite3Sql &sql, bool *found)
{
    Sqlite3Cursor cursor = queryThrow(sql);
    const bool hasRow = cursor.moveNext();
    if (found)
        *found = hasRow;
    return hasRow ? Country::fromCursor(cursor) : m_current;
}

Country CountryLibDb::countryByMcc(const QString &mcc, bool *found)
{
    open();
    return firstCountry(
        Sqlite3Sql("select c.* from mmc_sn as m inner join countries as c on m.[sn] = c.sn and m.mmc=?")
            .addTextParam(mcc),
        found);
}

QString CountryLibDb::normalizedAddress(const QString &sn, const QString &address)
{
    return normalizePhoneNumber(sn.isEmpty() ? currentCountry() : countryBySn(sn), address);
}

Country CountryLibDb::countryBySn(const QString &sn, bool *found)
{
    open();
    const QString code = sn.toUpper();
    auto known = m_bySn.constFind(code);
    if (known == m_bySn.constEnd()) {
        bool listed = false;
        const Country country = firstCountry(Sqlite3Sql("select * from countries where sn=?").addTextParam(code), &listed);
        known = m_bySn.insert(code, qMakePair(country, listed));
    }
    if (found)
        *found = known->second;
    return known->first;
}
