#pragma once

#include "ui/statuswidget.h"

#include <QTimer>
#include <memory>

class FilesystemFeature;
class QLabel;

// The status area of a Morvel-18 page. Beyond what every model shows: the free space of the
// storage card, asked for every 15 seconds. Its storage is the file system, erased as a whole.
class Morvel18StatusWidget : public StatusWidget {
    Q_OBJECT
public:
    static constexpr int kFreeSpacePeriodMs = 15000;

    explicit Morvel18StatusWidget(const Device::Ptr& device, QWidget* parent = nullptr);

public Q_SLOTS:
    void doRequestFreeSpace();
    void freeSpaceUpdated(unsigned long long bytes);

protected:
    bool hasStorage() const override { return filesystem_ != nullptr; }
    void resetStorage() override;

private:
    const std::shared_ptr<FilesystemFeature> filesystem_;
    QTimer freeSpaceTimer_;
    QLabel* wrPtr_ = nullptr;
};
