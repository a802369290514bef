#pragma once

#include <QString>
#include <exception>

// Why a task ended with an exception, in the words an operator reads: the pages' status lines and
// morvelctl's error line say the same. The kind is told by the exception's type: no answer in time,
// a refusal, an answer that could not be read, the line lost during the exchange; anything else
// keeps its own text.
namespace TaskFailure {

QString reason(const std::exception& e);
// For the exception being handled (inside a catch block).
QString reasonOfCurrent();

} // namespace TaskFailure
