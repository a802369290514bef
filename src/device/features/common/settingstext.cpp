/*
 * Writes a map of settings as KEY=VALUE lines and reads such lines back, with the field of each
 * key deciding how its value is shown and what is accepted. settingsTextLines() only splits and
 * unescapes, keeping the line numbers; settingsFromText() builds on it and adds its field checks
 * to the same error list.
 */
#include "device/features/common/settingstext.h"

#include <QCoreApplication>

namespace {

QString translated(const char* text) { return QCoreApplication::translate("SettingsText", text); }

// The backslash is doubled too, so that a value holding a real backslash followed by "n" is
// written as \\n and comes back as those two characters, not as a line break.
QString escaped(const QString& value) {
    QString out;
    for (const QChar c : value) {
        if (c == '\\')
            out += QLatin1String("\\\\");
        else if (c == '\n')
            out += QLatin1String("\\n");
        else if (c == '\r')
            out += QLatin1String("\\r");
        else if (c == '\t')
            out += QLatin1String("\\t");
        else
            out += c;
    }
    return out;
}

QString unescaped(const QString& value) {
    QString out;
    for (int i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and is kept as it stands.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        const QChar next = value[++i];
        out += next == 'n' ? QChar('\n') : next == 'r' ? QChar('\r') : next == 't' ? QChar('\t') : next;
    }
    return out;
}

} // namespace

QString settingsToText(const QMap<QString, QVariant>& values, const SettingsFieldLookup& fieldOf, bool withSecrets) {
    QString text;
    for (auto it = values.begin(); it != values.end(); ++it) {
        const std::optional<SettingsField> field = fieldOf(it.key());
        if (!field || (!withSecrets && isSecretSettingsKey(it.key())))
            continue;
        text += it.key() + '=' + escaped(field->toText(it.value())) + '\n';
    }
    return text;
}

QVector<SettingsTextLine> settingsTextLines(const QString& text, QStringList& malformed) {
    QVector<SettingsTextLine> result;
    const QStringList lines = text.split('\n');
    for (int i = 0; i < lines.size(); ++i) {
        QString line = lines[i];
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.trimmed().isEmpty() || line.trimmed().startsWith('#'))
            continue;
        const int equals = line.indexOf('=');
        // Only the first "=" separates, so "A=b=c" is key A with value "b=c". The key is trimmed
        // but the value is not, since its spaces may be meant.
        const QString key = equals > 0 ? line.left(equals).trimmed() : QString();
        if (key.isEmpty()) {
            malformed << translated("line %1: '%2' is not a settings key of this recorder").arg(i + 1).arg(line);
            continue;
        }
        result.append({i + 1, key, unescaped(line.mid(equals + 1))});
    }
    return result;
}

SettingsFromText settingsFromText(const QString& text, const SettingsFieldLookup& fieldOf) {
    SettingsFromText result;
    // Lines without a key are all reported before the first field error, so the errors are not in
    // file order overall.
    for (const SettingsTextLine& line : settingsTextLines(text, result.errors)) {
        const std::optional<SettingsField> field = fieldOf(line.key);
        if (!field) {
            result.errors << translated("line %1: '%2' is not a settings key of this recorder").arg(line.number).arg(line.key);
            continue;
        }
        const QVariant value = field->fromText(line.value);
        if (!value.isValid()) {
            result.errors << translated("line %1: %2 is not %3").arg(line.number).arg(line.key, field->whatFits());
            continue;
        }
        // A key named twice keeps the value of its later line.
        result.values.insert(line.key, value);
    }
    if (!result.errors.isEmpty())
        result.values.clear();
    return result;
}
