#pragma once

#include "core/noise/ppsd.h"
#include "core/noise/responsechoice.h"
#include "dataformats/readers/miniseedsamplesreader.h"

#include <QImage>
#include <QStringList>
#include <QWidget>
#include <memory>
#include <optional>

class DataStreamWidget;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

// A recording opened from miniSEED files or an SDS archive, in a tab of its own: its channels in
// the trace view (the Stream tab's drawing) and the PPSD of the span shown, for the channel and
// the response chosen. Reading and computing run on a thread of their own, with a progress bar.
class RecordingTab : public QWidget {
    Q_OBJECT
public:
    // The most miniSEED a tab reads (its samples take about four times as much memory).
    static constexpr qint64 kLargestRecording = qint64(1) << 30;

    explicit RecordingTab(const QStringList& paths, QWidget* parent = nullptr);
    ~RecordingTab() override;

    // "2026.060 (3 files)": for the tab's title.
    QString title() const { return title_; }
    const std::vector<MiniseedSamplesReader::Channel>& channels() const { return channels_; }
    // What the tab says about the reading or the PPSD: how far, what failed.
    QString statusText() const;
    // The PPSD shown, when one is.
    const std::optional<Ppsd::Statistics>& statistics() const { return statistics_; }
    const QImage& picture() const { return picture_; }

    void setResponseChoice(const ResponseChoice& choice);
    void setChannelIndex(int index);

public Q_SLOTS:
    void computePpsd();

Q_SIGNALS:
    void loaded();
    void ppsdComputed();
    // Reading or the PPSD failed; `reason` says why.
    void failed(const QString& reason);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Shared;
    void startReading(const QStringList& paths);
    void showChannels();
    void showPicture();
    void sensitivityEdited();
    void chooseResponseFile();

    std::shared_ptr<Shared> shared_;
    QString title_;
    std::vector<MiniseedSamplesReader::Channel> channels_;
    ResponseChoice choice_;
    std::optional<Ppsd::Statistics> statistics_;
    QImage picture_;
    bool computing_ = false;

    QLabel* l_status;
    QProgressBar* progress_;
    DataStreamWidget* traces_;
    QComboBox* cb_channel;
    QPushButton* b_responseFile;
    QLineEdit* e_sensitivity;
    QPushButton* b_compute;
    QLabel* l_picture;
};
