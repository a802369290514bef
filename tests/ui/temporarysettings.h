#pragma once

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

// Gives the program's settings store ("Dravix" / "morvel-control") a private, empty location for
// the life of the test, so tests neither read nor change the operator's settings.
class TemporarySettings {
public:
    TemporarySettings() {
        QCoreApplication::setOrganizationName("Dravix");
        QCoreApplication::setApplicationName("morvel-control");
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir_.path());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir_.path());
        clear();
    }
    void clear() { QSettings().clear(); }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};
