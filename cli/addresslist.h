#pragma once

#include <QString>
#include <QStringList>

// The recorders a command names: addresses typed on the command line and files of addresses
// (@FILE: one address per line, blank lines and '#' comments skipped). Every address is known by
// its canonical form, and one named twice counts once.
class AddressList {
public:
    // At most this many recorders in one command; a longer list is a mistake, not a bench.
    static constexpr int kMostRecorders = 65536;
    // Larger than any list of that many addresses.
    static constexpr qint64 kLargestFile = 4 * 1024 * 1024;

    // Whether a word after the first address is another one: "@FILE", a scheme ("tcp://..."), or a
    // dotted IPv4 host with or without a port. The first word that is none ends the addresses.
    static bool isAddressForm(const QString& word);

    // Takes an address or @FILE; throws UsageError naming the word, or the file and line.
    void add(const QString& word);

    const QStringList& addresses() const { return addresses_; }
    // Several recorders were named (or a file was): each gets a result of its own.
    bool severalNamed() const { return words_ > 1 || fromFile_; }

private:
    void addParsed(const QString& text, const QString& where);
    void addFile(const QString& path);

    QStringList addresses_;
    int words_ = 0;
    bool fromFile_ = false;
};
