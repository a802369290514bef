#pragma once

#include <QString>

// What a run that crashed or was killed leaves in a folder it wrote to: temporary files of
// downloads and recordings ("NAME.PID-RANDOM.part", "NAME.PID-RANDOM.rec.part") and the hidden
// staging folders of conversions (".converting-PID-RANDOM"). Each carries its writer's process id
// and is locked while written; one whose process is gone and whose lock is free is a leftover.
namespace Leftovers {

// "PID-RANDOM": this process's id and a new random part, for a temporary file or folder name.
QString writerTag();

// Cleans `directory` the first time this process writes into it: removes leftover downloads and
// staging folders, and gives a leftover recording its final name (a recording cannot be fetched
// again). Each is logged. Names that are not of this form are never touched.
void cleanOnce(const QString& directory);
// The same, each time it is called; the number of leftovers handled.
int clean(const QString& directory);

} // namespace Leftovers

// The hidden folder in `parent` into which a conversion writes, so that its files can be moved
// beside it with a rename; locked while it exists, and removed with what is left in it.
class StagingDirectory {
public:
    explicit StagingDirectory(const QString& parent);
    ~StagingDirectory();
    StagingDirectory(const StagingDirectory&) = delete;
    StagingDirectory& operator=(const StagingDirectory&) = delete;

    bool isValid() const { return fd_ >= 0; }
    QString path() const { return path_; }
    QString errorString() const { return error_; }

    static constexpr const char* kPrefix = ".converting-";

private:
    QString path_;
    QString error_;
    int fd_ = -1;
};
