#include "ui/morvel18/morvel18settingswidget.h"

#include "common/errors.h"
#include "device/features/common/genericsetupfeature.h"
#include "log.h"
#include "ui/common/editorprompts.h"
#include "ui/common/settingsfileactions.h"
#include "ui/common/settingsform.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

enum ChannelColumn { Number = 0, Name, Gain };
// A name longer than this does not fit the recorder's stream header.
constexpr int kLongestChannelName = 3;

template <class T>
T* named(T* widget, const char* name) {
    widget->setObjectName(QLatin1String(name));
    return widget;
}

std::shared_ptr<GenericSetupFeature> requireSettings(const Device::Ptr& device) {
    auto settings = device->featureAs<GenericSetupFeature>("settings");
    if (!settings)
        throwError<morvel_control_error>(QObject::tr("Unable to create setup editor: no feature"));
    return settings;
}

} // namespace

Morvel18SettingsWidget::Morvel18SettingsWidget(const Device::Ptr& device, QWidget* parent)
    : QWidget(parent), settings_(requireSettings(device)), gains_({"1", "7", "21", "42"}), prompts_(std::make_unique<EditorPrompts>()) {
    const std::shared_ptr<GenericSetupFeature> settings = settings_;
    form_ = new SettingsForm([settings](const QString& key) { return settings->field(key); }, this);

    auto* layout = new QVBoxLayout(this);
    auto* tabs = named(new QTabWidget, "tw_settings");
    tabs->addTab(buildGeneralTab(), tr("General"));
    tabs->addTab(buildChannelsTab(), tr("Channels"));
    tabs->addTab(buildNetworkTab(), tr("Network"));
    layout->addWidget(tabs);

    auto* buttons = new QHBoxLayout;
    save_ = named(new QPushButton(tr("Save")), "b_save");
    auto* loadButton = named(new QPushButton(tr("Load")), "b_load");
    loadButton->setToolTip(tr("Read the recorder's settings again, dropping unsaved changes"));
    auto* exportButton = named(new QPushButton(tr("Export...")), "b_export");
    auto* importButton = named(new QPushButton(tr("Import...")), "b_import");
    state_ = named(new QLabel, "l_state");
    buttons->addWidget(save_);
    buttons->addWidget(loadButton);
    buttons->addWidget(state_, 1);
    buttons->addWidget(exportButton);
    buttons->addWidget(importButton);
    layout->addLayout(buttons);

    connect(save_, &QPushButton::clicked, this, &Morvel18SettingsWidget::save);
    connect(loadButton, &QPushButton::clicked, this, &Morvel18SettingsWidget::load);
    connect(exportButton, &QPushButton::clicked, this, &Morvel18SettingsWidget::exportSettings);
    connect(importButton, &QPushButton::clicked, this, &Morvel18SettingsWidget::importSettings);
    connect(form_, &SettingsForm::edited, this, &Morvel18SettingsWidget::updateUnsaved);
    connect(settings_.get(), &GenericSetupFeature::settingsUpdated, this, &Morvel18SettingsWidget::settingsUpdated);
    connect(settings_.get(), &GenericSetupFeature::settingsUploaded, this, &Morvel18SettingsWidget::settingsUploaded);

    save_->setEnabled(false);
    state_->setText(tr("Reading the recorder's settings..."));
    settings_->readSettings();
}

Morvel18SettingsWidget::~Morvel18SettingsWidget() = default;

void Morvel18SettingsWidget::setPrompts(std::unique_ptr<EditorPrompts> prompts) { prompts_ = std::move(prompts); }

QWidget* Morvel18SettingsWidget::buildGeneralTab() {
    auto* page = new QWidget;
    auto* layout = new QFormLayout(page);
    auto* stationName = named(new QLineEdit, "e_stationName");
    layout->addRow(tr("Station name:"), stationName);
    form_->bindText(stationName, "station_name", tr("Station name:"));

    auto* frequency = named(new QComboBox, "cb_frequency");
    for (uint hz : {128000u, 256000u, 512000u})
        frequency->addItem(QString::number(hz), hz);
    layout->addRow(tr("Sampling frequency:"), frequency);
    form_->bindChoice(frequency, "sampling_rate", tr("Sampling frequency:"));

    auto* frameMode = named(new QCheckBox(tr("Frame mode")), "cb_frameMode");
    layout->addRow(frameMode);
    form_->bindCheck(frameMode, "frame_mode");

    auto* start = named(new QDateTimeEdit, "dte_startTime");
    start->setTimeSpec(Qt::UTC);
    start->setDisplayFormat(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
    layout->addRow(tr("Start time (UTC)"), start);
    QList<QWidget*> frameControls{start};
    form_->bindCustom(
        "start_time", tr("Start time (UTC)"), start, {start},
        [start](const QVariant& v) {
            if (v.toDateTime().isValid())
                start->setDateTime(v.toDateTime().toUTC());
        },
        [start] { return QVariant(start->dateTime().toUTC()); });

    const struct {
        const char* name;
        const char* label;
        const char* key;
        int minimum;
        int maximum;
    } numbers[] = {
        {"sb_nFrames", QT_TR_NOOP("Total frames"), "n_frames", 1, 10000000},
        {"sb_pointsBefore", QT_TR_NOOP("Offset (points)"), "points_before", 0, 1000000000},
        {"sb_pointsOn", QT_TR_NOOP("Active phase length (points)"), "points_on", 1, 1000000000},
        {"sb_pointsOff", QT_TR_NOOP("Inactive phase length (points)"), "points_off", 1, 1000000000},
    };
    for (const auto& n : numbers) {
        auto* box = named(new QSpinBox, n.name);
        box->setRange(n.minimum, n.maximum);
        layout->addRow(tr(n.label), box);
        form_->bindNumber(box, n.key, tr(n.label));
        frameControls << box;
    }
    // The recorder keeps the frame fields only in frame mode; outside it they would not be saved.
    auto followFrameMode = [frameControls](bool on) {
        for (QWidget* control : frameControls)
            control->setEnabled(on);
    };
    connect(frameMode, &QCheckBox::toggled, this, followFrameMode);
    followFrameMode(false);
    return page;
}

QWidget* Morvel18SettingsWidget::buildChannelsTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    channels_ = named(new QTreeWidget, "tw_channels");
    channels_->setHeaderLabels({tr("#"), tr("Name"), tr("Gain")});
    channels_->setRootIsDecorated(false);
    auto* row = new QTreeWidgetItem(channels_, {QStringLiteral("1")});
    layout->addWidget(channels_);
    auto* hint = new QLabel(tr("Double-click the name or the gain to change it."));
    layout->addWidget(hint);
    connect(channels_, &QTreeWidget::itemDoubleClicked, this, &Morvel18SettingsWidget::channelItemClicked);

    const QStringList gains = gains_;
    form_->bindCustom(
        "channel[0]/name", tr("Name"), channels_, {},
        [row](const QVariant& v) {
            row->setData(Name, Qt::UserRole, v);
            row->setText(Name, v.toString());
        },
        [row] { return row->data(Name, Qt::UserRole); });
    form_->bindCustom(
        "channel[0]/gain_index", tr("Gain"), channels_, {},
        [row, gains](const QVariant& v) {
            row->setData(Gain, Qt::UserRole, v);
            const uint index = v.toUInt();
            row->setText(Gain, index < uint(gains.size()) ? gains[int(index)] : tr("index %1").arg(index));
        },
        [row] { return row->data(Gain, Qt::UserRole); });
    return page;
}

QWidget* Morvel18SettingsWidget::buildNetworkTab() {
    auto* page = new QWidget;
    auto* layout = new QFormLayout(page);
    const struct {
        const char* name;
        const char* label;
        const char* key;
    } addresses[] = {
        {"e_ip", QT_TR_NOOP("IP address:"), "ethernet/ip"},
        {"e_netmask", QT_TR_NOOP("Netmask:"), "ethernet/netmask"},
        {"e_gateway", QT_TR_NOOP("Gateway IP:"), "ethernet/gateway"},
    };
    for (const auto& address : addresses) {
        auto* edit = named(new QLineEdit, address.name);
        layout->addRow(tr(address.label), edit);
        form_->bindAddress(edit, address.key, tr(address.label));
    }
    return page;
}

void Morvel18SettingsWidget::load() {
    if (!confirmDiscard())
        return;
    state_->setText(tr("Reading the recorder's settings..."));
    settings_->readSettings();
}

void Morvel18SettingsWidget::settingsUpdated() {
    LOG(INFO) << "Settings updated";
    form_->show(settings_->values());
    loaded_ = true;
    state_->clear();
    updateUnsaved();
}

void Morvel18SettingsWidget::channelItemClicked(QTreeWidgetItem* item, int column) {
    LOG(TRACE) << "Column: " << column << "; Ch#: " << channels_->indexOfTopLevelItem(item);
    if (column == Name) {
        const std::optional<QString> name =
            prompts_->askText(this, tr("Enter channel name"), tr("Channel name"), item->data(Name, Qt::UserRole).toString());
        if (!name || name->isEmpty())
            return;
        const std::optional<SettingsField> field = settings_->field("channel[0]/name");
        if (name->size() > kLongestChannelName || (field && !field->refusal(*name).isEmpty())) {
            prompts_->warn(this, tr("Error"), tr("Invalid channel name"));
            return;
        }
        item->setData(Name, Qt::UserRole, *name);
        item->setText(Name, *name);
    } else if (column == Gain) {
        const std::optional<QString> gain =
            prompts_->askItem(this, tr("Select gain"), tr("Gain"), gains_, qMax(0, gains_.indexOf(item->text(Gain))));
        if (!gain)
            return;
        item->setData(Gain, Qt::UserRole, uint(gains_.indexOf(*gain)));
        item->setText(Gain, *gain);
    } else {
        return;
    }
    form_->noteEdit();
}

bool Morvel18SettingsWidget::hasUnsavedChanges() const { return loaded_ && !form_->changes().isEmpty(); }

void Morvel18SettingsWidget::updateUnsaved() {
    const int count = loaded_ ? form_->changes().size() : 0;
    save_->setText(count == 0 ? tr("Save") : tr("Save (%n changed)", "", count));
    save_->setEnabled(loaded_);
    showUnsavedInTabTitle(this, tr("Settings"), count > 0);
}

void Morvel18SettingsWidget::save() {
    const QStringList refusals = form_->refusals();
    if (!refusals.isEmpty()) {
        prompts_->warn(this, tr("Error"), tr("Nothing was saved:\n%1").arg(refusals.join('\n')));
        return;
    }
    const QMap<QString, QVariant> changed = form_->changes();
    if (changed.isEmpty()) {
        state_->setText(tr("No setting was changed."));
        return;
    }
    for (auto it = changed.begin(); it != changed.end(); ++it)
        settings_->setValue(it.key(), it.value());
    save_->setEnabled(false);
    state_->setText(tr("Saving %n changed setting(s)...", "", changed.size()));
    settings_->writeSettings();
}

void Morvel18SettingsWidget::settingsUploaded() {
    prompts_->inform(this, tr("Settings"), tr("Settings saved"));
    settings_->readSettings();
}

void Morvel18SettingsWidget::closeEvent(QCloseEvent* event) {
    if (confirmDiscard())
        event->accept();
    else
        event->ignore();
}

bool Morvel18SettingsWidget::confirmDiscard() {
    if (!hasUnsavedChanges())
        return true;
    return prompts_->confirm(this, tr("Unsaved settings"),
                             tr("%n setting(s) changed here are not saved to the recorder. Drop the changes?", "",
                                form_->changes().size()));
}

void Morvel18SettingsWidget::exportSettings() {
    QMap<QString, QVariant> values = settings_->values();
    const QMap<QString, QVariant> shown = form_->changes();
    for (auto it = shown.begin(); it != shown.end(); ++it)
        if (it.value().isValid())
            values.insert(it.key(), it.value());
    const std::shared_ptr<GenericSetupFeature> settings = settings_;
    exportSettingsFile(this, *prompts_, values, [settings](const QString& key) { return settings->field(key); });
}

void Morvel18SettingsWidget::importSettings() {
    const std::shared_ptr<GenericSetupFeature> settings = settings_;
    const auto values = importSettingsFile(this, *prompts_, [settings](const QString& key) { return settings->field(key); });
    if (!values)
        return;
    form_->showAsEdits(*values);
    state_->setText(tr("Imported: check the marked values, then save."));
}
