#pragma once

#include <QRegularExpression>
#include <QString>

class Sqlite3Cursor;

// One row of the country table: the texts the program reads and the pattern of
// the country's national mobile numbers, compiled once when the row is made.
// The empty Country (every text empty) stands for "no country known": it has no
// pattern, so numbers are then only cleaned.
class Country
{
public:
    Country() = default;
    // r1 is the table's mobile pattern; it must match a whole national number.
    Country(const QString &sn, const QString &n, const QString &ln, const QString &pnum,
            const QString &mmc, const QString &numc, const QString &r1);
    // Reads sn, ln, mmc, n, numc, pnum and r1 of the cursor's current row.
    static Country fromCursor(const Sqlite3Cursor &cursor);

    bool isEmpty() const { return sn.isEmpty(); }
    // Whether numc (comma-separated decimals) lists the length.
    bool isValidLength(int length) const;
    // Whether the whole number is a national mobile number of the country.
    bool matchesMobile(const QString &number) const;
    // The anchored pattern: empty for a country without one.
    QString regex() const { return m_mobile.pattern(); }
    // False when the table's pattern does not compile (it then matches nothing).
    bool hasValidPattern() const { return m_mobile.pattern().isEmpty() || m_mobile.isValid(); }

    QString sn;   // two-letter code, upper case
    QString n;    // English name
    QString ln;   // name in the country's own language
    QString pnum; // calling code without "+"
    QString mmc;  // mobile country codes, comma-separated
    QString numc; // valid lengths of a national number, comma-separated

private:
    QRegularExpression m_mobile;
};

// Brings a phone number to "+", calling code, national number by the country's
// rules. A text with a letter or "@" (an e-mail address or a name) is only
// lower-cased; otherwise everything but digits and "+" is removed first, and a
// number that cannot be placed is returned cleaned.
QString normalizePhoneNumber(const Country &country, QString number);
