#pragma once

#include <QMap>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <memory>

class OperatorPrompts;
class GenericSetupFeature;
class QCloseEvent;
class QFormLayout;
class QLabel;
class QPushButton;
class QVBoxLayout;
class SettingsForm;

// What the "Settings" tabs of every recorder family share: the recorder's settings feature, the
// form of controls bound to its keys, the row of Save, re-read, Export and Import with its state
// line, and the rules for unsaved changes: only they are written, counted on Save, marked on the
// tab, and asked about before they are dropped or the tab closes.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    ~SettingsPage() override;

    // Tests answer for the operator through their own prompts.
    void setPrompts(std::unique_ptr<OperatorPrompts> prompts);
    bool hasUnsavedChanges() const;
    // Asks before unsaved changes are dropped; true when there are none or the operator agrees.
    bool confirmDiscard();

public Q_SLOTS:
    void settingsUpdated();
    void settingsUploaded();
    // The page says why, on its state line (and in a box for a save the operator waits for), and
    // its controls come back with the operator's edits as they were.
    void settingsReadFailed(const QString& reason);
    void settingsWriteFailed(const QString& reason);
    // Reads the recorder's settings again, after asking when that drops changes.
    void reread();
    void exportSettings();
    void importSettings();

protected:
    // Without a settings feature there is no form: the page only says so.
    SettingsPage(std::shared_ptr<GenericSetupFeature> settings, QWidget* parent);

    template <class T>
    static T* named(T* widget, const char* name) {
        widget->setObjectName(QLatin1String(name));
        return widget;
    }
    // The recorder's Ethernet address, netmask and gateway, each refused when it does not parse.
    void addEthernetAddressRows(QFormLayout* layout);
    // Adds the button row under the page's content; `rereadName` is the re-read button's object
    // name, `rereadLabel` its text. Then reads the recorder's settings.
    void addButtonsAndRead(QVBoxLayout* layout, const char* rereadName, const QString& rereadLabel);
    // Writes the changed settings when the form refuses none.
    void uploadChanges();
    // A netmask with holes, or a gateway outside the address's network, of an interface whose
    // addresses were changed: one line each, naming the field.
    QStringList networkRefusals();
    void updateUnsaved();
    void closeEvent(QCloseEvent* event) override;

    // What Save writes: the page's edits, with an import's values exactly as its review listed them.
    QMap<QString, QVariant> changes() const;
    // The changes of the form and of anything else the page edits.
    virtual QMap<QString, QVariant> edits() const;
    // Shows imported values as edits.
    virtual void showImported(const QMap<QString, QVariant>& values);
    // Shows what the recorder holds in what the form does not cover.
    virtual void showExtra(const QMap<QString, QVariant>& values);
    // Checks what the form cannot (across several values) before a save; false after telling why.
    virtual bool checkBeforeSave() { return true; }
    virtual bool saveAllowed() const { return loaded_ && !uploading_; }
    virtual void updateSaveButton();

    const std::shared_ptr<GenericSetupFeature> settings_;
    std::unique_ptr<OperatorPrompts> prompts_;
    SettingsForm* form_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* state_ = nullptr;
    QPushButton* reread_ = nullptr;
    bool loaded_ = false;
    bool uploading_ = false;

private:
    // What the last import's review listed and the operator took: Save writes these values, not
    // what the controls make of them (a control rounds, clamps or cannot show a key at all), until
    // the operator edits the key's control or the settings are read again.
    QMap<QString, QVariant> imported_;
    // The page's edits right after the import was shown; a key that showing the import changed
    // without the review listing it is not written until the operator edits it.
    QMap<QString, QVariant> editsAfterImport_;
    QMap<QString, QVariant> editsBeforeImport_;

    // The recorder's values with the operator's edits: a value a control shows rounded is exported
    // as the recorder has it.
    QMap<QString, QVariant> shownValues() const;
};
