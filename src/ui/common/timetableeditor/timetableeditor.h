#pragma once

#include "device/device.h"
#include "device/features/morvel8/timetable.h"
#include "ui/common/operatorprompts.h"

#include <QDateTime>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;
class TimetableFeature;

// The "Timetable" tab: the recorder's timetable as a list sorted by time, edited here, saved to and
// loaded from timetable text files, and uploaded with "Save". The list is checked as it changes
// (passed times, actions at the same moment, gains the recorder cannot keep); while it differs from
// what the recorder holds the editor reports unsaved changes and asks before it closes.
class TimetableEditor : public QWidget {
    Q_OBJECT
public:
    // Throws morvel_control_error when the recorder has no timetable feature.
    explicit TimetableEditor(const Device::Ptr& device, QWidget* parent = nullptr);

    void setPrompts(std::shared_ptr<OperatorPrompts> prompts) { prompts_ = std::move(prompts); }
    // The moment against which passed actions are found.
    void setClock(std::function<QDateTime()> now);

    // Adds the entries to the list.
    void setEntries(const Timetable& timetable);
    // The list, in its order (by time).
    Timetable entries() const;
    bool hasUnsavedChanges() const { return unsaved_; }

public Q_SLOTS:
    void addAction();
    // Changes the selected action, or the one double-clicked, in the dialog that adds them.
    void editAction();
    void deleteAction();
    void loadFromFile();
    void saveToFile();
    void clear();
    void save();
    void timetableUploaded();
    void timetableUpdated();
    // The status line says why; the list stays as the operator left it.
    void timetableReadFailed(const QString& reason);
    void timetableUploadFailed(const QString& reason);
    // Reads the recorder's timetable again, after asking when that drops changes.
    void readFromRecorder();

Q_SIGNALS:
    void unsavedChangesChanged(bool unsaved);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void buildForm();
    void addEntry(const TimetableEntry& entry);
    void editItem(QTreeWidgetItem* item);
    // Checks the list again and follows whether it differs from the recorder's timetable.
    void listChanged();
    QStringList currentWarnings() const;
    // The entries' TimetableLimits::problems, each line naming its action.
    QStringList problemLines() const;

    const std::shared_ptr<TimetableFeature> feature_;
    std::shared_ptr<OperatorPrompts> prompts_ = std::make_shared<OperatorPrompts>();
    std::function<QDateTime()> now_ = [] { return QDateTime::currentDateTimeUtc(); };
    QTreeWidget* list_ = nullptr;
    QLabel* check_ = nullptr;
    QLabel* status_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* read_ = nullptr;
    // What the recorder holds as far as this editor knows: the last read or completed upload.
    Timetable onRecorder_;
    std::optional<Timetable> uploading_;
    bool unsaved_ = false;
    quint64 nextOrder_ = 0;
};
