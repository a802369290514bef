/*
 * Lets the operator pick a recorder, by typed TCP/IP address or from the detected USB lines, and
 * hands the choice on through connectionRequested; no connection is opened here. The button and
 * Enter both lead to connectClicked(), which passes typed text through typedAddress() and takes a
 * USB choice from the data of the current combo entry. The hot-plug slots edit attachedLines_, and
 * rebuildUsbList() derives the combo and the state of the USB choice from that list. The address
 * text is read from the settings store at construction and written back at destruction.
 */
#include "ui/newconnectionwidget.h"

#include "log.h"

#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {
const QString kIpKey = QStringLiteral("new_connection/ip");
} // namespace

NewConnectionWidget::NewConnectionWidget(const ConnectionManager::Ptr& connectionManager, QWidget* parent)
    : QWidget(parent), connectionManager_(connectionManager) {
    auto* outer = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Connect to a recorder"), this);
    group->setMinimumWidth(380);
    group->setMaximumWidth(520);
    auto* grid = new QGridLayout(group);

    // Both radio buttons have the group box as parent, which makes them exclusive: checking one
    // unchecks the other.
    rb_tcp = new QRadioButton(tr("&TCP/IP"), group);
    rb_tcp->setObjectName("rb_tcp");
    rb_tcp->setChecked(true);
    e_tcp = new QLineEdit(group);
    e_tcp->setObjectName("e_tcp");
    grid->addWidget(rb_tcp, 0, 0);
    grid->addWidget(e_tcp, 0, 1);

    l_problem = new QLabel(group);
    l_problem->setObjectName("l_problem");
    l_problem->setWordWrap(true);
    l_problem->setStyleSheet(QStringLiteral("color: #b00020"));
    l_problem->hide();
    grid->addWidget(l_problem, 1, 1);

    rb_usb = new QRadioButton(tr("&USB"), group);
    rb_usb->setObjectName("rb_usb");
    cb_usb = new QComboBox(group);
    cb_usb->setObjectName("cb_usb");
    grid->addWidget(rb_usb, 2, 0);
    grid->addWidget(cb_usb, 2, 1);

    b_connect = new QPushButton(tr("Connect"), group);
    b_connect->setObjectName("b_connect");
    b_connect->setDefault(true);
    grid->addWidget(b_connect, 3, 1, Qt::AlignRight);

    label_3 = new QLabel(tr("Previous connections"), group);
    label_3->setObjectName("label_3");
    lw_previous = new QListWidget(group);
    lw_previous->setObjectName("lw_previous");
    grid->addWidget(label_3, 4, 0, 1, 2);
    grid->addWidget(lw_previous, 5, 0, 1, 2);
    label_3->hide();
    lw_previous->hide();

    outer->addWidget(group, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    connect(b_connect, &QPushButton::clicked, this, &NewConnectionWidget::connectClicked);
    connect(e_tcp, &QLineEdit::returnPressed, this, &NewConnectionWidget::connectClicked);
    // The reason belongs to the text it was given for.
    connect(e_tcp, &QLineEdit::textEdited, l_problem, &QLabel::hide);

    e_tcp->setText(QSettings().value(kIpKey).toString());
    // Hot-plug reports come from service threads: queued onto this widget's thread.
    connect(connectionManager_.get(), &ConnectionManager::deviceAttached, this, &NewConnectionWidget::lineAttached);
    connect(connectionManager_.get(), &ConnectionManager::deviceRemoved, this, &NewConnectionWidget::lineDetached);
    // Read after the signals are connected, so that a line attached in between is not missed.
    attachedLines_ = connectionManager_->attachedLines();
    rebuildUsbList();
}

// Keeps the text as it stands, valid or not. The field is a child widget that the base destructor
// deletes later, so it can still be read here.
NewConnectionWidget::~NewConnectionWidget() { QSettings().setValue(kIpKey, e_tcp->text()); }

void NewConnectionWidget::focusAddress() {
    e_tcp->setFocus(Qt::OtherFocusReason);
    e_tcp->selectAll();
}

void NewConnectionWidget::connectClicked() {
    if (rb_tcp->isChecked()) {
        if (const auto address = typedAddress())
            Q_EMIT connectionRequested(address->toString());
    } else if (rb_usb->isChecked() && cb_usb->currentIndex() >= 0) {
        Q_EMIT connectionRequested(cb_usb->currentData().toString());
    }
}

std::optional<LineAddress> NewConnectionWidget::typedAddress() {
    const QString typed = e_tcp->text().trimmed();
    // The trimmed text goes back into the field, so the operator sees what was parsed. setText()
    // does not emit textEdited, so this does not hide the reason label.
    e_tcp->setText(typed);
    const LineAddress::Parsed parsed = LineAddress::parseTyped(typed);
    l_problem->setText(parsed.reason);
    l_problem->setVisible(!parsed);
    if (!parsed)
        focusAddress();
    return parsed.address;
}

void NewConnectionWidget::lineAttached(QString address) {
    LOG(TRACE) << "";
    attachedLines_.append(address);
    rebuildUsbList();
}

void NewConnectionWidget::lineDetached(QString address) {
    LOG(TRACE) << "";
    attachedLines_.removeAll(address);
    rebuildUsbList();
}

// Builds the combo afresh from attachedLines_. An entry shows a short name and carries the full
// address as its data, which connectClicked() sends. Addresses that do not parse, or have another
// scheme, get no entry but stay in attachedLines_.
void NewConnectionWidget::rebuildUsbList() {
    cb_usb->clear();
    int usbCount = 0;
    for (const QString& address : attachedLines_) {
        const LineAddress::Parsed parsed = LineAddress::parse(address);
        if (!parsed)
            continue;
        // FTDI lines go by serial number, plain USB lines by a running number that FTDI lines do
        // not use up: USB, FTDI, USB gives "USB0", the serial number, "USB1".
        if (parsed.address->scheme() == LineAddress::Scheme::Ftdi)
            cb_usb->addItem(parsed.address->serialNumber(), address);
        else if (parsed.address->scheme() == LineAddress::Scheme::Usb)
            cb_usb->addItem(tr("USB%1").arg(usbCount++), address);
    }
    // With no entry left the USB choice is disabled, but disabling does not uncheck it. Going back
    // to TCP/IP keeps the Connect button from acting on an empty combo.
    const bool any = cb_usb->count() > 0;
    rb_usb->setEnabled(any);
    if (!any && rb_usb->isChecked())
        rb_tcp->setChecked(true);
}
