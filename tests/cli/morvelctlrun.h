#pragma once

// Runs the real morvelctl program and collects what it said.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <string>

struct Outcome {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;

    QJsonObject json() const { return QJsonDocument::fromJson(out).object(); }
};

// Waits for the client to end and collects what it said; a client that hangs is killed.
inline Outcome outcomeOf(QProcess& process) {
    Outcome run;
    if (process.state() == QProcess::NotRunning || !process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished(5000);
        run.err = "did not finish";
        return run;
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// Runs the client in its own working directory (where its log file goes), with `input` on its
// standard input, which is then closed.
inline Outcome runProgram(const QStringList& arguments, const QString& workingDirectory, const QByteArray& input = {}) {
    QProcess process;
    process.setWorkingDirectory(workingDirectory);
    process.start(QStringLiteral(MORVELCTL_PROGRAM), arguments);
    if (process.waitForStarted(10000)) {
        process.write(input);
        process.closeWriteChannel();
    }
    return outcomeOf(process);
}

inline std::string describe(const Outcome& run) {
    return "exit " + std::to_string(run.exitCode) + "\nstdout:\n" + run.out.toStdString() + "\nstderr:\n" + run.err.toStdString();
}
