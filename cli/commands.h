#pragma once

#include "commandline.h"

#include <QMap>
#include <QString>
#include <QVariant>

