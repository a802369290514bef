#pragma once

#include "io/connectionmanager.h"

#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

// The form of a "New connection" tab: a TCP/IP address, or one of the USB and FTDI recorders that
// hot-plug detection reports. Remembers the typed address in the settings store.
class NewConnectionWidget : public QWidget {
    Q_OBJECT
public:
    NewConnectionWidget(const ConnectionManager::Ptr& connectionManager, QWidget* parent = nullptr);
    ~NewConnectionWidget() override;

Q_SIGNALS:
    void connectionRequested(QString address);

public Q_SLOTS:
    void connectClicked();
    void lineAttached(QString address);
    void lineDetached(QString address);

private:
    void rebuildUsbList();

    ConnectionManager::Ptr connectionManager_;
    QStringList attachedLines_;

    QRadioButton* rb_tcp;
    QLineEdit* e_tcp;
    QRadioButton* rb_usb;
    QComboBox* cb_usb;
    QPushButton* b_connect;
    QLabel* label_3;
    QListWidget* lw_previous;
};
