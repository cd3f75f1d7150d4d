/*
 * Fills the path and body templates of connector operations with ticket data, and reads values
 * back out of JSON replies. ticket_task_source_load collects the ticket's fields,
 * task_payload_build turns them into a list of texts, and template_render puts those into a
 * template. The list is positional: its order must match kPlaceholderNames, because names are
 * looked up by index. The same scanner serves template_check, which needs no payload, so checking
 * and rendering accept the same placeholders. json_pointer_text handles the other direction, from
 * a reply to plain text.
 */
#include "connectors/template/template.h"

#include <cmath>
#include <cstdio>

#include "connectors/http.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "runtime/local_time.h"
#include "store/sqlite.h"
#include "tickets/intake.h"

namespace torvelle::connectors {

namespace {

// Indexed by priority 0 to 5, so the order matters.
constexpr std::string_view kPriorityNames[] = {"Do oceny", "Krytyczny", "Wysoki", "Normalny", "Niski",
                                               "Bez znaczenia"};

// Returns the list's size for an unknown name; TaskPayload::get and placeholder_known both test
// for that.
std::size_t index_of(std::string_view name) {
  for (std::size_t i = 0; i < kPlaceholderNames.size(); ++i)
    if (kPlaceholderNames[i] == name) return i;
  return kPlaceholderNames.size();
}

std::optional<std::string> rfc3339_utc(std::int64_t secs) {
  std::int64_t days = secs / 86400;
  std::int64_t rem = secs % 86400;
  // Division rounds toward zero, so times before 1970 need a step back. For -1, days 0 and rem -1
  // become days -1 and rem 86399, giving 1969-12-31T23:59:59Z.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const auto [y, m, d] = runtime::civil_from_days(days);
  // The format has room for four year digits; other years give no text.
  if (y < 0 || y > 9999) return std::nullopt;
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(y), m, d,
                static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  return std::string(buf);
}

// Prepares mail text for a task: unified line ends, no control characters, trimmed and limited in
// length.
std::string clean_text(std::string_view raw) {
  std::string s;
  for (std::size_t i = 0; i < raw.size(); ++i) {
    // Drops the CR of a CRLF pair. A lone CR is removed by the next loop along with the other
    // control characters.
    if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n') continue;
    s += raw[i];
  }
  std::string kept;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char32_t c = unicode::next_char(s, pos);
    if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F)) continue;
    unicode::append_utf8(kept, c);
  }
  const std::string_view t = unicode::trim(kept);
  // Counts characters, not bytes, so a multi-byte letter is not split. The ellipsis comes on top
  // of the 1500.
  if (unicode::char_count(t) > 1500) return std::string(unicode::cut_chars(t, 1500)) + "\u2026";
  return std::string(t);
}

// Decides whether a value may stand in JSON without quotes. "0" and "-12" pass; "", "007" and
// "High" do not, as JSON allows no leading zeros. Fifteen digits also fit a double exactly, so a
// reader using doubles loses nothing.
bool plain_integer(std::string_view v) {
  std::string_view d = v;
  if (!d.empty() && d.front() == '-') d.remove_prefix(1);
  if (d.empty() || d.size() > 15) return false;
  for (char c : d)
    if (c < '0' || c > '9') return false;
  return !(d.size() > 1 && d.front() == '0');
}

AppError invalid_placeholder() {
  return msg_error("Nieprawidłowy znacznik w szablonie: po „{{” ma być nazwa i „}}”.",
                   "Invalid placeholder in the template: “{{” must be followed by a name and “}}”.");
}

AppError unknown_placeholder(std::string_view name) {
  std::string list;
  for (auto n : kPlaceholderNames) {
    if (!list.empty()) list += ", ";
    list += "{{" + std::string(n) + "}}";
  }
  const std::uint8_t lang = i18n::ui_language();
  // In this format string doubled braces stand for literal ones, so {{{{{name}}}}} prints the name
  // inside {{ and }}.
  if (lang == i18n::kGerman)
    return AppError::msg(i18n::translate_format("Unknown placeholder {{{{{name}}}}}. Available: {}.",
                                                {list, i18n::arg("name", name)}));
  if (lang == i18n::kEnglish)
    return AppError::msg("Unknown placeholder {{" + std::string(name) + "}}. Available: " + list + ".");
  return AppError::msg("Nieznany znacznik {{" + std::string(name) + "}}. Dostępne: " + list + ".");
}

// The shared reading of render and check; `payload` null for the check.
Result<std::string> run(std::string_view tpl, const TaskPayload* payload, TemplateMode mode) {
  std::string out;
  // Track whether the scan is inside a JSON string. Only the template's own characters change
  // these flags; inserted values are escaped and cannot end a string.
  bool in_string = false, escaped = false;
  std::size_t i = 0;
  while (i < tpl.size()) {
    if (tpl.compare(i, 2, "{{") == 0) {
      auto ph = placeholder_parse(tpl.substr(i + 2));
      if (!ph) return invalid_placeholder();
      if (!placeholder_known(ph->name)) return unknown_placeholder(ph->name);
      i += 2 + ph->consumed;
      // A check stops here for this placeholder: its form and name have been tested, and there is
      // no value to insert.
      if (!payload) continue;
      const std::string& value = payload->get(ph->name);
      if (mode == TemplateMode::Address) {
        // Encoding keeps a value within its part of the address: "a/b" becomes "a%2Fb" and adds no
        // path segment.
        out += url_encode_component(value);
      } else if (in_string) {
        // The template already supplies the quotes here, so only the inside of the string is
        // escaped.
        out += json_escape(value);
      } else if ((ph->name == "priority" || ph->name == "priority_local" || ph->name == "ticket_id") &&
                 plain_integer(value)) {
        // Lets {"p": {{priority}}} become {"p": 2}. If the priority map gives "High", the value
        // fails plain_integer and the branch below quotes it.
        out += value;
      } else {
        out += '"';
        out += json_escape(value);
        out += '"';
      }
      continue;
    }
    const char c = tpl[i];
    if (mode == TemplateMode::Body) {
      if (!in_string) {
        if (c == '"') in_string = true;
      } else if (escaped) {
        // The character after a backslash is consumed without being examined, so \" does not close
        // the string.
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
    }
    out += c;
    ++i;
  }
  // A blank result is let through because rest_request_build treats it as no body.
  if (payload && mode == TemplateMode::Body && !unicode::trim(out).empty()) {
    if (!Json::accept(out))
      return msg_error("Szablon treści po podstawieniu nie jest poprawnym JSON-em. Sprawdź przecinki i cudzysłowy.",
                       "After substitution, the body template isn't valid JSON. Check the commas and quotes.");
  }
  return out;
}

std::string number_text(const Json& v) {
  if (v.is_number_integer()) return v.dump();
  const double d = v.get<double>();
  // The shortest form that reads back to the same value.
  char buf[64];
  // Tries rising precision until the text reads back as the same double: 0.1 stops at one digit,
  // 2.5 at two. Seventeen digits are enough for any finite double.
  for (int prec = 1; prec <= 17; ++prec) {
    std::snprintf(buf, sizeof buf, "%.*g", prec, d);
    if (std::strtod(buf, nullptr) == d) break;
  }
  return buf;
}

}  // namespace

const std::string& TaskPayload::get(std::string_view name) const {
  // Static because the function returns a reference, which must stay valid after the call.
  static const std::string kEmpty;
  const std::size_t i = index_of(name);
  return i < values.size() ? values[i] : kEmpty;
}

std::string_view task_priority_name(int priority) {
  // Out-of-range priorities are clamped, so the array is not read past its ends.
  return kPriorityNames[priority < 0 ? 0 : priority > 5 ? 5 : priority];
}

// Escapes the text without adding quotes; run adds them where needed. Bytes from 0x80 up pass
// unchanged, which keeps UTF-8 letters whole.
std::string json_escape(std::string_view s) {
  std::string out;
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u00%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

Result<TaskSource> ticket_task_source_load(store::Connection& conn, std::int64_t ticket_id) {
  auto row = TV_TRY((store::query_optional<std::tuple<std::string, std::string, std::int64_t, std::string,
                                                       std::optional<std::int64_t>, std::string, std::string>>(
      conn,
      "SELECT t.subject, t.summary, t.priority, t.category, t.due, coalesce(c.name, ''), coalesce(c.email, '') "
      "FROM tickets t LEFT JOIN clients c ON c.id = t.client_id WHERE t.id = ?1",
      ticket_id)));
  if (!row) return msg_error("nie ma takiego zgłoszenia", "no such ticket");
  TaskSource s;
  std::optional<std::int64_t> due;
  std::int64_t priority = 0;
  std::tie(s.subject, s.summary, priority, s.category, due, s.client_name, s.client_email) = std::move(*row);
  // Tickets made before titles lost their reply prefixes still carry them; a task never does.
  s.subject = tickets::ticket_title(s.subject);
  // Brings the stored number into the 0 to 5 range that the names and the priority map use: -3
  // becomes 0 and 9 becomes 5.
  s.priority = priority < 1 ? 0 : priority > 5 ? 5 : static_cast<int>(priority);
  s.priority_name = std::string(task_priority_name(s.priority));
  if (due) s.due_text = rfc3339_utc(*due);
  auto msg = TV_TRY((store::query_optional<std::tuple<std::string, std::string>>(
      conn,
      "SELECT body_text, preview FROM messages WHERE ticket_id = ?1 AND outgoing = 0 ORDER BY date DESC, id DESC "
      "LIMIT 1",
      ticket_id)));
  if (msg) {
    const auto& [body, preview] = *msg;
    // Uses the newest incoming message, with its preview when the body is blank. Without such a
    // message the text keeps its default.
    s.text = clean_text(unicode::trim(body).empty() ? preview : body);
  }
  s.ticket_id = ticket_id;
  return s;
}

TaskPayload task_payload_build(const TaskSource& source, const PriorityMap* priority_map,
                               std::string_view external_id) {
  TaskPayload p;
  const std::string number = std::to_string(source.priority);
  std::string mapped = number;
  if (priority_map) {
    if (auto it = priority_map->find(number); it != priority_map->end()) {
      const std::string_view v = unicode::trim(it->second);
      // A blank mapping counts as none, so the number is sent. With priority 2 and "2" mapped to
      // "High", the mapped text and the plain "2" both go into the payload.
      if (!v.empty()) mapped = std::string(v);
    }
  }
  // RFC 3339 text begins with the date, so its first ten characters also serve as the date-only
  // value: "2026-11-16T09:00:00Z" gives "2026-11-16". No due time leaves both empty.
  const std::string due = source.due_text.value_or("");
  // The order is the contract with kPlaceholderNames. Adding or moving a value here without the
  // same change there would put wrong data into templates.
  p.values = {source.subject,
              source.summary,
              mapped,
              source.priority_name,
              number,
              source.category,
              source.client_name,
              source.client_email,
              due,
              due.substr(0, std::min<std::size_t>(10, due.size())),
              source.text,
              std::to_string(source.ticket_id),
              std::string(external_id)};
  return p;
}

// Gives the external id a short text, so a template using it renders with something in that place
// without a ticket.
TaskPayload empty_task_payload() {
  TaskSource s;
  return task_payload_build(s, nullptr, "x");
}

TaskSource sample_task_source() {
  TaskSource s;
  s.subject = "Awaria terminala płatniczego";
  s.summary = "Terminal w sklepie nie przyjmuje kart od rana.";
  // Must agree with the name on the next line, as both are set by hand here; for real tickets the
  // name comes from task_priority_name.
  s.priority = 2;
  s.priority_name = "Wysoki";
  s.category = "Awaria";
  s.client_name = "Anna Nowak";
  s.client_email = "anna.nowak@example.com";
  s.due_text = "2026-11-16T09:00:00Z";
  s.text = "Dzień dobry,\nterminal nie przyjmuje kart od 8:00. Proszę o pilny kontakt.";
  s.ticket_id = 123;
  return s;
}

// Expects the text after "{{". `consumed` includes the closing braces: for " id }} x" the close is
// at 4 and consumed is 6, so the scan resumes right after them.
std::optional<Placeholder> placeholder_parse(std::string_view after_open) {
  const std::size_t close = after_open.find("}}");
  if (close == std::string_view::npos) return std::nullopt;
  const std::string_view name = unicode::trim(after_open.substr(0, close));
  if (name.empty()) return std::nullopt;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || c == '_')) return std::nullopt;
  return Placeholder{std::string(name), close + 2};
}

bool placeholder_known(std::string_view name) { return index_of(name) < kPlaceholderNames.size(); }

Result<std::string> template_render(std::string_view tpl, const TaskPayload& payload, TemplateMode mode) {
  return run(tpl, &payload, mode);
}

Status template_check(std::string_view tpl) {
  // Address mode only avoids the string tracking here. Without a payload there is no JSON check,
  // so errors concern placeholders alone.
  auto r = run(tpl, nullptr, TemplateMode::Address);
  if (!r.ok()) return std::move(r).error();
  return {};
}

AppError task_address_template_error(std::string_view message) {
  return AppError::msg("Szablon adresu zadania: " + std::string(message));
}

// Follows a JSON pointer or a dotted path and returns the value as text. A path that leads nowhere
// gives nullopt, which callers use to choose a fallback or report an error.
std::optional<std::string> json_pointer_text(const Json& value, std::string_view pointer) {
  std::string p(unicode::trim(pointer));
  if (p.empty()) return std::nullopt;
  // Accepts the dotted form too: "data.0.id" becomes "/data/0/id". A pointer that starts with a
  // slash keeps its dots as part of the key.
  if (p.front() != '/') {
    for (char& c : p)
      if (c == '.') c = '/';
    p.insert(p.begin(), '/');
  }
  const Json* cur = &value;
  std::size_t start = 1;
  while (true) {
    const std::size_t slash = p.find('/', start);
    std::string token = p.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    std::string decoded;
    for (std::size_t i = 0; i < token.size(); ++i) {
      // JSON pointer escapes: "a~1b" names the key "a/b" and "~0" stands for "~". A tilde followed
      // by anything else makes the pointer invalid.
      if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
        decoded += token[i + 1] == '0' ? '~' : '/';
        ++i;
      } else if (token[i] == '~') {
        return std::nullopt;
      } else {
        decoded += token[i];
      }
    }
    if (cur->is_object()) {
      auto it = cur->find(decoded);
      if (it == cur->end()) return std::nullopt;
      cur = &*it;
    } else if (cur->is_array()) {
      // Array indexes follow the JSON pointer form, so "0" is accepted and "01" is not.
      if (decoded.empty() || (decoded.size() > 1 && decoded[0] == '0')) return std::nullopt;
      std::size_t idx = 0;
      for (char c : decoded) {
        // The limit is tested before each multiplication, so a long run of digits cannot overflow
        // idx.
        if (c < '0' || c > '9' || idx > 100000000) return std::nullopt;
        idx = idx * 10 + static_cast<std::size_t>(c - '0');
      }
      if (idx >= cur->size()) return std::nullopt;
      cur = &(*cur)[idx];
    } else {
      return std::nullopt;
    }
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  if (cur->is_boolean()) return cur->get<bool>() ? "true" : "false";
  if (cur->is_number()) return number_text(*cur);
  if (cur->is_string()) {
    const std::string_view t = unicode::trim(cur->get_ref<const std::string&>());
    // A blank string counts as missing, so an empty id or status in a reply is not taken for a
    // real one.
    if (t.empty()) return std::nullopt;
    return std::string(t);
  }
  // Null, objects and arrays have no single text form and count as not found.
  return std::nullopt;
}

}  // namespace torvelle::connectors
