#pragma once

#include "device/features/common/settingstext.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>
#include <functional>
#include <vector>

class QAbstractButton;
class QComboBox;
class QDateTimeEdit;
class QDoubleSpinBox;
class QGroupBox;
class QLineEdit;
class QSpinBox;
class QWidget;

// Binds form controls to settings keys: shows the recorder's values, reads back what the operator
// set, and marks the controls whose value differs from what was shown. Only those differences are
// saved, so that a value a control cannot show exactly (a file length of 90 s in whole minutes)
// stays as the recorder has it until the operator changes it.
class SettingsForm : public QObject {
    Q_OBJECT
public:
    explicit SettingsForm(SettingsFieldLookup fieldOf, QObject* parent = nullptr);

    // Text as typed; text that would not fit the key's field cannot be typed. Passwords are masked.
    void bindText(QLineEdit* edit, const QString& key, const QString& label);
    // An IPv4 address as 192.168.0.1; text that is no address is refused on save.
    void bindAddress(QLineEdit* edit, const QString& key, const QString& label);
    void bindCheck(QAbstractButton* box, const QString& key);
    void bindCheck(QGroupBox* group, const QString& key);
    // The key divided by `scale` (seconds shown as minutes); saved times `scale`.
    void bindNumber(QSpinBox* box, const QString& key, const QString& label, int scale = 1);
    void bindReal(QDoubleSpinBox* box, const QString& key, const QString& label);
    // Each item's data is the key's value for it. A value no item has is shown as an extra item
    // and kept until the operator picks another.
    void bindChoice(QComboBox* box, const QString& key, const QString& label);
    // Keys whose control depends on other controls; `watched` are the controls whose changes count.
    void bindCustom(const QString& key, const QString& label, QWidget* marked, std::vector<QWidget*> watched,
                    std::function<void(const QVariant&)> show, std::function<QVariant()> read);

    // Shows `values` and takes what the controls then hold as unchanged.
    void show(const QMap<QString, QVariant>& values);
    // Shows the bound keys among `values` as edits: they count as changes (an imported file).
    void showAsEdits(const QMap<QString, QVariant>& values);

    // A custom control was changed by other means than its watched signals (a dialog).
    void noteEdit();

    // Every bound key with its control's value; an invalid value where the text is no value.
    QMap<QString, QVariant> current() const;
    // The bound keys whose control differs from what was shown.
    QMap<QString, QVariant> changes() const;
    // One line per control whose value does not fit its field, naming the control; those controls
    // are marked. Empty when everything fits.
    QStringList refusals();
    bool sameValue(const QString& key, const QVariant& a, const QVariant& b) const;
    // The name the page gives the key ("Gateway IP"), empty when no control is bound to it.
    QString labelOf(const QString& key) const;
    // Marks the key's control as refused by a check the form cannot make itself.
    void markRefused(const QString& key);

Q_SIGNALS:
    void edited();

private:
    struct Binding {
        QString key;
        QString label;
        QWidget* marked;
        std::function<void(const QVariant&)> show;
        std::function<QVariant()> read;
    };

    void add(Binding binding, const std::vector<QWidget*>& watched);
    void watch(QWidget* control);
    void markChanges();
    SettingsField fieldOf(const QString& key) const;

    SettingsFieldLookup fieldOf_;
    std::vector<Binding> bindings_;
    QMap<QString, QVariant> shown_;
    bool showing_ = false;
};

// Marks a control as changed (bold) or as refused (red), and keeps the marks as the properties
// "changed" and "refused".
void markControl(QWidget* control, bool changed, bool refused);
