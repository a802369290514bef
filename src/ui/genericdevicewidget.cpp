/*
 * Lays out a recorder's page and carries two kinds of state across its parts: greying and closing.
 * The lost-line and rebooting flags are turned by showLineState() into the bar's text and a
 * follow() call for each status widget and tab; parts added later pass through follow() as well,
 * so they start out greyed during an outage. A close begins in confirmClose() and, when a tab
 * needs time, ends in the closers that addPage() installed.
 */
#include "ui/genericdevicewidget.h"

#include "log.h"
#include "ui/closesafterexchange.h"
#include "ui/statuswidget.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGraphicsColorizeEffect>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>

GenericDeviceWidget::GenericDeviceWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(2, 2, 2, 2);

    lostBar_ = new QLabel(tr("Connection lost, reconnecting..."), this);
    lostBar_->setObjectName("l_connectionLost");
    lostBar_->setAlignment(Qt::AlignCenter);
    lostBar_->setStyleSheet("QLabel { background-color: #fff3b0; color: #5c4a00; border: 1px solid #e0c040; padding: 4px; }");
    lostBar_->hide();
    layout->addWidget(lostBar_);

    statusLayout_ = new QVBoxLayout();
    statusLayout_->setObjectName("statusLayout");
    statusLayout_->setContentsMargins(0, 0, 0, 2);
    layout->addLayout(statusLayout_);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabs");
    layout->addWidget(tabs_, 1);
}

void GenericDeviceWidget::setStatusWidget(StatusWidget* widget) {
    widget->setParent(this);
    statusLayout_->addWidget(widget);
    follow(widget);
    connect(widget, &StatusWidget::tabCloseRequest, this, &GenericDeviceWidget::tabCloseRequest);
    connect(widget, &StatusWidget::rebootStarted, this, &GenericDeviceWidget::setRebooting);
    // A callback, not a list: the titles are gathered when the status widget asks, so they match
    // the tabs at that moment.
    widget->setUnsavedWork([this] { return unsavedTabs(); });
}

QStringList GenericDeviceWidget::unsavedTabs() const {
    QStringList titles;
    for (int i = 0; i < tabs_->count(); ++i) {
        const QString title = tabs_->tabText(i);
        // The mark is dropped with any space before it: "Settings *" is listed as "Settings".
        if (title.endsWith(QLatin1Char('*')))
            titles << title.chopped(1).trimmed();
    }
    return titles;
}

void GenericDeviceWidget::setRebooting() {
    rebooting_ = true;
    showLineState();
    // When the timer fires, a line that is down means the restart is under way, and the state
    // stays until setLineLost(false) ends it. If the line has already come back, rebooting_ is
    // false and nothing happens.
    QTimer::singleShot(kRebootLossWaitMs, this, [this] {
        if (rebooting_ && !lineLost_) {
            LOG(WARNING) << "Recorder kept its line after the reboot request: it did not restart";
            rebooting_ = false;
            showLineState();
        }
    });
}

void GenericDeviceWidget::addPage(QWidget* widget, const QString& title) {
    tabs_->addTab(widget, title);
    follow(widget);
    if (auto* closer = dynamic_cast<ClosesAfterExchange*>(widget))
        closer->setCloser([this] {
            // The flag is cleared before the signal is queued, so one awaited close sends
            // closable() once, and only after the last waiting tab is done.
            if (closeAwaited_ && !waitingTab()) {
                closeAwaited_ = false;
                // Sent from the event loop, after the tab's own call has returned, because the
                // window answers by closing this page.
                QTimer::singleShot(0, this, &GenericDeviceWidget::closable);
            }
        });
}

// Climbs from the tab itself through its parents to the first page with a name; without one the
// question has no "name: " prefix.
QString GenericDeviceWidget::unsavedChangesQuestion(const QWidget* part, const QString& what) {
    QString recorder;
    for (const QWidget* w = part; w && recorder.isEmpty(); w = w->parentWidget())
        if (const auto* page = qobject_cast<const GenericDeviceWidget*>(w))
            recorder = page->recorderName();
    return tr("%1unsaved changes in %2 are not on the recorder. Close the page and drop them?")
        .arg(recorder.isEmpty() ? QString() : recorder + QStringLiteral(": "), what);
}

GenericDeviceWidget::CloseAnswer GenericDeviceWidget::confirmClose() {
    bool later = false;
    for (int i = 0; i < tabs_->count(); ++i) {
        QWidget* tab = tabs_->widget(i);
        // A question is asked over what it is about.
        if (tabs_->tabText(i).endsWith(QLatin1Char('*')))
            tabs_->setCurrentIndex(i);
        // Sent, not close(): a tab that agrees must stay shown while a later one may still refuse.
        QCloseEvent event;
        QCoreApplication::sendEvent(tab, &event);
        if (event.isAccepted())
            continue;
        // An ignored event has two meanings: a tab that reports closing() will go after its
        // exchange, any other has refused, and the tabs behind it are not asked.
        if (auto* closer = dynamic_cast<ClosesAfterExchange*>(tab); closer && closer->closing()) {
            later = true;
            continue;
        }
        tabs_->setCurrentIndex(i);
        return CloseAnswer::Refused;
    }
    // A tab that accepted the event but still reports closing() delays the close too.
    if (!later && !waitingTab())
        return CloseAnswer::Now;
    closeAwaited_ = true;
    return CloseAnswer::Later;
}

bool GenericDeviceWidget::waitingTab() const {
    for (int i = 0; i < tabs_->count(); ++i)
        if (auto* closer = dynamic_cast<ClosesAfterExchange*>(tabs_->widget(i)); closer && closer->closing())
            return true;
    return false;
}

void GenericDeviceWidget::setLineLost(bool lost) {
    lineLost_ = lost;
    // The line back after a reboot: the recorder has restarted.
    if (!lost)
        rebooting_ = false;
    showLineState();
}

void GenericDeviceWidget::showLineState() {
    // The reboot text wins over the lost-line text, since a restart drops the line itself.
    lostBar_->setText(rebooting_ ? tr("Rebooting…") : tr("Connection lost, reconnecting..."));
    lostBar_->setVisible(lineLost_ || rebooting_);
    for (int i = 0; i < statusLayout_->count(); ++i)
        if (QWidget* part = statusLayout_->itemAt(i)->widget())
            follow(part);
    // The tab bar stays usable, so that the operator can still look at every page.
    for (int i = 0; i < tabs_->count(); ++i)
        follow(tabs_->widget(i));
}

void GenericDeviceWidget::follow(QWidget* part) const {
    const bool greyed = lineLost_ || rebooting_;
    part->setEnabled(!greyed);
    // Values in rich text carry their own colours, which a disabled label keeps.
    if (greyed) {
        auto* grey = new QGraphicsColorizeEffect();
        grey->setColor(Qt::gray);
        // The widget owns its effect and deletes the previous one, so repeated calls do not pile
        // up effects.
        part->setGraphicsEffect(grey);
    } else {
        part->setGraphicsEffect(nullptr);
    }
}
