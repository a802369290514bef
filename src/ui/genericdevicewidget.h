#pragma once

#include <QString>
#include <QWidget>

class QTabWidget;
class QVBoxLayout;

// A recorder's page: a status area above a tab widget whose tabs the widget factories fill.
class GenericDeviceWidget : public QWidget {
    Q_OBJECT
public:
    explicit GenericDeviceWidget(QWidget* parent = nullptr);

    // Puts `widget` into the status area; its tabCloseRequest(), when it has one, becomes the page's.
    void setStatusWidget(QWidget* widget);
    void addPage(QWidget* widget, const QString& title);
    QTabWidget* tabs() const { return tabs_; }

Q_SIGNALS:
    void tabCloseRequest();

private:
    QVBoxLayout* statusLayout_;
    QTabWidget* tabs_;
};
