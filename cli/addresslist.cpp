/*
 * Builds a list of canonical recorder addresses, without duplicates and in the order first named.
 * add() sends a word starting with @ to the file reader and any other to the parser; the file
 * reader passes each address line to that same parser, so typed and filed addresses meet the same
 * checks and limit. The first bad word or line throws UsageError, and addresses stored before it
 * stay in the list.
 */
#include "addresslist.h"

#include "commandline.h"
#include "io/lineaddress.h"

#include <QCoreApplication>
#include <QFile>
#include <QRegularExpression>

bool AddressList::isAddressForm(const QString& word) {
    static const QRegularExpression dottedHost(QStringLiteral("^[0-9]+(\\.[0-9]+){3}(:[0-9]*)?$"));
    return word.startsWith('@') || word.contains(QLatin1String("://")) || dottedHost.match(word).hasMatch();
}

void AddressList::add(const QString& word) {
    ++words_;
    if (word.startsWith('@'))
        addFile(word.mid(1));
    else
        addParsed(word, QString());
}

void AddressList::addParsed(const QString& text, const QString& where) {
    const LineAddress::Parsed parsed = LineAddress::parseTyped(text);
    if (!parsed)
        throw UsageError(where + QCoreApplication::translate("morvelctl", "malformed address '%1': %2").arg(text, parsed.reason));
    // Lines are known by this form: "tcp://010.0.0.1:05513" names the same line as "tcp://10.0.0.1:5513".
    const QString address = parsed.address->toString();
    // Duplicates return before the limit is tested, so a full list still accepts an address it
    // holds.
    if (addresses_.contains(address))
        return;
    if (addresses_.size() >= kMostRecorders)
        throw UsageError(QStringLiteral("%1more than %2 recorders named").arg(where).arg(kMostRecorders));
    addresses_ << address;
}

void AddressList::addFile(const QString& path) {
    fromFile_ = true;
    if (path.isEmpty())
        throw UsageError(QStringLiteral("@ needs the name of a file of addresses (@FILE)"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw UsageError(QStringLiteral("cannot read the address file %1: %2").arg(path, file.errorString()));
    if (file.size() > kLargestFile)
        throw UsageError(QStringLiteral("the address file %1 is larger than %2 bytes").arg(path).arg(kLargestFile));
    // Asking for one byte past the limit exposes a file that grew after the size check.
    const QByteArray bytes = file.read(kLargestFile + 1);
    if (bytes.size() > kLargestFile)
        throw UsageError(QStringLiteral("the address file %1 is larger than %2 bytes").arg(path).arg(kLargestFile));
    const QStringList lines = QString::fromUtf8(bytes).split('\n');
    int found = 0;
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (const int hash = line.indexOf('#'); hash >= 0)
            line.truncate(hash);
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        // Counts address lines, duplicates included, so a file repeating known addresses is not
        // reported as empty.
        ++found;
        addParsed(line, QStringLiteral("%1:%2: ").arg(path).arg(i + 1));
    }
    if (found == 0)
        throw UsageError(QStringLiteral("the address file %1 holds no address").arg(path));
}
