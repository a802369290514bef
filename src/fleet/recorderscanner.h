#pragma once

#include <QObject>
#include <QString>
#include <QVector>
#include <chrono>
#include <cstdint>
#include <memory>

// Finds recorders among the hosts an operator typed: connects to each on the recorders' port, a
// bounded number at a time, asks who it is (identification and version name) and closes the
// connection again. A host that does not accept, answer or identify itself within the time-out is
// not a recorder. Only the hosts given to start() are ever contacted. The probes run on a thread of
// the scanner's own; the signals arrive on the scanner's thread.
class RecorderScanner : public QObject {
    Q_OBJECT
public:
    struct Found {
        QString address; // "tcp://HOST:PORT"
        quint32 typeCode = 0;
        QString model;   // empty for a type the program has no name for
        quint32 serial = 0;
        QString name;
        quint16 firmware = 0;
        QString versionTag; // empty when the recorder does not tell it
    };
    struct Options {
        quint16 port = 5513;
        // Probes in flight at once.
        int concurrency = 32;
        // For one host: connecting and both answers.
        std::chrono::milliseconds timeout{1500};
    };

    explicit RecorderScanner(QObject* parent = nullptr);
    explicit RecorderScanner(Options options, QObject* parent = nullptr);
    // Ends the probes in flight (their sockets closed) before it returns.
    ~RecorderScanner() override;

    // Starts a scan of these hosts (IPv4, first part in the highest byte); a scan still running is
    // cancelled first, and none of its signals follow.
    void start(const QVector<quint32>& hosts);
    // Stops contacting further hosts and closes the connections in flight; finished() follows.
    void cancel();
    bool running() const { return running_; }

Q_SIGNALS:
    // As each recorder answers.
    void found(RecorderScanner::Found recorder);
    void progress(int done, int total);
    void finished(int answered, int total);

private:
    class Scan;

    const Options options_;
    std::shared_ptr<Scan> scan_;
    bool running_ = false;
    int answered_ = 0;
};

Q_DECLARE_METATYPE(RecorderScanner::Found)
