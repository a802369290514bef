#pragma once

#include <QDir>
#include <QDirIterator>
#include <QString>
#include <QStringList>

// Every file in `directory` and below, hidden ones too (a staging folder or part file left behind
// shows), relative to it and sorted.
inline QStringList filesBelow(const QString& directory) {
    QStringList found;
    QDirIterator it(directory, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        found << QDir(directory).relativeFilePath(it.next());
    found.sort();
    return found;
}
