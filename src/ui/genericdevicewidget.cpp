#include "ui/genericdevicewidget.h"

#include <QMetaObject>
#include <QTabWidget>
#include <QVBoxLayout>

GenericDeviceWidget::GenericDeviceWidget(QWidget* parent) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(3);
    layout->setContentsMargins(2, 2, 2, 2);

    statusLayout_ = new QVBoxLayout();
    statusLayout_->setObjectName("statusLayout");
    statusLayout_->setContentsMargins(0, 0, 0, 2);
    layout->addLayout(statusLayout_);

    tabs_ = new QTabWidget(this);
    tabs_->setObjectName("tabs");
    layout->addWidget(tabs_, 1);
}

void GenericDeviceWidget::setStatusWidget(QWidget* widget) {
    widget->setParent(this);
    statusLayout_->addWidget(widget);
    // Status widgets of every recorder model offer to close the page; a plain one need not.
    if (widget->metaObject()->indexOfSignal("tabCloseRequest()") >= 0)
        connect(widget, SIGNAL(tabCloseRequest()), this, SIGNAL(tabCloseRequest()));
}

void GenericDeviceWidget::addPage(QWidget* widget, const QString& title) { tabs_->addTab(widget, title); }
