// settings get / settings set
#include "commands.h"
#include "commandsupport.h"
#include "secrets.h"

#include "device/features/common/genericsetupfeature.h"

#include <QDateTime>
#include <QJsonObject>
#include <cmath>
#include <iostream>
#include <string>
#include <limits>

namespace {

struct Assignment {
    QString key;
    QString value;
};

std::vector<Assignment> assignments(const Invocation& invocation) {
    std::vector<Assignment> result;
    for (const QString& argument : invocation.arguments) {
        const int equals = argument.indexOf('=');
        if (equals <= 0)
            throw UsageError(QStringLiteral("settings set takes KEY=VALUE, not '%1'").arg(argument));
        result.push_back({argument.left(equals), argument.mid(equals + 1)});
    }
    return result;
}

// KEY=- takes the key's value from the next line of standard input, so that a password need not
// stand in the process list or the shell's history.
std::vector<Assignment> withValuesFromStandardInput(std::vector<Assignment> changes) {
    for (Assignment& change : changes) {
        if (change.value != "-")
            continue;
        std::string line;
        if (!std::getline(std::cin, line))
            throw UsageError(QStringLiteral("settings key %1: no value on standard input").arg(change.key));
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        change.value = QString::fromStdString(line);
    }
    return changes;
}

std::shared_ptr<GenericSetupFeature> readSettings(Session& session, const Device::Ptr& device) {
    auto settings = requireFeature<GenericSetupFeature>(session, device, "settings");
    runOperation(session, settings.get(), &GenericSetupFeature::settingsUpdated, [&settings] { settings->readSettings(); },
                 "reading the settings");
    return settings;
}

template <class T>
QVariant checkedInteger(const QString& key, const QString& text, bool isSigned) {
    bool ok = false;
    if (isSigned) {
        const qlonglong value = text.trimmed().toLongLong(&ok, 0);
        if (ok && value >= qlonglong(std::numeric_limits<T>::min()) && value <= qlonglong(std::numeric_limits<T>::max()))
            return QVariant::fromValue(T(value));
    } else if (!text.trimmed().startsWith('-')) {
        const qulonglong value = text.trimmed().toULongLong(&ok, 0);
        if (ok && value <= qulonglong(std::numeric_limits<T>::max()))
            return QVariant::fromValue(T(value));
    }
    throw UsageError(QStringLiteral("settings key %1: '%2' is not a whole number from %3 to %4")
                         .arg(key, text)
                         .arg(qlonglong(std::numeric_limits<T>::min()))
                         .arg(qulonglong(std::numeric_limits<T>::max())));
}

int runSettingsGet(const Invocation& invocation, Session& session, Output& output) {
    const Device::Ptr device = session.open();
    const auto settings = readSettings(session, device);
    const QMap<QString, QVariant> values = settings->values();
    output.printValues(invocation.has("--show-secrets") ? values : withSecretsHidden(values));
    return 0;
}

int runSettingsSet(const Invocation& invocation, Session& session, Output& output) {
    const std::vector<Assignment> changes = withValuesFromStandardInput(assignments(invocation));
    const Device::Ptr device = session.open();
    const auto settings = readSettings(session, device);

    // Every change is checked before the first one is applied: a refused list changes nothing.
    const QMap<QString, QVariant> current = settings->values();
    QMap<QString, QVariant> values;
    for (const Assignment& change : changes) {
        if (!current.contains(change.key))
            throw UsageError(QStringLiteral("unknown settings key: %1 (see 'morvelctl settings get %2')").arg(change.key, invocation.address));
        values.insert(change.key, parseSettingsValue(change.key, change.value, current.value(change.key)));
    }
    for (auto it = values.begin(); it != values.end(); ++it)
        settings->setValue(it.key(), it.value());

    runOperation(session, settings.get(), &GenericSetupFeature::settingsUploaded, [&settings] { settings->writeSettings(); },
                 "writing the settings");
    output.printValues(withSecretsHidden(values));
    return 0;
}

void validateSettingsSet(const Invocation& invocation) { assignments(invocation); }

} // namespace

QVariant parseSettingsValue(const QString& key, const QString& text, const QVariant& current) {
    switch (current.userType()) {
    case QMetaType::Bool: {
        const QString word = text.trimmed().toLower();
        if (word == "true" || word == "1" || word == "yes" || word == "on")
            return true;
        if (word == "false" || word == "0" || word == "no" || word == "off")
            return false;
        throw UsageError(QStringLiteral("settings key %1: '%2' is not true or false").arg(key, text));
    }
    case QMetaType::Int: return checkedInteger<int>(key, text, true);
    case QMetaType::Short: return checkedInteger<short>(key, text, true);
    case QMetaType::LongLong: return checkedInteger<qlonglong>(key, text, true);
    case QMetaType::UInt: return checkedInteger<uint>(key, text, false);
    case QMetaType::UShort: return checkedInteger<ushort>(key, text, false);
    case QMetaType::UChar: return checkedInteger<uchar>(key, text, false);
    case QMetaType::ULongLong: return checkedInteger<qulonglong>(key, text, false);
    case QMetaType::Float:
    case QMetaType::Double: {
        bool ok = false;
        const double value = text.trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value))
            throw UsageError(QStringLiteral("settings key %1: '%2' is not a number").arg(key, text));
        return current.userType() == QMetaType::Float ? QVariant(float(value)) : QVariant(value);
    }
    case QMetaType::QDateTime: {
        QDateTime time = QDateTime::fromString(text.trimmed(), Qt::ISODate);
        if (!time.isValid())
            throw UsageError(QStringLiteral("settings key %1: '%2' is not a date and time like 2024-05-01T12:00:00Z").arg(key, text));
        if (time.timeSpec() == Qt::LocalTime)
            time.setTimeSpec(Qt::UTC);
        return time.toUTC();
    }
    default: return text;
    }
}

void registerSettingsCommands(std::vector<CommandSpec>& table) {
    table.push_back({"settings get", "", "every settings key and value",
                     "Reads the recorder's settings block and prints every key with its value, as\n"
                     "KEY=VALUE lines (or one JSON object with --json). Password values are shown as\n"
                     "******** unless --show-secrets is given.",
                     0, 0, {{"--show-secrets", "", {}, "print password values as they are"}}, false, nullptr, runSettingsGet});
    table.push_back({"settings set", "KEY=VALUE...", "change the named settings keys and upload the settings",
                     "Reads the settings, changes the named keys and writes the block back. Unknown keys and\n"
                     "values that do not fit the key's kind (true/false, whole numbers in range, numbers,\n"
                     "dates as 2024-05-01T12:00:00Z, text) are refused with exit status 2 before anything\n"
                     "is written. Prints the changed keys with their new values (passwords as ********).\n"
                     "KEY=- reads that key's value from the next line of standard input, so that a\n"
                     "password need not appear in the process list.\n\n"
                     "Example: morvelctl settings set tcp://192.168.1.20:5513 station_name=ALP03 channel[0]/gain_index=2",
                     1, -1, {}, false, validateSettingsSet, runSettingsSet});
}
