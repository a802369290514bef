/*
 * Registers the image resources once, however often the function is called.
 */
#include "ui/uiresources.h"

#include <QtGlobal>

void initUiResources() {
    static const bool registered = [] {
        Q_INIT_RESOURCE(resources);
        return true;
    }();
    Q_UNUSED(registered);
}
