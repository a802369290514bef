#pragma once

#include "fleetrun.h"

#include <QJsonValue>
#include <QString>
#include <vector>

// What a fleet command prints: the recorders' results in the order they were named, each as soon
// as those before it are in. Text: a block per recorder headed by its address, or one table for
// info and status; --json: one JSON line per recorder. The failed ones are named on standard
// error at the end, one line each.
class FleetReport {
public:
    enum class Form { Blocks, InfoTable, StatusTable, JsonLines };

    FleetReport(Form form, int recorders, bool passOnDiagnostics);

    // Takes the run of recorder `index`; prints what is now complete.
    void add(int index, const RecorderRun& run);
    // Prints the table and the failures; the exit status.
    int finish();

    // The result document a run printed with --json; null when there is none.
    static QJsonValue resultOf(const RecorderRun& run);
    static QString infoTable(const std::vector<RecorderRun>& runs);
    static QString statusTable(const std::vector<RecorderRun>& runs);

private:
    void print(const QByteArray& bytes);
    void drawProgress();
    void clearProgress();

    const Form form_;
    const bool passOnDiagnostics_;
    std::vector<RecorderRun> runs_;
    std::vector<bool> ended_;
    int printed_ = 0;
    int endedCount_ = 0;
    // "3 of 16 recorders done" on standard error, when it is a terminal.
    const bool progress_;
    bool progressDrawn_ = false;
};
