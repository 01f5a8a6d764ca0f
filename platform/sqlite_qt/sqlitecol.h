#pragma once

#include <QString>

// One column of a table as declared: name, declared type, NOT NULL, default and
// PRIMARY KEY. The type tests follow SQLite's affinity rules.
class _SqliteCol
{
public:
    _SqliteCol() = default;
    _SqliteCol(const QString &name, const QString &type, bool notNull, bool hasDefault, bool primaryKey,
               int cid = -1, const QString &defaultValue = QString());

    QString name() const { return m_name; }
    QString type() const { return m_type; }
    bool notNull() const { return m_notNull; }
    bool hasDefault() const { return m_hasDefault; }
    bool primaryKey() const { return m_primaryKey; }
    // Position in the table's declaration, from 0; -1 when not known.
    int cid() const { return m_cid; }
    // The default as declared (SQL text such as "0" or "'x'"), empty without one.
    QString defaultValue() const { return m_defaultValue; }

    bool isInteger() const;
    bool isText() const;
    bool isBlob() const;
    bool isReal() const;
    bool isNumeric() const;

private:
    enum class Affinity { Integer, Text, Blob, Real, Numeric };
    static Affinity affinityOf(const QString &type);

    QString m_name;
    QString m_type;
    bool m_notNull = false;
    bool m_hasDefault = false;
    bool m_primaryKey = false;
    int m_cid = -1;
    QString m_defaultValue;
    // Worked out once: carving asks it of every column for every page.
    Affinity m_affinity = Affinity::Blob;
};
