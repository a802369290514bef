#pragma once

// Registers the images of the widgets library (":/images/..."). The library is static, so its
// resources are registered on first use rather than by a static initializer that the linker may drop.
void initUiResources();
