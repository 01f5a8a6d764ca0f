#include "uidialogresources.h"

#include <QtGlobal>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void registerDialogResources()
{
    Q_INIT_RESOURCE(dialogs);
}

void initDialogResources()
{
    static const bool done = (registerDialogResources(), true);
    Q_UNUSED(done)
}
