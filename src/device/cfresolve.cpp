/*
 * Resolves each CoreFoundation name through cf_resolve and warns once per name that fails,
 * guarding the set of reported names with one mutex.
 */
#include "cfresolve.h"

#include "frameworkloader.h"

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QtGlobal>

void *cf_lookup(const char *name)
{
    void *address = cf_resolve(name);
    if (!address) {
        static QMutex mutex;
        static QSet<QByteArray> reported;
        QMutexLocker lock(&mutex);
        if (!reported.contains(name)) {
            reported.insert(name);
            qWarning("CoreFoundation: %s is not available; its callers give their defaults.", name);
        }
    }
    return address;
}
