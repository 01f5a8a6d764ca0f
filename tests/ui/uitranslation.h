#pragma once

#include <QCoreApplication>
#include <QTranslator>

// Outside any namespace, as Q_INIT_RESOURCE requires.
inline void initUiTestTranslations()
{
    Q_INIT_RESOURCE(translations);
}

// Installs the program's compiled-in English translation for the test's run.
inline bool installUiTranslation(QTranslator &translator)
{
    initUiTestTranslations();
    if (!translator.load(QStringLiteral(":/en.qm")))
        return false;
    QCoreApplication::installTranslator(&translator);
    return true;
}
