#pragma once

#include "device/features/common/filesystemfeature.h"

#include <QList>
#include <QSet>
#include <QString>
#include <deque>
#include <limits>
#include <optional>
#include <vector>

// The files below the paths an operator chose on a recorder, found before the first byte is
// fetched so that the whole job is known: directories are listed breadth first, each once (the
// recorder resolves "." and "..", so the set of those seen does too) and no deeper than a
// recorder files its recordings; entries whose names are not one name are left out. It lists
// nothing itself: the Filesystem tab, `morvelctl get` and the fleet's new-file download ask the
// recorder for each directory it names and hand the answer back, and each words what was left
// out in its own way.
class DownloadDiscovery {
public:
    // Deeper than any recorder files its recordings: a deeper tree is a recorder listing a
    // directory inside itself.
    static constexpr int kMaxDepth = 16;

    struct Entry {
        QString path;
        quint64 size = 0; // as listed
        bool isDirectory = false;
        int depth = 0;
    };

    // Why a chosen or listed entry is not among the files.
    struct LeftOut {
        enum class Why { RefusedName, TooDeep, TooManyDirectories, NotListed };
        Why why = Why::RefusedName;
        QString directory; // the listed directory (RefusedName), or the directory itself
        QString name;      // the refused name (RefusedName)
        QString reason;    // why the name is refused, or why the recorder did not list it
        int depth = 0;
    };

    explicit DownloadDiscovery(std::deque<Entry> chosen, int mostDirectories = std::numeric_limits<int>::max());

    // The next directory to list; none once every file is known.
    std::optional<Entry> nextDirectory();
    // The answer for the directory nextDirectory() returned last.
    void listed(const QList<FilesystemEntry>& entries);
    void notListed(const QString& reason);

    // In the order found: breadth first, each directory's entries as the recorder listed them.
    const std::vector<Entry>& files() const { return files_; }
    const std::vector<LeftOut>& leftOut() const { return leftOut_; }
    // Entries of `directory` whose names are refused; the rest as entries one level deeper.
    static std::vector<Entry> children(const QString& directory, int depth, const QList<FilesystemEntry>& entries,
                                       std::vector<LeftOut>& leftOut);

private:
    std::deque<Entry> queue_;
    QSet<QString> visited_;
    std::optional<Entry> listing_;
    std::vector<Entry> files_;
    std::vector<LeftOut> leftOut_;
    const int mostDirectories_;
};
