/*
 * Builds the recorder's settings page from three tabs and ties their controls to setting keys
 * through form_, which moves values between the two. Plain controls are bound directly; the start
 * time and the channel table use bindCustom() with a pair of functions, one showing a value and
 * one reading it back. The channel table is edited through dialogs, so channelItemClicked() stores
 * the new value in the row and then tells the form about the edit itself.
 */
#include "ui/morvel18/morvel18settingswidget.h"

#include "common/errors.h"
#include "device/features/common/genericsetupfeature.h"
#include "log.h"
#include "ui/common/operatorprompts.h"
#include "ui/common/settingsform.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The order matches the header labels set in buildChannelsTab(); the values index both the row's
// texts and its stored data.
enum ChannelColumn { Number = 0, Name, Gain };
// A name longer than this does not fit the recorder's stream header.
constexpr int kLongestChannelName = 3;

// Called while the base class is being initialised, so a device without the feature throws before
// any control is built.
std::shared_ptr<GenericSetupFeature> requireSettings(const Device::Ptr& device) {
    auto settings = device->featureAs<GenericSetupFeature>("settings");
    if (!settings)
        throwError<morvel_control_error>(QObject::tr("Unable to create setup editor: no feature"));
    return settings;
}

} // namespace

Morvel18SettingsWidget::Morvel18SettingsWidget(const Device::Ptr& device, QWidget* parent)
    : SettingsPage(requireSettings(device), parent), gains_({"1", "7", "21", "42"}) {
    auto* layout = new QVBoxLayout(this);
    auto* tabs = named(new QTabWidget, "tw_settings");
    tabs->addTab(buildGeneralTab(), tr("General"));
    tabs->addTab(buildChannelsTab(), tr("Channels"));
    tabs->addTab(buildNetworkTab(), tr("Network"));
    layout->addWidget(tabs);
    // Runs after the tabs are built, when their controls exist and their keys are bound to form_.
    addButtonsAndRead(layout, "b_load", tr("Revert"));
}

Morvel18SettingsWidget::~Morvel18SettingsWidget() = default;

QWidget* Morvel18SettingsWidget::buildGeneralTab() {
    auto* page = new QWidget;
    auto* layout = new QFormLayout(page);
    auto* stationName = named(new QLineEdit, "e_stationName");
    layout->addRow(tr("Station name:"), stationName);
    form_->bindText(stationName, "station_name", tr("Station name:"));

    auto* frequency = named(new QComboBox, "cb_frequency");
    // The number is stored as item data beside its text, so the choice can be matched by value and
    // not by what is displayed.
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
            // An invalid or missing date leaves the control at the time it already shows.
            if (v.toDateTime().isValid())
                start->setDateTime(v.toDateTime().toUTC());
        },
        [start] { return QVariant(start->dateTime().toUTC()); });

    // Each entry gives one spin box: object name, label, setting key and allowed range. QT_TR_NOOP
    // only marks the label for translation; tr() in the loop below translates it.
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
    // A new check box is unchecked and toggled() fires only on a change, so the disabled state has
    // to be set once by hand.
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

    // The lambdas below hold their own copy of the list and a pointer to the row, which the tree
    // owns.
    const QStringList gains = gains_;
    form_->bindCustom(
        "channel[0]/name", tr("Name"), channels_, {},
        [row](const QVariant& v) {
            // The value itself is kept under Qt::UserRole, where the reading function finds it;
            // the text is only for display.
            row->setData(Name, Qt::UserRole, v);
            row->setText(Name, v.toString());
        },
        [row] { return row->data(Name, Qt::UserRole); });
    form_->bindCustom(
        "channel[0]/gain_index", tr("Gain"), channels_, {},
        [row, gains](const QVariant& v) {
            row->setData(Gain, Qt::UserRole, v);
            const uint index = v.toUInt();
            // The setting is a position in the gain list: 2 shows "21", while 5 is past the four
            // entries and shows "index 5". The stored value stays 5, so an unknown index is not
            // altered by being displayed.
            row->setText(Gain, index < uint(gains.size()) ? gains[int(index)] : tr("index %1").arg(index));
        },
        [row] { return row->data(Gain, Qt::UserRole); });
    return page;
}

QWidget* Morvel18SettingsWidget::buildNetworkTab() {
    auto* page = new QWidget;
    auto* layout = new QFormLayout(page);
    addEthernetAddressRows(layout);
    return page;
}

void Morvel18SettingsWidget::channelItemClicked(QTreeWidgetItem* item, int column) {
    LOG(TRACE) << "Column: " << column << "; Ch#: " << channels_->indexOfTopLevelItem(item);
    if (column == Name) {
        const std::optional<QString> name =
            prompts_->askText(this, tr("Enter channel name"), tr("Channel name"), item->data(Name, Qt::UserRole).toString());
        // A cancelled dialog and an empty name both leave the row as it was, without a message.
        if (!name || name->isEmpty())
            return;
        const std::optional<SettingsField> field = settings_->field("channel[0]/name");
        // The length is checked first, so "ABC" goes on to the field's own check and "ABCD" is
        // refused at once. When the settings have no such field, only the length counts.
        if (name->size() > kLongestChannelName || (field && !field->refusal(*name).isEmpty())) {
            prompts_->warn(this, tr("Error"), tr("Invalid channel name"));
            return;
        }
        item->setData(Name, Qt::UserRole, *name);
        item->setText(Name, *name);
    } else if (column == Gain) {
        // A text such as "index 5" is not in the list, so indexOf() gives -1 and qMax() makes the
        // dialog start at the first gain. Cancelling still keeps the old index.
        const std::optional<QString> gain =
            prompts_->askItem(this, tr("Select gain"), tr("Gain"), gains_, qMax(0, gains_.indexOf(item->text(Gain))));
        if (!gain)
            return;
        // Stored as a position, not as the gain: choosing "42" stores 3.
        item->setData(Gain, Qt::UserRole, uint(gains_.indexOf(*gain)));
        item->setText(Gain, *gain);
    } else {
        return;
    }
    // Reached only after a new name or gain was stored; cancelled, refused and other-column clicks
    // have returned by now. The row is changed from code, so the form is told here.
    form_->noteEdit();
}
