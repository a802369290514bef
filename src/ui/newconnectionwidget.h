#pragma once

#include "io/connectionmanager.h"
#include "io/lineaddress.h"

#include <QString>
#include <QStringList>
#include <QWidget>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

// The form of a "New connection" tab: a TCP/IP address, or one of the USB and FTDI recorders that
// hot-plug detection reports. Remembers the typed address in the settings store. A typed address
// that is none is refused here, with the reason beside the field.
class NewConnectionWidget : public QWidget {
    Q_OBJECT
public:
    NewConnectionWidget(const ConnectionManager::Ptr& connectionManager, QWidget* parent = nullptr);
    ~NewConnectionWidget() override;

    // Puts the cursor into the address field with its text selected, so that typing replaces it.
    void focusAddress();

Q_SIGNALS:
    // The address's canonical text.
    void connectionRequested(QString address);

public Q_SLOTS:
    void connectClicked();
    void lineAttached(QString address);
    void lineDetached(QString address);

private:
    void rebuildUsbList();
    // The typed host, or host and port, as a TCP address; shows the reason when it is none.
    std::optional<LineAddress> typedAddress();

    ConnectionManager::Ptr connectionManager_;
    QStringList attachedLines_;

    QRadioButton* rb_tcp;
    QLineEdit* e_tcp;
    QLabel* l_problem;
    QRadioButton* rb_usb;
    QComboBox* cb_usb;
    QPushButton* b_connect;
    QLabel* label_3;
    QListWidget* lw_previous;
};
