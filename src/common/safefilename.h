#pragma once

#include <QString>
#include <string>

// Makes text that comes from a recorder (station codes, stream names) safe to put into a file
// name: path separators become "_" and ".." becomes "__", so that the text can never name a file
// outside the directory it is placed in.
QString safeFileNamePart(const QString& text);
std::string safeFileNamePart(const std::string& text);
