#pragma once

#include "ui/common/pagedialogs.h"

#include <QStringList>

// Answers a page's file choices and questions as the test scripts them, and records every message
// and question as "title: text".
struct ScriptedDialogs {
    PageDialogs dialogs() {
        return {[this](QWidget*, const QString& title, const QString&) {
                    asked << title;
                    return openName;
                },
                [this](QWidget*, const QString& title, const QString&) {
                    asked << title;
                    return saveName;
                },
                [this](QWidget*, const QString& title, const QString& text) { messages << title + ": " + text; },
                [this](QWidget*, const QString& title, const QString& text) { messages << title + ": " + text; },
                [this](QWidget*, const QString& title, const QString& text) {
                    questions << title + ": " + text;
                    return answer;
                }};
    }

    QString openName;
    QString saveName;
    bool answer = true;
    QStringList asked;
    QStringList messages;
    QStringList questions;
};
