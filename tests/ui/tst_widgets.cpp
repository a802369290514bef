/*
 * Checks the widgets around a device page without any recorder: devices are given an address and
 * an identity but are never connected. The tests follow a page from the registry, which hands a
 * device to the first factory that accepts it, to the container that shows one widget at a time.
 * They then look at the page itself, how it passes on its status widget's signals and how it greys
 * out while the line is lost. The image resources have to be registered before any test runs,
 * because the placeholder and the icons load from them.
 */
#include "support/logcapture.h"
#include "ui/devicewidgetregistry.h"
#include "ui/genericdevicewidget.h"
#include "ui/loadingwidget.h"
#include "ui/morvel18/morvel18widgetfactory.h"
#include "ui/morvel8/morvel8devicewidgetfactory.h"
#include "ui/morvel8/morvel8statuswidget.h"
#include "ui/statuswidgetparts.h"
#include "ui/uiresources.h"
#include "ui/widgetcontainer.h"

#include <QIcon>
#include <QImage>
#include <QLabel>
#include <QMovie>
#include <QPointer>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>
#include <memory>

namespace {

// Whether anything in the picture is drawn in colour rather than in shades of grey.
bool hasColour(const QImage& image) {
    // Saturation and value both run from 0 to 255, and both have to exceed 80. Saturation alone
    // would not do: the nearly black (10, 0, 0) has saturation 255 but value 10. Pure greys have
    // saturation 0.
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            if (pixel.hsvSaturation() > 80 && pixel.value() > 80)
                return true;
        }
    return false;
}

// Only the type varies, because it is what the factories decide by; the other parts of the
// identity are fixed.
Device::Ptr deviceOfType(uint32_t type) {
    auto device = std::make_shared<Device>("tcp://127.0.0.1:5513", nullptr);
    device->setIdentity(1001, type, 1, "Vault 7");
    return device;
}

// Serves every device and says how often it was asked.
class CountingFactory : public DeviceWidgetFactory {
public:
    // Only this question is counted, so the count tells whether the registry got as far as this
    // factory.
    bool canCreateWidget(const Device::Ptr&) override {
        ++asked;
        return true;
    }
    // The caller owns the page; the tests take it into a unique_ptr.
    GenericDeviceWidget* createWidget(const Device::Ptr&) override { return new GenericDeviceWidget(); }
    int asked = 0;
};

} // namespace

class WidgetsTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all other tests, so the resources are there when the first widget or image
    // asks for them.
    void initTestCase() {
        configureTestLogging();
        initUiResources();
    }

    void theContainerHoldsOneWidgetAtATime() {
        WidgetContainer container;
        QCOMPARE(container.widgetName(), QString());
        // A QPointer turns null when its widget is deleted, which is how the test can tell that
        // the container got rid of it.
        QPointer<QWidget> first = new QWidget();
        first->setProperty("widget_name", "new_connection");
        container.setWidget(first);
        QCOMPARE(container.widgetName(), QString("new_connection"));
        QCOMPARE(first->parentWidget(), &container);

        auto* second = new QWidget();
        // Name and address are dynamic properties of the widget. The container answers with those
        // of the widget it holds now, so they change with every swap.
        second->setProperty("widget_name", "loading_widget");
        second->setProperty("address", "tcp://10.0.0.5:5513");
        container.setWidget(second);
        QCOMPARE(container.widget(), second);
        QCOMPARE(container.widgetName(), QString("loading_widget"));
        QCOMPARE(container.address(), QString("tcp://10.0.0.5:5513"));
        // Waits because the old widget may be deleted only once the event loop runs.
        QTRY_VERIFY(first.isNull());

        // A null widget empties the container, and name and address go back to empty strings.
        container.setWidget(nullptr);
        QCOMPARE(container.widgetName(), QString());
        QCOMPARE(container.address(), QString());
    }

    void thePlaceholderPlaysTheConnectingAnimation() {
        LoadingWidget placeholder;
        QCOMPARE(placeholder.findChild<QLabel*>("label")->text(), QString("Connecting..."));
        QVERIFY(placeholder.movie()->isValid());
        QCOMPARE(placeholder.movie()->state(), QMovie::Running);
        // QMovie gives 0 when it cannot tell the number of frames and 1 for a still picture, so
        // more than one means it can really be animated.
        QVERIFY(placeholder.movie()->frameCount() > 1);
        QCOMPARE(placeholder.findChild<QLabel*>("animation")->movie(), placeholder.movie());
        placeholder.setText("Connection failed, retrying...");
        QCOMPARE(placeholder.text(), QString("Connection failed, retrying..."));
    }

    void everyImageOfTheResourcesLoads_data() {
        QTest::addColumn<QString>("path");
        for (const char* name : {"warning", "folder", "file", "refresh", "download", "select_all", "up"})
            QTest::newRow(name) << QString(":/images/%1.png").arg(name);
    }

    void everyImageOfTheResourcesLoads() {
        QFETCH(QString, path);
        const QImage image(path);
        // QImage reports a missing or unreadable file only by being null.
        QVERIFY(!image.isNull());
        QVERIFY(image.hasAlphaChannel());
    }

    void theWarningIconIsFoundByTheWindowsPath() {
        // The window names it without the slash after the colon.
        QVERIFY(!QIcon(":images/warning.png").pixmap(16, 16).isNull());
    }

    void theRegistryAsksItsFactoriesInOrder() {
        DeviceWidgetRegistry registry;
        // With no factories there is no page, and the result is null.
        QVERIFY(!registry.createWidget(deviceOfType(202)));

        auto first = std::make_shared<Morvel8DeviceWidgetFactory>();
        auto catchAll = std::make_shared<CountingFactory>();
        // The order of adding is the order of asking. Type 204 is taken by the first factory, so
        // the second is never asked; type 120 is turned down by the first and reaches the second,
        // which raises its count to 1.
        registry.add(first);
        registry.add(catchAll);
        std::unique_ptr<GenericDeviceWidget> page(registry.createWidget(deviceOfType(204)));
        QVERIFY(page);
        QCOMPARE(catchAll->asked, 0);
        page.reset(registry.createWidget(deviceOfType(120)));
        QVERIFY(page);
        QCOMPARE(catchAll->asked, 1);
    }

    // No type is served by both factories. Type 120 and the 0 of an unidentified device are served
    // by neither.
    void theFactoriesServeTheirTypes_data() {
        QTest::addColumn<uint>("type");
        QTest::addColumn<bool>("morvel8");
        QTest::addColumn<bool>("morvel18");
        QTest::newRow("202") << 202u << true << false;
        QTest::newRow("203") << 203u << true << false;
        QTest::newRow("204") << 204u << true << false;
        QTest::newRow("210") << 210u << true << false;
        QTest::newRow("18") << 18u << false << true;
        QTest::newRow("120") << 120u << false << false;
        QTest::newRow("unidentified") << 0u << false << false;
    }

    void theFactoriesServeTheirTypes() {
        QFETCH(uint, type);
        const Device::Ptr device = deviceOfType(type);
        // QTEST compares the answer with the named column of the current row.
        QTEST(Morvel8DeviceWidgetFactory().canCreateWidget(device), "morvel8");
        QTEST(Morvel18WidgetFactory().canCreateWidget(device), "morvel18");
    }

    void aPageRelaysItsStatusWidgetsCloseRequest() {
        GenericDeviceWidget page;
        QSignalSpy closeRequests(&page, &GenericDeviceWidget::tabCloseRequest);
        auto* status = new Morvel8StatusWidget(deviceOfType(202));
        // The page becomes the parent of the status widget and so deletes it with itself.
        page.setStatusWidget(status);
        QCOMPARE(status->parentWidget(), &page);
        Q_EMIT status->tabCloseRequest();
        QCOMPARE(closeRequests.count(), 1);

        page.addPage(new QLabel("stream"), "Stream");
        QCOMPARE(page.findChild<QTabWidget*>("tabs")->tabText(0), QString("Stream"));
    }

    void aLostLineIsShownOnThePage() {
        GenericDeviceWidget page;
        auto* status = new Morvel8StatusWidget(deviceOfType(202));
        page.setStatusWidget(status);
        auto* stream = new QLabel("stream");
        page.addPage(stream, "Stream");
        auto* bar = page.findChild<QLabel*>("l_connectionLost");
        QVERIFY(bar);
        // isVisibleTo answers as if the page were already shown, so the bar can be checked before
        // show is called.
        QVERIFY(!bar->isVisibleTo(&page));
        QVERIFY(status->isEnabled() && stream->isEnabled());
        // The flags are coloured text.
        status->findChild<QLabel*>("l_gpsValid")->setText(statustext::flag(true));
        // The page needs a size and a layout before the status widget's geometry marks the right
        // part of the picture.
        page.resize(1000, 300);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        // Shows that colour is found while the line is up; without it, the check for grey below
        // could pass on a picture that never had any.
        QVERIFY(hasColour(page.grab(status->geometry()).toImage()));

        page.setLineLost(true);
        QVERIFY(bar->isVisibleTo(&page));
        QCOMPARE(bar->text(), QString("Connection lost, reconnecting..."));
        QVERIFY(!status->isEnabled());
        QVERIFY(!stream->isEnabled());
        // Disabling a label does not by itself take the colour out of coloured text, so the
        // picture is checked and not only the enabled state.
        QVERIFY(!hasColour(page.grab(status->geometry()).toImage()));
        // A page that arrives during the outage is greyed as well; the tabs can still be chosen.
        auto* files = new QLabel("files");
        page.addPage(files, "Filesystem");
        QVERIFY(!files->isEnabled());
        QVERIFY(page.tabs()->tabBar()->isEnabled());

        page.setLineLost(false);
        QVERIFY(!bar->isVisibleTo(&page));
        // The page that was added during the outage has to come back as well, not only those that
        // were there when the line was lost.
        QVERIFY(status->isEnabled() && stream->isEnabled() && files->isEnabled());
        QVERIFY(hasColour(page.grab(status->geometry()).toImage()));
    }
};

QTEST_MAIN(WidgetsTest)
#include "tst_widgets.moc"
