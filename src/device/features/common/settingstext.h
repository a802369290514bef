#pragma once

#include "device/features/common/settingsfield.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <functional>
#include <optional>

// A recorder's settings as text: KEY=VALUE lines, each value as its field shows it (addresses
// dotted, MAC addresses with colons), so that one recorder's setup can be kept or copied to another.
// Backslashes, line breaks and tabs inside a value are written as \\, \n, \r and \t.
using SettingsFieldLookup = std::function<std::optional<SettingsField>(const QString&)>;

// Keys without a field (kept by the recorder) are left out, and passwords unless `withSecrets`.
QString settingsToText(const QMap<QString, QVariant>& values, const SettingsFieldLookup& fieldOf, bool withSecrets);

struct SettingsFromText {
    QMap<QString, QVariant> values;
    // One line per refused line: its number, the key and why. Nothing is taken when any is refused.
    QStringList errors;
};

// One KEY=VALUE line as written: its number (from 1), the key and the value unescaped.
struct SettingsTextLine {
    int number = 0;
    QString key;
    QString value;
};
// The lines of a settings text, for callers that judge the keys per recorder. Empty lines and lines
// starting with "#" are skipped; a line without a key goes to `malformed` ("line 3: ...").
QVector<SettingsTextLine> settingsTextLines(const QString& text, QStringList& malformed);

// Empty lines and lines starting with "#" are skipped.
SettingsFromText settingsFromText(const QString& text, const SettingsFieldLookup& fieldOf);
