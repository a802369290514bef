/*
 * Keeps one binding per settings key: a closure that puts a value into a control and one that
 * reads it back. show() fills the controls and stores what they then read as the baseline in
 * shown_; changes(), markChanges() and refusals() read the controls again and compare with that
 * baseline through sameValue(). Signals of watched controls rerun the comparison and emit
 * edited(), except while showing_ is set. Bind controls before show(): a key bound later has no
 * baseline, so a valid value read from its control counts as a change.
 */
#include "ui/common/settingsform.h"

#include "common/contract.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSpinBox>
#include <QValidator>

namespace {

// Refuses text whose UTF-8 form is longer than the field, so that it cannot be typed.
class Utf8LengthValidator : public QValidator {
public:
    Utf8LengthValidator(int bytes, QObject* parent) : QValidator(parent), bytes_(bytes) {}
    State validate(QString& input, int&) const override {
        // Counts bytes, not characters: in a field of 4 bytes "Zoë" fits (3 characters, 4 bytes)
        // and "Zoës" does not. Intermediate is not used, so the line edit drops the keystroke at
        // once.
        return input.toUtf8().size() <= bytes_ && !input.contains(QChar(0)) ? Acceptable : Invalid;
    }

private:
    const int bytes_;
};

} // namespace

void markControl(QWidget* control, bool changed, bool refused) {
    // An unset property reads as false, so a fresh control counts as unmarked. Comparing first
    // spares the font and style work, as markChanges() passes every bound control here on each
    // edit.
    if (control->property("changed").toBool() != changed) {
        control->setProperty("changed", changed);
        QFont font = control->font();
        font.setBold(changed);
        control->setFont(font);
    }
    if (control->property("refused").toBool() != refused) {
        control->setProperty("refused", refused);
        // Replaces the control's whole style sheet, and lifting the mark leaves it empty, so a
        // bound control cannot keep a style sheet of its own.
        control->setStyleSheet(refused ? QStringLiteral("background-color: #ffd0d0;") : QString());
    }
}

SettingsForm::SettingsForm(SettingsFieldLookup fieldOf, QObject* parent) : QObject(parent), fieldOf_(std::move(fieldOf)) {}

// For keys that must have a field. bindText(), bindNumber() and bindChoice() ask while binding, so
// an unknown key shows up there; for the other kinds it shows up only in refusals().
SettingsField SettingsForm::fieldOf(const QString& key) const {
    const std::optional<SettingsField> field = fieldOf_(key);
    MORVEL_EXPECTS(field.has_value());
    return *field;
}

// Bindings keep the order they were added in: show() fills the controls and refusals() lists its
// lines in that order.
void SettingsForm::add(Binding binding, const std::vector<QWidget*>& watched) {
    for (QWidget* control : watched)
        watch(control);
    bindings_.push_back(std::move(binding));
}

void SettingsForm::watch(QWidget* control) {
    // Setting a control from code emits most of the same signals as the operator does. Without the
    // showing_ test, a half-filled form would be compared with the old baseline and edited() would
    // go out for one control after another.
    auto changed = [this] {
        if (showing_)
            return;
        markChanges();
        Q_EMIT edited();
    };
    // textEdited, unlike textChanged, is not emitted by setText(). The first matching type wins; a
    // control of a type not listed here is not watched, and its changes have to be reported
    // through noteEdit().
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        connect(edit, &QLineEdit::textEdited, this, changed);
    else if (auto* button = qobject_cast<QAbstractButton*>(control))
        connect(button, &QAbstractButton::toggled, this, changed);
    else if (auto* group = qobject_cast<QGroupBox*>(control))
        connect(group, &QGroupBox::toggled, this, changed);
    else if (auto* spin = qobject_cast<QSpinBox*>(control))
        connect(spin, qOverload<int>(&QSpinBox::valueChanged), this, changed);
    else if (auto* real = qobject_cast<QDoubleSpinBox*>(control))
        connect(real, qOverload<double>(&QDoubleSpinBox::valueChanged), this, changed);
    else if (auto* combo = qobject_cast<QComboBox*>(control))
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, changed);
    else if (auto* time = qobject_cast<QDateTimeEdit*>(control))
        connect(time, &QDateTimeEdit::dateTimeChanged, this, changed);
}

void SettingsForm::bindText(QLineEdit* edit, const QString& key, const QString& label) {
    const SettingsField field = fieldOf(key);
    // setValidator() takes no ownership; the edit as parent deletes the validator.
    edit->setValidator(new Utf8LengthValidator(field.bytes(), edit));
    // Masks only the display: text() still returns the real password, so comparing and saving work
    // as for other text.
    if (isSecretSettingsKey(key))
        edit->setEchoMode(QLineEdit::Password);
    add({key, label, edit, [edit](const QVariant& v) { edit->setText(v.toString()); }, [edit] { return QVariant(edit->text()); }},
        {edit});
}

// Text that does not parse reads as an invalid QVariant. sameValue() counts that as different from
// a valid address, and refusals() then answers with what the field accepts. A missing value
// converts to 0 and is shown as that address.
void SettingsForm::bindAddress(QLineEdit* edit, const QString& key, const QString& label) {
    add({key, label, edit, [edit](const QVariant& v) { edit->setText(SettingsField::ipv4Text(v.toUInt())); },
         [edit] {
             uint32_t address = 0;
             return SettingsField::parseIpv4(edit->text(), address) ? QVariant(uint{address}) : QVariant();
         }},
        {edit});
}

// The label is taken from the box now, so its text has to be set before binding.
void SettingsForm::bindCheck(QAbstractButton* box, const QString& key) {
    add({key, box->text(), box, [box](const QVariant& v) { box->setChecked(v.toBool()); }, [box] { return QVariant(box->isChecked()); }},
        {box});
}

void SettingsForm::bindCheck(QGroupBox* group, const QString& key) {
    add({key, group->title(), group, [group](const QVariant& v) { group->setChecked(v.toBool()); },
         [group] { return QVariant(group->isChecked()); }},
        {group});
}

// With scale 60, a value of 90 shows as 90 / 60 = 1 and reads back as 60. The baseline is that 60,
// so nothing counts as changed; setting the box to 2 reads as 120.
void SettingsForm::bindNumber(QSpinBox* box, const QString& key, const QString& label, int scale) {
    const bool isUnsigned = fieldOf(key).kind() == SettingsField::Kind::Unsigned;
    add({key, label, box, [box, scale](const QVariant& v) { box->setValue(int(v.toLongLong() / scale)); },
         [box, scale, isUnsigned] {
             // Multiplied in 64 bits before narrowing: 50,000,000 times 60 is 3,000,000,000, which
             // fits an unsigned field but not an int.
             const qint64 value = qint64(box->value()) * scale;
             return isUnsigned ? QVariant(uint(value)) : QVariant(int(value));
         }},
        {box});
}

// The box rounds to its number of decimals. The baseline is read back from it after showing, so
// the rounding alone is no change.
void SettingsForm::bindReal(QDoubleSpinBox* box, const QString& key, const QString& label) {
    add({key, label, box, [box](const QVariant& v) { box->setValue(v.toDouble()); }, [box] { return QVariant(box->value()); }}, {box});
}

void SettingsForm::bindChoice(QComboBox* box, const QString& key, const QString& label) {
    const SettingsField field = fieldOf(key);
    // Items have to be filled in before binding: whatever stands at or after this index later is
    // taken for the extra item and removed by the next show.
    const int regularItems = box->count();
    add({key, label, box,
         [box, field, regularItems](const QVariant& v) {
             while (box->count() > regularItems)
                 box->removeItem(regularItems);
             for (int i = 0; i < regularItems; ++i) {
                 // Compared as the field's text, so that item data held as int matches a value
                 // held as uint.
                 if (field.toText(box->itemData(i)) == field.toText(v)) {
                     box->setCurrentIndex(i);
                     return;
                 }
             }
             // With no value nothing is selected, and the control reads back as invalid, just like
             // the baseline.
             if (!v.isValid()) {
                 box->setCurrentIndex(-1);
                 return;
             }
             // With 3 regular items the unknown value becomes item 3. It keeps `v` itself as data,
             // so it reads back unaltered.
             box->addItem(field.toText(v), v);
             box->setCurrentIndex(regularItems);
         },
         [box] { return box->currentIndex() < 0 ? QVariant() : box->currentData(); }},
        {box});
}

// `show` is called with an invalid QVariant when the key has no value, and `read` may return one
// for input that is no value.
void SettingsForm::bindCustom(const QString& key, const QString& label, QWidget* marked, std::vector<QWidget*> watched,
                              std::function<void(const QVariant&)> show, std::function<QVariant()> read) {
    add({key, label, marked, std::move(show), std::move(read)}, watched);
}

void SettingsForm::show(const QMap<QString, QVariant>& values) {
    showing_ = true;
    // A key missing from `values` gives an invalid QVariant, so its control is reset rather than
    // left with its former value.
    for (const Binding& binding : bindings_)
        binding.show(values.value(binding.key));
    showing_ = false;
    // Read from the controls, not copied from `values`: a rounded control would otherwise differ
    // from its baseline at once.
    shown_ = current();
    markChanges();
    for (const Binding& binding : bindings_)
        markControl(binding.marked, false, false);
}

// Leaves shown_ alone, which is what makes the new values count as changes. edited() goes out
// once, after all controls are filled.
void SettingsForm::showAsEdits(const QMap<QString, QVariant>& values) {
    showing_ = true;
    for (const Binding& binding : bindings_)
        if (values.contains(binding.key))
            binding.show(values.value(binding.key));
    showing_ = false;
    markChanges();
    Q_EMIT edited();
}

void SettingsForm::noteEdit() {
    markChanges();
    Q_EMIT edited();
}

QMap<QString, QVariant> SettingsForm::current() const {
    QMap<QString, QVariant> values;
    for (const Binding& binding : bindings_)
        values.insert(binding.key, binding.read());
    return values;
}

// Validity is compared first, so a missing value never equals a present one. A key without a field
// falls back to comparing the QVariants themselves.
bool SettingsForm::sameValue(const QString& key, const QVariant& a, const QVariant& b) const {
    if (a.isValid() != b.isValid())
        return false;
    const std::optional<SettingsField> field = fieldOf_(key);
    return field ? field->toText(a) == field->toText(b) : a == b;
}

// Unparsable input is included as an invalid value, so callers have to run refusals() before
// writing these, or skip the invalid ones.
QMap<QString, QVariant> SettingsForm::changes() const {
    QMap<QString, QVariant> changed;
    for (const Binding& binding : bindings_) {
        const QVariant value = binding.read();
        if (!sameValue(binding.key, value, shown_.value(binding.key)))
            changed.insert(binding.key, value);
    }
    return changed;
}

void SettingsForm::markChanges() {
    for (const Binding& binding : bindings_) {
        const bool changed = !sameValue(binding.key, binding.read(), shown_.value(binding.key));
        // An edit does not check the value again: a red control stays red while it differs from
        // the baseline and loses the mark once it is set back.
        markControl(binding.marked, changed, binding.marked->property("refused").toBool() && changed);
    }
}

QString SettingsForm::labelOf(const QString& key) const {
    // "&Gateway IP:" becomes "Gateway IP", fit for use inside a message.
    for (const Binding& binding : bindings_)
        if (binding.key == key)
            return binding.label.trimmed().remove(QLatin1Char(':')).remove(QLatin1Char('&'));
    return {};
}

// Sets the changed mark too, even if the value at fault was altered in another control. The next
// markChanges() works out both marks anew.
void SettingsForm::markRefused(const QString& key) {
    for (const Binding& binding : bindings_)
        if (binding.key == key)
            markControl(binding.marked, true, true);
}

// Sets the marks of every binding afresh, which also wipes those set by markRefused(); checks that
// use it have to run afterwards.
QStringList SettingsForm::refusals() {
    QStringList lines;
    for (const Binding& binding : bindings_) {
        const QVariant value = binding.read();
        const SettingsField field = fieldOf(binding.key);
        const QString refusal = value.isValid() ? field.refusal(value) : field.whatFits();
        const bool changed = !sameValue(binding.key, value, shown_.value(binding.key));
        // What the recorder sent and nobody touched is not the operator's to fix.
        const bool refused = changed && !refusal.isEmpty();
        if (refused)
            lines << tr("%1 must be %2").arg(labelOf(binding.key), refusal);
        markControl(binding.marked, changed, refused);
    }
    return lines;
}
