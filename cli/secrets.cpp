/*
 * Replaces the values of secret keys by a fixed mask in copies of settings maps and argument
 * lists.
 */
#include "secrets.h"

#include "device/features/common/settingsfield.h"

bool isSecretKey(const QString& key) { return isSecretSettingsKey(key); }

QMap<QString, QVariant> withSecretsHidden(QMap<QString, QVariant> values) {
    for (auto it = values.begin(); it != values.end(); ++it)
        if (isSecretKey(it.key()))
            it.value() = kHiddenSecret;
    return values;
}

QStringList withSecretArgumentsHidden(QStringList arguments) {
    for (QString& argument : arguments) {
        // The first '=' splits the argument, so for KEY=a=b all of a=b is hidden.
        const int equals = argument.indexOf('=');
        if (equals > 0 && isSecretKey(argument.left(equals)))
            argument = argument.left(equals + 1) + kHiddenSecret;
    }
    return arguments;
}
