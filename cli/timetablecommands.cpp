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
    if (!file.exists())
        throw UsageError(QStringLiteral("no such timetable file: %1").arg(path));
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError(QStringLiteral("cannot read %1: %2").arg(path, file.errorString()));
    const std::optional<Timetable> timetable = TimetableTextFile::read(file.readAll());
    if (!timetable)
        throw UsageError(QStringLiteral("Unable to parse timetable: %1 is not a JSON array of actions").arg(path));
    for (int i = 0; i < timetable->size(); ++i)
        if (!(*timetable)[i].time.isValid())
            throw UsageError(QStringLiteral("%1: action %2 has no valid \"start\" time (like 2024-05-01T12:00:00Z)").arg(path).arg(i + 1));
    return *timetable;
}

void validatePut(const Invocation& invocation) { readTimetableFile(invocation.arguments.value(0)); }

int runGet(const Invocation& invocation, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    const auto feature = requireFeature<TimetableFeature>(session, device, "timetable");
    runOperation(session, feature.get(), &TimetableFeature::timetableUpdated, [&feature] { feature->readTimetable(); },
                 "reading the timetable");
    const Timetable timetable = feature->timetable();
    const QByteArray text = TimetableTextFile::write(timetable);
    if (!invocation.has("-o")) {
        // The file format is JSON already: the same text serves both.
        std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
        std::fflush(stdout);
        return 0;
    }
    const QString path = invocation.option("-o");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
        throw CommandFailure(QStringLiteral("cannot write %1: %2").arg(path, file.errorString()));
    file.close();
    output.print(QJsonObject{{"file", path}, {"actions", int(timetable.size())}},
                 QStringLiteral("%1 actions written to %2").arg(timetable.size()).arg(path));
    return 0;
}

int runPut(const Invocation& invocation, Session& session, Output& output) {
    const Timetable timetable = readTimetableFile(invocation.arguments.value(0));
    const Device::Ptr device = session.open();
    const auto feature = requireFeature<TimetableFeature>(session, device, "timetable");
    feature->setTimetable(timetable);
    runOperation(session, feature.get(), &TimetableFeature::timetableUploaded, [&feature] { feature->writeTimetable(); },
                 "writing the timetable");
    output.print(QJsonObject{{"actions", int(timetable.size())}}, QStringLiteral("timetable uploaded: %1 actions").arg(timetable.size()));
    return 0;
}

} // namespace

void registerTimetableCommands(std::vector<CommandSpec>& table) {
    table.push_back({"timetable get", "[-o FILE]", "the timetable as a timetable text file",
                     "Reads the recorder's timetable and writes it as a timetable text file (the editor's\n"
                     "JSON format: an array of actions with \"type\", \"start\", \"frequency\" and \"gain0\" to\n"
                     "\"gain5\") to FILE, or to standard output.",
                     0, 0, {{"-o", "FILE", {}, "write the timetable text file here instead of standard output"}}, false, nullptr, runGet});
    table.push_back({"timetable put", "FILE", "upload a timetable text file",
                     "Reads a timetable text file and uploads it, replacing the recorder's timetable. A missing\n"
                     "or unreadable file, or one that is not a JSON array, is refused (exit 2) before\n"
                     "anything is connected.\n\n"
                     "Example: morvelctl timetable put tcp://192.168.1.20:5513 night.timetable.txt",
                     1, 1, {}, false, validatePut, runPut});
}
