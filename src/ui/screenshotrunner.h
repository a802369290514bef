#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <memory>

class QMainWindow;

// Pictures the program for its documentation: types a host into the new-connection form, presses
// Connect, waits for the recorder's page, saves the window as an image and quits the application.
class ScreenshotRunner : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeoutMs = 30000;
    static constexpr int kSettleMs = 1500;

    ScreenshotRunner(QMainWindow* window, const QString& file, const QString& host);

    // A runner when the arguments hold "--screenshot FILE HOST", else null.
    static std::unique_ptr<ScreenshotRunner> fromArguments(const QStringList& arguments, QMainWindow* window);

private:
    void connectThroughForm();
    void waitForPage();
    void save();

    QMainWindow* const window_;
    const QString file_;
    const QString host_;
    QTimer poll_;
    QTimer deadline_;
    bool saved_ = false;
};
