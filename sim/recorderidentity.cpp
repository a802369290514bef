/*
 * Builds the recorder's identity from JSON laid over default values. fromJson() parses the text
 * and hands its object to update(), which reads each field through a helper that keeps the current
 * value when the key is absent and throws when the value does not fit.
 */
#include "recorderidentity.h"

#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <limits>
#include <stdexcept>

namespace {
// A JSON null counts as present and is refused; only an absent key keeps the current value.
template <class T>
T unsignedValue(const QJsonObject& object, const QString& key, T current) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return current;
    const double number = value.toDouble(-1);
    // The range is tested before the cast, because converting an out-of-range double is undefined.
    // For uint16_t, 65535 passes, 65536 fails the range test and 1.5 fails the comparison with its
    // truncated value 1.
    if (!value.isDouble() || number < 0 || number > std::numeric_limits<T>::max() || number != static_cast<T>(number))
        throw std::runtime_error("Invalid value for \"" + key.toStdString() + "\"");
    return static_cast<T>(number);
}

QString textValue(const QJsonObject& object, const QString& key, const QString& current) {
    const QJsonValue value = object.value(key);
    if (value.isUndefined())
        return current;
    if (!value.isString())
        throw std::runtime_error("Invalid value for \"" + key.toStdString() + "\"");
    return value.toString();
}
} // namespace

// Fields are assigned in turn, so a bad "revision" throws after type and serial have already
// changed. Setting "type" alone leaves features as it was; typicalFeatures() is not consulted
// here.
void RecorderIdentity::update(const QJsonObject& object) {
    typeCode = unsignedValue<uint32_t>(object, "type", typeCode);
    serialNumber = unsignedValue<uint32_t>(object, "serial", serialNumber);
    typeRevision = unsignedValue<uint16_t>(object, "revision", typeRevision);
    firmwareVersion = unsignedValue<uint16_t>(object, "firmware", firmwareVersion);
    features = unsignedValue<uint32_t>(object, "features", features);
    name = textValue(object, "name", name);
    versionTag = textValue(object, "version_tag", versionTag);
}

uint32_t RecorderIdentity::typicalFeatures(uint32_t typeCode) {
    using namespace mmxp::feature_bit;
    switch (typeCode) {
    case 18:
        return mask(kStatus) | mask(kFilesystem);
    case 120:
        return mask(kFilesystem);
    default:
        return kTypicalMorvel8Features;
    }
}

RecorderIdentity RecorderIdentity::fromJson(const QByteArray& json) {
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError)
        throw std::runtime_error("Invalid recorder configuration: " + error.errorString().toStdString());
    if (!document.isObject())
        throw std::runtime_error("Invalid recorder configuration: not an object");
    RecorderIdentity identity;
    identity.update(document.object());
    return identity;
}
