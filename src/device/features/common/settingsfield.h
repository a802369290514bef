#pragma once

#include <QString>
#include <QVariant>
#include <cstdint>

// What one settings key can hold once it is encoded for the recorder: its encoding and real width,
// not the C++ type it happens to be kept in. A value that does not fit is refused here, before it
// could be cut or wrapped on upload; the command line and the editors both check through this.
class SettingsField {
public:
    enum class Kind {
        Flag,     // bool
        Unsigned, // uint, `bits` wide
        Signed,   // int, `bits` wide
        Real,     // double from minimum to maximum
        Text,     // QString of at most `bytes` UTF-8 bytes
        DateTime, // QDateTime, UTC, whole seconds since 1970 in 32 bits; a null one stands for "none"
        Ipv4,     // uint, lowest byte first: 0x0100A8C0 is 192.168.0.1
        Mac,      // QByteArray of `bytes` bytes, shown and typed as aa:bb:cc:dd:ee:ff
    };

    static SettingsField flag();
    static SettingsField unsignedInteger(int bits);
    static SettingsField signedInteger(int bits);
    // Written as a signed 32-bit word but read back unsigned: either reading of the same bits fits.
    static SettingsField word32();
    static SettingsField real(double minimum, double maximum);
    // A fixed-point field: the value times `factor` held in an unsigned 32-bit word.
    static SettingsField unsignedFixedPoint(double factor);
    static SettingsField text(int bytes);
    static SettingsField dateTime();
    static SettingsField ipv4();
    static SettingsField mac(int bytes);

    Kind kind() const { return kind_; }
    // Bytes of a text or MAC field.
    int bytes() const { return bytes_; }
    // Range of the number kinds.
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }

    // The stored value for the text an operator typed, or an invalid QVariant when it does not fit;
    // whatFits() then says what would.
    QVariant fromText(const QString& text) const;
    // The value as an operator reads and types it (addresses dotted, MAC addresses with colons).
    QString toText(const QVariant& value) const;
    // Empty when `value` fits, else a sentence saying what fits.
    QString refusal(const QVariant& value) const;
    // "a whole number from 0 to 255", "text of at most 16 bytes (UTF-8)", ...
    QString whatFits() const;

    static QString ipv4Text(uint32_t address);
    // False for anything but four decimal numbers from 0 to 255 joined by dots.
    static bool parseIpv4(const QString& text, uint32_t& address);

private:
    SettingsField(Kind kind, int bits, int bytes, double minimum, double maximum);

    Kind kind_;
    int bits_;
    int bytes_;
    double minimum_;
    double maximum_;
};

// Passwords (FTP, SeedLink, telnet, Wi-Fi): never logged, shown masked, exported only when asked.
bool isSecretSettingsKey(const QString& key);
