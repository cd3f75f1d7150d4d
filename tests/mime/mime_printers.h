// Readable gtest output for the records of src/mime.
#pragma once

#include <ostream>

#include "mime/forwarded.h"
#include "mime/headers.h"
#include "mime/parse_message.h"

namespace torvelle::mime {

// Prints parsed records in a brace form close to the initialisers of the test tables, so a failed
// comparison shows field values. gtest finds the overloads by argument-dependent lookup, so they
// must stay in the records' namespace.
inline void PrintTo(const Attachment& a, std::ostream* os) {
  *os << "{\"" << a.name << "\", " << a.size << ", \"" << a.mime << "\", " << (a.part ? "\"" + *a.part + "\"" : "none")
      << "}";
}
inline void PrintTo(const Forwarded& f, std::ostream* os) {
  *os << "{\"" << f.name << "\", \"" << f.addr << "\", \"" << f.date << "\", \"" << f.subject << "\"}";
}
inline void PrintTo(const HeaderField& f, std::ostream* os) { *os << "{\"" << f.name << "\", \"" << f.value << "\"}"; }

}  // namespace torvelle::mime
