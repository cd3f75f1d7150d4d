#include "tickets/notice_text.h"

#include "i18n/i18n.h"

namespace torvelle::tickets {

// Built by appending into a reserved buffer: GCC 12 warns falsely (-Wrestrict) on the chain of
// operator+ this would otherwise be.
std::string numbered_line(std::int64_t id, std::string_view name, std::string_view subject) {
  const std::string number = std::to_string(id);
  std::string out;
  out.reserve(number.size() + name.size() + subject.size() + 4);
  out.push_back('#');
  out.append(number);
  out.push_back(' ');
  if (!name.empty()) {
    out.append(name);
    out.append(": ");
  }
  out.append(subject);
  return out;
}

bool is_blank(std::string_view s) { return s.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

std::string subject_or_none(const std::string& subject) {
  return is_blank(subject) ? i18n::tr("(bez tematu)", "(no subject)") : subject;
}

}  // namespace torvelle::tickets
