#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>
#include <vector>

class QMainWindow;

// Pictures the program for its documentation: types a host into the new-connection form, presses
// Connect, waits for the recorder's page, saves the window as an image and quits the application.
class ScreenshotRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 30000;
    static constexpr int kSettleMs = 1500;

    // The overview: time for a fleet to connect, and for silent recorders to show as silent.
    static constexpr int kFleetTimeoutMs = 90000;
    static constexpr int kFleetSettleMs = 14000;

    ScreenshotRunner(QMainWindow* window, const QString& file, const QString& host);

    // A runner when the arguments hold "--screenshot FILE HOST" or "--screenshot-overview FILE
    // LIST" (LIST an address book file, connected as a whole), else null.
    static std::unique_ptr<ScreenshotRunner> fromArguments(const QStringList& arguments, QMainWindow* window);

private:
    struct Fleet {};
    ScreenshotRunner(QMainWindow* window, const QString& file, const QString& list, Fleet);

    void connectThroughForm();
    void waitForPage();
    void connectFleet();
    void waitForFleet();
    // Times the overview's refreshes while the fleet polls, then saves.
    void settleFleet();
    void save();

    QMainWindow* const window_;
    const QString file_;
    const QString host_;
    QTimer poll_;
    QTimer deadline_;
    bool saved_ = false;
    std::vector<qint64> refreshNanoseconds_;
};
