#pragma once

// The real morvel-relay program and slinktool, run by the tests that need a real peer.
#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>

#include <csignal>
#include <memory>

inline QString relayProgram() { return QString::fromLocal8Bit(qgetenv("MORVEL_BINARY_DIR")) + "/relay/morvel-relay"; }

// SLINKTOOL names the program (scripts/test.sh builds it from ../shared/tools/slinktool), else PATH.
inline QString slinktoolProgram() {
    const QString named = QString::fromLocal8Bit(qgetenv("SLINKTOOL"));
    if (!named.isEmpty() && QFileInfo(named).isExecutable())
        return named;
    return QStandardPaths::findExecutable("slinktool");
}

// morvel-relay with a SeedLink port; the first start takes a free port and keeps it for restarts.
class RelayProcess {
public:
    RelayProcess(const QTemporaryDir& dir, QStringList recorders, QStringList options = {}, QStringList wrapper = {})
        : dir_(dir), recorders_(std::move(recorders)), options_(std::move(options)), wrapper_(std::move(wrapper)) {}
    ~RelayProcess() { stop(); }

    bool start() {
        process_ = std::make_unique<QProcess>();
        process_->setWorkingDirectory(dir_.path());
        output_.clear();
        QObject::connect(process_.get(), &QProcess::readyReadStandardError, [this] { output_ += process_->readAllStandardError(); });
        QStringList arguments{"--archive", dir_.filePath("archive"), "--state", dir_.filePath("state"), "--network", "XX",
                              "--from", "0", "--seedlink", QStringLiteral("127.0.0.1:%1").arg(port_), "--ring-size", "64M"};
        if (wrapper_.isEmpty())
            process_->start(relayProgram(), arguments + options_ + recorders_);
        else
            process_->start(wrapper_.front(), wrapper_.mid(1) + QStringList{relayProgram()} + arguments + options_ + recorders_);
        if (!process_->waitForStarted(5000))
            return false;
        static const QRegularExpression serving("SeedLink server on 127\\.0\\.0\\.1:(\\d+)");
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 20000 && process_->state() == QProcess::Running) {
            const auto match = serving.match(QString::fromUtf8(output_));
            if (match.hasMatch()) {
                port_ = match.captured(1).toUShort();
                static const QRegularExpression tls("SeedLink server over TLS on 127\\.0\\.0\\.1:(\\d+)");
                // The TLS port is announced right after the plain one.
                if (options_.contains("--seedlink-tls")) {
                    const auto secure = tls.match(QString::fromUtf8(output_));
                    if (!secure.hasMatch()) {
                        process_->waitForReadyRead(200);
                        continue;
                    }
                    tlsPort_ = secure.captured(1).toUShort();
                }
                return true;
            }
            process_->waitForReadyRead(200);
        }
        return false;
    }
    void kill() {
        ::kill(pid_t(process_->processId()), SIGKILL);
        process_->waitForFinished(5000);
    }
    void stop() {
        if (process_ && process_->state() != QProcess::NotRunning) {
            process_->terminate();
            if (!process_->waitForFinished(15000))
                kill();
        }
    }
    QString address() const { return QStringLiteral("127.0.0.1:%1").arg(port_); }
    uint16_t port() const { return port_; }
    uint16_t tlsPort() const { return tlsPort_; }
    const QByteArray& output() const { return output_; }
    bool running() const { return process_ && process_->state() == QProcess::Running; }
    // A line of /proc/PID/status ("VmHWM", "VmPeak") in KiB.
    qint64 statusKiB(const QString& key) const {
        QFile status(QStringLiteral("/proc/%1/status").arg(process_->processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith(key.toLatin1() + ':'))
                return line.mid(key.size() + 1).trimmed().split(' ').front().toLongLong();
        return -1;
    }

private:
    const QTemporaryDir& dir_;
    QStringList recorders_;
    QStringList options_;
    QStringList wrapper_;
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
    uint16_t port_ = 0;
    uint16_t tlsPort_ = 0;
};

struct Run {
    int exitCode = -1;
    QString output; // standard output: what slinktool prints of packets and INFO
    QString errors;
};

// slinktool to its end, logging in as `user` (version 4's AUTH USERPASS) when one is given. Its
// two channels stay apart: standard output is block-buffered into a pipe, so a diagnostic on
// standard error could land inside a packet's line.
inline Run slinktool(const QStringList& arguments, int timeoutMs = 20000, const QString& user = {}, const QString& password = {}) {
    QProcess process;
    if (!user.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("SEEDLINK_USERNAME", user);
        environment.insert("SEEDLINK_PASSWORD", password);
        process.setProcessEnvironment(environment);
    }
    process.start(slinktoolProgram(), arguments);
    const bool finished = process.waitForFinished(timeoutMs);
    if (!finished) {
        process.kill();
        process.waitForFinished(2000);
    }
    return {finished ? process.exitCode() : -1, QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}
