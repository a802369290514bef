#pragma once

#include "io/connectionmanager.h"
#include "io/reactor.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <memory>
#include <mutex>
#include <vector>

// Places connected lines on reactors (at most eight lines each, creating reactors as needed),
// remembers which reactor serves which line, and takes lines off their reactor when disconnected.
// A reactor's place is counted here when the line is given to it, not when its loop takes the
// line, so that lines connected in quick succession still spread over the reactors.
class LineManager : public QObject {
    Q_OBJECT
public:
    using Ptr = std::shared_ptr<LineManager>;
    static constexpr int kLinesPerReactor = 8;

    explicit LineManager(ConnectionManager::Ptr connectionManager, ReactorTiming reactorTiming = ReactorTiming());
    // Stops every reactor.
    ~LineManager() override;

    // The reactor serving the line; throws std::runtime_error when none does.
    Reactor::Ptr getReactor(const QString& id) const;
    // Reactors in creation order.
    std::vector<Reactor::Ptr> reactors() const;
    // Lines given to each reactor and not yet taken off it, in the reactors' creation order.
    std::vector<int> assignedLineCounts() const;
    // The line's counts, from the reactor serving it; nothing when none does.
    std::optional<LinkHealth> linkHealth(const QString& id) const;

Q_SIGNALS:
    // From the reactors' threads: a recorder left several exchanges in a row unanswered, and sent
    // again later.
    void lineSilent(const QString& id);
    void lineAnswering(const QString& id);

public Q_SLOTS:
    void lineAttached(const QString& id);
    void lineConnected(const QString& id);
    void lineDisconnected(const QString& id);
    void lineRemoved(const QString& id);

private:
    // The index in reactors_ of the first reactor with a free place, a new one when none has.
    size_t chooseReactor();
    size_t indexOf(const Reactor::Ptr& reactor) const;

    ConnectionManager::Ptr connectionManager_;
    const ReactorTiming reactorTiming_;
    // Lines arrive on the service threads and leave on the GUI thread.
    mutable std::mutex lock_;
    std::vector<Reactor::Ptr> reactors_;
    std::vector<int> assignedLines_; // beside reactors_
    QMap<QString, Reactor::Ptr> lineToReactor_;
};
