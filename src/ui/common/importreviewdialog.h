#pragma once

#include "device/features/common/settingschangeplan.h"

#include <QDialog>
#include <functional>

class QCheckBox;
class QDialogButtonBox;
class QLabel;
class QTreeWidget;

// Lists what an imported settings file would change before anything changes: setting, value now,
// imported value. What belongs to one recorder (addresses, names, accounts, calibration) is listed
// as left out until the operator ticks it in.
class ImportReviewDialog : public QDialog {
    Q_OBJECT
public:
    // Column texts of a row of the list.
    enum Column { Setting = 0, Now, Imported, Import };

    // `labelOf`: the page's name for a key, empty where it has none (the key is shown).
    ImportReviewDialog(const QString& file, SettingsChangePlan plan, const std::function<QString(const QString&)>& labelOf,
                       QWidget* parent = nullptr);

    bool withUnitSpecific() const;
    void setWithUnitSpecific(bool with);
    // What OK applies.
    QMap<QString, QVariant> values() const;
    // One line per listed change, its columns joined by " | ", for the operator's eye and tests.
    QStringList listed() const;
    QString summary() const;

private:
    void update();

    const QString file_;
    const SettingsChangePlan plan_;
    QLabel* l_summary;
    QTreeWidget* tw_changes;
    QCheckBox* cb_unitSpecific;
    QDialogButtonBox* buttons_;
};
