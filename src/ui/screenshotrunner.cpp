/*
 * Drives the window by timers from start to picture, with no operator. The constructor starts the
 * deadline and, half a second later, connectThroughForm() fills in the form and starts the poll;
 * waitForPage() looks for a visible device page and then allows a settling time before save(). The
 * deadline also ends in save(), so a recorder that never answers still gives a picture after 30
 * seconds, and the application quits.
 */
#include "ui/screenshotrunner.h"

#include "log.h"
#include "ui/genericdevicewidget.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

ScreenshotRunner::ScreenshotRunner(QMainWindow* window, const QString& file, const QString& host)
    : window_(window), file_(file), host_(host) {
    connect(&poll_, &QTimer::timeout, this, &ScreenshotRunner::waitForPage);
    connect(&deadline_, &QTimer::timeout, this, &ScreenshotRunner::save);
    deadline_.setSingleShot(true);
    deadline_.start(kTimeoutMs);
    QTimer::singleShot(500, this, &ScreenshotRunner::connectThroughForm);
}

std::unique_ptr<ScreenshotRunner> ScreenshotRunner::fromArguments(const QStringList& arguments, QMainWindow* window) {
    const int option = arguments.indexOf("--screenshot");
    // Both values must follow the option. With four arguments and the option at index 1, 1 + 2 = 3
    // is below 4 and passes; with three arguments it is not, and the result is null.
    if (option < 0 || option + 2 >= arguments.size())
        return nullptr;
    return std::make_unique<ScreenshotRunner>(window, arguments[option + 1], arguments[option + 2]);
}

void ScreenshotRunner::connectThroughForm() {
    // Found by the object names that NewConnectionWidget sets; renaming them there breaks this
    // lookup.
    auto* address = window_->findChild<QLineEdit*>("e_tcp");
    auto* connectButton = window_->findChild<QPushButton*>("b_connect");
    if (!address || !connectButton) {
        LOG(WARNING) << "Screenshot: no new-connection form";
        save();
        return;
    }
    address->setText(host_);
    connectButton->click();
    poll_.start(100);
}

void ScreenshotRunner::waitForPage() {
    for (const auto* page : window_->findChildren<GenericDeviceWidget*>())
        if (page->isVisible()) {
            // Stopped at the first visible page, so that the settling timer is started once and
            // not at each poll.
            poll_.stop();
            QTimer::singleShot(kSettleMs, this, &ScreenshotRunner::save);
            return;
        }
}

void ScreenshotRunner::save() {
    // The deadline may fire while the settling timer is still running; whichever comes first takes
    // the picture and the other ends here.
    if (saved_)
        return;
    saved_ = true;
    poll_.stop();
    deadline_.stop();
    if (window_->grab().save(file_))
        LOG(INFO) << "Screenshot saved: " << QFileInfo(file_).absoluteFilePath();
    else
        LOG(WARNING) << "Screenshot not saved: " << file_;
    QCoreApplication::quit();
}
