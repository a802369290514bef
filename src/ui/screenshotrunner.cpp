#include "ui/screenshotrunner.h"

#include "log.h"
#include "fleet/addressbook.h"
#include "ui/common/operatorprompts.h"
#include "ui/fleet/batchactionsmenu.h"
#include "ui/fleet/batchdialog.h"
#include "ui/fleet/overviewmodel.h"
#include "ui/fleet/overviewwidget.h"
#include "ui/genericdevicewidget.h"
#include "ui/mainwindow.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTabWidget>
#include <QTableView>
#include <QTableWidget>
#include <algorithm>
#include <QFileInfo>
#include <QLineEdit>
#include <QMainWindow>
#include <QPushButton>

ScreenshotRunner::ScreenshotRunner(QMainWindow* window, const QString& file, const QString& host)
    : window_(window), file_(file), host_(host) {
    connect(&poll_, &QTimer::timeout, this, &ScreenshotRunner::waitForPage);
    connect(&deadline_, &QTimer::timeout, this, &ScreenshotRunner::save);
    deadline_.setSingleShot(true);
    deadline_.start(kTimeoutMs);
    QTimer::singleShot(500, this, &ScreenshotRunner::connectThroughForm);
}

ScreenshotRunner::ScreenshotRunner(QMainWindow* window, const QString& file, const QString& list, Fleet fleet)
    : window_(window), file_(file), host_(list), fleet_(fleet) {
    connect(&poll_, &QTimer::timeout, this, &ScreenshotRunner::waitForFleet);
    connect(&deadline_, &QTimer::timeout, this, &ScreenshotRunner::save);
    deadline_.setSingleShot(true);
    // A batch waits out the time limit of the recorders that never answer.
    deadline_.start(fleet == Fleet::Batch ? 2 * kFleetTimeoutMs : kFleetTimeoutMs);
    QTimer::singleShot(500, this, &ScreenshotRunner::connectFleet);
}

std::unique_ptr<ScreenshotRunner> ScreenshotRunner::fromArguments(const QStringList& arguments, QMainWindow* window) {
    if (const int fleet = arguments.indexOf("--screenshot-overview"); fleet >= 0 && fleet + 2 < arguments.size()) {
        const Fleet kind = arguments.contains("--batch") ? Fleet::Batch : arguments.contains("--attention") ? Fleet::Attention : Fleet::Overview;
        return std::unique_ptr<ScreenshotRunner>(new ScreenshotRunner(window, arguments[fleet + 1], arguments[fleet + 2], kind));
    }
    const int option = arguments.indexOf("--screenshot");
    if (option < 0 || option + 2 >= arguments.size())
        return nullptr;
    return std::make_unique<ScreenshotRunner>(window, arguments[option + 1], arguments[option + 2]);
}

void ScreenshotRunner::connectThroughForm() {
    // Found by the object names that NewConnectionWidget sets; renaming them there breaks this
    // lookup.
    auto* address = window_->findChild<QLineEdit*>("e_tcp");
    auto* connectButton = window_->findChild<QPushButton*>("b_connect");
    if (!address || !connectButton) {
        LOG(WARNING) << "Screenshot: no new-connection form";
        save();
        return;
    }
    address->setText(host_);
    connectButton->click();
    poll_.start(100);
}

void ScreenshotRunner::waitForPage() {
    for (const auto* page : window_->findChildren<GenericDeviceWidget*>())
        if (page->isVisible()) {
            // Stopped at the first visible page, so that the settling timer is started once and
            // not at each poll.
            poll_.stop();
            QTimer::singleShot(kSettleMs, this, &ScreenshotRunner::save);
            return;
        }
}

void ScreenshotRunner::connectFleet() {
    auto* main = qobject_cast<MainWindow*>(window_);
    try {
        main->addressBook()->importFile(host_);
    } catch (const std::exception& e) {
        LOG(WARNING) << "Screenshot: " << e.what();
        save();
        return;
    }
    // Every row and column of a 64-recorder bench in one picture.
    window_->resize(1760, 1960);
    window_->findChild<QTabWidget*>("tabWidget")->setCurrentIndex(0);
    main->overview()->findChild<QPushButton*>("b_connectAll")->click();
    poll_.start(500);
}

void ScreenshotRunner::waitForFleet() {
    const OverviewModel* model = qobject_cast<MainWindow*>(window_)->overviewModel();
    for (int row = 0; row < model->rowCount(); ++row)
        if (model->lineState(row) == OverviewModel::LineState::Connecting || model->lineState(row) == OverviewModel::LineState::NotConnected)
            return;
    poll_.stop();
    settleFleet();
}

void ScreenshotRunner::settleFleet() {
    auto* main = qobject_cast<MainWindow*>(window_);
    // Each second's refresh, as the model's own timer makes it, with the rows the polls marked.
    auto* timing = new QTimer(this);
    connect(timing, &QTimer::timeout, this, [this, main] {
        QElapsedTimer clock;
        clock.start();
        main->overviewModel()->refresh();
        refreshNanoseconds_.push_back(clock.nsecsElapsed());
    });
    timing->start(1000);
    QTimer::singleShot(kFleetSettleMs, this, [this, main, timing] {
        timing->stop();
        if (fleet_ == Fleet::Batch) {
            runBatch();
            return;
        }
        if (fleet_ == Fleet::Attention) {
            main->overview()->setAttentionOnly(true);
            window_->resize(window_->width(), 560);
        } else {
            // What needs looking at first: failed and lost lines, then the rest.
            main->overview()->view()->sortByColumn(OverviewModel::Line, Qt::DescendingOrder);
        }
        main->overview()->view()->resizeColumnsToContents();
        // The window grows to show every column whole, however long a reason in it.
        QTableView* view = main->overview()->view();
        int columns = 0;
        for (int c = 0; c < view->model()->columnCount(); ++c)
            columns += view->columnWidth(c);
        window_->resize(std::max(window_->width(), columns + view->verticalHeader()->width() + 40), window_->height());
        std::vector<qint64> times = refreshNanoseconds_;
        std::sort(times.begin(), times.end());
        if (!times.empty())
            LOG(INFO) << "Overview refresh of " << main->overviewModel()->rowCount() << " rows: median "
                      << times[times.size() / 2] / 1000 << " us, longest " << times.back() / 1000 << " us";
        QTimer::singleShot(300, this, &ScreenshotRunner::save);
    });
}

void ScreenshotRunner::runBatch() {
    auto* main = qobject_cast<MainWindow*>(window_);
    // The operator's answers: yes, and "Idle".
    struct Answers : OperatorPrompts {
        bool confirm(QWidget*, const QString&, const QString&) override { return true; }
        std::optional<QString> askItem(QWidget*, const QString&, const QString&, const QStringList& items, int) override {
            return items.value(0);
        }
    };
    static Answers answers;
    main->batchMenu()->setPrompts(&answers);
    connect(main->batchMenu(), &BatchActionsMenu::batchStarted, this, [this](BatchDialog* dialog) {
        dialog->resize(1100, 900);
        connect(dialog, &BatchDialog::finished, this, [this, dialog] {
            dialog->table()->clearSelection();
            QTimer::singleShot(500, this, [this, dialog] { saveWidget(dialog); });
        });
    });
    main->overview()->view()->selectAll();
    main->batchMenu()->setRecorderState();
}

void ScreenshotRunner::saveWidget(QWidget* widget) {
    if (saved_)
        return;
    saved_ = true;
    poll_.stop();
    deadline_.stop();
    if (widget->grab().save(file_))
        LOG(INFO) << "Screenshot saved: " << QFileInfo(file_).absoluteFilePath();
    else
        LOG(WARNING) << "Screenshot not saved: " << file_;
    QCoreApplication::quit();
}

void ScreenshotRunner::save() {
    // The deadline may fire while the settling timer is still running; whichever comes first takes
    // the picture and the other ends here.
    if (saved_)
        return;
    saved_ = true;
    poll_.stop();
    deadline_.stop();
    if (window_->grab().save(file_))
        LOG(INFO) << "Screenshot saved: " << QFileInfo(file_).absoluteFilePath();
    else
        LOG(WARNING) << "Screenshot not saved: " << file_;
    QCoreApplication::quit();
}
