/*
 * Tells which kind of value a settings key takes. morvel8SettingsField first tries the
 * "channel[i]/name" pattern and hands such keys to channelField, which also weighs whether the
 * channel is physical or virtual. Other keys are looked up in the table of fixedFields. Widths and
 * scales here repeat those of the chunk classes, so a change of layout must be made in both
 * places. An unknown key gives an empty optional.
 */
#include "device/features/morvel8/mdxfsettings/morvel8settingsfields.h"

#include "device/features/morvel8/mdxfsettings/morvel8channelchunk.h"

#include <QHash>
#include <QRegularExpression>
#include <limits>

namespace {

using F = SettingsField;

const QHash<QString, SettingsField>& fixedFields() {
    // Filled on the first call and shared afterwards; the language runs this initialisation once
    // even when several threads arrive together.
    static const QHash<QString, SettingsField> fields = [] {
        QHash<QString, SettingsField> f;
        for (const char* key : {"station_name", "network_name", "location_code", "ftp/login", "ftp/password", "telnet/login",
                                "telnet/password", "seedlink/login", "seedlink/password"})
            f.insert(key, F::text(16));
        for (const char* key : {"wifi/ssid", "wifi/password"})
            f.insert(key, F::text(32));
        // Both NTP chunks carry the server; the newer one holds 128 bytes.
        f.insert("ethernet/ntp_server", F::text(128));
        for (const char* key : {"ethernet/ip", "ethernet/gateway", "ethernet/netmask", "wifi/ip", "wifi/gateway", "wifi/netmask"})
            f.insert(key, F::ipv4());
        // Eight bytes, as kMacWidth in the Ethernet chunk.
        f.insert("ethernet/mac", F::mac(8));
        for (const char* key :
             {"ethernet/dhcp_on", "ethernet/disable_ftp", "ethernet/disable_seedlink", "ethernet/disable_ptp_server",
              "ethernet/disable_seedlink_selectors", "ethernet/disable_ntp_client", "ethernet/disable", "wifi/dhcp_on",
              "wifi/disable", "flags/start_on_power", "flags/extended_band", "flags/ignore_low_power_check",
              "flags/write_metadata", "flags/write_logs", "flags/auto_erase_files", "flags/trigger_mode", "flags/timetable_mode",
              "flags/write_on_sync", "flags/write_coordinate_blockette", "calibration/emit", "flags/do_not_align_files",
              "flags/enable_timecon", "flags/enable_auxpw", "gps/powersave", "gps/3_phase_method", "gps/ignore_leap_seconds",
              "log/write_coord", "log/write_time_corr", "seedlink/auth_enable"})
            f.insert(key, F::flag());
        for (const char* key : {"filelength", "frequency", "gps/time_source", "gps/off_period", "evdet/pre_event",
                                "evdet/post_event", "evdet/min_event"})
            f.insert(key, F::unsignedInteger(32));
        // The top byte of the registration word.
        f.insert("calibration/delay", F::unsignedInteger(8));
        // The chunks write these from an int but read them back as a uint, so the map may hold the
        // same 32 bits as -1 or as 4294967295.
        for (const char* key : {"gps/sync_offset", "log/level", "log/coord_write_period"})
            f.insert(key, F::word32());
        // Unlike the keys above, this one is read back with its sign.
        f.insert("gps/coordination_delta", F::signedInteger(32));
        f.insert("gps/next_coordination_second", F::dateTime());
        // The scale must equal kLengthFactor of the event detector chunk.
        f.insert("evdet/sta_length", F::unsignedFixedPoint(65536));
        f.insert("evdet/lta_length", F::unsignedFixedPoint(65536));
        return f;
    }();
    return fields;
}

std::optional<SettingsField> channelField(int channel, const QString& name) {
    // Channel 5 is the last physical one and 6 the first virtual one.
    const bool isVirtual = channel >= Morvel8ChannelChunk::kPhysicalChannelCount;
    if (name == "name" || name == "type")
        return F::text(16);
    if (name == "disabled" || name == "inverted" || name == "detect_events")
        return F::flag();
    // The chunk carries the whole double, so the limits span its finite range. lowest() is the
    // most negative value; min() would be the smallest positive one.
    if (name == "k")
        return F::real(std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max());
    if (name == "criterium")
        return F::unsignedFixedPoint(16);
    if (name == "offset")
        return F::signedInteger(32);
    // The gain index and the divisor pair share one word of the chunk, so a channel has one or the
    // other: "channel[3]/base_channel" and "channel[8]/gain_index" both end in nullopt.
    if (!isVirtual && name == "gain_index")
        return F::unsignedInteger(32);
    if (isVirtual && (name == "frequency_divisor" || name == "base_channel"))
        return F::unsignedInteger(16);
    // "virtual" ends here as well: parse puts it in the map, but make derives it from the index.
    return std::nullopt;
}

} // namespace

std::optional<SettingsField> morvel8SettingsField(const QString& key) {
    // The anchors demand a whole match, so "channel[1]/a/b" fails here and goes on to the table,
    // which does not hold it.
    static const QRegularExpression channelKey(QStringLiteral("^channel\\[(\\d{1,2})\\]/(\\w+)$"));
    const QRegularExpressionMatch match = channelKey.match(key);
    if (match.hasMatch()) {
        const int channel = match.captured(1).toInt();
        // Printing the number again turns down leading zeros: "05" reads as 5 and prints as "5",
        // so "channel[05]/name" is no key. 12 and above lie past the last channel, 11.
        if (channel >= Morvel8ChannelChunk::kChannelCount || match.captured(1) != QString::number(channel))
            return std::nullopt;
        return channelField(channel, match.captured(2));
    }
    const auto it = fixedFields().constFind(key);
    if (it == fixedFields().constEnd())
        return std::nullopt;
    return *it;
}
