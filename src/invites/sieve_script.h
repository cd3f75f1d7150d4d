// The one Sieve script the program installs for a server-side automatic reply, and the quoting
// of the user's texts inside it. The text is a wire format uploaded byte for byte: the same
// settings always give the same script, every line ended by CR LF. Pure; any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "invites/vacation_settings.h"

namespace torvelle::invites {

// The only script name the program ever creates, activates, deactivates or deletes.
inline constexpr std::string_view kVacationScriptName = "torvelle-vacation";

// A Sieve quoted string: backslashes doubled first, then double quotes escaped.
std::string sieve_quote(std::string_view text);
// The same for multi-line text: CR LF and bare LF both become CR LF first.
std::string sieve_quote_text(std::string_view text);

// The script for the row. `dated`: the server evaluates dates, so the window goes into the script
// (only when the row has a date); otherwise the caller installs it only on days inside it.
std::string vacation_script(const VacationRow& row, const std::vector<std::string>& addresses, bool dated);

}  // namespace torvelle::invites
