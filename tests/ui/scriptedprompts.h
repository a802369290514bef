#pragma once

#include "ui/common/importreviewdialog.h"
#include "ui/common/operatorprompts.h"

#include <QStringList>
#include <QVariant>
#include <deque>
#include <functional>
#include <memory>

// Answers every page's questions and file choices as the test scripts them, and records every
// message and question as "title: text" (messages also as "critical: text", "warning: text" or
// "information: text" in `errors`, and warnings and informations by their text alone). Text,
// number and item questions take the next of `answers` (an invalid one cancels).
struct ScriptedPrompts : OperatorPrompts {
    // For a page that keeps its prompts: this object, which outlives the page.
    std::shared_ptr<OperatorPrompts> prompts() { return {std::shared_ptr<void>(), this}; }

    bool confirm(QWidget*, const QString& title, const QString& text) override {
        questions << title + ": " + text;
        if (onConfirm)
            onConfirm();
        return ask ? ask(title, text) : answer;
    }
    void warn(QWidget*, const QString& title, const QString& text) override {
        warnings << text;
        record("warning", title, text);
    }
    void inform(QWidget*, const QString& title, const QString& text) override {
        informations << text;
        record("information", title, text);
    }
    void critical(QWidget*, const QString& title, const QString& text) override { record("critical", title, text); }
    QString askOpenFile(QWidget*, const QString& title, const QString&) override {
        asked << title;
        return openName.isEmpty() ? file : openName;
    }
    QString askSaveFile(QWidget*, const QString& title, const QString&) override {
        asked << title;
        return saveName.isEmpty() ? file : saveName;
    }
    std::optional<QString> askText(QWidget*, const QString& title, const QString&, const QString&) override {
        const QVariant a = next(title);
        return a.isValid() ? std::optional<QString>(a.toString()) : std::nullopt;
    }
    std::optional<double> askDouble(QWidget*, const QString& title, const QString&, double, double, double, int) override {
        const QVariant a = next(title);
        return a.isValid() ? std::optional<double>(a.toDouble()) : std::nullopt;
    }
    std::optional<int> askInt(QWidget*, const QString& title, const QString&, int, int, int) override {
        const QVariant a = next(title);
        return a.isValid() ? std::optional<int>(a.toInt()) : std::nullopt;
    }
    std::optional<QString> askItem(QWidget*, const QString& title, const QString&, const QStringList& offered, int start) override {
        items << offered;
        if (!answers.empty()) {
            const QVariant a = next(title);
            return a.isValid() ? std::optional<QString>(a.toString()) : std::nullopt;
        }
        return offered.value(itemChoice >= 0 ? itemChoice : start);
    }
    // The import's list as shown, then the operator's tick and answer.
    bool reviewImport(ImportReviewDialog& dialog) override {
        importListed = dialog.listed();
        dialog.setWithUnitSpecific(importWithUnitSpecific);
        importSummary = dialog.summary();
        return importAnswer;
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
    // What both file choices give when openName or saveName is empty.
    QString file;
    std::deque<QVariant> answers;
    QList<QStringList> items; // the items each choice offered
    bool importWithUnitSpecific = false;
    bool importAnswer = true;
    QStringList importListed;
    QString importSummary;
    QStringList warnings;
    QStringList informations;
    int itemChoice = -1; // the item askItem() picks; the start item when negative
    QStringList asked;
    QStringList messages;
    QStringList errors;
    QStringList questions;

private:
    QVariant next(const QString& title) {
        asked << title;
        if (answers.empty())
            return {};
        QVariant answer = answers.front();
        answers.pop_front();
        return answer;
    }
    void record(const char* kind, const QString& title, const QString& text) {
        messages << title + ": " + text;
        errors << QString::fromLatin1(kind) + ": " + text;
    }
};
