#pragma once

#include <QMutex>
#include <QSet>
#include <QString>
#include <memory>

// What to do with a local file that is there already when a download would take its name.
enum class ExistingFiles { Refuse, Replace, Skip };

// The local names of one download run. Names are compared ignoring case: recordings go onto
// FAT and exFAT cards, where "LOG" and "log" are one file. Converted files are named from their
// data, so two of them can want one name: the later one gets a numbered suffix. Thread-safe:
// sinks finish on reactor threads.
class DownloadNames {
public:
    using Ptr = std::shared_ptr<DownloadNames>;

    explicit DownloadNames(ExistingFiles existing = ExistingFiles::Refuse) : existing_(existing) {}

    ExistingFiles existing() const { return existing_; }

    struct Placement {
        enum class Action { Write, Skip, Refuse };
        Action action = Action::Write;
        QString path;         // where to write (Write), or the file in the way (Skip, Refuse)
        bool replace = false; // an existing file is to be replaced
    };
    // Where a file called `name` goes in `directory`; the name is taken for the rest of the run.
    Placement place(const QString& directory, const QString& name);

    // The name of a file in `directory` that equals `name` ignoring case, or an empty string.
    static QString existingName(const QString& directory, const QString& name);

private:
    static QString key(const QString& directory, const QString& name);

    const ExistingFiles existing_;
    QMutex lock_;
    QSet<QString> written_;
};
