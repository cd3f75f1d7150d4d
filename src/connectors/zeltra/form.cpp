/*
 * Carries a new task from its JSON form to the body of a Zeltra save, and reads the answer to that
 * save. Reading the JSON checks only the types of the values; zeltra_form_fields then runs the
 * validation, brings both dates to one shape, turns the plain text description into HTML and
 * encodes the lot as one form row. The caller sends that body and hands the reply to
 * zeltra_save_reply_read. The functions share no state and work only on their arguments, so the
 * current time, row number and ids have to be passed in.
 */
#include "connectors/zeltra/form.h"

#include <array>
#include <cstdio>
#include <functional>
#include <nlohmann/json.hpp>
#include <pugixml.hpp>
#include <vector>

#include "connectors/config.h"
#include "connectors/http.h"
#include "connectors/zeltra/access.h"
#include "connectors/zeltra/tasks.h"
#include "html/html_escape.h"
#include "lib/unicode.h"

namespace torvelle::connectors {

namespace {

// Digits of at least `min` and at most `max` at `pos`; advances it.
std::optional<int> read_number(std::string_view s, std::size_t& pos, std::size_t min, std::size_t max) {
  // The cap on digits, at most 4 in the calls below, also keeps v from overflowing. On too few
  // digits pos may already have moved, so a caller has to give up the parse rather than retry from
  // there.
  std::size_t n = 0;
  int v = 0;
  while (pos < s.size() && n < max && s[pos] >= '0' && s[pos] <= '9') {
    v = v * 10 + (s[pos] - '0');
    ++pos;
    ++n;
  }
  if (n < min) return std::nullopt;
  return v;
}

// Moves pos only on a match.
bool expect(std::string_view s, std::size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// Needs m in 1..12, since it indexes the table unchecked; callers test the month first. The
// century rule makes February 1900 have 28 days and February 2000 have 29.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) return 29;
  return kDays[m - 1];
}

// One of the three accepted forms, read whole: a date, with hours and minutes, with seconds too.
std::optional<std::array<int, 6>> read_datetime(std::string_view s) {
  std::size_t pos = 0;
  auto y = read_number(s, pos, 4, 4);
  if (!y || !expect(s, pos, '-')) return std::nullopt;
  auto m = read_number(s, pos, 1, 2);
  if (!m || !expect(s, pos, '-')) return std::nullopt;
  auto d = read_number(s, pos, 1, 2);
  if (!d) return std::nullopt;
  // The order matters: the month range is tested before days_in_month uses the month as an index.
  if (*m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m)) return std::nullopt;
  std::array<int, 6> out{*y, *m, *d, 0, 0, 0};
  // The text may end here or after the minutes, with the missing parts left at zero. An hour
  // alone, as in "2024-03-05 7", fails at the colon.
  if (pos == s.size()) return out;
  if (!expect(s, pos, ' ')) return std::nullopt;
  auto hh = read_number(s, pos, 1, 2);
  if (!hh || !expect(s, pos, ':')) return std::nullopt;
  auto mm = read_number(s, pos, 1, 2);
  if (!mm || *hh > 23 || *mm > 59) return std::nullopt;
  out[3] = *hh;
  out[4] = *mm;
  if (pos == s.size()) return out;
  if (!expect(s, pos, ':')) return std::nullopt;
  auto ss = read_number(s, pos, 1, 2);
  // Anything left after the seconds, such as a fraction or a zone, rejects the whole text.
  if (!ss || *ss > 59 || pos != s.size()) return std::nullopt;
  out[5] = *ss;
  return out;
}

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Walk back over one UTF-8 character.
    std::size_t start = s.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    // next_char advances its position, so it gets a copy; start must stay on the first byte of the
    // character to cut there.
    std::size_t p = start;
    if (!unicode::is_white_space(unicode::next_char(s, p))) break;
    s = s.substr(0, start);
  }
  return s;
}

}  // namespace

// Reads exactly "YYYY-MM-DD", sep, "HH:MM:SS" and gives seconds since 1970-01-01 00:00:00,
// counting the wall time as it stands with no zone or daylight saving applied. The length test
// comes first, so the fixed indexes below stay within the text.
std::optional<std::int64_t> zeltra_wall_seconds(std::string_view s, char sep) {
  if (s.size() != 19 || s[4] != '-' || s[7] != '-' || s[10] != sep || s[13] != ':' || s[16] != ':') return std::nullopt;
  auto num = [&](std::size_t at, std::size_t len) -> std::optional<int> {
    int v = 0;
    for (std::size_t i = at; i < at + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  const auto y = num(0, 4), m = num(5, 2), d = num(8, 2), hh = num(11, 2), mm = num(14, 2), ss = num(17, 2);
  if (!y || !m || !d || !hh || !mm || !ss) return std::nullopt;
  if (*m < 1 || *m > 12 || *d < 1 || *d > days_in_month(*y, *m) || *hh > 23 || *mm > 59 || *ss > 59)
    return std::nullopt;
  // Days from the civil date (proleptic Gregorian).
  const int yy = *y - (*m <= 2 ? 1 : 0);
  const int era = yy / 400;
  const int yoe = yy - era * 400;
  // Months are counted from March (March 0, February 11), which puts the leap day at the end of
  // the counted year; that is why January and February were given to the year before.
  const int mp = (*m + 9) % 12;
  const int doy = (153 * mp + 2) / 5 + *d - 1;
  const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day zero to 1970-01-01. For that date:
  // yy 1969, era 4, yoe 369, doy 306, doe 135080, and 584388 + 135080 - 719468 = 0.
  const std::int64_t days = static_cast<std::int64_t>(era) * 146097 + doe - 719468;
  return days * 86400 + *hh * 3600 + *mm * 60 + *ss;
}

// Like the other readers here, returns nothing on success and the error text on failure, leaving
// out untouched then. Unsigned values are tested first because the JSON library counts them as
// integers too, and one above INT64_MAX would not fit. A float such as 1.0 is refused.
ZeltraReadError zeltra_read_i64(const Json& v, std::int64_t& out) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(INT64_MAX)) return "invalid value: integer `" + v.dump() + "`, expected i64";
    out = static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v.is_number_integer()) {
    out = v.get<std::int64_t>();
    return std::nullopt;
  }
  return json_invalid_type(v, "i64");
}

ZeltraReadError zeltra_read_string(const Json& v, std::string& out) {
  if (!v.is_string()) return json_invalid_type(v, "a string");
  out = v.get<std::string>();
  return std::nullopt;
}

ZeltraReadError zeltra_read_bool(const Json& v, bool& out) {
  if (!v.is_boolean()) return json_invalid_type(v, "a boolean");
  out = v.get<bool>();
  return std::nullopt;
}

Result<ZeltraForm> zeltra_form_from_json(const Json& value) {
  ZeltraForm f;
  auto e = read_record_fields(value, "ZeltraForm",
                       {{"customerId", [&](const Json& x) { return zeltra_read_i64(x, f.customer_id); }},
                        {"contactId",
                         [&](const Json& x) -> ZeltraReadError {
                           // An explicit null means no contact.
                           if (x.is_null()) {
                             f.contact_id.reset();
                             return std::nullopt;
                           }
                           // Read into a local first, so contact_id is set only when the number is
                           // valid.
                           std::int64_t n = 0;
                           if (auto err = zeltra_read_i64(x, n)) return err;
                           f.contact_id = n;
                           return std::nullopt;
                         }},
                        {"source", [&](const Json& x) { return zeltra_read_string(x, f.source); }},
                        {"taskType", [&](const Json& x) { return zeltra_read_string(x, f.task_type); }},
                        {"subject", [&](const Json& x) { return zeltra_read_string(x, f.subject); }},
                        {"due", [&](const Json& x) { return zeltra_read_string(x, f.due); }},
                        {"urgent", [&](const Json& x) { return zeltra_read_bool(x, f.urgent); }},
                        {"body", [&](const Json& x) { return zeltra_read_string(x, f.body); }},
                        {"enteredAt", [&](const Json& x) { return zeltra_read_string(x, f.entered_at); }}});
  if (e) return AppError::msg(*e);
  return f;
}

// Uses the same keys as zeltra_form_from_json, so the result can be read back. A missing contact
// is written as null, not left out.
Json zeltra_form_to_json(const ZeltraForm& f) {
  Json j = Json::object();
  j["customerId"] = f.customer_id;
  j["contactId"] = f.contact_id ? Json(*f.contact_id) : Json(nullptr);
  j["source"] = f.source;
  j["taskType"] = f.task_type;
  j["subject"] = f.subject;
  j["due"] = f.due;
  j["urgent"] = f.urgent;
  j["body"] = f.body;
  j["enteredAt"] = f.entered_at;
  return j;
}

// Blank input is valid and gives an empty string, meaning no date; callers decide what that stands
// for. Otherwise the result is padded to full length: "2024-3-5T7:05" becomes "2024-03-05
// 07:05:00".
Result<std::string> zeltra_datetime_parse(std::string_view text) {
  std::string t(unicode::trim(text));
  if (t.empty()) return std::string();
  for (char& c : t)
    if (c == 'T') c = ' ';
  const auto v = read_datetime(t);
  if (!v) return AppError::msg("Data „" + t + "” jest nieprawidłowa (oczekiwano RRRR-MM-DD GG:MM).");
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", (*v)[0], (*v)[1], (*v)[2], (*v)[3], (*v)[4],
                (*v)[5]);
  return std::string(buf);
}

// Stops at the first fault, so the order of the tests decides which message the user sees.
Status zeltra_form_validate(const ZeltraForm& f) {
  if (f.customer_id <= 0) return AppError::msg("Wybierz klienta Zeltra.");
  if (f.contact_id && *f.contact_id <= 0) return AppError::msg("Kontakt jest nieprawidłowy.");
  if (f.source != "EMA" && f.source != "TEL" && f.source != "SPO")
    return AppError::msg("Wybierz rodzaj zgłoszenia (e-mail, telefon, spotkanie).");
  if (f.task_type != "SER" && f.task_type != "ULE" && f.task_type != "BLA")
    return AppError::msg("Wybierz typ zadania (Serwis, Ulepszenie, Błąd).");
  if (unicode::trim(f.subject).empty()) return AppError::msg("Podaj temat zadania.");
  // Parsed only for the error; the normalized text is dropped here and made again in
  // zeltra_form_fields.
  TV_TRY(zeltra_datetime_parse(f.due));
  TV_TRY(zeltra_datetime_parse(f.entered_at));
  return {};
}

std::string zeltra_description_html(std::string_view text) {
  std::string kept;
  std::size_t count = 0;
  std::size_t pos = 0;
  // The limit counts characters kept, not bytes or dropped controls, and applies before escaping,
  // so the HTML may be longer.
  while (pos < text.size() && count < 20000) {
    const char32_t c = unicode::next_char(text, pos);
    if (c == '\r' && pos < text.size() && text[pos] == '\n') continue;  // CR LF reads as LF
    // Drops control characters except tab and line feed. A lone CR goes too, without becoming a
    // line break.
    if ((c < 0x20 && c != '\t' && c != '\n') || (c >= 0x7F && c <= 0x9F)) continue;
    unicode::append_utf8(kept, c);
    ++count;
  }
  std::string_view whole = unicode::trim(kept);
  std::string out;
  std::size_t start = 0;
  // Blank text yields an empty result, with no empty paragraph. Extra line feeds between
  // paragraphs are trimmed away, but a line holding only spaces does not split: it stays in the
  // paragraph as an empty line.
  while (start <= whole.size()) {
    std::size_t end = whole.find("\n\n", start);
    if (end == std::string_view::npos) end = whole.size();
    const std::string_view para = unicode::trim(whole.substr(start, end - start));
    if (!para.empty()) {
      out += "<p>";
      std::size_t ls = 0;
      bool first = true;
      while (ls <= para.size()) {
        std::size_t le = para.find('\n', ls);
        if (le == std::string_view::npos) le = para.size();
        if (!first) out += "<br>";
        // Escaping is done per line, after splitting, so the tags added here stay intact. Only the
        // line's end is trimmed; its indentation is kept.
        out += html::html_escape(trim_end(para.substr(ls, le - ls)));
        first = false;
        ls = le + 1;
      }
      out += "</p>";
    }
    start = end + 2;
  }
  return out;
}

Result<std::string> zeltra_form_fields(const ZeltraForm& f, std::int64_t employee, std::int64_t row,
                                       std::int64_t entry_id, std::string_view now_text) {
  TV_TRY(zeltra_form_validate(f));
  std::string entered = TV_TRY(zeltra_datetime_parse(f.entered_at));
  // now_text goes in as given, without the date check, so the caller must supply it in the same
  // format.
  if (entered.empty()) entered = std::string(now_text);
  const std::string due = TV_TRY(zeltra_datetime_parse(f.due));
  // Blanks are collapsed before the cut, so runs of them don't use up the 250 characters.
  const std::string title(unicode::cut_chars(collapse_blanks(f.subject), 250));
  const std::string emp = std::to_string(employee);
  const std::pair<std::string_view, std::string> pairs[] = {
      {"id_bpra", emp},
      {"id_bpra_wprow", emp},
      {"id_bkth", std::to_string(f.customer_id)},
      {"id", std::to_string(entry_id)},
      {"zrodlo", f.source},
      {"publiczne", "1"},
      {"status", "WPR"},
      {"typ", f.task_type},
      {"konakt", ""},
      {"id_bzak", ""},
      {"email", ""},
      {"notatka", ""},
      {"faktura_tresc", ""},
      {"faktura_kwota", ""},
      {"faktura_id_bpra", ""},
      {"faktura_id_bzad", ""},
      {"id_bpkh", f.contact_id ? std::to_string(*f.contact_id) : std::string()},
      {"data_wprow", entered},
      {"data_rozp", ""},
      {"data_zak", ""},
      {"nazwa", title},
      {"szczegoly", "0"},
      {"termin", due},
      {"priorytet", f.urgent ? "1" : "0"},
      {"public", "1"},
      {"weryfikuj", "0"},
      {"faktura", "0"},
      {"kontrahenta", "0"},
      {"tresc", zeltra_description_html(f.body)},
      {"komentarz", ""},
      {"myFiles_count", "0"},
      {"!nativeeditor_status", "inserted"},
  };
  // Each field name carries the row number, and the closing ids names that row: with row 7 the
  // body holds "7_typ=SER" and ends in "ids=7".
  const std::string prefix = std::to_string(row) + "_";
  std::string out;
  for (const auto& [name, value] : pairs) {
    out += prefix;
    out += url_encode_component(name);
    out += '=';
    out += url_encode_component(value);
    out += '&';
  }
  out += "ids=" + std::to_string(row);
  return out;
}

// Returns the type attribute and the trimmed text of the first action element. It does not judge
// the type, so getting a pair is not yet proof of a successful save; a missing attribute comes
// back as an empty string.
Result<std::pair<std::string, std::string>> zeltra_save_reply_read(std::string_view reply) {
  pugi::xml_document doc;
  if (!zeltra_xml_load(reply, doc))
    return AppError::msg("Zeltra zwrócił po zapisie odpowiedź, która nie jest XML-em.");
  pugi::xml_node action;
  const pugi::xml_node root = doc.document_element();
  // Starts at the root's children, so a root itself named action does not count.
  for (auto it = root.begin(); it != root.end() && !action; ++it) {
    // Depth first, in document order.
    std::vector<pugi::xml_node> stack{*it};
    while (!stack.empty() && !action) {
      const pugi::xml_node n = stack.back();
      stack.pop_back();
      if (n.type() != pugi::node_element) continue;
      if (xml_local_name(n) == "action") {
        action = n;
        break;
      }
      std::vector<pugi::xml_node> kids;
      for (auto k = n.first_child(); k; k = k.next_sibling()) kids.push_back(k);
      // Pushed in reverse so that the first child is popped first, which keeps document order.
      for (auto k = kids.rbegin(); k != kids.rend(); ++k) stack.push_back(*k);
    }
  }
  if (!action) return AppError::msg("Zeltra nie potwierdził zapisu zadania.");
  return std::pair<std::string, std::string>{action.attribute("type").value(),
                                             std::string(unicode::trim(xml_first_text(action)))};
}

}  // namespace torvelle::connectors
