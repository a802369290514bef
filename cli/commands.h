#pragma once

#include "commandline.h"

#include <QMap>
#include <QString>
#include <QVariant>

// Reads a settings value typed like `current` from its text; throws UsageError naming the key.
QVariant parseSettingsValue(const QString& key, const QString& text, const QVariant& current);
