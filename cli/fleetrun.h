#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class QProcess;

// How one recorder's run of a fleet command ended: what it printed and its exit status.
struct RecorderRun {
    QString address;
    bool started = false;
    bool crashed = false;
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // Why it did not do it, as the command for that recorder said; empty when it did.
    QString failure;

    bool ok() const { return failure.isEmpty(); }
};

// Runs one morvelctl per recorder, the same program with the same command line for one address,
// at most `parallel` at a time, and collects what each printed. Ctrl-C or SIGTERM is passed on to
// every run under way (each completes its files as the command does on its own) and no further
// run starts.
class FleetRun : public QObject {
    Q_OBJECT
public:
    struct Recorder {
        QString address;
        QStringList arguments; // the command line for this recorder
    };

    FleetRun(std::vector<Recorder> recorders, int parallel, QByteArray input);

    // Runs every recorder; `ended` hears each run as it ends (what it printed is not kept after
    // that: a fleet's listings may be large). Returns when all have ended.
    void run(const std::function<void(int index, const RecorderRun& run)>& ended);
    void interrupt();
    bool interrupted() const { return interrupted_; }

    // The reason a run gave on standard error ("morvelctl: ADDRESS: reason" lines), without the
    // prefix and the address; what else it wrote there goes to `rest`.
    static QString reasonOf(const QByteArray& err, const QString& address, QByteArray* rest = nullptr);

Q_SIGNALS:
    void allEnded();

private:
    void startNext();
    void onFinished(int index, QProcess* process, bool crashed, int exitCode);
    void onFailedToStart(int index, QProcess* process);

    const std::vector<Recorder> recorders_;
    const int parallel_;
    const QByteArray input_;
    std::vector<RecorderRun> runs_;
    std::vector<QProcess*> running_;
    std::function<void(int, const RecorderRun&)> ended_;
    size_t next_ = 0;
    size_t endedCount_ = 0;
    bool interrupted_ = false;
    bool done_ = false;
};
