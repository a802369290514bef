#pragma once

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;
class QTabWidget;
class QVBoxLayout;
class StatusWidget;

// A recorder's page: a status area above a tab widget whose tabs the widget factories fill. While
// the recorder's line is lost, or the recorder reboots, a bar above says so and everything the
// page shows is greyed: the values are the last ones received, not current.
//
// Its parts take each feature they use as its class, device->featureAs<GenericDatastreamFeature>(
// "datastream"), and connect to it with member-function pointers, so that the compiler checks every
// call; a feature that is absent, or of another class, comes back empty and the part does without.
class GenericDeviceWidget : public QWidget {
    Q_OBJECT
public:
    explicit GenericDeviceWidget(QWidget* parent = nullptr);

    // Puts `widget` into the status area; its tabCloseRequest() becomes the page's.
    void setStatusWidget(StatusWidget* widget);
    void addPage(QWidget* widget, const QString& title);
    QTabWidget* tabs() const { return tabs_; }

    // Asks every tab whether it may close (a QCloseEvent each, ignored by a tab that holds work the
    // operator wants to keep). Later: a tab finishes an exchange with the recorder first, and the
    // page sends closable() when it may go.
    enum class CloseAnswer { Now, Refused, Later };
    CloseAnswer confirmClose();

    void setLineLost(bool lost);
    bool lineLost() const { return lineLost_; }
    // From a confirmed reboot until the line, lost by the restart, is back. A recorder that keeps
    // its line this long has not restarted, and the page is live again.
    static constexpr int kRebootLossWaitMs = 30000;
    void setRebooting();
    bool rebooting() const { return rebooting_; }
    // The titles of the tabs with unsaved changes (marked "*").
    QStringList unsavedTabs() const;
    // What the window calls the recorder (its tab's title): questions name it.
    void setRecorderName(const QString& name) { recorderName_ = name; }
    QString recorderName() const { return recorderName_; }
    // The question a tab with unsaved changes asks before it closes, in the same words on every
    // tab: "Vault 7: unsaved changes in Settings (3 settings) are not on the recorder. ..."
    // `part` is the tab, `what` names what is unsaved.
    static QString unsavedChangesQuestion(const QWidget* part, const QString& what);

Q_SIGNALS:
    void tabCloseRequest();
    // Every tab that answered Later has ended its exchange.
    void closable();

private:
    // Greys a part of the page while the line is lost.
    void follow(QWidget* part) const;
    // The bar and the greying after a change of the line or reboot state.
    void showLineState();
    // A tab is still finishing an exchange before it closes.
    bool waitingTab() const;

    QLabel* lostBar_;
    QVBoxLayout* statusLayout_;
    QTabWidget* tabs_;
    bool lineLost_ = false;
    bool rebooting_ = false;
    // A close answered Later waits for closable().
    bool closeAwaited_ = false;
    QString recorderName_;
};
