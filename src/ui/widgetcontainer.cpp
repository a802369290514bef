#include "ui/widgetcontainer.h"

#include <QVBoxLayout>
#include <QVariant>

WidgetContainer::WidgetContainer(QWidget* parent) : QWidget(parent), layout_(new QVBoxLayout(this)) {
    layout_->setContentsMargins(0, 0, 0, 0);
}

void WidgetContainer::setWidget(QWidget* widget) {
    if (widget_) {
        // The old widget may be the sender of the signal that led here (the form's Connect, a
        // page's close request): let it finish before it goes.
        layout_->removeWidget(widget_);
        widget_->hide();
        widget_->deleteLater();
    }
    widget_ = widget;
    if (widget)
        layout_->addWidget(widget);
}

QString WidgetContainer::widgetName() const {
    return widget_ ? widget_->property("widget_name").toString() : QString();
}

QString WidgetContainer::address() const {
    return widget_ ? widget_->property("address").toString() : QString();
}
