// Texts shared by the ticket notices of the deadline watcher and the snooze reminders.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace torvelle::tickets {

// "#12 name: subject", or "#12 subject" without a name.
std::string numbered_line(std::int64_t id, std::string_view name, std::string_view subject);
// True when `s` holds only ASCII white space (or nothing).
bool is_blank(std::string_view s);
// The subject, or "(no subject)" in the UI language when it is blank.
std::string subject_or_none(const std::string& subject);

}  // namespace torvelle::tickets
