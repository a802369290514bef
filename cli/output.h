#pragma once

#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QVariant>

// Writes a command's result on standard output: one JSON document with --json, readable text
// otherwise. Nothing else is ever written there.
class Output {
public:
    explicit Output(bool json) : json_(json) {}

    bool json() const { return json_; }
    // Writes `document` as JSON or `text` (a final line break is added when missing).
    void print(const QJsonValue& document, const QString& text) const;
    // A map of named values: a JSON object, or one "key=value" line per key.
    // KEY=VALUE lines under `head` (text only), or one JSON object.
    void printValues(const QMap<QString, QVariant>& values, const QString& head = {}) const;

    static QJsonValue toJson(const QVariant& value);
    static QString toText(const QVariant& value);
    // Text as it may reach a terminal: control and format characters (escape sequences, bidi
    // overrides), which a recorder could put into a file or device name, are shown as \xNN or
    // \uNNNN. Line breaks and tabs are kept when they are the layout's own.
    static QString terminalSafe(const QString& text, bool keepLayout = true);

private:
    const bool json_;
};
