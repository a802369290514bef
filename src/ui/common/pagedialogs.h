#pragma once

#include <QString>
#include <functional>

class QWidget;

// The file choices, questions and messages a page puts to the operator; tests answer them without
// a modal box.
struct PageDialogs {
    // An empty name when the operator cancels.
    std::function<QString(QWidget* parent, const QString& title, const QString& filter)> openFileName;
    std::function<QString(QWidget* parent, const QString& title, const QString& filter)> saveFileName;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> information;
    std::function<void(QWidget* parent, const QString& title, const QString& text)> critical;
    std::function<bool(QWidget* parent, const QString& title, const QString& text)> confirm;

    static PageDialogs standard();
};
