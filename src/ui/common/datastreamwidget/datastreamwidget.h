#pragma once

#include "core/channelbuffers/channelgroup.h"
#include "ui/common/datastreamwidget/channelview.h"
#include "ui/common/datastreamwidget/tracememorybudget.h"

#include <QSet>
#include <QTimer>
#include <QVector>
#include <QWidget>
#include <memory>

// The live traces of a channel group, one view per enabled channel stacked from the top, with a
// time axis in the bottom 25 pixels. A frame is drawn at most every 100 ms and only when the
// channels received samples or the view changed since the last one. The channels' rings are sized
// for the seconds on screen within the trace memory budget; past it the view shows fewer seconds
// and says so with secondsLimited().
class DataStreamWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshIntervalMs = 100;
    static constexpr int kTimeAxisHeight = 25;
    static constexpr int kScaleWidth = 30;

    explicit DataStreamWidget(QWidget* parent = nullptr);

    void setChannelGroup(const ChannelGroup::Ptr& group);
    ChannelGroup::Ptr channelGroup() const { return group_; }
    void enableChannel(const QString& name);
    void disableChannel(const QString& name);
    void rebuildChannelViews();
    // True when the group's channels no longer match the views.
    bool channelConfigurationChanged() const;

    const QVector<std::shared_ptr<ChannelView>>& channelViews() const { return views_; }
    // The seconds asked for, and those shown (fewer when the memory budget limits them).
    int secondsOnScreen() const { return secondsOnScreen_; }
    double secondsShown() const { return plan_.seconds; }
    // For measurements: how new views read their buffers.
    void setEnvelopeReading(ChannelView::EnvelopeReading reading) { reading_ = reading; }
    // Frames painted so far.
    int framesPainted() const { return framesPainted_; }

    static QColor paletteColor(int channelIndex);

Q_SIGNALS:
    void channelsChanged();
    // After every sizing of the rings: `limited` when the channels' samples for the seconds
    // asked for would take `bytesAsked`, more than the budget, and only `shownSeconds` fit.
    void secondsLimited(bool limited, double shownSeconds, qint64 bytesAsked);

public Q_SLOTS:
    void setSecondsOnScreen(double seconds);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // Asks for a frame when samples arrived or the view changed since the last frame.
    void refreshIfChanged();
    // Sum of the buffers' revisions: changes whenever any of them does.
    uint64_t dataRevision() const;
    // Sizes every view's ring for the seconds on screen within the budget, and gives the views the
    // seconds that fit.
    void applyMemoryBudget();
    QVector<int> viewRates() const;
    void drawTimeAxis(QPainter& painter, const boost::posix_time::ptime& reference) const;

    ChannelGroup::Ptr group_;
    QVector<std::shared_ptr<ChannelView>> views_;
    int secondsOnScreen_ = 1;
    TraceMemoryBudget::Plan plan_;
    // The rates the rings were last sized for: a rate the stream reports later resizes them.
    QVector<int> sizedRates_;
    QSet<QString> disabled_;
    QTimer refreshTimer_;
    ChannelView::EnvelopeReading reading_ = ChannelView::EnvelopeReading::Summarized;
    bool viewChanged_ = true;
    uint64_t paintedRevision_ = 0;
    int framesPainted_ = 0;
};
