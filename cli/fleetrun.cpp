/*
 * Runs one child process per recorder, at most parallel_ at a time, on an event loop of its own,
 * and hands each result to the caller as it ends. startNext() fills the free places; onFinished()
 * and onFailedToStart() record an outcome, take the process out of running_, report it and call
 * startNext() again, until allEnded() stops the loop. An interrupt goes on to the children and
 * turns the recorders still waiting into failures.
 */
#include "fleetrun.h"

#include "log.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QProcess>
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// A run for one recorder: in a process group of its own, so that Ctrl-C on the terminal reaches
// it once, through the parent (a second SIGINT would end it at once); ended by SIGTERM when the
// parent dies.
class RecorderProcess : public QProcess {
public:
    using QProcess::QProcess;

protected:
    // Runs in the child between fork and exec, where plain system calls like these belong; both
    // settings outlast the exec.
    void setupChildProcess() override {
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    }
};

} // namespace

FleetRun::FleetRun(std::vector<Recorder> recorders, int parallel, QByteArray input)
    : recorders_(std::move(recorders)), parallel_(parallel), input_(std::move(input)) {
    // A slot per recorder in the same order, never resized later, so references into runs_ stay
    // valid. The address is filled in at once, so that a run that never starts can be named too.
    runs_.resize(recorders_.size());
    for (size_t i = 0; i < recorders_.size(); ++i)
        runs_[i].address = recorders_[i].address;
}

// Meant for one call per object: next_, endedCount_ and done_ are not reset.
void FleetRun::run(const std::function<void(int index, const RecorderRun& run)>& ended) {
    ended_ = ended;
    QEventLoop loop;
    QObject::connect(this, &FleetRun::allEnded, &loop, &QEventLoop::quit);
    startNext();
    // With no recorders, everything has ended before the loop begins, and a quit() sent to a loop
    // that is not running is lost; hence the test of done_.
    while (!done_)
        loop.exec();
}

// With parallel_ 4 and 10 recorders this starts 0 to 3 at first, then one more for each that ends.
void FleetRun::startNext() {
    while (!interrupted_ && running_.size() < size_t(parallel_) && next_ < recorders_.size()) {
        // Moves on before the start, so a nested call from onFailedToStart() takes the next
        // recorder and not this one again.
        const int index = int(next_++);
        auto* process = new RecorderProcess(this);
        running_.push_back(process);
        process->setProgram(QCoreApplication::applicationFilePath());
        process->setArguments(recorders_[size_t(index)].arguments);
        QObject::connect(process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, [this, index, process](int exitCode, QProcess::ExitStatus status) {
            onFinished(index, process, status == QProcess::CrashExit, exitCode);
        });
        // A process that could not start emits no finished(), so its end is counted here. Other
        // errors are passed over: a crash emits finished() as well and would count twice.
        QObject::connect(process, &QProcess::errorOccurred, this, [this, index, process](QProcess::ProcessError error) {
            if (error == QProcess::FailedToStart)
                onFailedToStart(index, process);
        });
        LOG(INFO) << "Starting the run for " << recorders_[size_t(index)].address.toStdString();
        // Set before start(), so that onFailedToStart() has the last word with false.
        runs_[size_t(index)].started = true;
        process->start();
        // If the start failed inside start(), the process has been dealt with already;
        // deleteLater() leaves the pointer valid until control is back in the event loop. Closing
        // the channel gives the child its end of input once everything is written.
        if (process->state() != QProcess::NotRunning) {
            process->write(input_);
            process->closeWriteChannel();
        }
    }
    // Recorders never started after Ctrl-C end here, in their order.
    if (interrupted_)
        while (next_ < recorders_.size()) {
            const size_t index = next_++;
            runs_[index].failure = QStringLiteral("interrupted before it was started");
            ++endedCount_;
            // These are reported like the others, so a report that prints in order does not wait
            // at a gap.
            ended_(int(index), runs_[index]);
        }
    if (endedCount_ == recorders_.size() && running_.empty()) {
        done_ = true;
        Q_EMIT allEnded();
    }
}

void FleetRun::onFinished(int index, QProcess* process, bool crashed, int exitCode) {
    RecorderRun& run = runs_[size_t(index)];
    run.crashed = crashed;
    run.exitCode = crashed ? -1 : exitCode;
    run.out = process->readAllStandardOutput();
    run.err = process->readAllStandardError();
    if (crashed)
        run.failure = QStringLiteral("morvelctl for this recorder ended abnormally");
    else if (exitCode != 0) {
        // ok() looks at failure alone, so a non-zero status must leave some text there, even when
        // the run gave no reason.
        run.failure = reasonOf(run.err, run.address);
        if (run.failure.isEmpty())
            run.failure = QStringLiteral("ended with status %1").arg(exitCode);
    }
    LOG(INFO) << "The run for " << run.address.toStdString() << " ended with status " << run.exitCode;
    std::erase(running_, process);
    // Not deleted at once, because this runs inside a signal of that very process.
    process->deleteLater();
    ++endedCount_;
    ended_(index, run);
    run.out.clear();
    run.err.clear();
    startNext();
}

void FleetRun::onFailedToStart(int index, QProcess* process) {
    RecorderRun& run = runs_[size_t(index)];
    run.started = false;
    run.failure = QStringLiteral("cannot start morvelctl: %1").arg(process->errorString());
    std::erase(running_, process);
    process->deleteLater();
    ++endedCount_;
    ended_(index, run);
    startNext();
}

void FleetRun::interrupt() {
    LOG(INFO) << "Interrupted: passed on to " << running_.size() << " runs";
    interrupted_ = true;
    // The children are in process groups of their own, so the terminal's Ctrl-C does not reach
    // them by itself. processId() is 0 for one that is not running, and kill() with 0 would signal
    // the parent's own group.
    for (QProcess* process : running_)
        if (process->processId() > 0)
            ::kill(pid_t(process->processId()), SIGINT);
    // Reports the recorders still waiting and, when nothing is running, ends the loop.
    startNext();
}

// For address rec1, "morvelctl: rec1: timed out" gives "timed out"; several such lines are joined
// with "; ". The hint about --help is dropped, and other lines go to `rest` in their original
// bytes.
QString FleetRun::reasonOf(const QByteArray& err, const QString& address, QByteArray* rest) {
    static const QString prefix = QStringLiteral("morvelctl: ");
    const QString ownPrefix = address + QStringLiteral(": ");
    QStringList reasons;
    for (const QByteArray& bytes : err.split('\n')) {
        const QString line = QString::fromLocal8Bit(bytes);
        if (line.startsWith(prefix)) {
            QString reason = line.mid(prefix.size());
            if (reason.startsWith(ownPrefix))
                reason = reason.mid(ownPrefix.size());
            reasons << reason;
        } else if (!line.isEmpty() && line != QLatin1String("Try 'morvelctl --help'.") && rest) {
            *rest += bytes + '\n';
        }
    }
    return reasons.join(QStringLiteral("; "));
}
