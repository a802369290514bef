#pragma once

#include "device/features/common/settingsfield.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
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

// Empty lines and lines starting with "#" are skipped.
SettingsFromText settingsFromText(const QString& text, const SettingsFieldLookup& fieldOf);
