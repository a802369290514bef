#pragma once

#include "ui/statuswidget.h"

#include <memory>

class GenericDatastreamFeature;
class QLabel;

// The status area of a Morvel-8 family page. Beyond what every model shows: the storage's current
// block, the Wi-Fi link, a planned leap second and the supply voltage. Its storage is the data
// stream's block storage.
class Morvel8StatusWidget : public StatusWidget {
    Q_OBJECT
public:
    explicit Morvel8StatusWidget(const Device::Ptr& device, QWidget* parent = nullptr);

public Q_SLOTS:
    void currentSqnumUpdated(int sqnum);
    void stopPeriodicUpdates() override;

protected:
    bool hasStorage() const override { return datastream_ != nullptr; }
    void resetStorage() override;
    void showModelStatus(const statustext::StatusMap& status) override;

private:
    const std::shared_ptr<GenericDatastreamFeature> datastream_;
    LinkGroup wifi_;
    QLabel* wrPtr_ = nullptr;
    QLabel* powerLabel_ = nullptr;
    QLabel* power_ = nullptr;
};
