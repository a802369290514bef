/*
 * Asks the file system feature for the free space once at creation and then on a timer, and shows
 * each answer in the row it adds to the status area.
 */
#include "ui/morvel18/morvel18statuswidget.h"

#include "device/features/common/filesystemfeature.h"
#include "log.h"

#include <QLabel>
#include <QPushButton>

Morvel18StatusWidget::Morvel18StatusWidget(const Device::Ptr& device, QWidget* parent)
    : StatusWidget(device, false, QString::number(device->firmwareVersion()), parent),
      filesystem_(device->featureAs<FilesystemFeature>("filesystem")) {
    wrPtr_ = statusValueLabel("l_wrPtr", this);
    addStatusRow(tr("SD free space:"), wrPtr_);

    // Without a file system there is no free space to ask for and no storage to erase.
    clearStorageButton()->setEnabled(hasStorage());
    if (filesystem_) {
        // Connected before the first request below, so that its answer is not missed.
        connect(filesystem_.get(), &FilesystemFeature::freeSpaceUpdate, this, &Morvel18StatusWidget::freeSpaceUpdated);
        connect(&freeSpaceTimer_, &QTimer::timeout, this, &Morvel18StatusWidget::doRequestFreeSpace);
        freeSpaceTimer_.start(kFreeSpacePeriodMs);
        // The timer first fires after a whole period; this asks at once.
        doRequestFreeSpace();
    }
}

// Needs filesystem_: without one, the constructor has disabled the button that clears the storage.
void Morvel18StatusWidget::resetStorage() { filesystem_->eraseAll(); }

void Morvel18StatusWidget::doRequestFreeSpace() {
    if (filesystem_)
        filesystem_->requestFreeSpace();
}

void Morvel18StatusWidget::freeSpaceUpdated(unsigned long long bytes) {
    LOG(INFO) << "Free space: " << bytes;
    wrPtr_->setText(statustext::freeSpace(bytes));
}
