/*
 * Turns a command's result into bytes on standard output, as JSON or as text made fit for a
 * terminal, and converts QVariant values for both. printValues() builds the two forms from one map
 * and leaves the choice to print(), which writes and flushes. The static conversions also serve
 * the fleet report and the program's error messages.
 */
#include "output.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <cstdio>

void Output::print(const QJsonValue& document, const QString& text) const {
    QByteArray bytes;
    if (json_) {
        // QJsonDocument holds just an object or an array at its top, so a bare value is wrapped in
        // an array and the brackets are cut off again: 5 becomes [5], then 5.
        if (document.isObject())
            bytes = QJsonDocument(document.toObject()).toJson(QJsonDocument::Indented);
        else if (document.isArray())
            bytes = QJsonDocument(document.toArray()).toJson(QJsonDocument::Indented);
        else
            bytes = QJsonDocument(QJsonArray{document}).toJson(QJsonDocument::Compact).mid(1).chopped(1) + "\n";
    } else {
        bytes = terminalSafe(text).toUtf8();
        // Empty text prints nothing at all, not a lone line break.
        if (!bytes.isEmpty() && !bytes.endsWith('\n'))
            bytes += '\n';
    }
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

void Output::printValues(const QMap<QString, QVariant>& values, const QString& head) const {
    QJsonObject object;
    QString text = head;
    // QMap goes through its keys in ascending order, so the lines come out in the same order each
    // time.
    for (auto it = values.begin(); it != values.end(); ++it) {
        object.insert(it.key(), toJson(it.value()));
        text += it.key() + "=" + toText(it.value()) + "\n";
    }
    print(object, text);
}

QJsonValue Output::toJson(const QVariant& value) {
    switch (value.userType()) {
    case QMetaType::QDateTime: return value.toDateTime().toUTC().toString(Qt::ISODate);
    case QMetaType::Bool: return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::SChar: return QJsonValue(value.toLongLong());
    // The upper half of the unsigned range does not fit a signed 64-bit number, so these go
    // through double, which is exact up to 2^53.
    case QMetaType::ULong:
    case QMetaType::ULongLong: return QJsonValue(double(value.toULongLong()));
    case QMetaType::Float:
    case QMetaType::Double: return value.toDouble();
    default: break;
    }
    if (!value.isValid())
        return QJsonValue::Null;
    // A type JSON has no form for converts to null; its text is used instead, so that a valid
    // value does not look missing.
    return QJsonValue::fromVariant(value).isNull() ? QJsonValue(value.toString()) : QJsonValue::fromVariant(value);
}

// Line breaks within a value are escaped, which keeps printValues() to one line per key.
QString Output::toText(const QVariant& value) {
    switch (value.userType()) {
    case QMetaType::QDateTime: return value.toDateTime().toUTC().toString(Qt::ISODate);
    case QMetaType::Bool: return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    default: return terminalSafe(value.toString(), false);
    }
}

QString Output::terminalSafe(const QString& text, bool keepLayout) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const bool layout = c == '\n' || c == '\t';
        const bool control = c.category() == QChar::Other_Control || c.category() == QChar::Other_Format;
        if (!control || (layout && keepLayout))
            out += c;
        else if (c.unicode() <= 0xFF)
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}
