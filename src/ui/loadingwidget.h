#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QMovie;

// The "Connecting..." placeholder of a tab: an animation and a line of text.
class LoadingWidget : public QWidget {
    Q_OBJECT
public:
    explicit LoadingWidget(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    QMovie* movie() const { return movie_; }

private:
    QLabel* animation_;
    QLabel* label_;
    QMovie* movie_;
};
