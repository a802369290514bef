/*
 * Turns the values of a status map into display text and fills the GPS and network groups with it.
 * Each group is made once by build, and its update rewrites the labels from every map it is given.
 * The text functions keep no state, and a missing key reads as zero, false or an empty value. The
 * group structs hold plain pointers; the widgets belong to their Qt parents.
 */
#include "ui/statuswidgetparts.h"

#include <QDateTime>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <cmath>

namespace statustext {

namespace {
// The context must equal the one in the QT_TRANSLATE_NOOP entries below, or their translations are
// not found.
QString tr(const char* text) { return QCoreApplication::translate("StatusText", text); }

QString coloured(const char* colour, const QString& text) { return QStringLiteral("<b><font color=\"%1\">%2</font></b>").arg(colour, text); }
} // namespace

namespace {
// Indexed by "current_state_code", so the order is fixed; a new name also needs the bound in
// stateName raised.
const char* const kStateNames[] = {QT_TRANSLATE_NOOP("StatusText", "Idle"), QT_TRANSLATE_NOOP("StatusText", "Registration"),
                                   QT_TRANSLATE_NOOP("StatusText", "Low power"), QT_TRANSLATE_NOOP("StatusText", "Waiting GPS sync")};
// Pairs of status key and shown name; their order here is the order of the suffixes.
const std::pair<const char*, const char*> kStateErrors[] = {{"fpga_error", QT_TRANSLATE_NOOP("StatusText", "FPGA error")},
                                                            {"adc_error", QT_TRANSLATE_NOOP("StatusText", "ADC error")},
                                                            {"sd_error", QT_TRANSLATE_NOOP("StatusText", "SD error")}};

// Codes outside 0 to 3 give "Unknown state", while a missing code reads as 0 and gives "Idle".
QString stateName(const StatusMap& status) {
    const int code = status.value("current_state_code").toInt();
    return code >= 0 && code < 4 ? tr(kStateNames[code]) : tr("Unknown state");
}
} // namespace

// Code 1 with "adc_error" and "sd_error" set gives "Registration; ADC error; SD error", the errors
// in bold red.
QString state(const StatusMap& status) {
    QString text = stateName(status);
    for (const auto& [key, name] : kStateErrors)
        if (status.value(key).toBool())
            text += "; " + coloured("#ff0000", tr(name));
    return text;
}

QString plainState(const StatusMap& status) {
    QString text = stateName(status);
    for (const auto& [key, name] : kStateErrors)
        if (status.value(key).toBool())
            text += "; " + tr(name);
    return text;
}

QString flag(bool value) { return value ? coloured("#22ee22", tr("Yes")) : coloured("#ee2222", tr("No")); }

QString link(bool up) { return up ? coloured("#22ee22", tr("Up")) : coloured("#ee2222", tr("Down")); }

// For 0x04030201 the low byte 1 is printed first and the high byte 4 last.
QString ipv4(uint32_t address) {
    return QStringLiteral("%1.%2.%3.%4")
        .arg(address & 0xFF)
        .arg((address >> 8) & 0xFF)
        .arg((address >> 16) & 0xFF)
        .arg((address >> 24) & 0xFF);
}

QString coordinates(const StatusMap& status) {
    // Missing keys read as 0 and so count as no position, as does either coordinate within 0.00001
    // of zero. The altitude is not checked. Six significant digits are shown: 59.93428 becomes
    // 59.9343.
    const double lat = status.value("latitude").toDouble();
    const double lon = status.value("longitude").toDouble();
    const double alt = status.value("altitude").toDouble();
    // Receivers report 0/0 until their first fix.
    const bool valid = lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180 && std::abs(lat) > 0.00001 && std::abs(lon) > 0.00001;
    if (!valid)
        return tr("Not available yet");
    return tr("Lat: %1 / Lon: %2 / Alt: %3").arg(lat, 0, 'g', 6).arg(lon, 0, 'g', 6).arg(alt, 0, 'g', 6);
}

QString freeSpace(unsigned long long bytes) {
    const double x = static_cast<double>(bytes);
    // A unit is used only above one whole of it: 1536 bytes give "1.500 KB", but exactly 1024 give
    // "1024.000 B".
    if (x / (1 << 30) > 1)
        return tr("%1 GB").arg(x / (1 << 30), 0, 'f', 3);
    if (x / (1 << 20) > 1)
        return tr("%1 MB").arg(x / (1 << 20), 0, 'f', 3);
    if (x / 1024 > 1)
        return tr("%1 KB").arg(x / 1024, 0, 'f', 3);
    return tr("%1 B").arg(x, 0, 'f', 3);
}

int switchTarget(int currentState) { return currentState == 0 ? 1 : 0; }

// Hex digits come out in lower case, hence toUpper: 0xabcd becomes "0000ABCD".
QString deviceId(uint32_t serial) { return QStringLiteral("%1").arg(serial, 8, 16, QChar('0')).toUpper(); }

} // namespace statustext

QLabel* statusValueLabel(const QString& objectName, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName(objectName);
    // Set explicitly because state, flag and link hand over markup.
    label->setTextFormat(Qt::RichText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return label;
}

GpsGroup GpsGroup::build(QWidget* parent, bool withLeapSecond) {
    GpsGroup g;
    g.box = new QGroupBox(tr("GPS"), parent);
    auto* form = new QFormLayout(g.box);
    g.time = statusValueLabel("l_gpsTime", g.box);
    g.coords = statusValueLabel("l_coords", g.box);
    g.valid = statusValueLabel("l_gpsValid", g.box);
    g.sync = statusValueLabel("l_gpsSync", g.box);
    g.connected = statusValueLabel("l_gpsConnected", g.box);
    form->addRow(tr("GPS Time:"), g.time);
    form->addRow(tr("GPS coordinates: "), g.coords);
    form->addRow(tr("GPS valid: "), g.valid);
    form->addRow(tr("GPS Synchronised:"), g.sync);
    form->addRow(tr("GPS connected:"), g.connected);
    // Without the row both pointers stay null, which update takes as the sign to skip it.
    if (withLeapSecond) {
        g.utcDeltaLabel = new QLabel(tr("UTC leap second planned: "), g.box);
        g.utcDeltaLabel->setObjectName("l_utcDeltaLabel");
        QFont bold = g.utcDeltaLabel->font();
        bold.setBold(true);
        g.utcDeltaLabel->setFont(bold);
        g.utcDelta = statusValueLabel("l_utcDelta", g.box);
        form->addRow(g.utcDeltaLabel, g.utcDelta);
        g.utcDeltaLabel->hide();
        g.utcDelta->hide();
    }
    return g;
}

void GpsGroup::update(const statustext::StatusMap& status) {
    // The recorder's own clock, not the computer's; the leap second below is compared with it too.
    const QDateTime now = status.value("current_time").toDateTime();
    time->setText(now.toString(Qt::ISODate));
    coords->setText(statustext::coordinates(status));
    connected->setText(statustext::flag(status.value("gps_antenna_connected").toBool()));
    sync->setText(statustext::flag(status.value("gps_synchronized").toBool()));
    valid->setText(statustext::flag(status.value("gps_valid").toBool()));
    // A status without the key leaves the row as the previous one set it.
    if (!utcDelta || !status.contains("time/leap_delta"))
        return;
    const int delta = status.value("time/leap_delta").toInt();
    const QDateTime leap = status.value("time/leap_second").toDateTime();
    const bool planned = delta != 0 && leap > now;
    // The two strings go in with one arg call, so a percent sign in the time or source is not
    // taken for a placeholder.
    if (planned)
        utcDelta->setText(tr("%1 seconds at %2 (Source: %3)")
                              .arg(delta)
                              .arg(leap.toString(Qt::ISODate), status.value("time/leap_source").toString()));
    // Shown for a delta of 1 while the leap time lies ahead, and hidden again by the first status
    // whose time has reached it.
    utcDeltaLabel->setHidden(!planned);
    utcDelta->setHidden(!planned);
}

LinkGroup LinkGroup::build(QWidget* parent, const QString& title, const QString& boxName, const QString& linkLabel,
                           const QString& linkName, const QString& ipLabel, const QString& ipName) {
    LinkGroup g;
    g.box = new QGroupBox(title, parent);
    g.box->setObjectName(boxName);
    auto* form = new QFormLayout(g.box);
    g.link = statusValueLabel(linkName, g.box);
    g.ip = statusValueLabel(ipName, g.box);
    form->addRow(linkLabel, g.link);
    form->addRow(ipLabel, g.ip);
    g.box->hide();
    return g;
}

void LinkGroup::update(const statustext::StatusMap& status, const QString& prefix) {
    // Without an address nothing changes: a hidden box stays hidden, and a shown one keeps its
    // last values.
    if (!status.contains(prefix + "/ip"))
        return;
    // isHidden tells an explicit hide from a parent that is not on screen yet, which isVisible
    // would not.
    if (box->isHidden())
        box->show();
    link->setText(statustext::link(status.value(prefix + "/link").toBool()));
    ip->setText(statustext::ipv4(status.value(prefix + "/ip").toUInt()));
}
