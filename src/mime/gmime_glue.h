// Internal to src/mime: the one place that sets GMime up, and small owning helpers around its
// GObject types. GMime's global state (type registry, charset tables) is initialised once per
// process on first use, from whichever thread gets there first; after that the parser and
// format options below are read-only and shared by every thread. GMime objects themselves are
// not shared: each parse makes its own, used by one thread at a time.
// Only .cpp files of src/mime and the outgoing message builder (src/compose) include this header;
// GMime stays out of every public header.
#pragma once

#include <gmime/gmime.h>

#include <string>
#include <string_view>
#include <vector>

#include "mime/mime_message.h"

namespace torvelle::mime::detail {

// Lenient parser options: loose address, parameter and encoded-word rules, and 8-bit header
// text read as UTF-8 when it is valid, else as Windows-1252.
GMimeParserOptions* parser_options();
// Format options for writing a part back out with the given line ends.
GMimeFormatOptions* format_options(bool crlf);

// Parses `raw` as one message; nullptr when GMime refuses it. The caller owns the reference.
GMimeMessage* parse_gmime_message(std::string_view raw);

// Appends the entries of an address list; a group contributes its members.
void append_addresses(InternetAddressList* list, std::vector<Address>& out, int depth = 0);

// A GMime text as UTF-8 ("" for null); invalid sequences are replaced.
std::string utf8(const char* s);

// Owns one GObject reference.
template <class T>
class GRef {
 public:
  GRef() = default;
  explicit GRef(T* p) : p_(p) {}
  GRef(const GRef&) = delete;
  GRef& operator=(const GRef&) = delete;
  GRef(GRef&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  GRef& operator=(GRef&& o) noexcept {
    if (this != &o) {
      reset();
      p_ = o.p_;
      o.p_ = nullptr;
    }
    return *this;
  }
  ~GRef() { reset(); }
  void reset() {
    if (p_) g_object_unref(p_);
    p_ = nullptr;
  }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

}  // namespace torvelle::mime::detail
