#pragma once

#include <QString>
#include <QWidget>

class QLabel;
class QMovie;

// The "Connecting..." placeholder of a tab: an animation, a line of text and, below it, a detail
// such as why the last attempt failed (hidden while empty).
class LoadingWidget : public QWidget {
    Q_OBJECT
public:
    explicit LoadingWidget(QWidget* parent = nullptr);

    void setText(const QString& text);
    QString text() const;
    void setDetail(const QString& detail);
    QString detail() const;
    QMovie* movie() const { return movie_; }

private:
    QLabel* animation_;
    QLabel* label_;
    QLabel* detail_;
    QMovie* movie_;
};
