/*
 * Turns an exception into the text an operator reads: reason() tests its dynamic type against the
 * known kinds in turn and the first match decides, while reasonOfCurrent() fetches the exception
 * being handled and passes it on to reason().
 */
#include "io/taskfailure.h"

#include "common/bytes.h"
#include "common/errors.h"
#include "io/mmxp/mmxpanswers.h"
#include "io/task.h"

QString TaskFailure::reason(const std::exception& e) {
    if (dynamic_cast<const Task::task_timeout*>(&e))
        return QStringLiteral("no answer from the recorder (time-out)");
    if (dynamic_cast<const Task::task_nak*>(&e))
        return QStringLiteral("the recorder refused the request");
    if (dynamic_cast<const Task::task_line_reconnected*>(&e))
        return QStringLiteral("the connection was lost");
    // A reader ran past the end of an answer: the answer was shorter than its layout.
    if (dynamic_cast<const StreamEndException*>(&e))
        return QStringLiteral("the recorder's answer could not be read: it is too short");
    if (dynamic_cast<const answer_error*>(&e) || dynamic_cast<const response_parse_error*>(&e))
        return QStringLiteral("the recorder's answer could not be read: %1").arg(QString::fromUtf8(e.what()));
    return QStringLiteral("the request failed: %1").arg(QString::fromUtf8(e.what()));
}

QString TaskFailure::reasonOfCurrent() {
    try {
        // Rethrows the exception being handled, so that its full type reaches reason(). Outside a
        // catch block this would end the program through std::terminate.
        throw;
    } catch (const std::exception& e) {
        return reason(e);
    } catch (...) {
        return QStringLiteral("the request failed");
    }
}
