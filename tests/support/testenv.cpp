/*
 * Creates data and cache folders inside the temporary folder, then points HOME and both XDG
 * variables into it.
 */
#include "testenv.h"

#include <QDir>

TestHome::TestHome()
{
    QDir(m_dir.path()).mkpath("data");
    QDir(m_dir.path()).mkpath("cache");
    qputenv("HOME", m_dir.path().toUtf8());
    qputenv("XDG_DATA_HOME", dataHome().toUtf8());
    qputenv("XDG_CACHE_HOME", (m_dir.path() + "/cache").toUtf8());
}

QString TestHome::dataHome() const
{
    return m_dir.path() + "/data";
}
