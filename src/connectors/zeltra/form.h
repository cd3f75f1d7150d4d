// The Zeltra task form of the sending window, its checks, and its save body in the editing
// protocol of Zeltra's grid (every field under one temporary row number, "ids=" naming it, the
// row's edit state "inserted"); the reading of users' date-times, the HTML that Zeltra stores for
// a plain description, and the reading of a save reply.
// Pure; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::connectors {

struct ZeltraForm {
  std::int64_t customer_id = 0;
  std::optional<std::int64_t> contact_id;
  std::string source;
  std::string task_type;
  std::string subject;
  std::string due;
  bool urgent = false;
  std::string body;
  std::string entered_at;
};

// An object of the nine keys (each optional) or an array of up to nine values in field order;
// the reader's text on failure.
Result<ZeltraForm> zeltra_form_from_json(const Json& value);
Json zeltra_form_to_json(const ZeltraForm& form);

Status zeltra_form_validate(const ZeltraForm& form);
// "%Y-%m-%d %H:%M:%S", empty for an empty text.
Result<std::string> zeltra_datetime_parse(std::string_view text);
std::string zeltra_description_html(std::string_view text);
// The 32 prefixed pairs and "ids=".
Result<std::string> zeltra_form_fields(const ZeltraForm& form, std::int64_t employee, std::int64_t row,
                                       std::int64_t entry_id, std::string_view now_text);
// (action type, trimmed action text).
Result<std::pair<std::string, std::string>> zeltra_save_reply_read(std::string_view reply);

// "YYYY-MM-DD HH:MM:SS" with `sep` between date and time, fixed widths, a real calendar date:
// seconds since 1970-01-01 of that wall-clock time read as UTC.
std::optional<std::int64_t> zeltra_wall_seconds(std::string_view text, char sep = ' ');

// The strict readers behind the form, shared with the other records of the Zeltra commands:
// an error text, or nothing.
using ZeltraReadError = std::optional<std::string>;
ZeltraReadError zeltra_read_i64(const Json& v, std::int64_t& out);
ZeltraReadError zeltra_read_string(const Json& v, std::string& out);
ZeltraReadError zeltra_read_bool(const Json& v, bool& out);

}  // namespace torvelle::connectors
