/*
 * Builds the text of a Sieve script from a settings row: a first block stops for list, bulk,
 * spam-flagged and auto-submitted mail, then a vacation action answers the rest. Nothing is stored
 * or sent here. The subject and body go through sieve_quote_text and the addresses through
 * sieve_quote, so a quote or backslash in them cannot end the Sieve string early.
 */
#include "invites/sieve_script.h"

#include "mail/vacation_contacts.h"

namespace torvelle::invites {

namespace {

std::string_view trimmed(std::string_view s) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

// One pass over the input, so an added backslash is not escaped again: a"b gives "a\"b".
std::string sieve_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

// Line ends are unified before quoting. A CR without an LF after it is kept as it is.
std::string sieve_quote_text(std::string_view text) {
  std::string lines;
  lines.reserve(text.size() + 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF that follows writes CR LF
    if (c == '\n') {
      lines += "\r\n";
    } else {
      lines += c;
    }
  }
  return sieve_quote(lines);
}

std::string vacation_script(const VacationRow& row, const std::vector<std::string>& addresses, bool dated) {
  // Blank dates count as no window, so the script then asks for the vacation extension alone.
  const bool use_dates = dated && (!trimmed(row.start_date).empty() || !trimmed(row.end_date).empty());
  std::string conditions;
  if (use_dates) {
    if (auto start = parse_day(row.start_date)) {
      conditions += "currentdate :value \"ge\" \"date\" \"" + format_day(*start) + "\"";
    }
    if (auto end = parse_day(row.end_date)) {
      // The comma is needed only between two tests; a window with one date gives a single test
      // inside allof.
      if (!conditions.empty()) conditions += ", ";
      conditions += "currentdate :value \"le\" \"date\" \"" + format_day(*end) + "\"";
    }
  }
  std::string quoted_addresses;
  for (const auto& a : addresses) {
    if (!quoted_addresses.empty()) quoted_addresses += ", ";
    quoted_addresses += sieve_quote(a);
  }
  const std::string action_head = "vacation :days " + std::to_string(row.days) + " :subject " +
                                  sieve_quote_text(mail::autoreply_subject(row.subject)) + " :addresses [" +
                                  quoted_addresses + "]\r\n";
  const std::string action_body = "    " + sieve_quote_text(row.body) + ";\r\n";

  std::string s;
  s += "# Torvelle: autoodpowiedź (urlop). Skrypt zmienia i usuwa program Torvelle.\r\n";
  s += use_dates ? "require [\"vacation\", \"date\", \"relational\"];\r\n" : "require [\"vacation\"];\r\n";
  s += "if anyof (exists \"list-id\", exists \"list-unsubscribe\", header :contains \"precedence\" [\"bulk\", "
       "\"junk\", \"list\"],\r\n";
  // A message with "Auto-Submitted: no" gets past this test; other values of that header stop the
  // script.
  s += "          header :is \"x-spam-flag\" \"yes\", allof (exists \"auto-submitted\", not header :is "
       "\"auto-submitted\" \"no\")) {\r\n";
  s += "    stop;\r\n";
  s += "}\r\n";
  if (conditions.empty()) {
    s += action_head;
    s += action_body;
  } else {
    s += "if allof (" + conditions + ") {\r\n";
    s += "    " + action_head;
    s += action_body;
    s += "}\r\n";
  }
  return s;
}

}  // namespace torvelle::invites
