/*
 * Keeps the list of known recorders, one entry per normalised address, in the program's settings
 * and exchanges it with plain text or CSV files. Input from the user or a file is parsed and
 * normalised first, then goes through merge(), which holds the one-entry rule. Changes to the book
 * are saved before changed() is emitted. An import is checked completely before the first entry is
 * merged, so a refused file leaves the book as it was.
 */
#include "fleet/addressbook.h"

#include "io/lineaddress.h"

#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <stdexcept>

namespace {

// An address book is a few kilobytes; a larger file is something else.
constexpr qint64 kMostFileBytes = 4 * 1024 * 1024;

[[noreturn]] void refuse(int line, const QString& why) {
    throw std::invalid_argument(QStringLiteral("line %1: %2").arg(line).arg(why).toStdString());
}

// Eight digits with leading zeros, 0xABCD as 0000ABCD; a missing serial becomes empty text, which
// parseSerial() reads back as missing.
QString serialText(const std::optional<uint32_t>& serial) {
    return serial ? QStringLiteral("%1").arg(*serial, 8, 16, QChar('0')).toUpper() : QString();
}

std::optional<uint32_t> parseSerial(const QString& text, int line) {
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return std::nullopt;
    bool ok = false;
    const qulonglong value = trimmed.toULongLong(&ok, 16);
    // The length needs its own test because leading zeros do not raise the value: "000000001" is 1
    // but has nine digits and is refused.
    if (!ok || trimmed.size() > 8 || value > 0xFFFFFFFFull)
        refuse(line, QStringLiteral("the serial number \"%1\" is not 1 to 8 hexadecimal digits").arg(trimmed));
    return static_cast<uint32_t>(value);
}

QString addressAt(const QString& text, int line) {
    const auto parsed = LineAddress::parseTyped(text);
    if (!parsed)
        refuse(line, QStringLiteral("\"%1\" is not an address: %2").arg(text, parsed.reason));
    // The parsed address is written out again, so that entries can be compared as plain text.
    return parsed.address->toString();
}

// One line of a plain list: the address, then the name (the rest of the line).
QVector<AddressBook::Entry> parseText(const QString& text) {
    QVector<AddressBook::Entry> entries;
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        // Trimming also removes the carriage return that a CRLF file leaves at the end of each
        // line.
        const QString line = lines[i].trimmed();
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        // Only the first blank separates, so a name may contain blanks itself.
        const int blank = line.indexOf(QRegularExpression(QStringLiteral("\\s")));
        const QString address = blank < 0 ? line : line.left(blank);
        const QString name = blank < 0 ? QString() : line.mid(blank).trimmed();
        // Lines count from 1, skipped ones included, so the number matches what a text editor
        // shows.
        entries.push_back({name, addressAt(address, i + 1), std::nullopt});
    }
    return entries;
}

struct CsvRecord {
    // Kept per record because a quoted field may span lines, so the record's index does not give
    // its line.
    int line; // where the record starts
    QStringList fields;
};

// RFC 4180: fields separated by commas, records by CRLF or LF; a quoted field may hold commas,
// line breaks and doubled quotes.
QVector<CsvRecord> splitCsv(const QString& text) {
    QVector<CsvRecord> records;
    CsvRecord record{1, {}};
    QString field;
    bool quoted = false;
    // Stays true after the closing quote until the field ends: it tells an empty quoted field from
    // an empty line, and catches text or a second quote after the closing one.
    bool wasQuoted = false;
    int line = 1;
    const auto endRecord = [&] {
        record.fields.push_back(field);
        const bool blank = record.fields.size() == 1 && record.fields[0].trimmed().isEmpty() && !wasQuoted;
        if (!blank)
            records.push_back(record);
        // Takes the current line as the start of the next record, so the line break must be
        // counted before this is called.
        record = {line, {}};
        field.clear();
        wasQuoted = false;
    };
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (quoted) {
            if (c == '"') {
                // Two quotes inside a quoted field stand for one: "a""b" in the file gives a"b.
                // The second is skipped so that it does not close the field.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == '\n')
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == '"') {
            // Blanks before an opening quote are tolerated and then dropped; anything else there
            // is refused.
            if (!field.trimmed().isEmpty() || wasQuoted)
                refuse(line, QStringLiteral("a quote inside an unquoted field"));
            field.clear();
            quoted = wasQuoted = true;
        } else if (c == ',') {
            record.fields.push_back(field);
            field.clear();
            wasQuoted = false;
        } else if (c == '\n') {
            ++line;
            endRecord();
        } else if (c == '\r') {
            // Outside quotes a carriage return is ignored and the line feed alone ends the record,
            // which covers both CRLF and LF.
            continue;
        } else {
            if (wasQuoted && !c.isSpace())
                refuse(line, QStringLiteral("text after a closing quote"));
            field += c;
        }
    }
    // Names the line where the record starts, since by now the count has reached the end of the
    // text.
    if (quoted)
        refuse(record.line, QStringLiteral("a quoted field is not closed"));
    // Takes in a last record without a line break; after a final line break nothing is pending and
    // no extra record arises.
    if (!field.isEmpty() || !record.fields.isEmpty() || wasQuoted)
        endRecord();
    return records;
}

QVector<AddressBook::Entry> parseCsv(const QString& text) {
    const QVector<CsvRecord> records = splitCsv(text);
    if (records.isEmpty())
        return {};
    QStringList header;
    for (const QString& field : records[0].fields)
        header.push_back(field.trimmed().toLower());
    // Case and outer blanks do not matter, but the order of the columns does. The serial column
    // may be missing altogether.
    if (header != QStringList{"name", "address", "serial"} && header != QStringList{"name", "address"})
        refuse(records[0].line, QStringLiteral("the header is not \"name,address,serial\""));
    QVector<AddressBook::Entry> entries;
    for (int i = 1; i < records.size(); ++i) {
        const CsvRecord& r = records[i];
        // An unquoted comma in a name gives one field too many and is refused here, before it can
        // shift the address into another column.
        if (r.fields.size() != header.size())
            refuse(r.line, QStringLiteral("%1 fields where the header has %2").arg(r.fields.size()).arg(header.size()));
        entries.push_back({r.fields[0].trimmed(), addressAt(r.fields[1], r.line),
                           header.size() > 2 ? parseSerial(r.fields[2], r.line) : std::nullopt});
    }
    return entries;
}

QString csvField(const QString& text) {
    // Outer blanks also call for quotes, besides the characters that would break the record.
    if (!text.contains(QRegularExpression(QStringLiteral("[\",\r\n]"))) && text.trimmed() == text)
        return text;
    QString quoted = text;
    quoted.replace('"', QStringLiteral("\"\""));
    return '"' + quoted + '"';
}

} // namespace

AddressBook::AddressBook(QObject* parent) : QObject(parent) {}

QString AddressBook::normalise(const QString& typed) {
    const auto parsed = LineAddress::parseTyped(typed);
    if (!parsed)
        throw std::invalid_argument(QStringLiteral("\"%1\" is not an address: %2").arg(typed, parsed.reason).toStdString());
    return parsed.address->toString();
}

// Compares text exactly, so the address must already be in normalised form.
std::optional<AddressBook::Entry> AddressBook::entry(const QString& address) const {
    for (const Entry& e : entries_)
        if (e.address == address)
            return e;
    return std::nullopt;
}

// An empty name or a missing serial leaves the held value alone, so a list without serials does
// not erase known ones. The limit, saving and the signal are left to the callers.
void AddressBook::merge(const Entry& entry) {
    for (Entry& e : entries_)
        if (e.address == entry.address) {
            if (!entry.name.isEmpty())
                e.name = entry.name;
            if (entry.serial)
                e.serial = entry.serial;
            return;
        }
    entries_.push_back(entry);
}

void AddressBook::add(const Entry& entry) {
    Entry normalised = entry;
    normalised.address = normalise(entry.address);
    // One line of the plain list per recorder.
    normalised.name = entry.name.simplified();
    // Only a new address counts against the limit: an entry already held can be updated in a full
    // book.
    if (!this->entry(normalised.address) && entries_.size() >= kMostEntries)
        throw std::invalid_argument(QStringLiteral("the address book holds %1 recorders already").arg(kMostEntries).toStdString());
    merge(normalised);
    save();
    Q_EMIT changed();
}

void AddressBook::remove(const QString& address) {
    const auto before = entries_.size();
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](const Entry& e) { return e.address == address; }),
                   entries_.end());
    // An unknown address changes nothing, so nothing is saved or signalled.
    if (entries_.size() == before)
        return;
    save();
    Q_EMIT changed();
}

void AddressBook::load() {
    entries_.clear();
    QSettings settings;
    // A stored list longer than the limit is cut to its first entries.
    const int count = std::min(settings.beginReadArray(kSettingsKey), kMostEntries);
    for (int i = 0; i < count; ++i) {
        settings.setArrayIndex(i);
        // An entry with an unusable address is passed over and the rest still load.
        const auto parsed = LineAddress::parse(settings.value("address").toString());
        if (!parsed)
            continue;
        Entry e{settings.value("name").toString(), parsed.address->toString(), std::nullopt};
        bool ok = false;
        const uint serial = settings.value("serial").toString().toUInt(&ok, 16);
        // The empty text saved for a missing serial does not convert, so the entry stays without
        // one.
        if (ok)
            e.serial = serial;
        // Stored duplicates collapse here, as those of a file do.
        merge(e);
    }
    settings.endArray();
    Q_EMIT changed();
}

void AddressBook::save() const {
    QSettings settings;
    // Clears the old array first: after a removal its higher indexes would otherwise stay behind
    // in the settings.
    settings.remove(kSettingsKey);
    settings.beginWriteArray(kSettingsKey, entries_.size());
    for (int i = 0; i < entries_.size(); ++i) {
        settings.setArrayIndex(i);
        settings.setValue("name", entries_[i].name);
        settings.setValue("address", entries_[i].address);
        settings.setValue("serial", serialText(entries_[i].serial));
    }
    settings.endArray();
}

QVector<AddressBook::Entry> AddressBook::parse(const QString& text, Format format) {
    QVector<Entry> entries = format == Format::Csv ? parseCsv(text) : parseText(text);
    // Duplicates within the file merge as they would into the book.
    AddressBook merged;
    for (const Entry& e : entries) {
        merged.merge({e.name.simplified(), e.address, e.serial});
        // Counted after merging, so repeated addresses do not use up the limit.
        if (merged.entries_.size() > kMostEntries)
            throw std::invalid_argument(QStringLiteral("more than %1 recorders").arg(kMostEntries).toStdString());
    }
    return merged.entries_;
}

// The plain list has no place for serials, so they are lost in it. CSV keeps them.
QString AddressBook::write(const QVector<Entry>& entries, Format format) {
    QString out;
    if (format == Format::Csv) {
        out += QStringLiteral("name,address,serial\r\n");
        for (const Entry& e : entries)
            out += csvField(e.name) + ',' + csvField(e.address) + ',' + serialText(e.serial) + QStringLiteral("\r\n");
        return out;
    }
    out += QStringLiteral("# ADDRESS NAME\n");
    for (const Entry& e : entries)
        out += (e.name.isEmpty() ? e.address : e.address + ' ' + e.name.simplified()) + '\n';
    // A line break inside a name becomes a blank, which keeps each recorder on one line.
    return out;
}

AddressBook::Format AddressBook::formatOf(const QString& path) {
    return path.endsWith(QStringLiteral(".csv"), Qt::CaseInsensitive) ? Format::Csv : Format::Text;
}

AddressBook::ImportSummary AddressBook::importFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::invalid_argument(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    if (file.size() > kMostFileBytes)
        throw std::invalid_argument(QStringLiteral("%1: larger than %2 bytes, not an address book").arg(path).arg(kMostFileBytes).toStdString());
    // The read has a bound of its own, as the file may grow after its size was checked.
    const QByteArray bytes = file.read(kMostFileBytes + 1);
    QVector<Entry> imported;
    try {
        imported = parse(QString::fromUtf8(bytes), formatOf(path));
    } catch (const std::invalid_argument& e) {
        throw std::invalid_argument(QStringLiteral("%1, %2").arg(path, QString::fromStdString(e.what())).toStdString());
    }
    int added = 0;
    // parse() has already merged duplicates, so each new address counts once. With 10 recorders
    // held and a file of 5, 2 of them known, 3 are added and 13 is held against the limit.
    for (const Entry& e : imported)
        if (!entry(e.address))
            ++added;
    if (entries_.size() + added > kMostEntries)
        throw std::invalid_argument(QStringLiteral("%1: the address book would hold more than %2 recorders").arg(path).arg(kMostEntries).toStdString());
    ImportSummary summary;
    summary.added = added;
    for (const Entry& e : imported) {
        // Looked up before merge() overwrites the name. A recorder that had no name is listed too,
        // with an empty old name.
        if (const auto before = entry(e.address); before && !e.name.isEmpty() && before->name != e.name)
            summary.renamed.push_back({e.address, before->name, e.name});
        merge(e);
    }
    save();
    Q_EMIT changed();
    return summary;
}

void AddressBook::exportFile(const QString& path) const {
    // QSaveFile writes beside the target and replaces it only in commit(), so a failed export
    // leaves an existing file intact.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
    const QByteArray bytes = write(entries_, formatOf(path)).toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw std::runtime_error(QStringLiteral("%1: %2").arg(path, file.errorString()).toStdString());
}
