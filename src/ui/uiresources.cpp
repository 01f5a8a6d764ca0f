#include "uiresources.h"

#include <QtGlobal>

// Outside any namespace, as Q_INIT_RESOURCE requires.
static void registerUiResources()
{
    Q_INIT_RESOURCE(ui);
    // ":res/contact.png", drawn by the render library's build.
    Q_INIT_RESOURCE(contactcard);
}

void initUiResources()
{
    static bool done = false;
    if (!done) {
        registerUiResources();
        done = true;
    }
}
