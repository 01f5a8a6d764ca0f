#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Loading of the mobile-device framework ("iTunesMobileDevice") and
// CoreFoundation, which are not linked into the program: their folders come
// from two machine-wide values, falling back to the common program files
// folder, and each library is loaded by absolute path. Once loaded they stay
// loaded until the process ends, so look-ups from any thread need no lock.

// The folders of the mobile-device framework and of CoreFoundation, in this
// order: each machine-wide value, or when it is empty the folder under the
// common program files folder.
QStringList mobiledevice_framework_folders();
// Loads both libraries; true when both are loaded. On false `error` holds the
// reason; on success it is left unchanged. Call on the GUI thread.
bool mobiledevice_load_frameworks(QString &error);
// True when both libraries are loaded.
bool mobiledevice_frameworks_loaded();
// The address of a function of the mobile-device framework; null when the
// library is not loaded or has no such function (never call a null result).
QFunctionPointer mobiledevice_resolve(const char *name);
// The address of a function or variable of CoreFoundation; null as above.
void *cf_resolve(const char *name);
// The string value `valueName` under `key` of the local machine; empty when it
// is missing.
QString reg_query_string(const QString &key, const QString &valueName);
