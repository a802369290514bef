#pragma once

#include "dataformats/miniseedrecordheader.h"

#include <QString>

// Where records go in an SDS archive: ROOT/YEAR/NET/STA/CHA.D/NET.STA.LOC.CHA.D.YEAR.DOY, one file
// per stream and day, each record in the file of the day its data starts.
class SdsArchive {
public:
    explicit SdsArchive(QString root) : root_(std::move(root)) {}

    const QString& root() const { return root_; }
    // The day file of a record, relative to the root.
    static QString dayFileOf(const MiniseedRecordHeader& header);
    QString absolutePath(const QString& dayFile) const { return root_ + '/' + dayFile; }

private:
    QString root_;
};
