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
    // LIST" (LIST an address book file, connected as a whole), else null. With the latter,
    // "--attention" pictures only the recorders that need attention, and "--batch" instead the
    // result of switching every recorder of the fleet to idle.
    static std::unique_ptr<ScreenshotRunner> fromArguments(const QStringList& arguments, QMainWindow* window);

private:
    enum class Fleet { Overview, Attention, Batch };
    ScreenshotRunner(QMainWindow* window, const QString& file, const QString& list, Fleet fleet);

    void connectThroughForm();
    void waitForPage();
    void connectFleet();
    void waitForFleet();
    // Times the overview's refreshes while the fleet polls, then saves.
    void settleFleet();
    void save();
    void saveWidget(QWidget* widget);
    // Switches the whole fleet to idle as an operator would, and pictures the result.
    void runBatch();

    QMainWindow* const window_;
    Fleet fleet_ = Fleet::Overview;
    const QString file_;
    const QString host_;
    QTimer poll_;
    QTimer deadline_;
    bool saved_ = false;
    std::vector<qint64> refreshNanoseconds_;
};
