// timetable get / timetable put
#include "commandsupport.h"

#include "device/features/morvel8/timetablefeature.h"
#include "device/features/morvel8/timetabletextfile.h"

#include <QFile>
#include <QJsonObject>
#include <cstdio>

namespace {

// The timetable of a file, checked before anything is connected.
Timetable readTimetableFile(const QString& path) {
    QFile file(path);
    // Existence is tested apart from opening, so that a mistyped path and a file without read
    // permission get different messages.
    if (!file.exists())
        throw UsageError(QStringLiteral("no such timetable file: %1").arg(path));
    // Opened without the Text flag, so the parser gets the bytes as they are on disk, line ends
    // included.
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const QByteArray text = file.readAll();
    // A value here means only that the text could be read as a whole. Faults in single actions
    // come from the second pass over the same bytes below, so both results have to be looked at
    // before the timetable is used.
    const std::optional<Timetable> timetable = TimetableTextFile::read(text);
    if (!timetable)
        throw UsageError(QStringLiteral("Unable to parse timetable: %1 is not a JSON array of actions").arg(path));
    // The recorder would take a changed value without a word: nothing of such a file is sent.
    const QStringList problems = TimetableTextFile::problems(text);
    // Each problem gets the path in front, through the separator too: two problems p and q of
    // a.txt come out as "a.txt: p", a line break, then "a.txt: q".
    if (!problems.isEmpty())
        throw UsageError(QStringLiteral("%1: %2").arg(path, problems.join(QStringLiteral("\n%1: ").arg(path))));
    return *timetable;
}

// Run for its exceptions alone: the timetable is dropped and runPut reads the file again. Argument
// 0 is the FILE, as the recorder's address is not counted among the arguments.
void validatePut(const Invocation& invocation) { readTimetableFile(invocation.arguments.value(0)); }

// Reads the timetable through the feature, turns it into text once, then sends that text either to
// standard output or to the file of -o.
int runGet(const Invocation& invocation, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    const auto feature = requireFeature<TimetableFeature>(session, device, "timetable");
    // The timetable is fetched from the feature only after runOperation has returned; asked for
    // earlier, it would not come from this read.
    runOperation(session, feature.get(), &TimetableFeature::timetableUpdated, [&feature] { feature->readTimetable(); },
                 "reading the timetable");
    const Timetable timetable = feature->timetable();
    const QByteArray text = TimetableTextFile::write(timetable);
    // This branch returns before output.print, so no summary line gets mixed into the JSON on
    // standard output.
    if (!invocation.has("-o")) {
        // The file format is JSON already: the same text serves both.
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        // stdio may still hold the text in its buffer; the flush hands it on before the command
        // reports success.
        std::fflush(stdout);
        return 0;
    }
    const QString path = invocation.option("-o");
    QFile file(path);
    // Truncate drops the old content, so a shorter timetable leaves no tail of a longer one
    // behind. A write that takes fewer bytes than the text has counts as a failure, just like a
    // failed open.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        throw CommandFailure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    file.close();
    output.print(QJsonObject{{"file", path}, {"actions", int(timetable.size())}},
                 QStringLiteral("%1 actions written to %2").arg(timetable.size()).arg(path));
    return 0;
}

int runPut(const Invocation& invocation, Session& session, Output& output) {
    // Reading again, not reusing the result of validatePut, means that the content checked is the
    // content sent, even if the file changed in between. A refusal still comes before
    // session.open.
    const Timetable timetable = readTimetableFile(invocation.arguments.value(0));
    const Device::Ptr device = session.open();
    const auto feature = requireFeature<TimetableFeature>(session, device, "timetable");
    // writeTimetable takes no argument, so the feature must be given the timetable before the
    // upload starts.
    feature->setTimetable(timetable);
    runOperation(session, feature.get(), &TimetableFeature::timetableUploaded, [&feature] { feature->writeTimetable(); },
                 "writing the timetable");
    output.print(QJsonObject{{"actions", int(timetable.size())}}, QStringLiteral("timetable uploaded: %1 actions").arg(timetable.size()));
    return 0;
}

} // namespace

// Adds one row per command, each ending in its run function. The entry before that is the check
// made ahead of the run: put names validatePut, get has nothing to check and passes nullptr.
void registerTimetableCommands(std::vector<CommandSpec>& table) {
    table.push_back({"timetable get", "[-o FILE]", "the timetable as a timetable text file",
                     "Reads the recorder's timetable and writes it as a timetable text file (the editor's\n"
                     "JSON format: an array of actions with \"type\", \"start\", \"frequency\" and \"gain0\" to\n"
                     "\"gain5\") to FILE, or to standard output.",
                     0, 0, {{"-o", "FILE", {}, "write the timetable text file here instead of standard output"}}, false, nullptr, runGet});
    table.push_back({"timetable put", "FILE", "upload a timetable text file",
                     "Reads a timetable text file and uploads it, replacing the recorder's timetable. A missing\n"
                     "or unreadable file, one that is not a JSON array, and one with an action the recorder\n"
                     "would not take as written are refused (exit 2) before anything is connected: a\n"
                     "\"start\" without a time zone (the file is UTC: 2027-01-05T20:00:00Z), a frequency that\n"
                     "is fractional or not one of 10, 50, 100, 125, 200, 250, 400, 500, 800, 1000, 2000,\n"
                     "4000, a gain code outside 0 to 6 (0 and 1 for channel 5).\n\n"
                     "Example: morvelctl timetable put tcp://192.168.1.20:5513 night.timetable.txt",
                     1, 1, {}, false, validatePut, runPut});
}
