#pragma once
// Readable test failures for answer faults.

#include <ostream>

#include "http/plain/answer_fault.hpp"

namespace keelgard::http::plain {

inline void PrintTo(const AnswerFault& fault, std::ostream* out) {
  *out << "fault " << static_cast<int>(fault.kind) << " \"" << fault.detail << "\"";
}

}  // namespace keelgard::http::plain
