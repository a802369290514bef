/*
 * Tells whether a settings key belongs to one recorder, first by an exact list and then by two
 * patterns, for keys that cannot be listed in full.
 */
#include "device/features/common/unitspecificsettings.h"

#include <QRegularExpression>
#include <QStringList>

bool isUnitSpecificSettingsKey(const QString& key) {
    static const QStringList kExact = {
        // names
        QStringLiteral("station_name"), QStringLiteral("network_name"), QStringLiteral("location_code"),
        // addresses
        QStringLiteral("ethernet/ip"), QStringLiteral("ethernet/netmask"), QStringLiteral("ethernet/gateway"),
        QStringLiteral("ethernet/mac"), QStringLiteral("wifi/ip"), QStringLiteral("wifi/netmask"), QStringLiteral("wifi/gateway"),
        // accounts
        QStringLiteral("ftp/login"), QStringLiteral("telnet/login"), QStringLiteral("seedlink/login"),
    };
    // Passwords, and the offset and scale calibrated for this unit's own channels.
    static const QRegularExpression kPatterns(QStringLiteral("(/password$)|(^channel\\[\\d+\\]/(offset|k)$)"));
    // "ftp/password" matches by its ending and "channel[12]/offset" by the anchored channel
    // pattern, while "channel[0]/gain_index" matches neither and counts as part of the setup. The
    // exact comparison is case-sensitive.
    return kExact.contains(key) || kPatterns.match(key).hasMatch();
}
