#pragma once

#include <QString>
#include <initializer_list>
#include <vector>

// What may be wrong with a recorder of the fleet, and in which order an operator looks at them:
// a recorder that stopped answering before one whose line failed, before one whose line is lost,
// before a recorder reporting a fault, then no GPS fix, low supply and low storage.
class RecorderAttention {
public:
    // In order of urgency, most urgent first.
    enum class Concern { Silent, Failed, Lost, Fault, NoFix, LowSupply, LowStorage };

    RecorderAttention() = default;
    RecorderAttention(std::initializer_list<Concern> concerns);

    void add(Concern concern);
    bool needed() const { return !concerns_.empty(); }
    bool has(Concern concern) const;
    // The concerns held, most urgent first, each once.
    const std::vector<Concern>& concerns() const { return concerns_; }
    // "silent, no GPS fix"; empty when nothing is wrong.
    QString text() const;
    static QString text(Concern concern);

    // Sorts before `other`: its most urgent concern is more urgent, or the same with more
    // concerns behind it; a recorder that needs no attention comes after any that does.
    bool before(const RecorderAttention& other) const;
    // One number in the same order (smaller first), for models that sort by a value.
    int sortKey() const;

private:
    std::vector<Concern> concerns_;
};
