/*
 * Stacks an animation, a line of text and an optional detail between two stretches that keep them
 * vertically centred. The animation starts with the widget, and the setters change only the
 * labels.
 */
#include "ui/loadingwidget.h"

#include "ui/uiresources.h"

#include <QLabel>
#include <QMovie>
#include <QVBoxLayout>

LoadingWidget::LoadingWidget(QWidget* parent) : QWidget(parent) {
    // Comes before the movie below, which is read from a Qt resource path.
    initUiResources();
    auto* layout = new QVBoxLayout(this);
    layout->addStretch(1);

    animation_ = new QLabel(this);
    animation_->setObjectName("animation");
    animation_->setAlignment(Qt::AlignCenter);
    movie_ = new QMovie(":/images/712.GIF", QByteArray(), this);
    animation_->setMovie(movie_);
    layout->addWidget(animation_);

    label_ = new QLabel(tr("Connecting..."), this);
    label_->setObjectName("label");
    label_->setAlignment(Qt::AlignCenter);
    layout->addWidget(label_);

    detail_ = new QLabel(this);
    detail_->setObjectName("detail");
    detail_->setAlignment(Qt::AlignCenter);
    detail_->setWordWrap(true);
    detail_->hide();
    layout->addWidget(detail_);

    layout->addStretch(1);
    movie_->start();
}

void LoadingWidget::setText(const QString& text) { label_->setText(text); }

QString LoadingWidget::text() const { return label_->text(); }

void LoadingWidget::setDetail(const QString& detail) {
    detail_->setText(detail);
    // A hidden label takes no room in the layout, so an empty detail leaves no gap.
    detail_->setVisible(!detail.isEmpty());
}

QString LoadingWidget::detail() const { return detail_->text(); }
