#pragma once

#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

// Passwords (FTP, SeedLink, telnet, WiFi) are shown as this, never as they are, unless asked for:
// terminal scroll-back, job logs, shared screens and the log file keep what a tool writes.
inline const QString kHiddenSecret = QStringLiteral("********");

bool isSecretKey(const QString& key);
QMap<QString, QVariant> withSecretsHidden(QMap<QString, QVariant> values);
// The command line as it may be logged: the value of every KEY=VALUE argument of a secret key
// hidden.
QStringList withSecretArgumentsHidden(QStringList arguments);
