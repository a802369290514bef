#pragma once

#include <QObject>
#include <QString>
#include <QVector>
#include <cstdint>
#include <optional>

// The recorders a team has worked with: a name and an address each, and the serial number once
// the recorder was seen. Kept in the program's settings store; read from and written to plain text
// ("ADDRESS [NAME]" a line, "#" comments) and CSV ("name,address,serial", RFC 4180 quoting).
// Addresses are kept in their canonical form, so that one recorder is one entry.
class AddressBook : public QObject {
    Q_OBJECT
public:
    struct Entry {
        QString name;
        QString address;
        std::optional<uint32_t> serial;
        bool operator==(const Entry& other) const = default;
    };
    enum class Format { Text, Csv };
    static constexpr const char* kSettingsKey = "address_book/entries";
    // More entries than any bench or network holds: a file beyond it is not an address book.
    static constexpr int kMostEntries = 4096;

    explicit AddressBook(QObject* parent = nullptr);

    const QVector<Entry>& entries() const { return entries_; }
    std::optional<Entry> entry(const QString& address) const;

    // Adds or merges by address (a new name or serial replaces the old one; an empty one keeps it)
    // and saves. Throws std::invalid_argument when the address does not parse.
    void add(const Entry& entry);
    void remove(const QString& address);

    // Reads the settings store; entries that no longer parse are dropped.
    void load();
    void save() const;

    // Takes every entry of the text, or none: throws std::invalid_argument naming the first
    // malformed line ("line 4: ...").
    static QVector<Entry> parse(const QString& text, Format format);
    static QString write(const QVector<Entry>& entries, Format format);
    // ".csv" (any case) is CSV, anything else plain text.
    static Format formatOf(const QString& path);

    // What an import did: entries it added, and those it renamed (the file's name wins).
    struct ImportSummary {
        struct Renamed {
            QString address;
            QString from;
            QString to;
        };
        int added = 0;
        QVector<Renamed> renamed;
    };
    // Merges every entry of the file, or none; throws std::invalid_argument with the file's
    // problem (unreadable, malformed line).
    ImportSummary importFile(const QString& path);
    // Written under a temporary name and renamed once complete; throws std::runtime_error with
    // the reason when it cannot be written.
    void exportFile(const QString& path) const;

    // The canonical address of what an operator typed; throws std::invalid_argument.
    static QString normalise(const QString& typed);

Q_SIGNALS:
    void changed();

private:
    void merge(const Entry& entry);

    QVector<Entry> entries_;
};
