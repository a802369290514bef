#include "device/devicemanager.h"
#include "device/programfeatures.h"
#include "device/features/common/genericstatusfeature.h"
#include "device/features/morvel8/calibrationfeature.h"
#include "device/standarddeviceinitializer.h"
#include "fleet/addressbook.h"
#include "io/connectionmanager.h"
#include "io/linemanager.h"
#include "io/tcp/tcplineservice.h"
#include "recordermodel.h"
#include "simrecorderfeatures.h"
#include "simserver.h"
#include "support/logcapture.h"
#include "io/mmxp/mmxpprotocol.h"
#include "scriptedprompts.h"
#include "support/filesbelow.h"
#include "ui/common/filesystembrowser.h"
#include "ui/common/operatorprompts.h"
#include "ui/fleet/addressbookdialog.h"
#include "ui/fleet/batchactionsmenu.h"
#include "ui/fleet/batchdialog.h"
#include "ui/fleet/findrecordersdialog.h"
#include "ui/fleet/overviewmodel.h"
#include "ui/fleet/overviewwidget.h"
#include "ui/genericdevicewidget.h"
#include "ui/mainwindow.h"
#include "ui/programobjects.h"
#include "ui/morvel18/morvel18widgetfactory.h"
#include "ui/morvel8/morvel8devicewidgetfactory.h"
#include "ui/simulatedrecorder.h"
#include "ui/temporarysettings.h"
#include "ui/widgetcontainer.h"

#include <QAbstractItemView>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QLabel>
#include <QHeaderView>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeWidget>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QtTest>
#include <algorithm>
#include <memory>
#include <set>
#include <stdexcept>
#include <vector>

using namespace std::chrono_literals;
using Column = OverviewModel::Column;

namespace {

// Nothing is plugged in over USB or FTDI.
class NoLineService : public LineService {
public:
    void start() override {}
    void stop() override {}
    IoLine::Ptr openLine(const LineAddress&) override { throw std::runtime_error("nothing attached"); }
    void closeLine(const IoLine::Ptr&) override {}
    boost::signals2::connection subscribeHotplug(HotplugHandler) override { return {}; }
};

// The program's objects as the entry point builds them, over loopback TCP.
struct Shell {
    Shell() {
        program.window->setRetryInterval(200ms);
        program.window->show();
    }
    static ProgramObjects::Options options() {
        ProgramObjects::Options options;
        options.services = LineServices{std::make_shared<NoLineService>(), std::make_shared<TcpLineService>(ReconnectTiming{20ms, 100ms, 60s}),
                                        std::make_shared<NoLineService>()};
        options.reactorTiming = ReactorTiming{1000ms, 1000ms, 3000ms};
        return options;
    }

    ProgramObjects program{options()};
    const std::shared_ptr<MainWindow>& window = program.window;
};

// A simulated recorder with everything its type has, on an address of its own.
struct FleetRecorder {
    FleetRecorder(uint32_t type, uint32_t serial, const QString& name, const std::string& host, ManualClock clock = {},
                  int storedMinutes = SimDatastreamService::kDefaultStoredMinutes)
        : clock(clock) {
        RecorderIdentity id;
        id.typeCode = type;
        id.serialNumber = serial;
        id.name = name;
        model = std::make_shared<RecorderModel>(id);
        features = SimRecorderFeatures::install(*model, clock.clock(), storedMinutes);
        server = std::make_unique<SimServer>(model, host, 0);
        server->start();
    }
    QString address() const { return QString("tcp://%1:%2").arg(QString::fromStdString(server->address())).arg(server->port()); }

    ManualClock clock;
    RecorderModel::Ptr model;
    SimRecorderFeatures features;
    std::unique_ptr<SimServer> server;
};

// A steady clock the test moves.
struct TestClock {
    std::shared_ptr<std::chrono::steady_clock::time_point> now = std::make_shared<std::chrono::steady_clock::time_point>();
    OverviewModel::SteadyClock clock() const {
        return [n = now] { return *n; };
    }
};

// How a page's download ends in pageDownloadIsBusyUntilItEnds.
enum class DownloadEnd { Written, Refused, Cancelled, PageClosed };

// The cells each dataChanged covers, as (row, column).
std::set<std::pair<int, int>> changedCells(const QSignalSpy& spy) {
    std::set<std::pair<int, int>> cells;
    for (const auto& signal : spy) {
        const auto from = signal.at(0).value<QModelIndex>();
        const auto to = signal.at(1).value<QModelIndex>();
        for (int r = from.row(); r <= to.row(); ++r)
            for (int c = from.column(); c <= to.column(); ++c)
                cells.insert({r, c});
    }
    return cells;
}

} // namespace

class OverviewTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { configureTestLogging(); }
    void cleanup() {
        shell_.reset();
        fleet_.clear();
        settings_.clear();
    }

    // The rules of the warnings, each at its edge.
    void warningsAtTheirEdges_data() {
        QTest::addColumn<int>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<bool>("warned");
        QTest::newRow("10.99 V") << int(Column::Supply) << QVariant(10.99) << true;
        QTest::newRow("11.00 V") << int(Column::Supply) << QVariant(11.0) << false;
        QTest::newRow("1 GiB - 1 free") << int(Column::Storage) << QVariant(qulonglong((1ull << 30) - 1)) << true;
        QTest::newRow("1 GiB free") << int(Column::Storage) << QVariant(qulonglong(1ull << 30)) << false;
        QTest::newRow("no fix") << int(Column::Gps) << QVariant(false) << true;
        QTest::newRow("fix") << int(Column::Gps) << QVariant(true) << false;
        QTest::newRow("silent 11 s") << int(Column::LastAnswer) << QVariant(11) << true;
        QTest::newRow("silent 10 s") << int(Column::LastAnswer) << QVariant(10) << false;
        QTest::newRow("SD error") << int(Column::State) << QVariant(true) << true;
        QTest::newRow("no error") << int(Column::State) << QVariant(false) << false;
    }
    void warningsAtTheirEdges() {
        QFETCH(int, column);
        QFETCH(QVariant, value);
        QFETCH(bool, warned);
        const auto now = std::chrono::steady_clock::time_point(1h);
        OverviewModel::Facts facts;
        facts.line = OverviewModel::LineState::Connected;
        facts.initialized = true;
        facts.since = now - 1min;
        facts.lastAnswer = now;
        facts.status = {{"current_state_code", 0}, {"power/current", 0.3}};
        switch (Column(column)) {
        case Column::Supply: facts.status["power/voltage"] = value; break;
        case Column::Storage: facts.freeBytes = value.toULongLong(); break;
        case Column::Gps: facts.status["gps_valid"] = value; break;
        case Column::LastAnswer: facts.lastAnswer = now - std::chrono::seconds(value.toInt()); break;
        case Column::State: facts.status["sd_error"] = value; break;
        default: QFAIL("no such case");
        }
        const auto cell = OverviewModel::cellOf(facts, Column(column), now);
        QVERIFY(!cell.text.isEmpty());
        QCOMPARE(!cell.warning.isEmpty(), warned);
    }

    void rowsAndWarningsOfASmallFleet() {
        ManualClock withFix;
        auto& alpha = addRecorder(202, 0x101, "Alpha", "127.0.41.1", withFix);
        auto& bravo = addRecorder(18, 0x102, "Bravo", "127.0.41.2");
        auto& charlie = addRecorder(210, 0x103, "Charlie", "127.0.41.3");
        // Twelve satellites by now: a fix.
        withFix.advance(60s);
        // Nothing listens there: refused.
        auto& refused = addRecorder(202, 0x104, "Delta", "127.0.41.4");
        const QString refusedAddress = refused.address();
        refused.server->stop();
        shell_ = std::make_unique<Shell>();
        window()->addressBook()->add({"Echo", "127.0.41.5:5513", 0x105u});
        window()->addressBook()->add({"Alpha (book)", alpha.address(), std::nullopt});
        for (const auto* r : {&alpha, &bravo, &charlie})
            window()->openRecorder(r->address(), false);
        window()->openRecorder(refusedAddress, false);
        QCOMPARE(tabs()->currentIndex(), 1); // the form stays in front

        QTRY_COMPARE_WITH_TIMEOUT(text(alpha.address(), Column::Gps), QString("fix, 12 satellites"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(text(charlie.address(), Column::Gps), QString("no fix, 0 satellites"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(text(refusedAddress, Column::Line).startsWith("failed: "), 10000);

        QCOMPARE(text(alpha.address(), Column::Name), QString("Alpha"));
        QCOMPARE(text(alpha.address(), Column::Serial), QString("00000101"));
        // The book learns the serial number of a recorder it remembered without one; its name stays.
        QCOMPARE(window()->addressBook()->entry(alpha.address())->serial, std::optional<uint32_t>(0x101));
        QCOMPARE(window()->addressBook()->entry(alpha.address())->name, QString("Alpha (book)"));
        // The family and the type: a batch may take a 202 and skip a 204 of one family.
        QCOMPARE(text(alpha.address(), Column::Type), QString("Morvel-8 (202)"));
        QCOMPARE(text(bravo.address(), Column::Type), QString("Morvel-18 (18)"));
        QCOMPARE(text(charlie.address(), Column::Type), QString("Morvel-8L (210)"));
        QCOMPARE(text(alpha.address(), Column::Line), QString("connected"));
        QCOMPARE(text(alpha.address(), Column::State), QString("Idle"));
        QCOMPARE(text(alpha.address(), Column::Clock), QString("2026-05-01 10:01:00"));
        QVERIFY(warning(alpha.address(), Column::Gps).isEmpty());
        QVERIFY(warning(charlie.address(), Column::Gps).startsWith("No GPS fix"));
        QCOMPARE(cellData(charlie.address(), Column::Gps, Qt::ToolTipRole).toString(), warning(charlie.address(), Column::Gps));
        QVERIFY(cellData(charlie.address(), Column::Gps, Qt::BackgroundRole).isValid());
        QVERIFY(!cellData(alpha.address(), Column::Gps, Qt::BackgroundRole).isValid());
        QVERIFY(cellData(charlie.address(), Column::Name, Qt::ToolTipRole).toString().contains("No GPS fix"));
        // Without extended status the Morvel-18 says nothing of its GPS.
        QVERIFY(text(bravo.address(), Column::Gps).isEmpty());
        QTRY_VERIFY(text(alpha.address(), Column::Supply).endsWith(" V"));
        QVERIFY(warning(alpha.address(), Column::Supply).isEmpty());
        // The Morvel-8 is asked once on connection, the Morvel-18's page polls it.
        QTRY_VERIFY(text(alpha.address(), Column::Storage).endsWith(" GB"));
        QTRY_VERIFY(text(bravo.address(), Column::Storage).endsWith(" GB"));
        QVERIFY(warning(alpha.address(), Column::Storage).isEmpty());
        QTRY_VERIFY(!text(alpha.address(), Column::Stream).isEmpty());
        QVERIFY(text(alpha.address(), Column::LastAnswer).endsWith(" s ago"));
        QVERIFY(warning(refusedAddress, Column::Line).contains("could not be connected"));
        // Remembered, never connected: named as the book names it.
        QCOMPARE(text("tcp://127.0.41.5:5513", Column::Name), QString("Echo"));
        QCOMPARE(text("tcp://127.0.41.5:5513", Column::Serial), QString("00000105"));
        QCOMPARE(text("tcp://127.0.41.5:5513", Column::Line), QString("not connected"));
        QVERIFY(text("tcp://127.0.41.5:5513", Column::Gps).isEmpty());

        charlie.server->stopListening();
        charlie.server->dropConnections();
        QTRY_COMPARE(text(charlie.address(), Column::Line), QString("lost"));
        QVERIFY(warning(charlie.address(), Column::Line).contains("lost"));
        charlie.server->startListening();
        QTRY_COMPARE_WITH_TIMEOUT(text(charlie.address(), Column::Line), QString("connected"), 10000);

        // A recorder that stops giving its status says why in its state, until it answers again.
        alpha.server->faults().add(FaultPlan::Kind::Nak, mmxp::command::kState);
        QTRY_COMPARE_WITH_TIMEOUT(text(alpha.address(), Column::State), QString("no status: the recorder refused the request"), 20000);
        QVERIFY(warning(alpha.address(), Column::State).contains("does not give its status"));
        // The column has widened to show the reason whole.
        QVERIFY(overview()->view()->columnWidth(Column::State) >
                overview()->view()->fontMetrics().horizontalAdvance(text(alpha.address(), Column::State)));
        alpha.server->faults().clear();
        QTRY_COMPARE_WITH_TIMEOUT(text(alpha.address(), Column::State), QString("Idle"), 20000);
        QVERIFY(warning(alpha.address(), Column::State).isEmpty());

        // Closing keeps a remembered recorder's row, and drops any other.
        closeTabOf(alpha.address());
        closeTabOf(bravo.address());
        model()->refresh();
        QCOMPARE(text(alpha.address(), Column::Line), QString("not connected"));
        QCOMPARE(text(alpha.address(), Column::Name), QString("Alpha"));
        QVERIFY(text(alpha.address(), Column::Gps).isEmpty());
        QCOMPARE(model()->rowOf(bravo.address()), -1);
    }

    // A recorder that hangs in the middle of its stream shows as lost, on its page and in the
    // overview, within 15 s, and as connected once it answers again, its stream going on. One that
    // takes the connection and never says who it is shows as failed with the reason, with no
    // identity, and is identified once it answers.
    void aRecorderThatHangsIsLostWithinFifteenSecondsAndComesBack() {
        auto& alpha = addRecorder(202, 0x201, "Alpha", "127.0.43.1");
        auto& mute = addRecorder(202, 0x202, "Mute", "127.0.43.2");
        mute.server->faults().setHung(true);
        shell_ = std::make_unique<Shell>();
        window()->openRecorder(alpha.address(), false);
        window()->openRecorder(mute.address(), false);
        QTRY_VERIFY_WITH_TIMEOUT(!text(alpha.address(), Column::Stream).isEmpty(), 10000);
        QCOMPARE(text(alpha.address(), Column::Line), QString("connected"));
        QCOMPARE(text(alpha.address(), Column::Link), QString("ok"));
        auto* page = pageOf(alpha.address());
        QVERIFY(page);
        const auto* lostBar = page->findChild<QLabel*>("l_connectionLost");
        QVERIFY(lostBar && !lostBar->isVisibleTo(page));

        alpha.server->faults().setHung(true);
        QElapsedTimer sinceHang;
        sinceHang.start();
        QTRY_COMPARE_WITH_TIMEOUT(text(alpha.address(), Column::Line), QString("lost"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(lostBar->isVisibleTo(page), 1000);
        QVERIFY2(sinceHang.elapsed() < 15000, qPrintable(QString::number(sinceHang.elapsed())));
        QTRY_VERIFY_WITH_TIMEOUT(text(alpha.address(), Column::Link).contains("not answering"), 2000);
        QVERIFY(!warning(alpha.address(), Column::Link).isEmpty());
        // Reconnected meanwhile, still silent: still lost.
        QTRY_VERIFY_WITH_TIMEOUT(text(alpha.address(), Column::Link).contains("reconnection"), 10000);
        QCOMPARE(text(alpha.address(), Column::Line), QString("lost"));

        alpha.server->faults().setHung(false);
        QTRY_COMPARE_WITH_TIMEOUT(text(alpha.address(), Column::Line), QString("connected"), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!lostBar->isVisibleTo(page), 1000);
        // The page's polls are answered again.
        QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression("^[0-2] s ago$").match(text(alpha.address(), Column::LastAnswer)).hasMatch(), 10000);
        QVERIFY(!text(alpha.address(), Column::Link).contains("not answering"));

        QTRY_COMPARE_WITH_TIMEOUT(text(mute.address(), Column::Line), QString("failed: the recorder does not answer identification"), 60000);
        QVERIFY(text(mute.address(), Column::Serial).isEmpty());
        QVERIFY(text(mute.address(), Column::Type).isEmpty());
        QCOMPARE(pageOf(mute.address()), nullptr);
        mute.server->faults().setHung(false);
        QTRY_COMPARE_WITH_TIMEOUT(text(mute.address(), Column::Serial), QString("00000202"), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(text(mute.address(), Column::Line), QString("connected"), 15000);
        QTRY_VERIFY(pageOf(mute.address()) != nullptr);
    }

    void filterSortAndOpen() {
        // About 43 blocks a minute: 87 and 130, which as texts sort the other way round.
        auto& small = addRecorder(202, 0x9, "Nine", "127.0.41.11", {}, 2);
        auto& large = addRecorder(202, 0x10, "Ten", "127.0.41.12", {}, 3);
        shell_ = std::make_unique<Shell>();
        window()->addressBook()->add({"Later", "127.0.41.13", std::nullopt});
        window()->openRecorder(small.address(), false);
        window()->openRecorder(large.address(), false);
        QTRY_VERIFY_WITH_TIMEOUT(!text(small.address(), Column::Stream).isEmpty() && !text(large.address(), Column::Stream).isEmpty(),
                                 10000);
        QTableView* view = overview()->view();
        auto* filter = overview()->findChild<QLineEdit*>("e_filter");

        const auto shown = [view](Column column) {
            QStringList texts;
            for (int r = 0; r < view->model()->rowCount(); ++r)
                texts << view->model()->index(r, column).data().toString();
            return texts;
        };
        view->sortByColumn(Column::Serial, Qt::DescendingOrder);
        QCOMPARE(shown(Column::Name), (QStringList{"Ten", "Nine", "Later"})); // the unknown serial last
        view->sortByColumn(Column::Stream, Qt::AscendingOrder);
        QCOMPARE(shown(Column::Stream).first().toInt() < shown(Column::Stream).at(1).toInt(), true);
        QCOMPARE(shown(Column::Stream).at(0).size() < shown(Column::Stream).at(1).size(), true);
        QCOMPARE(shown(Column::Name), (QStringList{"Nine", "Ten", "Later"}));

        filter->setText("00000010");
        QCOMPARE(shown(Column::Name), QStringList{"Ten"});
        filter->setText("not conn");
        QCOMPARE(shown(Column::Name), QStringList{"Later"});
        filter->setText("127.0.41.1");
        QCOMPARE(shown(Column::Name).size(), 3);
        filter->setText("NINE");
        QCOMPARE(shown(Column::Name), QStringList{"Nine"});

        // A double click brings an open recorder's tab to the front...
        QSignalSpy selection(overview(), &OverviewWidget::selectionChanged);
        view->selectRow(0);
        QCOMPARE(selection.count(), 1);
        QCOMPARE(overview()->selectedAddresses(), QStringList{small.address()});
        doubleClickRow(0);
        QCOMPARE(containerOfCurrent()->address(), small.address());
        const int tabsBefore = tabs()->count();

        // ...and connects a remembered one in a new tab.
        filter->setText("Later");
        tabs()->setCurrentIndex(0);
        doubleClickRow(0);
        QCOMPARE(tabs()->count(), tabsBefore + 1);
        QCOMPARE(containerOfCurrent()->address(), QString("tcp://127.0.41.13:5513"));
        QCOMPARE(tabs()->tabText(tabs()->currentIndex()), QString("Later"));
        model()->refresh();
        QCOMPARE(text("tcp://127.0.41.13:5513", Column::Line).left(7), QString("connect"));

        // The overview is never closed.
        QVERIFY(!tabs()->tabBar()->tabButton(0, QTabBar::RightSide) && !tabs()->tabBar()->tabButton(0, QTabBar::LeftSide));
        tabs()->tabCloseRequested(0);
        QCOMPARE(tabs()->widget(0), static_cast<QWidget*>(overview()));
    }

    void connectAllConnectsOnlyWhatIsNotConnected() {
        auto& open = addRecorder(202, 0x21, "Open", "127.0.41.21");
        shell_ = std::make_unique<Shell>();
        window()->addressBook()->add({"Open", open.address(), std::nullopt});
        window()->addressBook()->add({"Shut", "127.0.41.22", std::nullopt});
        window()->openRecorder(open.address(), false);
        QSignalSpy requests(overview(), &OverviewWidget::connectRequested);
        model()->refresh();
        overview()->findChild<QPushButton*>("b_connectAll")->click();
        QCOMPARE(requests.count(), 1);
        QCOMPARE(requests.at(0).at(0).toStringList(), QStringList{"tcp://127.0.41.22:5513"});
        // Asked for (nothing listens there: it fails and is retried, without a page).
        model()->refresh();
        QVERIFY(text("tcp://127.0.41.22:5513", Column::Line) != "not connected");
        QVERIFY(!overview()->findChild<QPushButton*>("b_connectAll")->isEnabled());
    }

    // A bench of 64 over loopback, with a recorder that never answers its status, one that refuses
    // it and an address where nothing listens: connecting opens no page, the attention filter
    // lists exactly the faulty ones, most urgent first, and pages open and close as asked.
    void sixtyFourRecordersNeedingAttention() {
        ManualClock withFix; // every GPS has its fix by now: only the faults need attention
        const uint32_t types[] = {202, 203, 204, 210, 18};
        for (int i = 0; i < 64; ++i)
            addRecorder(types[i % 5], 0x4000 + uint32_t(i), QStringLiteral("BENCH%1").arg(i + 1, 2, 10, QChar('0')), "127.0.0.1", withFix);
        withFix.advance(60s);
        FleetRecorder& silent = *fleet_[8];
        FleetRecorder& refusing = *fleet_[22];
        silent.server->faults().add(FaultPlan::Kind::Silent, mmxp::command::kState);
        refusing.server->faults().add(FaultPlan::Kind::Nak, mmxp::command::kState);
        const QString nobody = QStringLiteral("tcp://127.0.0.1:1");
        shell_ = std::make_unique<Shell>();
        for (const auto& recorder : fleet_)
            window()->addressBook()->add({{}, recorder->address(), std::nullopt});
        window()->addressBook()->add({"Nobody", nobody, std::nullopt});
        overview()->findChild<QPushButton*>("b_connectAll")->click();
        const auto connected = [this] {
            int n = 0;
            for (const auto& recorder : fleet_)
                n += text(recorder->address(), Column::Line) == "connected";
            return n;
        };
        QTRY_COMPARE_WITH_TIMEOUT(connected(), 64, 30000);
        QTRY_VERIFY_WITH_TIMEOUT(text(nobody, Column::Line).startsWith("failed: "), 10000);

        // Connected, every one, and not a page among them: the Overview and the form only.
        QCOMPARE(window()->heldAddresses().size(), 65);
        QCOMPARE(window()->openPages(), QStringList());
        QCOMPARE(window()->findChildren<GenericDeviceWidget*>().size(), 0);
        QCOMPARE(tabs()->count(), 2);
        // Yet the rows are alive: the polls run without pages.
        QTRY_COMPARE_WITH_TIMEOUT(text(fleet_[0]->address(), Column::State), QString("Idle"), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(!text(fleet_[0]->address(), Column::Stream).isEmpty(), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(text(fleet_[0]->address(), Column::Gps), QString("fix, 12 satellites"), 10000);

        // The silent one only counts as silent after its time without an answer.
        QTRY_COMPARE_WITH_TIMEOUT(text(silent.address(), Column::Attention).left(6), QString("silent"),
                                  int(OverviewModel::kSilentAfter.count() + 10) * 1000);
        QTRY_COMPARE_WITH_TIMEOUT(text(refusing.address(), Column::Attention).left(6), QString("silent"), 10000);
        overview()->findChild<QToolButton*>("b_attention")->click();
        QTableView* view = overview()->view();
        const auto shownAddresses = [view] {
            QStringList addresses;
            for (int r = 0; r < view->model()->rowCount(); ++r)
                addresses << view->model()->index(r, Column::Address).data().toString();
            return addresses;
        };
        // A refusal is no status answer either: both are silent, and their poll failures faults.
        QCOMPARE(shownAddresses(), (QStringList{silent.address(), refusing.address(), nobody}));
        QCOMPARE(text(refusing.address(), Column::Attention), QString("silent, fault"));
        QCOMPARE(overview()->summaryText(), QString("3 of 65 shown"));
        // Off again: every row, in the sort the operator had.
        overview()->findChild<QToolButton*>("b_attention")->click();
        QCOMPARE(view->model()->rowCount(), 65);
        QCOMPARE(view->horizontalHeader()->sortIndicatorSection(), int(Column::Name));
        QCOMPARE(overview()->summaryText(), QString("65 recorder(s)"));

        // The filter looks at every column: the type names its code.
        auto* filter = overview()->findChild<QLineEdit*>("e_filter");
        filter->setText("(204)");
        QCOMPARE(view->model()->rowCount(), 13);
        QCOMPARE(overview()->summaryText(), QString("13 of 65 shown"));
        filter->clear();

        // Enter opens the current row's page, in front; "Close pages" closes it, connected still.
        tabs()->setCurrentIndex(0);
        const int row = [&] {
            for (int r = 0; r < view->model()->rowCount(); ++r)
                if (view->model()->index(r, Column::Address).data().toString() == fleet_[0]->address())
                    return r;
            return -1;
        }();
        view->setCurrentIndex(view->model()->index(row, Column::Name));
        QTest::keyClick(view, Qt::Key_Return);
        QCOMPARE(containerOfCurrent()->address(), fleet_[0]->address());
        QTRY_VERIFY_WITH_TIMEOUT(qobject_cast<GenericDeviceWidget*>(containerOfCurrent()->widget()), 10000);
        QCOMPARE(window()->openPages(), QStringList{"BENCH01"});
        view->selectRow(row);
        overview()->findChild<QPushButton*>("b_closePages")->click();
        QCOMPARE(window()->openPages(), QStringList());
        QCOMPARE(text(fleet_[0]->address(), Column::Line), QString("connected"));
        QVERIFY(window()->heldAddresses().contains(fleet_[0]->address()));

        // "Disconnect selected" ends the connection; the remembered row stays, not connected.
        view->selectRow(row);
        overview()->findChild<QPushButton*>("b_disconnectSelected")->click();
        model()->refresh();
        QCOMPARE(text(fleet_[0]->address(), Column::Line), QString("not connected"));
        QVERIFY(!window()->heldAddresses().contains(fleet_[0]->address()));
    }

    // With recorders remembered the window opens on the Overview; with many pages open, the
    // Overview and the list of pages stay in the tab bar's corners.
    void opensOnTheOverviewAndKeepsItInReach() {
        {
            shell_ = std::make_unique<Shell>();
            // Nothing remembered: the form in front.
            QVERIFY(containerOfCurrent() && containerOfCurrent()->widgetName() == "new_connection");
            window()->addressBook()->add({"Far", "127.0.41.61", std::nullopt});
            shell_.reset();
        }
        shell_ = std::make_unique<Shell>();
        QCOMPARE(tabs()->currentIndex(), 0);
        QCOMPARE(tabs()->widget(0), static_cast<QWidget*>(overview()));
        for (int i = 0; i < 30; ++i)
            window()->openRecorder(QStringLiteral("tcp://127.0.41.%1:5513").arg(100 + i), true);
        QCOMPARE(tabs()->currentIndex(), tabs()->count() - 1);
        auto* home = qobject_cast<QToolButton*>(tabs()->cornerWidget(Qt::TopLeftCorner));
        QVERIFY(home);
        home->click();
        QCOMPARE(tabs()->currentIndex(), 0);
        auto* pages = qobject_cast<QToolButton*>(tabs()->cornerWidget(Qt::TopRightCorner));
        QVERIFY(pages && pages->menu());
        Q_EMIT pages->menu()->aboutToShow();
        const QList<QAction*> listed = pages->menu()->actions();
        QCOMPARE(listed.size(), tabs()->count());
        QCOMPARE(listed.first()->text(), QString("Overview"));
        listed.at(5)->trigger();
        QCOMPARE(tabs()->currentIndex(), 5);
    }

    // A GPS firmware upload holds the recorder's answers back: the Overview says it is busy with
    // it, and its failing status polls are no fault until the upload has ended.
    void gpsFirmwareUploadIsBusyNotDead() {
        auto& receiver = addRecorder(202, 0x501, "Receiver", "127.0.41.51");
        shell_ = std::make_unique<Shell>();
        window()->connectRecorder(receiver.address());
        QTRY_COMPARE_WITH_TIMEOUT(text(receiver.address(), Column::State), QString("Idle"), 10000);
        QTemporaryDir dir;
        QStringList images;
        for (const char* name : {"receiver.fw1", "receiver.fw2"}) {
            QFile file(dir.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(QByteArray(1024, 'x')) == 1024);
            images << file.fileName();
        }
        // A recorder that refuses its status is a fault...
        receiver.server->faults().add(FaultPlan::Kind::Nak, mmxp::command::kState);
        QTRY_COMPARE_WITH_TIMEOUT(text(receiver.address(), Column::Attention), QString("fault"), 10000);
        // ...but not while an upload holds its answers back.
        receiver.server->faults().add(FaultPlan::Kind::Late, mmxp::command::kGpsFirmware, FaultPlan::kAlways, 300ms);
        const Device::Ptr device = shell_->program.deviceManager->device(receiver.address());
        QVERIFY(device);
        const auto calibration = device->featureAs<CalibrationFeature>("calibration");
        QSignalSpy finished(calibration.get(), &CalibrationFeature::gpsFirmwareUpdateFinished);
        calibration->updateGpsFirmware(images[0], images[1]);

        QTRY_VERIFY_WITH_TIMEOUT(text(receiver.address(), Column::Activity).startsWith("GPS firmware upload: image "), 5000);
        QVERIFY(text(receiver.address(), Column::State).startsWith("no status: "));
        QVERIFY(warning(receiver.address(), Column::State).isEmpty());
        QCOMPARE(text(receiver.address(), Column::Attention), QString());
        QCOMPARE(finished.count(), 0);

        QVERIFY(finished.wait(20000));
        QCOMPARE(finished.first().first().toBool(), true);
        QTRY_COMPARE_WITH_TIMEOUT(text(receiver.address(), Column::Activity), QString(), 3000);
        // Still refused after it: now that is a fault.
        QTRY_COMPARE_WITH_TIMEOUT(text(receiver.address(), Column::Attention), QString("fault"), 5000);
    }

    // A download from a recorder's Filesystem page shows in its row while it runs, file by file,
    // and goes from the row however the download ends.
    void pageDownloadIsBusyUntilItEnds_data() {
        QTest::addColumn<int>("end");
        QTest::newRow("written") << int(DownloadEnd::Written);
        QTest::newRow("refused") << int(DownloadEnd::Refused);
        QTest::newRow("cancelled") << int(DownloadEnd::Cancelled);
        QTest::newRow("page closed") << int(DownloadEnd::PageClosed);
    }

    void pageDownloadIsBusyUntilItEnds() {
        QFETCH(int, end);
        const auto how = DownloadEnd(end);
        auto& vault = addRecorder(202, 0x701, "Vault", "127.0.41.71");
        vault.features.storage->addFile("/pair/a.dat", byte_array(3000, std::byte{1}));
        vault.features.storage->addFile("/pair/b.dat", byte_array(3000, std::byte{2}));
        shell_ = std::make_unique<Shell>();
        ScriptedPrompts prompts; // the page's questions: yes to closing it during the download
        window()->setPrompts(prompts.prompts());
        window()->openRecorder(vault.address(), true);
        FilesystemBrowser* files = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT(pageOf(vault.address()) && (files = pageOf(vault.address())->findChild<FilesystemBrowser*>()), 10000);
        files->setPrompts(prompts.prompts());
        QTemporaryDir target;
        files->findChild<QLineEdit*>("l_targetPath")->setText(target.path());
        files->findChild<QRadioButton*>("rb_raw")->setChecked(true);
        auto* tree = files->findChild<QTreeWidget*>("tw_items");
        QTRY_VERIFY_WITH_TIMEOUT(tree->isEnabled() && !tree->findItems("pair", Qt::MatchExactly).isEmpty(), 10000);
        model()->refresh();
        QCOMPARE(text(vault.address(), Column::Activity), QString());

        // What the row says after each step of the page's download, each change once.
        QStringList shown;
        QObject follower;
        const auto follow = [&] {
            model()->refresh();
            const QString now = text(vault.address(), Column::Activity);
            if (!shown.isEmpty() && shown.last() == now)
                return;
            shown << now;
            // The first bytes of the first file are in and the second is not asked yet: the
            // recorder refuses the second.
            if (how == DownloadEnd::Refused && now.startsWith("download: file 1 of 2, ") && now != "download: file 1 of 2, 0 %")
                vault.server->faults().add(FaultPlan::Kind::Nak, mmxp::command::kMftp);
        };
        connect(files, &FilesystemBrowser::downloadProgress, &follower, follow);
        connect(files, &FilesystemBrowser::downloadEnded, &follower, follow);
        // Every file answered late, so that the download is under way for a while.
        vault.server->faults().add(FaultPlan::Kind::Late, mmxp::command::kMftp, FaultPlan::kAlways, 500ms);
        tree->findItems("pair", Qt::MatchExactly).first()->setCheckState(0, Qt::Checked);
        files->findChild<QPushButton*>("b_download")->click();
        QCOMPARE(shown, QStringList{"download: listing the chosen folders"});
        // No byte of the first file is in yet.
        QTRY_COMPARE_WITH_TIMEOUT(shown.last(), QString("download: file 1 of 2, 0 %"), 10000);

        switch (how) {
        case DownloadEnd::Written:
        case DownloadEnd::Refused: break;
        case DownloadEnd::Cancelled: files->findChild<QPushButton*>("b_cancel")->click(); break;
        case DownloadEnd::PageClosed: Q_EMIT overview()->closePagesRequested({vault.address()}); break;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty() && shown.last().isEmpty(), 10000);
        QVERIFY2(std::all_of(shown.begin(), shown.end() - 1, [](const QString& t) { return t.startsWith("download: "); }), qPrintable(shown.join('|')));
        const QStringList written = how == DownloadEnd::Written   ? QStringList{"a.dat", "b.dat"}
                                    : how == DownloadEnd::Refused ? QStringList{"a.dat"}
                                                                  : QStringList{};
        // A page closed under the download removes its unfinished file once the recorder has ended the transfer.
        QTRY_COMPARE_WITH_TIMEOUT(filesBelow(target.path()), written, 5000);
        if (how == DownloadEnd::Written)
            QCOMPARE(shown.mid(shown.size() - 2), (QStringList{"download: file 2 of 2, 100 %", ""}));
        if (how == DownloadEnd::PageClosed)
            QTRY_VERIFY_WITH_TIMEOUT(!pageOf(vault.address()), 5000);
        // The recorder is still connected; its row stays quiet.
        model()->refresh();
        QCOMPARE(text(vault.address(), Column::Line), QString("connected"));
        QCOMPARE(text(vault.address(), Column::Activity), QString());
    }

    // refresh() signals what changed, cell by cell: a refresh that signalled every cell would
    // repaint 64 rows a second for nothing.
    void refreshSignalsOnlyTheCellsThatChanged() {
        const auto features = createProgramFeatureRegistry();
        ManualClock recorderClock;
        SimulatedRecorder recorder(SimulatedRecorder::identityOf(202), features, recorderClock.clock());
        const Device::Ptr device = recorder.connect();
        QVERIFY(device);
        const auto status = device->featureAs<GenericStatusFeature>("status");
        QVERIFY(status);
        TestClock clock;
        OverviewModel model(nullptr, clock.clock());
        model.recorderInitialized(device);
        QSignalSpy answers(status.get(), &GenericStatusFeature::statusUpdated);
        const auto answer = [&] {
            const int before = answers.count();
            status->requestStatus();
            QTRY_COMPARE(answers.count(), before + 1);
            // Queued to the model too.
            QCoreApplication::processEvents();
        };
        answer();
        QTRY_VERIFY(!model.index(0, Column::Storage).data().toString().isEmpty());
        model.refresh();
        QSignalSpy changes(&model, &QAbstractItemModel::dataChanged);

        model.refresh();
        QCOMPARE(changes.count(), 0);
        answer(); // the same values again
        model.refresh();
        QCOMPARE(changes.count(), 0);

        *clock.now += 3s;
        model.refresh();
        QCOMPARE(changedCells(changes), (std::set<std::pair<int, int>>{{0, Column::LastAnswer}}));
        QCOMPARE(model.index(0, Column::LastAnswer).data().toString(), QString("3 s ago"));

        changes.clear();
        recorderClock.advance(1s);
        answer();
        model.refresh();
        QCOMPARE(changedCells(changes), (std::set<std::pair<int, int>>{{0, Column::Clock}, {0, Column::LastAnswer}}));
    }

    // Only the typed hosts are contacted, and exactly the recorders among them are listed.
    void findRecordersListsWhatAnswers() {
        auto& first = addRecorder(202, 0x31, "Scan one", "127.0.42.1");
        const uint16_t port = first.server->port();
        // The same port on the other hosts, as recorders on a bench all have it.
        auto model = std::make_shared<RecorderModel>(RecorderIdentity{18, 0x32, 1, 0x0307, "Scan two"});
        SimServer third(model, "127.0.42.3", port);
        third.start();
        AddressBook book;
        RecorderScanner::Options options;
        options.port = port;
        options.timeout = 1000ms;
        FindRecordersDialog dialog(&book, nullptr, options);
        auto* range = dialog.findChild<QLineEdit*>("e_range");
        auto* problem = dialog.findChild<QLabel*>("l_problem");
        auto* list = dialog.findChild<QTableWidget*>("tw_found");

        range->setText("127.0.42.1-127.0.42.300");
        dialog.findChild<QPushButton*>("b_scan")->click();
        QVERIFY(!problem->isHidden());
        QVERIFY(problem->text().contains("300"));
        QVERIFY(dialog.findChild<QPushButton*>("b_scan")->isEnabled()); // nothing started

        // Enter in the field scans, and leaves the dialog open.
        dialog.show();
        range->setText("127.0.42.1-4");
        QTest::keyClick(range, Qt::Key_Return);
        QVERIFY(dialog.isVisible());
        QVERIFY(!dialog.findChild<QPushButton*>("b_scan")->isEnabled());
        QVERIFY(problem->isHidden());
        QTRY_VERIFY_WITH_TIMEOUT(dialog.findChild<QPushButton*>("b_scan")->isEnabled(), 10000);
        QStringList rows;
        for (int r = 0; r < list->rowCount(); ++r)
            rows << QStringList{list->item(r, 0)->text(), list->item(r, 1)->text(), list->item(r, 2)->text(), list->item(r, 3)->text()}.join('|');
        // In address order, whichever answered first.
        QCOMPARE(rows, (QStringList{QString("tcp://127.0.42.1:%1|Morvel-8|00000031|Scan one").arg(port),
                                    QString("tcp://127.0.42.3:%1|Morvel-18|00000032|Scan two").arg(port)}));

        list->selectAll();
        dialog.findChild<QPushButton*>("b_addToBook")->click();
        QCOMPARE(book.entries().size(), 2);
        QCOMPARE(book.entry(QString("tcp://127.0.42.3:%1").arg(port))->serial, std::optional<uint32_t>(0x32));
        QSignalSpy connects(&dialog, &FindRecordersDialog::connectRequested);
        dialog.findChild<QPushButton*>("b_connect")->click();
        QCOMPARE(connects.count(), 1);
        QCOMPARE(connects.at(0).at(0).toStringList().size(), 2);
    }

    // The batch actions menu acts on the overview's selection; closing a recorder's tab or the
    // window while a batch runs on it asks first (No keeps them), and Yes for the window cancels
    // the batch and closes the window once its recorders have ended.
    void closingTheWindowDuringABatchAsksAndWaitsForIt() {
        auto& slow = addRecorder(202, 0x301, "Slow", "127.0.41.31");
        shell_ = std::make_unique<Shell>();
        window()->openRecorder(slow.address(), false);
        QTRY_COMPARE_WITH_TIMEOUT(text(slow.address(), Column::Line), QString("connected"), 10000);
        QTRY_COMPARE_WITH_TIMEOUT(text(slow.address(), Column::State), QString("Idle"), 10000);
        auto* button = overview()->findChild<QToolButton*>("b_batch");
        QVERIFY(button && button->isVisibleTo(overview()) && button->menu() == window()->batchMenu());

        ScriptedPrompts prompts;
        prompts.itemChoice = 1;
        window()->batchMenu()->setPrompts(&prompts);
        QStringList windowQuestions;
        bool closeAnswer = false;
        ScriptedPrompts windowPrompts;
        windowPrompts.ask = [&](const QString&, const QString& text) {
            windowQuestions << text;
            return closeAnswer;
        };
        window()->setPrompts(windowPrompts.prompts());
        BatchDialog* dialog = nullptr;
        connect(window()->batchMenu(), &BatchActionsMenu::batchStarted, this, [&](BatchDialog* d) { dialog = d; });
        // The state command is answered late, so that the batch is still under way at the close.
        slow.server->faults().add(FaultPlan::Kind::Late, mmxp::command::kState, FaultPlan::kAlways, 1500ms);
        overview()->view()->selectAll();
        window()->batchMenu()->setRecorderState();
        QTRY_VERIFY_WITH_TIMEOUT(dialog && dialog->runner().running(), 5000);
        QSignalSpy ended(dialog, &BatchDialog::finished);
        // The Overview says what the recorder is busy with.
        model()->refresh();
        QCOMPARE(text(slow.address(), Column::Activity), "batch: " + dialog->windowTitle());

        // Its tab is not closed without a question either; No keeps it.
        const int tabsBefore = tabs()->count();
        closeTabOf(slow.address());
        QCOMPARE(windowQuestions.size(), 1);
        QVERIFY2(windowQuestions.first().contains("has not ended on this recorder"), qPrintable(windowQuestions.first()));
        QCOMPARE(tabs()->count(), tabsBefore);
        windowQuestions.clear();

        QVERIFY(!window()->close());
        QCOMPARE(windowQuestions.size(), 1);
        QVERIFY2(windowQuestions.first().contains("batch action is still running (" + dialog->windowTitle() + ")"),
                 qPrintable(windowQuestions.first()));
        QVERIFY(window()->isVisible());
        QVERIFY(dialog->runner().running() && !dialog->runner().cancelled());

        closeAnswer = true;
        QVERIFY(!window()->close()); // waits for the recorder under way
        QVERIFY(dialog->runner().cancelled());
        QCOMPARE(windowQuestions.size(), 2);
        QVERIFY(ended.wait(20000));
        QTRY_VERIFY_WITH_TIMEOUT(!window()->isVisible(), 5000);
        QCOMPARE(windowQuestions.size(), 2); // asked once per close the operator made
    }

    void addressBookDialogSaysWhatItRefused() {
        AddressBook book;
        AddressBookDialog dialog(&book);
        QTemporaryDir dir;
        dialog.findChild<QLineEdit*>("e_name")->setText("Typo");
        dialog.findChild<QLineEdit*>("e_address")->setText("10.0.0");
        dialog.findChild<QPushButton*>("b_add")->click();
        QVERIFY(dialog.message().contains("10.0.0"));
        QCOMPARE(dialog.findChild<QLineEdit*>("e_address")->text(), QString("10.0.0")); // kept for correcting
        dialog.findChild<QLineEdit*>("e_address")->setText("127.0.41.7");
        dialog.findChild<QPushButton*>("b_add")->click();
        QCOMPARE(dialog.message(), QString());
        QCOMPARE(dialog.findChild<QTableWidget*>("tw_entries")->rowCount(), 1);

        QFile bad(dir.filePath("bad.txt"));
        QVERIFY(bad.open(QIODevice::WriteOnly) && bad.write("127.0.41.8 Fine\n127.0.41.300 Wrong\n") > 0);
        bad.close();
        dialog.setFileChooser([&](bool) { return bad.fileName(); });
        dialog.findChild<QPushButton*>("b_import")->click();
        QVERIFY(dialog.message().startsWith("Nothing imported"));
        QVERIFY(dialog.message().contains("line 2"));
        QCOMPARE(book.entries().size(), 1);

        dialog.setFileChooser([&](bool) { return dir.filePath("no/such/folder/book.csv"); });
        dialog.findChild<QPushButton*>("b_export")->click();
        QVERIFY(dialog.message().startsWith("Not exported"));
    }

    // The book as an operator with a bench uses it: Enter adds, the list sorts (numbers in names
    // and addresses as numbers) and its header sorts, and an import that renames says so.
    void addressBookSortsAddsOnEnterAndSaysWhatAnImportRenamed() {
        AddressBook book;
        AddressBookDialog dialog(&book);
        dialog.show();
        auto* name = dialog.findChild<QLineEdit*>("e_name");
        auto* address = dialog.findChild<QLineEdit*>("e_address");
        const auto typeAndEnter = [&](const QString& n, const QString& a) {
            name->setText(n);
            address->setText(a);
            address->setFocus();
            QTest::keyClick(address, Qt::Key_Return);
        };
        typeAndEnter("Vault10", "127.0.41.10");
        QCOMPARE(book.entries().size(), 1);
        QCOMPARE(dialog.message(), QString()); // no second, empty add behind the first
        typeAndEnter("Vault9", "127.0.41.9");
        typeAndEnter("Alpha", "127.0.41.100");
        QVERIFY(dialog.isVisible());
        auto* list = dialog.findChild<QTableWidget*>("tw_entries");
        const auto column = [list](int c) {
            QStringList texts;
            for (int r = 0; r < list->rowCount(); ++r)
                texts << list->item(r, c)->text();
            return texts;
        };
        QCOMPARE(column(0), (QStringList{"Alpha", "Vault9", "Vault10"}));
        QVERIFY(list->isSortingEnabled()); // the header sorts
        list->sortByColumn(1, Qt::AscendingOrder);
        QCOMPARE(column(1), (QStringList{"tcp://127.0.41.9:5513", "tcp://127.0.41.10:5513", "tcp://127.0.41.100:5513"}));

        QTemporaryDir dir;
        QFile csv(dir.filePath("bench.csv"));
        QVERIFY(csv.open(QIODevice::WriteOnly) && csv.write("name,address,serial\nVault 9,127.0.41.9,\nNew,127.0.41.11,\nAlpha,127.0.41.100,\n") > 0);
        csv.close();
        dialog.setFileChooser([&](bool) { return csv.fileName(); });
        dialog.findChild<QPushButton*>("b_import")->click();
        QCOMPARE(dialog.message(), "Imported " + csv.fileName() + ": 1 new recorder(s). 1 renamed:\ntcp://127.0.41.9:5513: \"Vault9\" is now \"Vault 9\"");
        QCOMPARE(list->rowCount(), 4);
    }

private:
    FleetRecorder& addRecorder(uint32_t type, uint32_t serial, const QString& name, const std::string& host, ManualClock clock = {},
                               int storedMinutes = SimDatastreamService::kDefaultStoredMinutes) {
        fleet_.push_back(std::make_unique<FleetRecorder>(type, serial, name, host, clock, storedMinutes));
        return *fleet_.back();
    }
    GenericDeviceWidget* pageOf(const QString& address) const {
        for (int i = 0; i < tabs()->count(); ++i)
            if (auto* c = qobject_cast<WidgetContainer*>(tabs()->widget(i)); c && c->address() == address)
                return qobject_cast<GenericDeviceWidget*>(c->widget());
        return nullptr;
    }
    MainWindow* window() const { return shell_->window.get(); }
    OverviewModel* model() const { return window()->overviewModel(); }
    OverviewWidget* overview() const { return window()->overview(); }
    QTabWidget* tabs() const { return window()->findChild<QTabWidget*>("tabWidget"); }
    WidgetContainer* containerOfCurrent() const { return qobject_cast<WidgetContainer*>(tabs()->currentWidget()); }

    QVariant cellData(const QString& address, Column column, int role) const {
        const int row = model()->rowOf(address);
        return row < 0 ? QVariant(QString("no row")) : model()->index(row, column).data(role);
    }
    QString text(const QString& address, Column column) const { return cellData(address, column, Qt::DisplayRole).toString(); }
    QString warning(const QString& address, Column column) const {
        return cellData(address, column, OverviewModel::WarningRole).toString();
    }

    void closeTabOf(const QString& address) {
        for (int i = 0; i < tabs()->count(); ++i)
            if (auto* c = qobject_cast<WidgetContainer*>(tabs()->widget(i)); c && c->address() == address) {
                tabs()->tabCloseRequested(i);
                return;
            }
        QFAIL("no tab for the address");
    }

    void doubleClickRow(int row) {
        tabs()->setCurrentIndex(0);
        QTableView* view = overview()->view();
        Q_EMIT view->doubleClicked(view->model()->index(row, Column::Name));
    }

    TemporarySettings settings_;
    std::vector<std::unique_ptr<FleetRecorder>> fleet_;
    std::unique_ptr<Shell> shell_;
};

QTEST_MAIN(OverviewTest)
#include "tst_overview.moc"
