#pragma once

#include <QString>

// Settings that belong to one recorder rather than to a setup: its addresses, names, accounts and
// the calibration of its own channels. Copied onto another unit they make two recorders answer as
// one, or measure with the other's calibration, so a settings import leaves them out unless asked.
bool isUnitSpecificSettingsKey(const QString& key);
