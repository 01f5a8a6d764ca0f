/*
 * Holds one declared table column and works out its SQLite type affinity once, at construction.
 */
#include "sqlitecol.h"

_SqliteCol::_SqliteCol(const QString &name, const QString &type, bool notNull, bool hasDefault, bool primaryKey,
                       int cid, const QString &defaultValue)
    : m_name(name), m_type(type), m_notNull(notNull), m_hasDefault(hasDefault), m_primaryKey(primaryKey),
      m_cid(cid), m_defaultValue(defaultValue), m_affinity(affinityOf(type))
{
}

// SQLite's column affinity rules, applied in their order to the declared type.
_SqliteCol::Affinity _SqliteCol::affinityOf(const QString &type)
{
    // The checks run in SQLite's order, so the first match wins. "VARCHAR(10)" gives Text,
    // "FLOATING POINT" gives Integer because it contains "INT", an empty type gives Blob and
    // "DECIMAL" gives Numeric.
    const QString t = type.toUpper();
    if (t.contains("INT"))
        return Affinity::Integer;
    if (t.contains("CHAR") || t.contains("CLOB") || t.contains("TEXT"))
        return Affinity::Text;
    if (t.contains("BLOB") || t.trimmed().isEmpty())
        return Affinity::Blob;
    if (t.contains("REAL") || t.contains("FLOA") || t.contains("DOUB"))
        return Affinity::Real;
    return Affinity::Numeric;
}

// Each test compares against the affinity stored at construction, so it does no string work per
// call.
bool _SqliteCol::isInteger() const { return m_affinity == Affinity::Integer; }
bool _SqliteCol::isText() const { return m_affinity == Affinity::Text; }
bool _SqliteCol::isBlob() const { return m_affinity == Affinity::Blob; }
bool _SqliteCol::isReal() const { return m_affinity == Affinity::Real; }
bool _SqliteCol::isNumeric() const { return m_affinity == Affinity::Numeric; }
