#pragma once

#include <QString>
#include <QStringList>
#include <vector>

// Rows of cells under a header, in columns two blanks apart. A row with fewer cells (a recorder
// with nothing to show but why) runs its last cell on past the columns, which are not widened
// for it.
QString textTable(const QStringList& header, const std::vector<QStringList>& rows);
