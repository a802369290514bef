// What an operator types or imports for a fleet: a scan range, and an address book file in both
// of its forms. Whatever is taken must be written and read back to the same entries.
#include "fleet/addressbook.h"
#include "fleet/addressrange.h"
#include "fuzzsupport.h"

#include <cstdlib>

namespace {

template <class F>
void expectOnlyInvalidArgument(F&& parse) {
    try {
        parse();
    } catch (const std::invalid_argument&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    quietFuzzLogging();
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));
    expectOnlyInvalidArgument([&] {
        const QVector<quint32> hosts = AddressRange::parse(text);
        if (hosts.size() > AddressRange::kMostAddresses)
            std::abort();
    });
    for (const auto format : {AddressBook::Format::Text, AddressBook::Format::Csv}) {
        expectOnlyInvalidArgument([&] {
            const QVector<AddressBook::Entry> entries = AddressBook::parse(text, format);
            if (entries.size() > AddressBook::kMostEntries)
                std::abort();
            // A name survives the round trip only where the format can hold it (plain text keeps
            // no serial numbers and no line breaks); CSV keeps everything.
            if (format == AddressBook::Format::Csv && AddressBook::parse(AddressBook::write(entries, format), format) != entries)
                std::abort();
        });
    }
    return 0;
}
