/*
 * Builds the tabs of a recorder's settings page and ties each widget to a settings key, so that
 * loading and collecting changes run over the bindings and not over single widgets. Plain fields
 * are bound through form_, while the real and virtual channel tables are kept by two
 * Morvel8ChannelList objects that show values and report changes themselves. edits() merges the
 * changes of all three into one map, and checkBeforeSave looks for clashing channel names. Status
 * updates set idle_, which the Save button's tooltip follows. Type 210 gets the same widgets, with
 * some of them disabled after the tabs are in place.
 */
#include "ui/morvel8/morvel8setupeditor.h"

#include "device/features/common/genericsetupfeature.h"
#include "device/features/common/genericstatusfeature.h"
#include "ui/common/operatorprompts.h"
#include "ui/common/settingsform.h"
#include "ui/morvel8/morvel8channellist.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// The type number that selects the other gain list and switches off the widgets this model does
// not use.
constexpr uint32_t kMorvel8L = 210;
// The longest NTP server name the recorder takes.
constexpr int kLongestNtpServer = 126;
// Applies to both the SeedLink user name and the password.
constexpr int kLongestSeedlinkText = 16;

// Type 210 has steps of 6, 12 and 24 and ends at 24; the other types go by powers of two up to 64.
// Both channel tables are given the same list.
QStringList gainsFor(uint32_t type) {
    if (type == kMorvel8L)
        return {"1", "2", "4", "6", "8", "12", "24"};
    return {"1", "2", "4", "8", "16", "32", "64"};
}

// A tab taller than a field laptop's screen scrolls instead of pushing "Save" off it.
QWidget* scrollable(QWidget* page) {
    auto* area = new QScrollArea;
    area->setWidget(page);
    // Lets the page follow the width of the area, so that its fields stretch with the window. The
    // area takes ownership of the page.
    area->setWidgetResizable(true);
    area->setFrameShape(QFrame::NoFrame);
    return area;
}

// Makes a flat table out of a tree widget. The view's own edit triggers are off, so a double click
// goes only to the slots connected in buildChannelsTab, while check boxes in the rows still react
// to clicks.
QTreeWidget* channelTree(const char* name, const QStringList& columns) {
    auto* tree = new QTreeWidget;
    tree->setObjectName(QLatin1String(name));
    tree->setHeaderLabels(columns);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    return tree;
}

} // namespace

// Without a settings feature the page holds just a label and returns before any tab, binding or
// connection is made. The gains are chosen here once, from the device type, and handed to the
// channel tables later.
Morvel8SetupEditor::Morvel8SetupEditor(const Device::Ptr& device, QWidget* parent)
    : SettingsPage(device->featureAs<GenericSetupFeature>("settings"), parent),
      device_(device),
      status_(device->featureAs<GenericStatusFeature>("status")),
      gains_(gainsFor(device->type())) {
    auto* layout = new QVBoxLayout(this);
    if (!settings_) {
        layout->addWidget(new QLabel(tr("This recorder offers no settings.")));
        return;
    }
    auto* tabs = named(new QTabWidget, "tw_setup");
    tabs->addTab(scrollable(buildMainTab()), tr("Main"));
    // This tab is not wrapped in a scroll area, since the two tables scroll by themselves.
    tabs->addTab(buildChannelsTab(), tr("Channels"));
    tabs->addTab(scrollable(buildEventDetectionTab()), tr("Event detection"));
    tabs->addTab(scrollable(buildNetworkTab()), tr("Network"));
    tabs->addTab(scrollable(buildTimeTab()), tr("Time"));
    layout->addWidget(tabs);

    // Has to come after the tabs are added to the layout: only then are they children of this
    // page, where findChild can reach the boxes.
    if (device->type() == kMorvel8L)
        disableWhatTheMorvel8LLacks();
    addButtonsAndRead(layout, "b_revert", tr("Revert"));
    connect(channels_, &Morvel8ChannelList::edited, this, &Morvel8SetupEditor::updateUnsaved);
    connect(virtualChannels_, &Morvel8ChannelList::edited, this, &Morvel8SetupEditor::updateUnsaved);
    if (status_)
        connect(status_.get(), &GenericStatusFeature::statusUpdated, this, &Morvel8SetupEditor::statusUpdated);
}

Morvel8SetupEditor::~Morvel8SetupEditor() = default;

QWidget* Morvel8SetupEditor::buildMainTab() {
    auto* page = new QWidget;
    auto* layout = new QFormLayout(page);

    auto* stationName = named(new QLineEdit, "e_stationName");
    auto* networkName = named(new QLineEdit, "e_networkName");
    auto* locationCode = named(new QLineEdit, "e_locationCode");
    layout->addRow(tr("Station name:"), stationName);
    layout->addRow(tr("Network name:"), networkName);
    layout->addRow(tr("Default location code:"), locationCode);
    form_->bindText(stationName, "station_name", tr("Station name:"));
    form_->bindText(networkName, "network_name", tr("Network name:"));
    form_->bindText(locationCode, "location_code", tr("Default location code:"));

    auto* fileLength = named(new QSpinBox, "sb_fileLength");
    // The range is in minutes, as the suffix shows, so the upper limit of 1440 is one full day.
    fileLength->setRange(1, 1440);
    fileLength->setSuffix(tr(" min"));
    layout->addRow(tr("Filelength:"), fileLength);
    form_->bindNumber(fileLength, "filelength", tr("Filelength:"), 60);

    auto* frequency = named(new QComboBox, "cb_frequency");
    // Each item carries its number as data beside the text, so the value does not depend on the
    // position in the list.
    for (uint hz : {4000u, 2000u, 1000u, 800u, 500u, 400u, 250u, 200u, 125u, 100u, 50u, 10u})
        frequency->addItem(QString::number(hz), hz);
    layout->addRow(tr("Frequency:"), frequency);
    form_->bindChoice(frequency, "frequency", tr("Frequency:"));

    // QT_TR_NOOP only marks the texts for translation; tr() in the loop below looks them up. A new
    // check box needs just one more row here.
    const struct {
        const char* name;
        const char* text;
        const char* key;
    } checks[] = {
        {"cb_onPowerStart", QT_TR_NOOP("Start registration on power-on"), "flags/start_on_power"},
        {"cb_extendedBand", QT_TR_NOOP("Extended filter bandwidth (0.47F)"), "flags/extended_band"},
        {"cb_writeMeta", QT_TR_NOOP("Write XX metadata"), "flags/write_metadata"},
        {"cb_writeLogs", QT_TR_NOOP("Write logs"), "flags/write_logs"},
        {"cb_autoErase", QT_TR_NOOP("Automatically erase files from index"), "flags/auto_erase_files"},
        {"cb_triggerMode", QT_TR_NOOP("Trigger mode"), "flags/trigger_mode"},
        {"cb_timetableMode", QT_TR_NOOP("Timetable mode"), "flags/timetable_mode"},
        {"cb_writeOnSync", QT_TR_NOOP("Write data only if GPS is synchronized"), "flags/write_on_sync"},
        {"cb_writeCoords", QT_TR_NOOP("Write coordinate blockettes"), "flags/write_coordinate_blockette"},
        {"cb_enableTimecon", QT_TR_NOOP("Enable time control channels"), "flags/enable_timecon"},
        {"cb_enableAuxpw", QT_TR_NOOP("Enable sensors power"), "flags/enable_auxpw"},
        {"cb_doNotAlignFiles", QT_TR_NOOP("Do not align file start"), "flags/do_not_align_files"},
    };
    for (const auto& check : checks) {
        // The page is given as parent at once because the sensors power box may never enter the
        // layout, which would otherwise give it one. As a child it is still found by name and
        // deleted with the page.
        auto* box = named(new QCheckBox(tr(check.text), page), check.name);
        form_->bindCheck(box, check.key);
        // Without a switchable sensors power the box stays out of the form, hidden, and keeps its key.
        if (QLatin1String(check.name) == QLatin1String("cb_enableAuxpw") && !device_->sensorsPowerSwitchable())
            box->hide();
        else
            layout->addRow(box);
    }

    auto* logLevel = named(new QComboBox, "cb_loglevel");
    const QStringList levels = {tr("Debug"), tr("Info"), tr("Warning")};
    // The position is the stored code: Debug is 0, Info 1 and Warning 2. Inserting a level in the
    // middle would renumber those after it.
    for (int i = 0; i < levels.size(); ++i)
        logLevel->addItem(levels[i], uint(i));
    layout->addRow(tr("Log level"), logLevel);
    form_->bindChoice(logLevel, "log/level", tr("Log level"));

    auto* emitCalibration = named(new QCheckBox(tr("Emit calibration signal after ")), "cb_emitCalibrationSignal");
    auto* delay = named(new QSpinBox, "sb_calibrationSignalDelay");
    // The delay is one byte on the recorder.
    delay->setRange(1, int(settings_->field("calibration/delay")->maximum()));
    delay->setSuffix(tr(" sec"));
    auto* calibrationRow = new QHBoxLayout;
    calibrationRow->addWidget(emitCalibration);
    calibrationRow->addWidget(delay);
    calibrationRow->addStretch();
    layout->addRow(calibrationRow);
    form_->bindCheck(emitCalibration, "calibration/emit");
    form_->bindNumber(delay, "calibration/delay", tr("Emit calibration signal after "));
    // Keeps the delay editable only while the box is ticked. The signal comes on a change only, so
    // showExtra calls the slot too.
    connect(emitCalibration, &QCheckBox::toggled, this, &Morvel8SetupEditor::emitCalibrationSignalToggled);
    return page;
}

QWidget* Morvel8SetupEditor::buildChannelsTab() {
    auto* page = new QWidget;
    auto* layout = new QVBoxLayout(page);
    auto* real = channelTree("tw_channels", {tr("Number"), tr("Name"), tr("K"), tr("Gain"), tr("Type"), tr("Offset"), tr("STA/LTA"),
                                             tr("Invert sign")});
    auto* virtualList = channelTree("tw_virtualChannels", {tr("Number"), tr("Name"), tr("Type"), tr("Base channel"), tr("Frequency"),
                                                           tr("Offset"), tr("STA/LTA"), tr("Invert sign")});
    layout->addWidget(real);
    layout->addWidget(new QLabel(tr("Virtual channels:")));
    layout->addWidget(virtualList);
    auto* hint = new QLabel(tr("Double-click a value to change it; the check boxes switch channels, event detection and the sign."));
    hint->setWordWrap(true);
    layout->addWidget(hint);

    // The lambda holds its own shared pointer, so looking up a field does not depend on this
    // page's member.
    const std::shared_ptr<GenericSetupFeature> settings = settings_;
    auto fieldOf = [settings](const QString& key) { return settings->field(key); };
    // Looks prompts_ up at each call instead of keeping the object it points to now.
    auto prompts = [this]() -> OperatorPrompts& { return *prompts_; };
    channels_ = new Morvel8ChannelList(real, Morvel8ChannelList::Kind::Real, gains_, fieldOf, prompts);
    virtualChannels_ = new Morvel8ChannelList(virtualList, Morvel8ChannelList::Kind::Virtual, gains_, fieldOf, prompts);
    connect(real, &QTreeWidget::itemDoubleClicked, this, &Morvel8SetupEditor::channelItemDoubleClick);
    connect(virtualList, &QTreeWidget::itemDoubleClicked, this, &Morvel8SetupEditor::virtualChannelItemDoubleClicked);
    return page;
}

QWidget* Morvel8SetupEditor::buildEventDetectionTab() {
    auto* page = new QWidget;
    auto* layout = new QFormLayout(page);
    auto* sta = named(new QDoubleSpinBox, "sb_sta");
    sta->setRange(0.3, 10);
    // The spin box rounds to the decimals it shows, so both window lengths move in tenths: 2.34
    // becomes 2.3.
    sta->setDecimals(1);
    auto* lta = named(new QDoubleSpinBox, "sb_lta");
    lta->setRange(1, 300);
    lta->setDecimals(1);
    layout->addRow(tr("STA window length"), sta);
    layout->addRow(tr("LTA window length"), lta);
    form_->bindReal(sta, "evdet/sta_length", tr("STA window length"));
    form_->bindReal(lta, "evdet/lta_length", tr("LTA window length"));

    // Holds only the times. The mode itself is switched by the "Trigger mode" box on the Main tab,
    // and these fields stay editable whether it is on or off.
    auto* trigger = named(new QGroupBox(tr("Trigger mode settings")), "gb_triggerMode");
    auto* triggerLayout = new QFormLayout(trigger);
    const struct {
        const char* name;
        const char* label;
        const char* key;
    } times[] = {
        {"sb_preEvent", QT_TR_NOOP("Pre-event time"), "evdet/pre_event"},
        {"sb_postEvent", QT_TR_NOOP("Post-event time"), "evdet/post_event"},
        {"sb_minEvent", QT_TR_NOOP("Minimum event time"), "evdet/min_event"},
    };
    for (const auto& time : times) {
        auto* box = named(new QSpinBox, time.name);
        box->setRange(0, 1000);
        triggerLayout->addRow(tr(time.label), box);
        form_->bindNumber(box, time.key, tr(time.label));
    }
    layout->addRow(trigger);
    return page;
}

QWidget* Morvel8SetupEditor::buildNetworkTab() {
    auto* page = new QWidget;
    auto* layout = new QFormLayout(page);
    addEthernetAddressRows(layout);
    auto* dhcp = named(new QCheckBox(tr("Use DHCP")), "cb_useDhcp");
    layout->addRow(dhcp);
    form_->bindCheck(dhcp, "ethernet/dhcp_on");

    // Loaded and saved, though the recorders have no Wi-Fi to show yet.
    auto* wifi = named(new QGroupBox(tr("Wi-fi")), "gb_wifi");
    auto* wifiLayout = new QFormLayout(wifi);
    auto* ssid = named(new QLineEdit, "e_wifiSsid");
    auto* wifiPassword = named(new QLineEdit, "e_wifiPassword");
    wifiLayout->addRow(tr("SSID"), ssid);
    wifiLayout->addRow(tr("Password"), wifiPassword);
    form_->bindText(ssid, "wifi/ssid", tr("SSID"));
    form_->bindText(wifiPassword, "wifi/password", tr("Password"));
    const struct {
        const char* name;
        const char* label;
        const char* key;
    } wifiAddresses[] = {
        {"e_wifiIp", QT_TR_NOOP("IP address"), "wifi/ip"},
        {"e_wifiNetmask", QT_TR_NOOP("Netmask"), "wifi/netmask"},
        {"e_wifiGateway", QT_TR_NOOP("Gateway IP"), "wifi/gateway"},
    };
    for (const auto& address : wifiAddresses) {
        auto* edit = named(new QLineEdit, address.name);
        wifiLayout->addRow(tr(address.label), edit);
        // The name passed on reads "Wi-fi IP address" for the first row, which tells it apart from
        // a plain "IP address".
        form_->bindAddress(edit, address.key, tr("Wi-fi") + ' ' + tr(address.label));
    }
    auto* wifiDhcp = named(new QCheckBox(tr("Use DHCP")), "cb_wifiDhcp");
    wifiLayout->addRow(wifiDhcp);
    form_->bindCheck(wifiDhcp, "wifi/dhcp_on");
    // An explicit hide() lasts when the page is shown later, so the group stays out of sight while
    // its fields remain bound to their keys.
    wifi->hide();
    layout->addRow(wifi);

    const struct {
        const char* name;
        const char* label;
        const char* key;
    } logins[] = {
        {"e_ftpLogin", QT_TR_NOOP("Ftp username:"), "ftp/login"},
        {"e_ftpPassword", QT_TR_NOOP("Ftp password:"), "ftp/password"},
        {"e_telnetUsername", QT_TR_NOOP("Telnet username:"), "telnet/login"},
        {"e_telnetPassword", QT_TR_NOOP("Telnet password:"), "telnet/password"},
    };
    for (const auto& login : logins) {
        auto* edit = named(new QLineEdit, login.name);
        layout->addRow(tr(login.label), edit);
        form_->bindText(edit, login.key, tr(login.label));
    }

    const struct {
        const char* name;
        const char* text;
        const char* key;
    } switches[] = {
        {"cb_disableEthernet", QT_TR_NOOP("Disable ethernet"), "ethernet/disable"},
        {"cb_disableWifi", QT_TR_NOOP("Disable wi-fi"), "wifi/disable"},
        {"cb_disableFtp", QT_TR_NOOP("Disable FTP"), "ethernet/disable_ftp"},
        {"cb_disableSeedlink", QT_TR_NOOP("Disable SeedLink"), "ethernet/disable_seedlink"},
        {"cb_disablePtpServer", QT_TR_NOOP("Disable PTP server"), "ethernet/disable_ptp_server"},
    };
    for (const auto& s : switches) {
        auto* box = named(new QCheckBox(tr(s.text)), s.name);
        layout->addRow(box);
        form_->bindCheck(box, s.key);
    }

    // A checkable group box serves as the switch: its tick is bound like a check box, and Qt
    // disables the fields inside while it is off. Their texts stay bound all the same.
    auto* seedlink = named(new QGroupBox(tr("Enable seedlink authentication")), "gb_seedlink");
    seedlink->setCheckable(true);
    auto* seedlinkLayout = new QFormLayout(seedlink);
    auto* seedlinkUser = named(new QLineEdit, "e_seedlinkUsername");
    auto* seedlinkPassword = named(new QLineEdit, "e_seedlinkPassword");
    seedlinkUser->setMaxLength(kLongestSeedlinkText);
    seedlinkPassword->setMaxLength(kLongestSeedlinkText);
    seedlinkLayout->addRow(tr("Seedlink username:"), seedlinkUser);
    seedlinkLayout->addRow(tr("Seedlink password:"), seedlinkPassword);
    form_->bindCheck(seedlink, "seedlink/auth_enable");
    form_->bindText(seedlinkUser, "seedlink/login", tr("Seedlink username:"));
    form_->bindText(seedlinkPassword, "seedlink/password", tr("Seedlink password:"));
    layout->addRow(seedlink);
    return page;
}

QWidget* Morvel8SetupEditor::buildTimeTab() {
    auto* page = new QWidget;
    auto* layout = new QFormLayout(page);
    auto* source = named(new QComboBox, "cb_timeSource");
    source->addItem(tr("Internal GPS"), 0u);
    source->addItem(tr("External GPS"), 1u);
    // PTP is offered only where the device supports it. The numbers beside the texts are the
    // values bound to the key, so a new source needs its own number and not just a place in the
    // list.
    if (device_->ptpSupported())
        source->addItem(tr("PTP"), 2u);
    layout->addRow(tr("Time source"), source);
    form_->bindChoice(source, "gps/time_source", tr("Time source"));

    const struct {
        const char* name;
        const char* text;
        const char* key;
    } checks[] = {
        {"cb_gpsPowersave", QT_TR_NOOP("GPS powersave"), "gps/powersave"},
        {"cb_gps3PhaseMethod", QT_TR_NOOP("3-phase time adjustment algorithm"), "gps/3_phase_method"},
        {"cb_disableNtp", QT_TR_NOOP("Disable NTP client"), "ethernet/disable_ntp_client"},
    };
    for (const auto& check : checks) {
        auto* box = named(new QCheckBox(tr(check.text)), check.name);
        layout->addRow(box);
        form_->bindCheck(box, check.key);
    }
    auto* ntpServer = named(new QLineEdit, "e_ntpServer");
    ntpServer->setMaxLength(kLongestNtpServer);
    layout->addRow(tr("NTP Server:"), ntpServer);
    form_->bindText(ntpServer, "ethernet/ntp_server", tr("NTP Server:"));
    auto* ignoreLeaps = named(new QCheckBox(tr("Ignore NTP/GPS leap second messages")), "cb_ignoreNtpGpsLeaps");
    layout->addRow(ignoreLeaps);
    form_->bindCheck(ignoreLeaps, "gps/ignore_leap_seconds");

    auto* manual = named(new QGroupBox(tr("Manual UTC coordination")), "gb_manualUtcCoordination");
    manual->setCheckable(true);
    auto* manualLayout = new QFormLayout(manual);
    auto* next = named(new QDateTimeEdit, "dte_nextCoordinationSecond");
    // The editor works in UTC, so the time typed is not shifted by the computer's time zone.
    next->setTimeSpec(Qt::UTC);
    next->setDisplayFormat(QStringLiteral("dd.MM.yyyy H:mm:ss"));
    auto* delta = named(new QSpinBox, "sb_coordinationDelta");
    delta->setRange(-100, 100);
    manualLayout->addRow(tr("Next leap second"), next);
    manualLayout->addRow(tr("Coordination delta"), delta);
    layout->addRow(manual);
    // Without manual coordination the recorder gets no leap second and a delta of 0.
    form_->bindCustom(
        "gps/coordination_delta", tr("Coordination delta"), delta, {manual, delta},
        [manual, delta](const QVariant& v) {
            // On loading, the delta alone decides whether the group is ticked: -1 or 1 ticks it
            // and 0 clears it, whatever the leap second says. When values are collected, a cleared
            // group gives 0 even if the spin box still shows another number.
            delta->setValue(v.toInt());
            manual->setChecked(v.toInt() != 0);
        },
        [manual, delta] { return QVariant(manual->isChecked() ? delta->value() : 0); });
    // The group is listed in both bindings because ticking it changes what both getters return.
    form_->bindCustom(
        "gps/next_coordination_second", tr("Next leap second"), next, {manual, next},
        [next](const QVariant& v) {
            // An invalid time stands for no leap second. The editor cannot show that, so it keeps
            // the time it has.
            if (v.toDateTime().isValid())
                next->setDateTime(v.toDateTime().toUTC());
        },
        [manual, next] { return manual->isChecked() ? QVariant(next->dateTime().toUTC()) : QVariant(QDateTime()); });
    return page;
}

// Disables the widgets but leaves them visible and bound. findChild's result is used unchecked, so
// each name in the list must match a widget built in buildMainTab; renaming one there means
// changing it here too.
void Morvel8SetupEditor::disableWhatTheMorvel8LLacks() {
    for (const char* name : {"cb_extendedBand", "cb_writeOnSync", "cb_writeCoords", "cb_timetableMode", "cb_emitCalibrationSignal",
                             "sb_calibrationSignalDelay", "cb_writeMeta", "cb_autoErase", "cb_triggerMode"})
        findChild<QWidget*>(QLatin1String(name))->setEnabled(false);
}

// Fills what form_ does not cover. The call to the slot is needed because toggled is not emitted
// when loading leaves the box as it was: on a first load with the signal off, the box is already
// clear and the delay would stay enabled.
void Morvel8SetupEditor::showExtra(const QMap<QString, QVariant>& values) {
    channels_->show(values);
    virtualChannels_->show(values);
    if (device_->type() != kMorvel8L)
        emitCalibrationSignalToggled(findChild<QCheckBox*>("cb_emitCalibrationSignal")->isChecked());
}

// On type 210 the delay was disabled for good, and loading a ticked value still emits toggled.
// Without this test that would enable the delay again.
void Morvel8SetupEditor::emitCalibrationSignalToggled(bool on) {
    if (device_->type() != kMorvel8L)
        findChild<QSpinBox*>("sb_calibrationSignalDelay")->setEnabled(on);
}

void Morvel8SetupEditor::statusUpdated() {
    const QVariant state = status_->status().value("current_state_code");
    // Only a reported code of 0 counts as idle. The isValid test matters because toInt() of a
    // missing value is also 0, so a status without the code would otherwise pass for idle.
    idle_ = state.isValid() && state.toInt() == 0;
    updateSaveButton();
}

// Starts from the form's changes and adds those of the two tables. insert() replaces a value
// already there, so if a key came from two sources, the virtual channels would win over the real
// ones and both over the form.
QMap<QString, QVariant> Morvel8SetupEditor::edits() const {
    QMap<QString, QVariant> changed = form_->changes();
    for (const QMap<QString, QVariant>& list : {channels_->changes(), virtualChannels_->changes()})
        for (auto it = list.begin(); it != list.end(); ++it)
            changed.insert(it.key(), it.value());
    return changed;
}

// The base class runs first and handles the button itself; this adds only the reason, as a
// tooltip, and clears it once the recorder is idle.
void Morvel8SetupEditor::updateSaveButton() {
    SettingsPage::updateSaveButton();
    save_->setToolTip(idle_ ? QString() : tr("Settings can be saved only while the recorder is idle"));
}

// The row and the column are passed on unchanged; the channel list decides what the click edits.
void Morvel8SetupEditor::channelItemDoubleClick(QTreeWidgetItem* item, int column) { channels_->edit(item, column); }

void Morvel8SetupEditor::virtualChannelItemDoubleClicked(QTreeWidgetItem* item, int column) {
    virtualChannels_->edit(item, column);
}

// Compares the names of the real channels that are switched on and stops at the first repeat: for
// A, B, A the third name is found in seen, a warning names it and false is returned. The
// comparison is exact, so names that differ in case or in surrounding spaces count as different.
// Virtual channels take no part.
bool Morvel8SetupEditor::checkBeforeSave() {
    QStringList seen;
    for (const QString& name : channels_->enabledNames()) {
        // Unnamed channels take no position by name, so they cannot clash.
        if (name.trimmed().isEmpty())
            continue;
        if (seen.contains(name)) {
            prompts_->warn(this, tr("Error"), tr("Channel name [%1] is encountered more than once").arg(name));
            return false;
        }
        seen << name;
    }
    return true;
}

// Extends the base class's import to the two channel tables. They get the values through
// showAsEdits and not through show, which showExtra uses.
void Morvel8SetupEditor::showImported(const QMap<QString, QVariant>& values) {
    SettingsPage::showImported(values);
    channels_->showAsEdits(values);
    virtualChannels_->showAsEdits(values);
}
