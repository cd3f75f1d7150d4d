// Forwarded-mail detection in plain text: the separator lines and quoted header blocks (From,
// Date and Subject lines named in English, Polish or German) that mail programs put above a
// forwarded or quoted message, read into the original's sender, date and subject; and whether
// a subject carries a forward prefix such as "Fwd:" or "PD:".
// Message parsing runs it on every attached message; ticket intake runs it on mail that a
// colleague forwarded, to find the customer. Pure functions over text, safe from any thread;
// the scan reads at most 23 lines per block and always moves forward, so it ends on any input.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace torvelle::mime {

// One forwarded original. `addr` is lower-case and never empty in a record found here; `date`
// is the date line as written.
struct Forwarded {
  std::string name;
  std::string addr;
  std::string date;
  std::string subject;
  bool operator==(const Forwarded&) const = default;
};

struct ForwardedBlock {
  Forwarded fields;
  std::size_t header_count = 0;
  bool has_date_or_subject = false;
  std::size_t next_line = 0;
};

enum class ForwardedHeaderKind { From, Date, Subject, To, Other };

// One reply or forward prefix off the start of a subject: the lower-case prefix word and the
// text after its colon with leading white space removed.
std::optional<std::pair<std::string, std::string>> subject_prefix_split(std::string_view subject);
// Whether the run of reply/forward prefixes at the start of the subject holds a forward prefix.
bool subject_has_forward_prefix(std::string_view subject);

// All forwarded originals in a plain-text body, in text order (the most recent forward first).
// `loose` (the subject carries a forward prefix) also accepts original-message separators and
// bare header blocks.
std::vector<Forwarded> forwarded_original_sender(std::string_view text, bool loose);
std::optional<ForwardedBlock> forwarded_block_parse(const std::vector<std::string_view>& lines, std::size_t start);
std::optional<std::pair<ForwardedHeaderKind, std::string>> forwarded_header_line(std::string_view line);
// The line without its leading run of white space and ">" characters, in any mix.
std::string_view trim_quote_markers(std::string_view line);

}  // namespace torvelle::mime
