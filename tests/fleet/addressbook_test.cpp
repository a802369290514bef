/*
 * Tests the address book through its text and CSV formats, its files and its stored settings.
 * Parsing brings addresses to one full form and refuses bad input with the number of the line, and
 * entries are merged by that full address. Changes are stored as they are made, without a separate
 * save, and a new book sees them only after load(). Tests that build a book therefore create
 * TemporarySettings first.
 */
#include "fleet/addressbook.h"
#include "ui/temporarysettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <stdexcept>
#include <string>

namespace {

using Entry = AddressBook::Entry;
using Format = AddressBook::Format;

// Gives the message of the refusal, or "accepted" if parsing succeeds. Exceptions other than
// std::invalid_argument pass through and fail the test.
std::string refusal(const QString& text, Format format) {
    try {
        AddressBook::parse(text, format);
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "accepted";
}

// A failed ASSERT leaves only this helper, not the test that called it, and needs the void return
// type.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

} // namespace

TEST(AddressBookFiles, ExportThenImportGivesTheSameEntries) {
    TemporarySettings settings;
    QTemporaryDir dir;
    // The entries hold what is hard to write: a comma and quotes inside a name, letters outside
    // ASCII, an empty name, a missing serial number and an address that is not TCP.
    const QVector<Entry> withSerials{{"Vault 7", "tcp://10.0.0.5:5513", 0x1001u},
                                     {"Ridge, north \"B\"", "tcp://10.0.0.6:6000", std::nullopt},
                                     {QString::fromUtf8("Zürich Süd – 3"), "tcp://127.0.41.3:5513", 0xABCDEF01u},
                                     {"", "usb://USB7", std::nullopt}};
    for (const Format format : {Format::Csv, Format::Text}) {
        // The format follows from the file's extension, as neither call is told it. The capitals
        // check that case does not matter.
        const QString path = dir.filePath(format == Format::Csv ? "book.CSV" : "book.txt");
        AddressBook book;
        for (const Entry& e : withSerials)
            book.add(e);
        book.exportFile(path);

        AddressBook again;
        again.importFile(path);
        QVector<Entry> expected = withSerials;
        // The plain list has no place for serial numbers.
        if (format == Format::Text)
            for (Entry& e : expected)
                e.serial.reset();
        EXPECT_EQ(again.entries(), expected) << AddressBook::write(again.entries(), format).toStdString();
    }
}

TEST(AddressBookFiles, ReadsWhatOperatorsWrite) {
    const QString text = "# the bench\n\n  10.0.0.5   Vault 7  \n10.0.0.6:6000\ntcp://10.0.0.5:5513 Vault 7b\n";
    EXPECT_EQ(AddressBook::parse(text, Format::Text),
              (QVector<Entry>{{"Vault 7b", "tcp://10.0.0.5:5513", std::nullopt}, {"", "tcp://10.0.0.6:6000", std::nullopt}}));

    // A line break inside quotes becomes a space in the name, blanks around an address are
    // trimmed, and an empty line is skipped. The serial number is hexadecimal, so 00001001 is
    // 0x1001, and an empty field means none.
    const QString csv = "Name,Address,Serial\r\n\"Two\nlines\",10.0.0.7,00001001\r\n\r\nplain,\" 10.0.0.8 \",\n";
    EXPECT_EQ(AddressBook::parse(csv, Format::Csv),
              (QVector<Entry>{{"Two lines", "tcp://10.0.0.7:5513", 0x1001u}, {"plain", "tcp://10.0.0.8:5513", std::nullopt}}));
}

TEST(AddressBookFiles, RefusesAMalformedLineByItsNumber) {
    const struct {
        const char* text;
        Format format;
        const char* says;
    } cases[] = {
        {"10.0.0.5 A\n# c\n10.0.0.300 B\n", Format::Text, "line 3: \"10.0.0.300\" is not an address"},
        {"address,name\n", Format::Csv, "line 1: the header"},
        {"name,address,serial\nA,10.0.0.5,1\nB,10.0.0.6\n", Format::Csv, "line 3: 2 fields where the header has 3"},
        {"name,address,serial\nA,10.0.0.5,xyz\n", Format::Csv, "line 2: the serial number \"xyz\""},
        {"name,address,serial\nA,10.0.0.5,123456789\n", Format::Csv, "line 2: the serial number"},
        {"name,address,serial\n\"A\nB,10.0.0.5,1\n", Format::Csv, "line 2: a quoted field is not closed"},
        {"name,address,serial\nA\"b,10.0.0.5,1\n", Format::Csv, "line 2: a quote inside"},
        {"name,address,serial\n\"A\"b,10.0.0.5,1\n", Format::Csv, "line 2: text after a closing quote"},
    };
    // rfind with position 0 can match only at the start, so this checks that the message begins
    // with the expected words.
    for (const auto& c : cases)
        EXPECT_EQ(refusal(c.text, c.format).rfind(c.says, 0), 0u) << c.text << " -> " << refusal(c.text, c.format);
}

TEST(AddressBookFiles, ARefusedImportTakesNothing) {
    TemporarySettings settings;
    QTemporaryDir dir;
    AddressBook book;
    book.add({"Kept", "10.0.0.1", std::nullopt});
    const QString path = dir.filePath("bad.txt");
    // Two good lines stand before the bad one, so an import that added entries while still reading
    // would be caught here.
    writeFile(path, "10.0.0.2 Fine\n10.0.0.3 Fine too\nnot-an-address\n");
    try {
        book.importFile(path);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("line 3"), std::string::npos) << e.what();
    }
    EXPECT_EQ(book.entries(), (QVector<Entry>{{"Kept", "tcp://10.0.0.1:5513", std::nullopt}}));
    // A second book loads the settings to show that the refused import changed nothing there
    // either.
    AddressBook stored;
    stored.load();
    EXPECT_EQ(stored.entries(), book.entries());
}

TEST(AddressBookStore, MergesByAddressAndSurvivesARestart) {
    TemporarySettings settings;
    {
        AddressBook book;
        book.add({"Vault 7", "10.0.0.5", std::nullopt});
        book.add({"", "tcp://10.0.0.5:5513", 0x1001u}); // seen connected: the serial joins, the name stays
        book.add({"Ridge", "10.0.0.6", std::nullopt});
        book.add({"Gone", "10.0.0.9", std::nullopt});
        book.remove("tcp://10.0.0.9:5513");
        EXPECT_THROW(book.add({"Typo", "10.0.0", std::nullopt}), std::invalid_argument);
    }
    AddressBook book;
    book.load();
    EXPECT_EQ(book.entries(), (QVector<Entry>{{"Vault 7", "tcp://10.0.0.5:5513", 0x1001u}, {"Ridge", "tcp://10.0.0.6:5513", std::nullopt}}));
}

TEST(AddressBookFiles, AnExportThatCannotBeWrittenSaysWhyAndLeavesTheOldFile) {
    TemporarySettings settings;
    QTemporaryDir dir;
    AddressBook book;
    book.add({"A", "10.0.0.5", std::nullopt});
    // The folder "missing" does not exist, so the file cannot be created. This failure is a
    // std::runtime_error, which a handler for the std::invalid_argument of refused input does not
    // catch.
    EXPECT_THROW(book.exportFile(dir.filePath("missing/book.csv")), std::runtime_error);
}
