#include "uiresources.h"

#include <QtGlobal>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void registerUiResources()
{
    Q_INIT_RESOURCE(ui);
}

void initUiResources()
{
    static bool done = false;
    if (!done) {
        registerUiResources();
        done = true;
    }
}
