#pragma once

#include "device/features/common/settingsfield.h"

#include <QString>
#include <optional>

// The field behind each key of the standard Morvel-8 settings chunks, as the chunks encode it.
// None for a key no chunk writes back (a channel's "/virtual" follows from its number) and for
// keys the chunks do not know.
std::optional<SettingsField> morvel8SettingsField(const QString& key);
