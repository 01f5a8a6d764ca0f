#include "country.h"

#include "sqlite_qt.h"

#include <QStringList>

Country::Country(const QString &sn, const QString &n, const QString &ln, const QString &pnum,
                 const QString &mmc, const QString &numc, const QString &r1)
    : sn(sn), n(n), ln(ln), pnum(pnum), mmc(mmc), numc(numc)
{
    // Anchored as a whole: with "^" + r1 + "$" the anchors would bind only to the
    // first and the last of r1's alternatives.
    if (!r1.isEmpty()) {
        m_mobile.setPattern(QRegularExpression::anchoredPattern(r1));
        m_mobile.optimize();
    }
}

Country Country::fromCursor(const Sqlite3Cursor &cursor)
{
    return Country(cursor.getText("sn"), cursor.getText("n"), cursor.getText("ln"), cursor.getText("pnum"),
                   cursor.getText("mmc"), cursor.getText("numc"), cursor.getText("r1"));
}

bool Country::isValidLength(int length) const
{
    // An empty or malformed part reads 0, so the empty Country accepts length 0.
    const QStringList parts = numc.split(',', Qt::KeepEmptyParts);
    for (const QString &part : parts) {
        if (part.toInt() == length)
            return true;
    }
    return false;
}

bool Country::matchesMobile(const QString &number) const
{
    if (m_mobile.pattern().isEmpty())
        return false;
    return m_mobile.match(number).hasMatch();
}

QString normalizePhoneNumber(const Country &country, QString number)
{
    for (const QChar c : qAsConst(number)) {
        const ushort u = c.unicode();
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || u == '@')
            return number.toLower();
    }

    QString cleaned;
    cleaned.reserve(number.size());
    for (const QChar c : qAsConst(number)) {
        const ushort u = c.unicode();
        if ((u >= '0' && u <= '9') || u == '+')
            cleaned.append(c);
    }
    // Nothing left is no number: "+" alone would match every other empty one.
    if (cleaned.isEmpty() || cleaned.contains('+'))
        return cleaned;

    const int length = cleaned.size();
    if (country.isValidLength(length) && country.matchesMobile(cleaned))
        return '+' + country.pnum + cleaned;
    if (cleaned.startsWith('0')) {
        const QString national = cleaned.mid(1);
        if (country.isValidLength(length - 1) && country.matchesMobile(national))
            return '+' + country.pnum + national;
    }
    if (cleaned.startsWith(country.pnum) && country.isValidLength(length - country.pnum.size()))
        return '+' + cleaned;
    return cleaned;
}
