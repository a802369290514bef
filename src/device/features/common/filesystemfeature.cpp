#include "device/features/common/filesystemfeature.h"

FilesystemFeature::FilesystemFeature() {
    // Listings travel to the pages in queued signals; registering again is harmless.
    qRegisterMetaType<FilesystemEntry>("FilesystemEntry");
    qRegisterMetaType<QList<FilesystemEntry>>("QList<FilesystemEntry>");
}
