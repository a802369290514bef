#pragma once

#include <QString>
#include <boost/exception/exception.hpp>
#include <boost/exception/get_error_info.hpp>
#include <boost/exception/info.hpp>
#include <boost/throw_exception.hpp>
#include <exception>
#include <source_location>
#include <string>

// Text attached to a morvel_control_error, as a std::string or a QString.
using error_text = boost::error_info<struct tag_error_text, std::string>;
using error_qtext = boost::error_info<struct tag_error_qtext, QString>;

// Base of the program's own errors. None of them derives from std::runtime_error: task bodies
// that catch std::runtime_error (the link's failures) let these pass.
class morvel_control_error : public virtual std::exception, public virtual boost::exception {
public:
    const char* what() const noexcept override;

private:
    mutable std::string whatCache_;
};

// Named after what went wrong.
struct format_error : morvel_control_error {};
struct response_parse_error : morvel_control_error {};
struct logic_error : morvel_control_error {};
struct decoding_error : morvel_control_error {};
struct encoding_error : morvel_control_error {};
struct channelbuffer_time_error : morvel_control_error {};

// Throws E wrapped (so that it carries boost::exception information: the text and where it was thrown).
template <class E, class Text>
[[noreturn]] void throwErrorInfo(Text info, const std::source_location& where) {
    boost::throw_exception(E() << info << boost::throw_function(where.function_name()) << boost::throw_file(where.file_name())
                               << boost::throw_line(static_cast<int>(where.line())));
}

template <class E>
[[noreturn]] void throwError(const std::string& text, const std::source_location& where = std::source_location::current()) {
    throwErrorInfo<E>(error_text(text), where);
}

template <class E>
[[noreturn]] void throwError(const QString& text, const std::source_location& where = std::source_location::current()) {
    throwErrorInfo<E>(error_qtext(text), where);
}

template <class E>
[[noreturn]] void throwError(const char* text, const std::source_location& where = std::source_location::current()) {
    throwErrorInfo<E>(error_text(text), where);
}
