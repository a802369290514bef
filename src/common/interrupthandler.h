#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <memory>

// Turns SIGINT and SIGTERM into a Qt signal on the thread that created the handler, so that a
// command can stop cleanly from its event loop. A second Ctrl-C ends the program at once.
class InterruptHandler : public QObject {
    Q_OBJECT
public:
    InterruptHandler();
    ~InterruptHandler() override;

Q_SIGNALS:
    void interrupted();

private:
    void onReadable();

    std::unique_ptr<QSocketNotifier> notifier_;
};
