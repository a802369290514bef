#pragma once

#include <QMenu>
#include <QStringList>
#include <QByteArray>
#include <functional>
#include <optional>
#include <memory>

class BatchAction;
class BatchDialog;
class DeviceManager;
class DownloadMarks;
class OperatorPrompts;

// The batch actions on the recorders selected elsewhere (the overview's rows): apply a settings
// file, upload a timetable, set the recording state, upload GPS firmware, download new files.
// Each asks for its input and checks it once, says how many recorders it touches and what happens
// in a question whose default is No, then runs in a BatchDialog of its own. A settings file is
// first previewed: each recorder's row says what would change, and only then is it asked.
class BatchActionsMenu : public QMenu {
    Q_OBJECT
public:
    using Selection = std::function<QStringList()>;
    using DirectoryChooser = std::function<QString(QWidget* parent, const QString& title)>;

    BatchActionsMenu(std::shared_ptr<DeviceManager> devices, Selection selectedAddresses, QWidget* parent = nullptr);
    ~BatchActionsMenu() override;

    // Tests answer for the operator.
    void setPrompts(OperatorPrompts* prompts) { prompts_ = prompts; }
    void setDirectoryChooser(DirectoryChooser chooser) { chooseDirectory_ = std::move(chooser); }
    // Where new-file downloads keep their marks; the application settings unless set.
    void setDownloadMarks(std::shared_ptr<DownloadMarks> marks);

    void applySettingsFile();
    void uploadTimetable();
    void setRecorderState();
    void uploadGpsFirmware();
    void downloadNewFiles();

Q_SIGNALS:
    // A batch dialog was opened and started (it deletes itself when closed).
    void batchStarted(BatchDialog* dialog);

private:
    // The selected addresses, or none after telling the operator that nothing is selected.
    QStringList selection();
    // "12 recorders (2 of the 14 selected are not connected and are skipped)"
    QString scope(const QStringList& addresses) const;
    // `over`: the window the question is asked over (a preview), or the menu's.
    void run(std::shared_ptr<BatchAction> action, const QStringList& addresses, const QString& question, QWidget* over = nullptr);
    // The file's text, or none after saying why it cannot be used.
    std::optional<QByteArray> readSmallFile(const QString& path);

    const std::shared_ptr<DeviceManager> devices_;
    const Selection selectedAddresses_;
    std::unique_ptr<OperatorPrompts> ownPrompts_;
    OperatorPrompts* prompts_;
    DirectoryChooser chooseDirectory_;
    std::shared_ptr<DownloadMarks> marks_;
};
