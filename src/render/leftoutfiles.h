#pragma once

#include <QSet>
#include <QString>
#include <QStringList>
#include <QtGlobal>

// The attachment files an export left out, as "name (why)", each named once
// in the order met: two messages may share a file.
class LeftOutFiles
{
public:
    explicit LeftOutFiles(const char *exporter) : m_exporter(exporter) {}

    void add(const QString &fileAndWhy)
    {
        if (fileAndWhy.isEmpty() || m_named.contains(fileAndWhy))
            return;
        m_named.insert(fileAndWhy);
        qWarning("%s, attachment file left out: %s", m_exporter, qUtf8Printable(fileAndWhy));
        m_files << fileAndWhy;
    }
    QStringList files() const { return m_files; }
    void clear()
    {
        m_files.clear();
        m_named.clear();
    }

private:
    const char *m_exporter;
    QStringList m_files;
    QSet<QString> m_named;
};
