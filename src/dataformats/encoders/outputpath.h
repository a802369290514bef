#pragma once

#include <QString>
#include <boost/date_time/posix_time/ptime.hpp>

// The path of a file an encoder starts at `start` (UTC) for `station`: with an empty scheme
// "YYYY.MM.DD.hh.mm.ss.<station>.<extension>", otherwise the scheme with its ${...} fields filled
// in and "/" turned into the platform's separator; either way inside `directory`. The station,
// which comes from the recorder, cannot lead out of the directory: separators and ".." in it are
// replaced first.
QString encoderOutputPath(const QString& directory, const QString& scheme, const QString& station,
                          const boost::posix_time::ptime& start, const QString& extension);

