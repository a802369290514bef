/*
 * Builds the text from the counters that are not zero, in a fixed order with silence first, and
 * falls back to "ok" when nothing was added. With answering false and unanswered at 3 it reads
 * "not answering, 3 unanswered".
 */
#include "io/linkhealth.h"

#include <QCoreApplication>
#include <QStringList>

namespace {
// The singular or plural text is chosen before translation, so each form is looked up as its own
// entry.
QString counted(uint64_t n, const char* one, const char* many) {
    return QCoreApplication::translate("LinkHealth", n == 1 ? one : many).arg(n);
}
} // namespace

QString LinkHealth::summary() const {
    QStringList parts;
    if (!answering)
        parts << QCoreApplication::translate("LinkHealth", "not answering");
    if (unanswered > 0)
        parts << counted(unanswered, "%1 unanswered", "%1 unanswered");
    if (lateAnswers > 0)
        parts << counted(lateAnswers, "%1 late answer", "%1 late answers");
    if (checksumErrors > 0)
        parts << counted(checksumErrors, "%1 checksum error", "%1 checksum errors");
    if (reconnections > 0)
        parts << counted(reconnections, "%1 reconnection", "%1 reconnections");
    if (droppedBytes > 0)
        parts << counted(droppedBytes, "%1 byte dropped", "%1 bytes dropped");
    return parts.isEmpty() ? QCoreApplication::translate("LinkHealth", "ok") : parts.join(QStringLiteral(", "));
}
