/*
 * Builds a form for the channels' offsets and scales and for one voltage point, and drives a
 * calibration feature that answers through signals. Each operation switches its buttons off, sets
 * the status line and calls the feature; the matching success or failure signal then writes the
 * outcome and gives the buttons back, except that a successful reset first reads the values back.
 * Recorder values reach the cells through calibrationsReceived and leave them through
 * uploadCalibrations, which parses every cell before it sends anything. The channel buttons and
 * the voltage button are switched separately, so one group does not wait for the other.
 */
#include "ui/morvel8/morvel8lmaintenancewidget.h"

#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <limits>
#include <optional>

namespace {

// These limit the spin box, and so the volts that calibrateVoltage can pass on.
constexpr double kLowestVoltage = 1.0;
constexpr double kHighestVoltage = 30.0;

// Parses as a 64-bit number first and then checks the limits of T, so a value that is too large is
// refused instead of wrapping. For uint32_t, "4294967295" passes, while "4294967296", "-1", "1.5"
// and an empty text all give nullopt.
template <class T>
std::optional<T> wholeNumber(const QString& text) {
    bool ok = false;
    const qlonglong value = text.trimmed().toLongLong(&ok);
    if (!ok || value < std::numeric_limits<T>::min() || value > std::numeric_limits<T>::max())
        return std::nullopt;
    return T(value);
}

} // namespace

Morvel8LMaintenanceWidget::Morvel8LMaintenanceWidget(const Device::Ptr& device, QWidget* parent)
    : QWidget(parent), feature_(device->featureAs<Morvel8LCalibrationFeature>("calibration")) {
    // The form comes first because the branch without a feature already writes to the status label
    // and the buttons.
    buildForm();
    if (!feature_) {
        status_->setText(tr("This recorder offers no channel calibration"));
        for (QWidget* w : std::initializer_list<QWidget*>{upload_, reset_, calibrateVoltage_})
            w->setEnabled(false);
        return;
    }
    connect(upload_, &QPushButton::clicked, this, &Morvel8LMaintenanceWidget::uploadCalibrations);
    connect(reset_, &QPushButton::clicked, this, &Morvel8LMaintenanceWidget::resetCalibrations);
    connect(calibrateVoltage_, &QPushButton::clicked, this, &Morvel8LMaintenanceWidget::calibrateVoltage);
    connect(feature_.get(), &Morvel8LCalibrationFeature::calibrationsReceived, this, &Morvel8LMaintenanceWidget::calibrationsReceived);
    connect(feature_.get(), &Morvel8LCalibrationFeature::calibrationsUploaded, this, [this] {
        setChannelButtonsEnabled(true);
        status_->setText(tr("Calibrations uploaded"));
    });
    // A reset carries no values in its answer, so they are requested again. The buttons stay off
    // until that second answer arrives.
    connect(feature_.get(), &Morvel8LCalibrationFeature::calibrationsReset, this, [this] {
        status_->setText(tr("Calibrations reset; reading them back..."));
        feature_->requestCalibrations();
    });
    connect(feature_.get(), &Morvel8LCalibrationFeature::voltagePointSet, this, [this](double volts) {
        calibrateVoltage_->setEnabled(true);
        status_->setText(tr("Voltage point set: %1 V").arg(volts));
    });
    // The buttons come back even though nothing was read. Cells still empty after a failed first
    // read do not parse, so Upload refuses them until they are filled in.
    connect(feature_.get(), &Morvel8LCalibrationFeature::calibrationsRequestFailed, this, [this](const QString& reason) {
        setChannelButtonsEnabled(true);
        status_->setText(tr("Reading the calibrations failed: %1. The cells do not show the recorder's values.").arg(reason));
    });
    connect(feature_.get(), &Morvel8LCalibrationFeature::calibrationsUploadFailed, this, [this](const QString& reason) {
        failed(tr("The calibrations were not all uploaded: %1.\nThe channels before the failing one may hold the new values; "
                  "the cells are kept, Upload tries again.")
                   .arg(reason),
               reason);
    });
    connect(feature_.get(), &Morvel8LCalibrationFeature::calibrationsResetFailed, this, [this](const QString& reason) {
        failed(tr("The calibrations were not reset: %1.").arg(reason), reason);
    });
    connect(feature_.get(), &Morvel8LCalibrationFeature::voltagePointFailed, this, [this](const QString& reason) {
        calibrateVoltage_->setEnabled(true);
        status_->setText(tr("Voltage point not set: %1").arg(reason));
    });
    // All signals are connected before this first request, so its answer cannot be missed however
    // soon it comes.
    status_->setText(tr("Reading the calibrations..."));
    setChannelButtonsEnabled(false);
    feature_->requestCalibrations();
}

void Morvel8LMaintenanceWidget::setChannelButtonsEnabled(bool enabled) {
    upload_->setEnabled(enabled);
    reset_->setEnabled(enabled);
}

// Shared by the failed upload and the failed reset: the status line gets the short reason and the
// prompt the full text. The cells are not touched, so what was typed survives.
void Morvel8LMaintenanceWidget::failed(const QString& what, const QString& reason) {
    setChannelButtonsEnabled(true);
    status_->setText(tr("Failed: %1").arg(reason));
    prompts_->critical(this, tr("Error"), what);
}

void Morvel8LMaintenanceWidget::buildForm() {
    auto* layout = new QVBoxLayout(this);
    auto* channels = new QGroupBox(tr("Channels"), this);
    auto* grid = new QGridLayout(channels);
    grid->addWidget(new QLabel(tr("Offset"), channels), 0, 1);
    grid->addWidget(new QLabel(tr("Scale"), channels), 0, 2);
    for (int c = 0; c < kChannels; ++c) {
        grid->addWidget(new QLabel(tr("CH%1").arg(c), channels), c + 1, 0);
        const auto cell = [this, channels](const QString& name) {
            auto* edit = new QLineEdit(channels);
            edit->setObjectName(name);
            // textEdited fires for typing only, not for setText, so a red mark goes as soon as the
            // operator starts to correct the cell.
            connect(edit, &QLineEdit::textEdited, this, [this, edit] { markCell(edit, false); });
            return edit;
        };
        offsets_[size_t(c)] = cell(QStringLiteral("e_ch%1Offset").arg(c));
        scales_[size_t(c)] = cell(QStringLiteral("e_ch%1Scale").arg(c));
        grid->addWidget(offsets_[size_t(c)], c + 1, 1);
        grid->addWidget(scales_[size_t(c)], c + 1, 2);
    }
    auto* buttons = new QHBoxLayout();
    upload_ = new QPushButton(tr("Upload"), channels);
    upload_->setObjectName("b_uploadChannelCalibrations");
    reset_ = new QPushButton(tr("Reset"), channels);
    reset_->setObjectName("b_resetCalibrations");
    buttons->addStretch(1);
    buttons->addWidget(upload_);
    buttons->addWidget(reset_);
    // Row 0 holds the headings and channel c sits in row c + 1, so the first free row is kChannels
    // + 1. The buttons span all three columns there.
    grid->addLayout(buttons, kChannels + 1, 0, 1, 3);
    layout->addWidget(channels);

    auto* power = new QGroupBox(tr("Power monitor"), this);
    auto* powerLayout = new QHBoxLayout(power);
    voltage_ = new QDoubleSpinBox(power);
    voltage_->setObjectName("sb_voltageValue");
    voltage_->setRange(kLowestVoltage, kHighestVoltage);
    voltage_->setSuffix(tr(" V"));
    calibrateVoltage_ = new QPushButton(tr("Calibrate V"), power);
    calibrateVoltage_->setObjectName("b_calibrateVoltage");
    powerLayout->addWidget(voltage_);
    powerLayout->addWidget(calibrateVoltage_);
    powerLayout->addStretch(1);
    layout->addWidget(power);

    status_ = new QLabel(this);
    status_->setObjectName("l_maintenanceStatus");
    status_->setWordWrap(true);
    layout->addWidget(status_);
    layout->addStretch(1);
}

// Keeps the mark both as a property and as a style; the empty style sheet gives the cell its
// normal look back.
void Morvel8LMaintenanceWidget::markCell(QLineEdit* cell, bool invalid) {
    cell->setProperty("invalid", invalid);
    cell->setStyleSheet(invalid ? QStringLiteral("QLineEdit { background-color: #ffd6d6; border: 1px solid #c00000; }") : QString());
}

void Morvel8LMaintenanceWidget::calibrationsReceived(Morvel8LCalibrationFeature::Calibrations calibrations) {
    for (int c = 0; c < kChannels; ++c) {
        offsets_[size_t(c)]->setText(QString::number(calibrations.offsets[size_t(c)]));
        scales_[size_t(c)]->setText(QString::number(calibrations.scales[size_t(c)]));
        // setText does not emit textEdited, so marks left by a refused upload have to be cleared
        // here.
        markCell(offsets_[size_t(c)], false);
        markCell(scales_[size_t(c)], false);
    }
    setChannelButtonsEnabled(true);
    status_->setText(tr("Values read from the recorder"));
}

void Morvel8LMaintenanceWidget::uploadCalibrations() {
    Morvel8LCalibrationFeature::Calibrations calibrations;
    QStringList refused;
    QLineEdit* first = nullptr;
    // Marks or unmarks one cell and either stores its value or adds a line to the refusals. It
    // does not stop at the first bad cell, so the operator sees all of them in one message.
    const auto take = [&](QLineEdit* cell, const QString& what, auto& target, auto parsed, const QString& range) {
        markCell(cell, !parsed);
        if (parsed) {
            target = *parsed;
            return;
        }
        // The three-argument arg() replaces all places in one pass, so a "%3" typed into the cell
        // is shown as typed.
        refused << tr("%1: \"%2\" is not a whole number from %3").arg(what, cell->text(), range);
        if (!first)
            first = cell;
    };
    for (int c = 0; c < kChannels; ++c) {
        const size_t i = size_t(c);
        take(offsets_[i], tr("CH%1 offset").arg(c), calibrations.offsets[i], wholeNumber<int32_t>(offsets_[i]->text()),
             tr("-2147483648 to 2147483647"));
        take(scales_[i], tr("CH%1 scale").arg(c), calibrations.scales[i], wholeNumber<uint32_t>(scales_[i]->text()), tr("0 to 4294967295"));
    }
    // One bad cell stops the whole upload. Past this point every field of calibrations has been
    // filled by take, and first is set whenever refused is not empty.
    if (!refused.isEmpty()) {
        first->setFocus();
        status_->setText(tr("Nothing was uploaded"));
        prompts_->critical(this, tr("Error"), tr("%1\n\nNothing was uploaded.").arg(refused.join('\n')));
        return;
    }
    setChannelButtonsEnabled(false);
    status_->setText(tr("Uploading..."));
    feature_->uploadCalibrations(calibrations);
}

// The cells show what the recorder holds: after a reset they are read again.
void Morvel8LMaintenanceWidget::resetCalibrations() {
    if (!prompts_->confirm(this, tr("Reset calibrations"), tr("Reset the offsets and scales of all six channels on the recorder?")))
        return;
    // Reached only after the operator confirms. The answer's handler asks for the values again,
    // and calibrationsReceived finally switches the buttons on.
    setChannelButtonsEnabled(false);
    status_->setText(tr("Resetting the calibrations..."));
    feature_->resetCalibrations();
}

void Morvel8LMaintenanceWidget::calibrateVoltage() {
    // Only this button is switched off; voltagePointSet or voltagePointFailed brings it back. The
    // range passed on is derived from the same volts.
    const double volts = voltage_->value();
    calibrateVoltage_->setEnabled(false);
    status_->setText(tr("Setting the voltage point..."));
    feature_->setVoltagePoint(0, Morvel8LCalibrationFeature::voltageRange(volts), volts);
}
