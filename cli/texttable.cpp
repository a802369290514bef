/*
 * Measures the header and the rows first, then writes them with the column widths found, so a cell
 * of 3 characters in a column 5 wide takes 7 with the gap.
 */
#include "texttable.h"

#include <algorithm>

QString textTable(const QStringList& header, const std::vector<QStringList>& rows) {
    std::vector<int> widths(size_t(header.size()), 0);
    auto measure = [&widths](const QStringList& row) {
        // The last cell of a row is never padded: it does not set its column's width.
        for (int c = 0; c + 1 < row.size() && c < int(widths.size()); ++c)
            widths[size_t(c)] = std::max(widths[size_t(c)], int(row[c].size()));
        if (row.size() == int(widths.size()))
            widths.back() = std::max(widths.back(), int(row.back().size()));
    };
    measure(header);
    for (const QStringList& row : rows)
        measure(row);
    QString text;
    auto write = [&](const QStringList& row) {
        QString line;
        for (int c = 0; c < row.size(); ++c)
            line += c + 1 == row.size() ? row[c] : row[c].leftJustified(widths[size_t(c)]) + "  ";
        // Padding before an empty last cell would leave blanks at the line's end: "ab" and "" give
        // just "ab".
        while (line.endsWith(' '))
            line.chop(1);
        text += line + "\n";
    };
    write(header);
    for (const QStringList& row : rows)
        write(row);
    return text;
}
