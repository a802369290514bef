/*
 * Converts settings between typed text and stored values, and checks that they fit. A factory
 * fixes the kind, width and range once; fromText(), toText(), refusal() and whatFits() then switch
 * on the kind and use the same limits. fromText() reports failure as an invalid QVariant, while
 * refusal() checks a value that is already stored and returns the whatFits() sentence when it does
 * not fit.
 */
#include "device/features/common/settingsfield.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>
#include <limits>

namespace {

QString translated(const char* text) { return QCoreApplication::translate("SettingsField", text); }

// Whole seconds since 1970 that a 32-bit unsigned field holds.
constexpr qint64 kLastEpochSecond = std::numeric_limits<uint32_t>::max();

// Decimal, or hexadecimal after "0x". No octal: "0600" is six hundred, as an operator means it.
bool parseWhole(const QString& typed, qint64& value) {
    // `value` counts only when true is returned. "0x10" gives 16; "-0x10" fails, because the sign
    // hides the prefix and the decimal parse stops at the x.
    const QString text = typed.trimmed();
    bool ok = false;
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
        value = text.mid(2).toLongLong(&ok, 16);
    else
        value = text.toLongLong(&ok, 10);
    return ok;
}

// The shortest digits that read back as the same double, so showing a value and typing it again
// does not change it.
QString numberText(double value) { return QString::number(value, 'g', QLocale::FloatingPointShortest); }

} // namespace

SettingsField::SettingsField(Kind kind, int bits, int bytes, double minimum, double maximum)
    : kind_(kind), bits_(bits), bytes_(bytes), minimum_(minimum), maximum_(maximum) {}

SettingsField SettingsField::flag() { return {Kind::Flag, 1, 0, 0, 1}; }

SettingsField SettingsField::unsignedInteger(int bits) {
    // Shifted in 64 bits so that a width of 32 works too: 8 bits give 255, 32 give 4294967295. A
    // double holds these limits exactly.
    return {Kind::Unsigned, bits, 0, 0, double((quint64{1} << bits) - 1)};
}

SettingsField SettingsField::signedInteger(int bits) {
    // 16 bits give a half of 32768, hence -32768 to 32767.
    const double half = double(quint64{1} << (bits - 1));
    return {Kind::Signed, bits, 0, -half, half - 1};
}

SettingsField SettingsField::word32() {
    // The maximum above the int32_t range is also how toText() tells this field from an ordinary
    // signed one.
    return {Kind::Signed, 32, 0, double(std::numeric_limits<int32_t>::min()), double(std::numeric_limits<uint32_t>::max())};
}

SettingsField SettingsField::real(double minimum, double maximum) { return {Kind::Real, 64, 0, minimum, maximum}; }

SettingsField SettingsField::unsignedFixedPoint(double factor) {
    // The largest value whose product with `factor` still fits the word: a factor of 1000 allows
    // up to 4294967.295. The factor must be above zero.
    return {Kind::Real, 32, 0, 0, double(std::numeric_limits<uint32_t>::max()) / factor};
}

SettingsField SettingsField::text(int bytes) { return {Kind::Text, 0, bytes, 0, 0}; }

SettingsField SettingsField::dateTime() { return {Kind::DateTime, 32, 0, 0, double(kLastEpochSecond)}; }

SettingsField SettingsField::ipv4() { return {Kind::Ipv4, 32, 0, 0, double(std::numeric_limits<uint32_t>::max())}; }

SettingsField SettingsField::mac(int bytes) { return {Kind::Mac, 0, bytes, 0, 0}; }

QString SettingsField::ipv4Text(uint32_t address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 24) & 0xFF);
}

bool SettingsField::parseIpv4(const QString& text, uint32_t& address) {
    static const QRegularExpression pattern(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch match = pattern.match(text.trimmed());
    if (!match.hasMatch())
        return false;
    uint32_t result = 0;
    for (int part = 0; part < 4; ++part) {
        const uint number = match.captured(part + 1).toUInt();
        // The pattern lets through any three digits, such as 999. `address` stays untouched on
        // failure.
        if (number > 255)
            return false;
        result |= uint32_t{number} << (8 * part);
    }
    address = result;
    return true;
}

QVariant SettingsField::fromText(const QString& text) const {
    switch (kind_) {
    case Kind::Flag: {
        const QString word = text.trimmed().toLower();
        if (word == "true" || word == "1" || word == "yes" || word == "on")
            return true;
        if (word == "false" || word == "0" || word == "no" || word == "off")
            return false;
        return {};
    }
    case Kind::Unsigned:
    case Kind::Signed: {
        qint64 value = 0;
        if (!parseWhole(text, value) || double(value) < minimum_ || double(value) > maximum_)
            return {};
        // Values above the int32_t range, which a signed kind meets only in word32(), are kept as
        // uint because int would wrap them. So 4294967295 is stored as uint and -1 as int.
        if (kind_ == Kind::Unsigned || value > std::numeric_limits<int32_t>::max())
            return uint(value);
        return int(value);
    }
    case Kind::Real: {
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value) || value < minimum_ || value > maximum_)
            return {};
        return value;
    }
    case Kind::Text:
        // Not trimmed: blanks may belong to the text. The limit counts encoded bytes, so "é" takes
        // two.
        if (text.contains(QChar(0)) || text.toUtf8().size() > bytes_)
            return {};
        return text;
    case Kind::DateTime: {
        // A null QDateTime inside a QVariant is still a valid QVariant, which keeps "none" apart
        // from a refusal.
        if (text.trimmed().isEmpty())
            return QDateTime();
        QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODate);
        if (!time.isValid())
            return {};
        // Text without a zone is read as UTC. setTimeSpec() keeps the clock reading, so 12:00
        // stays 12:00, where a conversion would shift it by the local offset.
        if (time.timeSpec() == Qt::LocalTime)
            time.setTimeSpec(Qt::UTC);
        const qint64 seconds = time.toSecsSinceEpoch();
        if (seconds < 0 || seconds > kLastEpochSecond)
            return {};
        return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC);
    }
    case Kind::Ipv4: {
        uint32_t address = 0;
        if (!parseIpv4(text, address))
            return {};
        return uint{address};
    }
    case Kind::Mac: {
        const QStringList parts = text.trimmed().split(QRegularExpression(QStringLiteral("[:-]")));
        // Six pairs are accepted even when the field is wider; the rest is filled with zeros
        // below. In an 8-byte field aa:bb:cc:dd:ee:ff gets two zero bytes appended.
        if (parts.size() != 6 && parts.size() != bytes_)
            return {};
        QByteArray bytes;
        for (const QString& part : parts) {
            bool ok = false;
            const uint value = part.toUInt(&ok, 16);
            if (!ok || part.size() != 2)
                return {};
            bytes.append(char(value));
        }
        bytes.append(QByteArray(bytes_ - bytes.size(), '\0'));
        return bytes;
    }
    }
    return {};
}

QString SettingsField::toText(const QVariant& value) const {
    switch (kind_) {
    case Kind::Flag: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Kind::Signed:
        // A word read back unsigned: the same bits read the same way, whichever way they were typed.
        if (maximum_ > std::numeric_limits<int32_t>::max())
            return QString::number(uint32_t(value.toLongLong()));
        return value.toString();
    case Kind::Unsigned:
    case Kind::Text: return value.toString();
    case Kind::Real: return numberText(value.toDouble());
    case Kind::DateTime: {
        const QDateTime time = value.toDateTime();
        // The empty text for a null time is what fromText() turns back into one.
        return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
    }
    case Kind::Ipv4: return ipv4Text(value.toUInt());
    case Kind::Mac: {
        QByteArray bytes = value.toByteArray();
        // Most recorders use six of the field's bytes; the zero rest is not worth showing.
        if (bytes.size() > 6 && bytes.mid(6) == QByteArray(bytes.size() - 6, '\0'))
            bytes.truncate(6);
        return QString::fromLatin1(bytes.toHex(':'));
    }
    }
    return value.toString();
}

QString SettingsField::refusal(const QVariant& value) const {
    bool fits = true;
    switch (kind_) {
    case Kind::Flag: break;
    case Kind::Unsigned:
    case Kind::Signed:
    case Kind::Ipv4:
    case Kind::Real: {
        bool ok = false;
        const double number = value.toDouble(&ok);
        // The whole-number kinds also refuse fractions: 1.5 differs from its truncation 1.
        fits = ok && std::isfinite(number) && number >= minimum_ && number <= maximum_ &&
               (kind_ == Kind::Real || number == std::trunc(number));
        break;
    }
    case Kind::Text: {
        const QString text = value.toString();
        fits = !text.contains(QChar(0)) && text.toUtf8().size() <= bytes_;
        break;
    }
    case Kind::DateTime: {
        const QDateTime time = value.toDateTime();
        fits = !time.isValid() || (time.toSecsSinceEpoch() >= 0 && time.toSecsSinceEpoch() <= kLastEpochSecond);
        break;
    }
    // Only the upper limit counts here, so a shorter or empty array fits, though fromText() would
    // not produce one.
    case Kind::Mac: fits = value.toByteArray().size() <= bytes_; break;
    }
    return fits ? QString() : whatFits();
}

QString SettingsField::whatFits() const {
    switch (kind_) {
    case Kind::Flag: return translated("true or false");
    case Kind::Unsigned:
    case Kind::Signed:
        // The casts print the limits as plain integers rather than in a floating-point format.
        return translated("a whole number from %1 to %2").arg(qint64(minimum_)).arg(qint64(maximum_));
    case Kind::Real: return translated("a number from %1 to %2").arg(numberText(minimum_), numberText(maximum_));
    case Kind::Text: return translated("text of at most %1 bytes (UTF-8), without zero characters").arg(bytes_);
    case Kind::DateTime:
        return translated("a date and time like 2024-05-01T12:00:00Z from 1970 to 2106, or nothing");
    case Kind::Ipv4: return translated("an IPv4 address like 192.168.0.1");
    case Kind::Mac: return translated("a MAC address like aa:bb:cc:dd:ee:ff");
    }
    return {};
}

// The slash is part of the match: "x/password" is secret, a bare "password" is not, and case
// matters.
bool isSecretSettingsKey(const QString& key) { return key.endsWith(QLatin1String("/password")); }
