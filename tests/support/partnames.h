#pragma once

#include "common/partfile.h"

#include <QDir>
#include <QStringList>

// File names as an operator reads them: a writer's temporary file ("NAME.PID-RANDOM.part", or
// ".rec.part" for a recording) shows as "NAME.part"; other names as they are.
inline QStringList withPartialsAsNamePart(const QStringList& names) {
    QStringList shown;
    for (const QString& name : names) {
        const auto part = PartFile::parsePartName(name);
        shown << (part ? part->finalName + PartFile::kSuffix : name);
    }
    return shown;
}

// The files of `directory`, hidden ones too, sorted, temporary files shown as "NAME.part".
inline QStringList filesShown(const QString& directory) {
    return withPartialsAsNamePart(QDir(directory).entryList(QDir::Files | QDir::Hidden, QDir::Name));
}
