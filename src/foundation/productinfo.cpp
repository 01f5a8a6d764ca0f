/*
 * Defines the version string, build number and the translatable product title.
 */
#include "productinfo.h"

#include <QObject>

const char *const kProgramVersion = "3.1.16";
const int kBuildNumber = 16;

QString productTitle()
{
    return QObject::tr("Corvelstane Chat Rescue");
}
