#pragma once

#include "core/noise/instrumentresponse.h"
#include "core/noise/livenoisehistory.h"
#include "core/noise/psdestimator.h"
#include "core/noise/responsechoice.h"
#include "dataformats/encoders/encoder.h"

#include <QColor>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;

// A plot of PSDs against Peterson's models, one curve per channel.
class NoisePsdPlot : public QWidget {
    Q_OBJECT
public:
    struct Curve {
        QString label;
        QColor color;
        std::vector<double> periods;
        std::vector<double> db;
    };
    explicit NoisePsdPlot(QWidget* parent = nullptr);
    void setCurves(std::vector<Curve> curves, const QString& caption);
    QSize sizeHint() const override { return {520, 380}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::vector<Curve> curves_;
    QString caption_;
};

// The Stream tab's "Noise" view: per channel, the PSD of the last minutes of stream (2 to 60, the
// operator's choice), updated as data arrives, against NLNM and NHNM, with a one-line verdict:
// the median dB above the NLNM for 0.1-1 s, 1-10 s and 10-100 s, or why there is none (no
// response, not yet enough data without a gap). The response is a StationXML file or a flat
// sensitivity, chosen once per recorder and remembered by its serial number.
class NoiseView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 5000;

    explicit NoiseView(uint32_t serial, QWidget* parent = nullptr);

    // The feed of a new stream: the history starts empty.
    std::shared_ptr<Encoder> newFeed();
    std::shared_ptr<LiveNoiseHistory> history() const { return history_; }
    // One line per channel, as shown.
    QStringList verdicts() const { return verdicts_; }
    ResponseChoice responseChoice() const { return choice_; }
    void setResponseChoice(const ResponseChoice& choice);
    int minutes() const;
    void setMinutes(int minutes);

    // The colour of a channel's curve (the trace view's, so that both tell channels apart alike);
    // without one, the trace palette in the order the channels came.
    void setColorOf(std::function<std::optional<QColor>(const QString& location, const QString& channel)> colorOf) { colorOf_ = std::move(colorOf); }

    // Where the choice of a recorder is kept.
    static QString settingsKey(uint32_t serial);

    // Whether the spectra are being computed (refreshed() follows).
    bool computing() const { return computing_; }

public Q_SLOTS:
    // Computes the spectra of what the stream holds now on a thread of its own; refreshed() says
    // when the verdicts and the plot show them.
    void refresh();

Q_SIGNALS:
    void refreshed();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void chooseResponseFile();
    void sensitivityEdited();
    void saveChoice();
    struct PsdJob {
        int line;
        QString name;
        QColor color;
        SampleRun run;
        std::shared_ptr<PsdEstimator> estimator;
        QString response;
        std::vector<double> db;
    };
    void publish(QStringList lines, const std::vector<PsdJob>& jobs);
    void showChoice();

    const uint32_t serial_;
    std::shared_ptr<LiveNoiseHistory> history_;
    ResponseChoice choice_;
    // Per channel ("LOC.CHA"): its resolved response (or why none) and its estimator.
    struct ChannelState {
        std::optional<ResponseChoice::Result> response;
        std::shared_ptr<PsdEstimator> estimator;
    };
    std::map<QString, ChannelState> states_;
    QStringList verdicts_;
    QTimer timer_;
    bool computing_ = false;
    bool refreshAgain_ = false;
    std::function<std::optional<QColor>(const QString&, const QString&)> colorOf_;

    QSpinBox* sb_minutes;
    QPushButton* b_responseFile;
    QLineEdit* e_sensitivity;
    QLabel* l_response;
    NoisePsdPlot* plot_;
    QLabel* l_verdicts;
};
