#pragma once

#include <QString>
#include <cstdint>

// How a line to one recorder has fared since it was connected, as its reactor counts it.
struct LinkHealth {
    // Frames whose checksum did not add up (and headers dropped for it).
    uint64_t checksumErrors = 0;
    // Exchanges that ended without an answer (no answer in time, or a write that never completed).
    uint64_t unanswered = 0;
    // Answers that came after their exchange had timed out, dropped.
    uint64_t lateAnswers = 0;
    // Connections lost and restored.
    uint64_t reconnections = 0;
    // Received bytes the line had no room for (FTDI).
    uint64_t droppedBytes = 0;
    // False once several exchanges in a row went unanswered, until the recorder sends again.
    bool answering = true;

    bool operator==(const LinkHealth&) const = default;
    // "ok", or what went wrong, in an operator's words ("3 unanswered, 1 reconnection").
    QString summary() const;
};
