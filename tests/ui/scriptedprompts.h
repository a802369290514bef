#pragma once

#include "ui/common/operatorprompts.h"

#include <QStringList>
#include <deque>
#include <functional>
#include <memory>

// Answers every page's questions and file choices as the test scripts them, and records every
// message and question as "title: text" (messages also as "critical: text", "warning: text" or
// "information: text" in `errors`).
struct ScriptedPrompts : OperatorPrompts {
    // For a page that keeps its prompts: this object, which outlives the page.
    std::shared_ptr<OperatorPrompts> prompts() { return {std::shared_ptr<void>(), this}; }

    bool confirm(QWidget*, const QString& title, const QString& text) override {
        questions << title + ": " + text;
        if (onConfirm)
            onConfirm();
        return ask ? ask(title, text) : answer;
    }
    void warn(QWidget*, const QString& title, const QString& text) override { record("warning", title, text); }
    void inform(QWidget*, const QString& title, const QString& text) override { record("information", title, text); }
    void critical(QWidget*, const QString& title, const QString& text) override { record("critical", title, text); }
    QString askOpenFile(QWidget*, const QString& title, const QString&) override {
        asked << title;
        return openName;
    }
    QString askSaveFile(QWidget*, const QString& title, const QString&) override {
        asked << title;
        return saveName;
    }
    std::optional<QString> askItem(QWidget*, const QString&, const QString&, const QStringList& items, int start) override {
        return items.value(itemChoice >= 0 ? itemChoice : start);
    }
    std::optional<int> choose(QWidget*, const QString& title, const QString& text, const QStringList& buttons, int) override {
        questions << title + ": " + text;
        return chooser ? chooser(title, text, buttons) : std::nullopt;
    }

    bool answer = true;
    // Answers confirm() instead of `answer` when set.
    std::function<bool(const QString& title, const QString& text)> ask;
    std::function<void()> onConfirm;
    std::function<std::optional<int>(const QString& title, const QString& text, const QStringList& buttons)> chooser;
    QString openName;
    QString saveName;
    int itemChoice = -1; // the item askItem() picks; the start item when negative
    QStringList asked;
    QStringList messages;
    QStringList errors;
    QStringList questions;

private:
    void record(const char* kind, const QString& title, const QString& text) {
        messages << title + ": " + text;
        errors << QString::fromLatin1(kind) + ": " + text;
    }
};
