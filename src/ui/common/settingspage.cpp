/*
 * Carries values between the recorder's GenericSetupFeature and the controls bound in a
 * SettingsForm. A read ends in settingsUpdated(), which refills the form; a save stages the
 * changed values, writes them and, once that succeeds, reads everything back. An import lays
 * reviewed file values over the form, and three maps kept from that moment let changes() tell the
 * file's values from later edits. The flags loaded_ and uploading_ decide whether Save is offered.
 * addButtonsAndRead() starts the first read and needs both the feature and the form.
 */
#include "ui/common/settingspage.h"

#include "device/device.h"
#include "device/features/common/genericsetupfeature.h"
#include "device/features/common/ipv4network.h"
#include "device/features/common/settingsfield.h"
#include "log.h"
#include "ui/genericdevicewidget.h"
#include "ui/common/operatorprompts.h"
#include "ui/common/importreviewdialog.h"
#include "ui/common/settingsfileactions.h"
#include "ui/common/settingsform.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

SettingsPage::SettingsPage(std::shared_ptr<GenericSetupFeature> settings, QWidget* parent)
    : QWidget(parent), settings_(std::move(settings)), prompts_(std::make_unique<OperatorPrompts>()) {
    if (!settings_)
        return;
    // The lookup holds its own reference to the feature: the form is a child object, deleted by
    // the base class destructor after the member settings_ is gone.
    const std::shared_ptr<GenericSetupFeature> feature = settings_;
    form_ = new SettingsForm([feature](const QString& key) { return feature->field(key); }, this);
}

SettingsPage::~SettingsPage() = default;

void SettingsPage::setPrompts(std::unique_ptr<OperatorPrompts> prompts) { prompts_ = std::move(prompts); }

// Connects the handlers before the read at the end, so that its answer cannot go unheard. With
// loaded_ still false, the default saveAllowed() keeps Save disabled until then.
void SettingsPage::addButtonsAndRead(QVBoxLayout* layout, const char* rereadName, const QString& rereadLabel) {
    auto* buttons = new QHBoxLayout;
    save_ = new QPushButton(tr("Save"));
    save_->setObjectName(QStringLiteral("b_save"));
    auto* rereadButton = reread_ = new QPushButton(rereadLabel);
    rereadButton->setObjectName(QLatin1String(rereadName));
    rereadButton->setToolTip(tr("Read the recorder's settings again, dropping unsaved changes"));
    auto* exportButton = new QPushButton(tr("Export..."));
    exportButton->setObjectName(QStringLiteral("b_export"));
    auto* importButton = new QPushButton(tr("Import..."));
    importButton->setObjectName(QStringLiteral("b_import"));
    state_ = new QLabel;
    state_->setObjectName(QStringLiteral("l_state"));
    buttons->addWidget(save_);
    buttons->addWidget(rereadButton);
    buttons->addWidget(state_, 1);
    buttons->addWidget(exportButton);
    buttons->addWidget(importButton);
    layout->addLayout(buttons);

    connect(save_, &QPushButton::clicked, this, [this] { uploadChanges(); });
    connect(rereadButton, &QPushButton::clicked, this, &SettingsPage::reread);
    connect(exportButton, &QPushButton::clicked, this, &SettingsPage::exportSettings);
    connect(importButton, &QPushButton::clicked, this, &SettingsPage::importSettings);
    connect(form_, &SettingsForm::edited, this, &SettingsPage::updateUnsaved);
    connect(settings_.get(), &GenericSetupFeature::settingsUpdated, this, &SettingsPage::settingsUpdated);
    connect(settings_.get(), &GenericSetupFeature::settingsUploaded, this, &SettingsPage::settingsUploaded);
    connect(settings_.get(), &GenericSetupFeature::settingsReadFailed, this, &SettingsPage::settingsReadFailed);
    connect(settings_.get(), &GenericSetupFeature::settingsWriteFailed, this, &SettingsPage::settingsWriteFailed);

    updateSaveButton();
    state_->setText(tr("Reading the recorder's settings..."));
    settings_->readSettings();
}

void SettingsPage::addEthernetAddressRows(QFormLayout* layout) {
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
}

// A page that edits more than the form overrides this together with showImported() and
// showExtra(); an edit missing here is neither counted on Save nor written.
QMap<QString, QVariant> SettingsPage::edits() const { return form_->changes(); }

// Corrects edits() for the last import. Both loops compare what the controls report now with what
// they reported right after the import; while the two are equal, the operator has not touched the
// key since.
QMap<QString, QVariant> SettingsPage::changes() const {
    QMap<QString, QVariant> changed = edits();
    if (imported_.isEmpty())
        return changed;
    const auto same = [this](const QString& key, const QVariant& a, const QVariant& b) { return form_->sameValue(key, a, b); };
    for (auto it = imported_.begin(); it != imported_.end(); ++it) {
        // Say the file gave 90 and the control came to hold 60: while the edit is still 60 the key
        // is saved as 90, and once the operator makes it 120 the 120 stands.
        const bool editedSince = !same(it.key(), changed.value(it.key()), editsAfterImport_.value(it.key()));
        if (!editedSince)
            changed.insert(it.key(), it.value());
    }
    for (auto it = editsAfterImport_.begin(); it != editsAfterImport_.end(); ++it) {
        if (imported_.contains(it.key()))
            continue;
        // A key counts as changed by the import when it had no edit before or a different one. If
        // its control still holds that value, the earlier edit comes back or, without one, the key
        // is dropped: 5 after the import is removed while it is 5 and kept once it is 7.
        const bool byTheImport = !editsBeforeImport_.contains(it.key()) || !same(it.key(), editsBeforeImport_.value(it.key()), it.value());
        if (byTheImport && same(it.key(), changed.value(it.key()), it.value())) {
            if (editsBeforeImport_.contains(it.key()))
                changed.insert(it.key(), editsBeforeImport_.value(it.key()));
            else
                changed.remove(it.key());
        }
    }
    return changed;
}

QStringList SettingsPage::networkRefusals() {
    // The changed keys decide whether an interface is checked, but the check sees all shown
    // values: a new gateway alone is judged with the address and netmask the recorder holds.
    const QMap<QString, QVariant> changed = changes();
    const QMap<QString, QVariant> shown = shownValues();
    QStringList lines;
    for (const QString& prefix : {QStringLiteral("ethernet/"), QStringLiteral("wifi/")}) {
        const ipv4network::Interface interface{prefix + "ip", prefix + "netmask", prefix + "gateway",
                                               form_->labelOf(prefix + "ip"), form_->labelOf(prefix + "netmask"),
                                               form_->labelOf(prefix + "gateway")};
        // What the recorder holds and nobody touched is not the operator's to fix; with DHCP the
        // addresses are not used.
        if (!changed.contains(interface.addressKey) && !changed.contains(interface.netmaskKey) && !changed.contains(interface.gatewayKey))
            continue;
        if (shown.value(prefix + "dhcp_on").toBool())
            continue;
        if (const auto refused = ipv4network::refusal(interface, shown)) {
            form_->markRefused(refused->key);
            lines << refused->text;
        }
    }
    return lines;
}

void SettingsPage::showImported(const QMap<QString, QVariant>& values) { form_->showAsEdits(values); }

void SettingsPage::showExtra(const QMap<QString, QVariant>&) {}

// form_ is tested first because it is null without a settings feature, and changes() uses it
// unchecked.
bool SettingsPage::hasUnsavedChanges() const { return form_ && loaded_ && !changes().isEmpty(); }

void SettingsPage::updateSaveButton() { save_->setEnabled(saveAllowed()); }

void SettingsPage::updateUnsaved() {
    const int count = loaded_ ? changes().size() : 0;
    save_->setText(count == 0 ? tr("Save") : tr("Save (%n changed)", "", count));
    showUnsavedInTabTitle(this, tr("Settings"), count > 0);
    updateSaveButton();
}

void SettingsPage::settingsUpdated() {
    LOG(INFO) << "Settings updated";
    const QMap<QString, QVariant> values = settings_->values();
    // Must go before the form is refilled: otherwise changes() would compare the new values with
    // the controls' state after an old import.
    imported_.clear();
    editsAfterImport_.clear();
    editsBeforeImport_.clear();
    form_->show(values);
    showExtra(values);
    loaded_ = true;
    uploading_ = false;
    state_->clear();
    updateUnsaved();
}

// Three gates come before the feature is touched: the page's own check, the refusals of fields and
// networks, and a test for any change. A refused save therefore leaves the feature's values as
// they were.
void SettingsPage::uploadChanges() {
    if (!checkBeforeSave())
        return;
    // In this order: the form's check clears the marks of what it does not refuse.
    QStringList refusals = form_->refusals();
    refusals << networkRefusals();
    if (!refusals.isEmpty()) {
        prompts_->warn(this, tr("Error"), tr("Nothing was saved:\n%1").arg(refusals.join('\n')));
        return;
    }
    const QMap<QString, QVariant> changed = changes();
    if (changed.isEmpty()) {
        state_->setText(tr("No setting was changed."));
        return;
    }
    QStringList logged;
    for (auto it = changed.begin(); it != changed.end(); ++it) {
        settings_->setValue(it.key(), it.value());
        // Secret values stay out of this log line; a placeholder stands beside their keys.
        logged << it.key() + '=' + (isSecretSettingsKey(it.key()) ? QStringLiteral("(hidden)") : it.value().toString());
    }
    LOG(INFO) << "Settings write of " << changed.size() << " changed key(s): " << logged.join(QStringLiteral(", ")).toStdString();
    uploading_ = true;
    updateSaveButton();
    state_->setText(tr("Saving %n changed setting(s)...", "", changed.size()));
    settings_->writeSettings();
}

// uploading_ stays set here, so Save remains disabled until the read started below is answered by
// settingsUpdated() or settingsReadFailed().
void SettingsPage::settingsUploaded() {
    state_->setText(tr("Saved; reading the recorder's settings back..."));
    prompts_->inform(this, tr("Settings"), tr("Settings saved"));
    // Shows what the recorder now holds and starts counting changes afresh.
    settings_->readSettings();
}

void SettingsPage::settingsReadFailed(const QString& reason) {
    // Also the read after a save: its upload is over either way.
    uploading_ = false;
    if (loaded_)
        state_->setText(tr("Reading the settings failed: %1. The page shows the values read before.").arg(reason));
    else
        state_->setText(tr("Reading the settings failed: %1. \"%2\" reads them again.").arg(reason, reread_->text()));
    updateUnsaved();
}

// The form is not refilled, so the edits stay and the next Save gathers them again. The flag is
// cleared before updateUnsaved(), which enables Save from it.
void SettingsPage::settingsWriteFailed(const QString& reason) {
    uploading_ = false;
    updateUnsaved();
    state_->setText(tr("Not saved: %1. The changes are kept here.").arg(reason));
    prompts_->warn(this, tr("Error"), tr("The settings were not saved: %1.\nThe changes are kept on the page; Save tries again.").arg(reason));
}

// The edits go only when the answer reaches settingsUpdated(); a read that fails leaves them on
// the page.
void SettingsPage::reread() {
    if (!confirmDiscard())
        return;
    state_->setText(tr("Reading the recorder's settings..."));
    settings_->readSettings();
}

void SettingsPage::closeEvent(QCloseEvent* event) {
    if (!hasUnsavedChanges() ||
        prompts_->confirm(this, tr("Unsaved changes"),
                          GenericDeviceWidget::unsavedChangesQuestion(this, tr("Settings (%n setting(s))", "", changes().size()))))
        event->accept();
    else
        event->ignore();
}

bool SettingsPage::confirmDiscard() {
    if (!hasUnsavedChanges())
        return true;
    return prompts_->confirm(this, tr("Unsaved settings"),
                             tr("%n setting(s) changed here are not saved to the recorder. Drop the changes?", "", changes().size()));
}

// An invalid value, from text that cannot be read, is skipped, and the recorder's own value stands
// in its place.
QMap<QString, QVariant> SettingsPage::shownValues() const {
    QMap<QString, QVariant> values = settings_->values();
    const QMap<QString, QVariant> changed = changes();
    for (auto it = changed.begin(); it != changed.end(); ++it)
        if (it.value().isValid())
            values.insert(it.key(), it.value());
    return values;
}

void SettingsPage::exportSettings() {
    const std::shared_ptr<GenericSetupFeature> settings = settings_;
    const Device::Ptr device = settings->device();
    exportSettingsFile(this, *prompts_, shownValues(), [settings](const QString& key) { return settings->field(key); },
                       device ? device->type() : 0);
}

// Nothing in the controls changes before the review is accepted: a cancelled file choice, a
// foreign file and a cancelled review all return earlier.
void SettingsPage::importSettings() {
    const std::shared_ptr<GenericSetupFeature> settings = settings_;
    const SettingsFieldLookup fieldOf = [settings](const QString& key) { return settings->field(key); };
    const auto imported = importSettingsFile(this, *prompts_, fieldOf);
    if (!imported)
        return;
    // Against what the page shows, the operator's edits included: that is what would change.
    const Device::Ptr device = settings->device();
    SettingsChangePlan plan = SettingsChangePlan::make(imported->lines, imported->origin, device ? device->type() : 0, fieldOf, shownValues());
    if (!plan.foreign().isEmpty()) {
        prompts_->warn(this, tr("Error"), tr("%1 was not imported: %2").arg(imported->path, plan.foreign()));
        return;
    }
    ImportReviewDialog review(imported->path, std::move(plan), [this](const QString& key) { return form_->labelOf(key); }, this);
    if (!prompts_->reviewImport(review)) {
        state_->setText(tr("Import cancelled: nothing changed."));
        return;
    }
    const QMap<QString, QVariant> values = review.values();
    // Taken before imported_ is cleared, to keep an earlier import's exact values. If that one
    // gave 90 and the control holds 60, 90 is remembered; after a second import without this key
    // the control still reports 60, and changes() puts the 90 back.
    editsBeforeImport_ = changes();
    imported_.clear();
    editsAfterImport_.clear();
    showImported(values);
    // Set after the controls are filled. The line below takes edits(), not changes(), because
    // later comparisons need what the controls themselves report.
    imported_ = values;
    editsAfterImport_ = edits();
    updateUnsaved();
    state_->setText(tr("Imported %n setting(s): check the marked values, then save.", "", values.size()));
}
