#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

class QVBoxLayout;

// A tab page of the main window: holds at most one widget (the new-connection form, the connecting
// placeholder or a recorder page), which the window finds by its "widget_name" and "address".
class WidgetContainer : public QWidget {
    Q_OBJECT
public:
    explicit WidgetContainer(QWidget* parent = nullptr);

    // Replaces the held widget; the previous one is deleted. A null widget only clears.
    void setWidget(QWidget* widget);
    QWidget* widget() const { return widget_; }
    // The held widget's "widget_name" property, or empty when nothing is held.
    QString widgetName() const;
    // The held widget's "address" property, or empty.
    QString address() const;

private:
    QVBoxLayout* layout_;
    QPointer<QWidget> widget_;
};
