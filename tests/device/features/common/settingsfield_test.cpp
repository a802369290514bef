/*
 * Checks the table of settings fields, which turns typed text into values, refuses what the
 * recorder cannot hold and shows values as text again. Hand-picked cases come first: text in, text
 * out, and values that come from controls instead of text. The last two tests then go through
 * every key the Morvel-8 chunks and the Morvel-18 record produce, push each field's extreme values
 * through encoding and decoding, and expect them back unchanged. A key added to an encoder without
 * a matching field fails there.
 */
#include "device/features/common/settingsfield.h"
#include "device/features/morvel18/morvel18settingsrecord.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingschunks.h"
#include "device/features/morvel8/mdxfsettings/morvel8settingsfields.h"

#include <QDateTime>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Values = QMap<QString, QVariant>;

// Makes a refused value readable in failure messages, where it would otherwise look like an empty
// string.
std::string text(const QVariant& value) { return value.isValid() ? value.toString().toStdString() : "(refused)"; }

// The keys an operator types, read the way an operator means them; a value that would be cut or
// wrapped on the recorder is refused.
TEST(SettingsField, TypedValuesAreReadOrRefusedByTheFieldOnTheRecorder) {
    const struct {
        const char* key;
        QString typed;
        // An empty QVariant means refused. A QVariant holding a null QDateTime is still valid,
        // which is how empty date text is accepted as "no date".
        QVariant expected; // invalid: refused
    } cases[] = {
        {"calibration/delay", "255", 255u},
        {"calibration/delay", "300", {}},
        {"calibration/delay", "-1", {}},
        {"filelength", "0600", 600u}, // decimal, not octal
        {"filelength", "0x10", 16u},
        {"filelength", "4294967296", {}},
        {"filelength", "ten", {}},
        {"gps/coordination_delta", "-5", -5},
        {"gps/coordination_delta", "2147483648", {}},
        {"gps/sync_offset", "-1", -1},
        {"gps/sync_offset", "4294967295", 4294967295u},
        {"channel[7]/base_channel", "65535", 65535u},
        {"channel[7]/base_channel", "65536", {}},
        {"channel[0]/criterium", "2.5", 2.5},
        {"channel[0]/criterium", "-1", {}},
        {"evdet/sta_length", "65536", {}},
        {"channel[0]/k", "nan", {}},
        {"station_name", "ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
        {"station_name", "ABCDEFGHIJKLMNOPQ", {}},
        // Nine characters, eighteen bytes.
        {"station_name", QString(9, QChar(0xC4)), {}},
        {"station_name", QString("AB") + QChar(0) + "C", {}},
        {"ethernet/ntp_server", QString(128, 'n'), QString(128, 'n')},
        {"ethernet/ntp_server", QString(129, 'n'), {}},
        {"ethernet/ip", "192.168.0.1", 0x0100A8C0u},
        {"ethernet/ip", " 10.0.0.5 ", 0x0500000Au},
        {"ethernet/ip", "192.168.0.256", {}},
        {"ethernet/ip", "192.168.0", {}},
        {"ethernet/ip", "192x168x0x1", {}},
        {"ethernet/mac", "aa:bb:cc:dd:ee:ff", QByteArray::fromHex("aabbccddeeff0000")},
        {"ethernet/mac", "AA-BB-CC-DD-EE-FF-01-02", QByteArray::fromHex("aabbccddeeff0102")},
        {"ethernet/mac", "aa:bb:cc:dd:ee", {}},
        {"ethernet/mac", "aa:bb:cc:dd:ee:fg", {}},
        {"flags/write_logs", "off", false},
        {"flags/write_logs", "maybe", {}},
        {"gps/next_coordination_second", "2106-02-07T06:28:15Z", QDateTime::fromSecsSinceEpoch(4294967295LL, Qt::UTC)},
        {"gps/next_coordination_second", "2106-02-07T06:28:16Z", {}},
        {"gps/next_coordination_second", "", QDateTime()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + c.typed.toStdString());
        // Looked up by full key, channel index included, as the settings themselves are.
        const std::optional<SettingsField> field = morvel8SettingsField(c.key);
        ASSERT_TRUE(field);
        const QVariant value = field->fromText(c.typed);
        EXPECT_EQ(value.isValid(), c.expected.isValid()) << text(value);
        if (c.expected.isValid()) {
            EXPECT_EQ(value, c.expected) << text(value);
            // What the parser accepts must also pass the check used for values from controls, or
            // the two ways of entry would disagree.
            EXPECT_TRUE(field->refusal(value).isEmpty());
        } else {
            // A refusal needs a description of what would fit, so the operator can be told.
            EXPECT_FALSE(field->whatFits().isEmpty());
        }
    }
}

// The capture interval takes 16 bits, so 65535 is its largest value. The channel name is held to 8
// bytes, although its slot in the record is wider.
TEST(SettingsField, Morvel18CaptureIntervalAndChannelNameHaveTheirRecordWidths) {
    EXPECT_FALSE(Morvel18SettingsRecord::field("capture_interval")->fromText("70000").isValid());
    EXPECT_EQ(Morvel18SettingsRecord::field("capture_interval")->fromText("65535"), QVariant(65535u));
    EXPECT_TRUE(Morvel18SettingsRecord::field("channel[0]/name")->fromText("ABCDEFGH").isValid());
    EXPECT_FALSE(Morvel18SettingsRecord::field("channel[0]/name")->fromText("ABCDEFGHI").isValid());
}

TEST(SettingsField, ShownAsAnOperatorTypesIt) {
    EXPECT_EQ(SettingsField::ipv4().toText(0x0100A8C0u), "192.168.0.1");
    // Two zero bytes at the end are taken as filling and left out, so a six-byte address reads as
    // it was typed; any other ending shows all eight bytes.
    EXPECT_EQ(SettingsField::mac(8).toText(QByteArray::fromHex("aabbccddeeff0000")), "aa:bb:cc:dd:ee:ff");
    EXPECT_EQ(SettingsField::mac(8).toText(QByteArray::fromHex("aabbccddeeff0102")), "aa:bb:cc:dd:ee:ff:01:02");
    EXPECT_EQ(SettingsField::unsignedFixedPoint(16).toText(2.5), "2.5");
    // The counterpart of reading empty text as a null date.
    EXPECT_EQ(SettingsField::dateTime().toText(QDateTime()), "");
}

// Controls hand over typed variants, so no text parsing stands in the way. The check itself has to
// catch a value one too large, a negative for an unsigned field and a fraction for an integer.
TEST(SettingsField, ValuesFromControlsAreCheckedToo) {
    EXPECT_TRUE(SettingsField::text(16).refusal(QString(16, 'a')).isEmpty());
    EXPECT_FALSE(SettingsField::text(16).refusal(QString(17, 'a')).isEmpty());
    EXPECT_FALSE(SettingsField::unsignedInteger(8).refusal(256u).isEmpty());
    EXPECT_FALSE(SettingsField::unsignedInteger(32).refusal(-1).isEmpty());
    EXPECT_FALSE(SettingsField::unsignedInteger(32).refusal(1.5).isEmpty());
    EXPECT_TRUE(SettingsField::signedInteger(32).refusal(-1000000).isEmpty());
}

// The most each field holds, and the least for signed ones.
std::vector<QVariant> extremes(const SettingsField& field) {
    switch (field.kind()) {
    case SettingsField::Kind::Flag: return {true};
    // The limits are kept as real numbers, hence the casts to the integer type a setting holds.
    case SettingsField::Kind::Unsigned: return {uint(field.maximum())};
    case SettingsField::Kind::Signed:
        // Built through the text parser so that the variant gets the type the field itself
        // produces.
        return {field.fromText(QString::number(qint64(field.minimum()))), field.fromText(QString::number(qint64(field.maximum())))};
    case SettingsField::Kind::Real: return {field.minimum(), field.maximum()};
    // Two-byte characters fill the field by bytes: 16 bytes take 8 of them. A limit that counted
    // characters would let too much through.
    case SettingsField::Kind::Text: return {QString(field.bytes() / 2, QChar(0xE9))}; // two bytes each
    case SettingsField::Kind::DateTime: return {QDateTime::fromSecsSinceEpoch(qint64(field.maximum()), Qt::UTC)};
    case SettingsField::Kind::Ipv4: return {0xFFFFFFFEu};
    // The literal has eight bytes, so a MAC field must not be wider than that. No byte is zero, so
    // none is dropped as filling when shown.
    case SettingsField::Kind::Mac: return {QByteArray("\x01\x02\x03\x04\x05\x06\x07\x08", field.bytes())};
    }
    return {};
}

// Guards the field table against the encoders: whatever a field accepts comes back from the
// recorder's block unchanged, so nothing that passes the check is cut or wrapped.
void expectEveryFieldSurvivesItsEncoding(const Values& allKeys, const Values& base,
                                         const std::function<std::optional<SettingsField>(const QString&)>& fieldOf,
                                         const std::function<Values(const Values&)>& roundTrip) {
    for (auto it = allKeys.begin(); it != allKeys.end(); ++it) {
        const std::optional<SettingsField> field = fieldOf(it.key());
        // These keys are decoded but must have no field, so that an operator cannot set them.
        if (it.key().endsWith("/virtual")) {
            EXPECT_FALSE(field) << "derived from the channel number, not settable";
            continue;
        }
        ASSERT_TRUE(field) << it.key().toStdString() << " has no field";
        for (const QVariant& extreme : extremes(*field)) {
            SCOPED_TRACE(it.key().toStdString() + "=" + field->toText(extreme).toStdString());
            ASSERT_TRUE(field->refusal(extreme).isEmpty());
            // One key is changed at a time on top of the base, so a failure points at that field
            // and not at its neighbours.
            Values values = base;
            values.insert(it.key(), extreme);
            const Values back = roundTrip(values);
            // Compared as text because the decoder may return another numeric variant type for the
            // same value.
            EXPECT_EQ(field->toText(back.value(it.key())), field->toText(extreme));
        }
    }
}

TEST(SettingsField, EveryMorvel8KeyHasAFieldThatItsChunkHoldsWhole) {
    auto roundTrip = [](const Values& values) {
        const MdxfSettings::Ptr out = createMorvel8MdxfSettings();
        for (auto it = values.begin(); it != values.end(); ++it)
            out->setValue(it.key(), it.value());
        // A second, fresh object does the parsing, so the values can only come from the built
        // bytes.
        const MdxfSettings::Ptr in = createMorvel8MdxfSettings();
        in->parse(out->build());
        return in->values();
    };
    // Encoding no values still yields every key the chunks decode, which makes this the list of
    // keys to test.
    const Values allKeys = roundTrip({});
    // Guards against an empty or short list, with which the loop would pass without testing much.
    ASSERT_TRUE(allKeys.contains("channel[11]/offset"));
    expectEveryFieldSurvivesItsEncoding(allKeys, {}, morvel8SettingsField, roundTrip);
}

TEST(SettingsField, EveryMorvel18KeyHasAFieldThatTheRecordHoldsWhole) {
    auto roundTrip = [](const Values& values) { return Morvel18SettingsRecord::decode(Morvel18SettingsRecord::encode(values)); };
    const Values allKeys = roundTrip({});
    // The frame fields are written only in frame mode.
    expectEveryFieldSurvivesItsEncoding(allKeys, {{"frame_mode", true}}, Morvel18SettingsRecord::field, roundTrip);
}

} // namespace
