#pragma once

#include <QString>
#include <QTemporaryDir>

// Points HOME, XDG_DATA_HOME and XDG_CACHE_HOME at a fresh temporary folder, so a
// test never touches the real data folder. Call before the first appDataDir().
class TestHome
{
public:
    TestHome();
    QString path() const { return m_dir.path(); }
    QString dataHome() const;

private:
    QTemporaryDir m_dir;
};
