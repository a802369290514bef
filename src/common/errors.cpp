/*
 * Finds the message of a morvel_control_error: the attached std::string first, then the QString,
 * then a fixed name.
 */
#include "common/errors.h"

const char* morvel_control_error::what() const noexcept {
    if (const auto* text = boost::get_error_info<error_text>(*this))
        return text->c_str();
    if (const auto* qtext = boost::get_error_info<error_qtext>(*this)) {
        // The converted text must outlive this call, since the caller gets only a pointer into it.
        whatCache_ = qtext->toStdString();
        return whatCache_.c_str();
    }
    return "morvel_control_error";
}
