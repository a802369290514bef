#pragma once

#include <QElapsedTimer>
#include <QString>
#include <cstdint>
#include <cstdio>

// One line of progress on the terminal: amount done, rate and the time still needed when the
// total is known. Draws nothing when standard output is not a terminal.
class ProgressBar {
public:
    enum class Unit { Bytes, Blocks, Stages };

    explicit ProgressBar(Unit unit);
    // Draws into `terminal` whatever it is (the benchmark's stand-in for a terminal).
    ProgressBar(Unit unit, std::FILE* terminal);
    ~ProgressBar();

    bool enabled() const { return enabled_; }
    // The amount done and the total (0 when unknown), with a label such as the file name.
    void update(int64_t done, int64_t total, const QString& label);
    // Clears the line.
    void finish();

    // "1.5 MiB", "512 B", "42 blocks", "3 stages"
    static QString amount(int64_t value, Unit unit);

private:
    void draw();

    const Unit unit_;
    std::FILE* const out_;
    const bool enabled_;
    QElapsedTimer started_;
    QElapsedTimer lastDraw_;
    int64_t done_ = 0;
    int64_t total_ = 0;
    QString label_;
    bool drawn_ = false;
};
