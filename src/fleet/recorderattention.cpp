/*
 * Keeps one recorder's concerns as a sorted vector without duplicates and derives the display text
 * and the sort number from it, both relying on the order that add() maintains.
 */
#include "fleet/recorderattention.h"

#include <QCoreApplication>
#include <QStringList>
#include <algorithm>

namespace {

// Counted from the last enumerator, 6 + 1 = 7, so a concern placed after LowStorage has to take
// its place here.
constexpr int kConcernCount = int(RecorderAttention::Concern::LowStorage) + 1;

} // namespace

RecorderAttention::RecorderAttention(std::initializer_list<Concern> concerns) {
    for (const Concern concern : concerns)
        add(concern);
}

void RecorderAttention::add(Concern concern) {
    if (has(concern))
        return;
    // Enum order is urgency order: NoFix added to Silent and LowSupply goes between them.
    concerns_.insert(std::upper_bound(concerns_.begin(), concerns_.end(), concern), concern);
}

bool RecorderAttention::has(Concern concern) const {
    return std::find(concerns_.begin(), concerns_.end(), concern) != concerns_.end();
}

QString RecorderAttention::text(Concern concern) {
    const auto tr = [](const char* text) { return QCoreApplication::translate("RecorderAttention", text); };
    switch (concern) {
    case Concern::Silent: return tr("silent");
    case Concern::Failed: return tr("connection failed");
    case Concern::Lost: return tr("line lost");
    case Concern::Fault: return tr("fault");
    case Concern::NoFix: return tr("no GPS fix");
    case Concern::LowSupply: return tr("low supply");
    case Concern::LowStorage: return tr("low storage");
    }
    return {};
}

QString RecorderAttention::text() const {
    QStringList parts;
    for (const Concern concern : concerns_)
        parts << text(concern);
    return parts.join(QStringLiteral(", "));
}

// Steps of 8 leave room for the count: Silent alone gives 0 * 8 + 6 = 6, Silent with NoFix 5,
// Failed alone 14. LowStorage alone gives 54, so the 56 of an empty list comes last.
int RecorderAttention::sortKey() const {
    if (concerns_.empty())
        return kConcernCount * (kConcernCount + 1);
    // The most urgent concern decides; more concerns behind it come first among equals.
    return int(concerns_.front()) * (kConcernCount + 1) + (kConcernCount - int(concerns_.size()));
}

bool RecorderAttention::before(const RecorderAttention& other) const { return sortKey() < other.sortKey(); }
