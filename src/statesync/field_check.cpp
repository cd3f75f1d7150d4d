/*
 * Judges and normalizes single field values, each addressed by a kind and a field name. The check
 * looks the pair up in a table that rules() builds once and runs the predicate found there; the
 * predicates answer false for a wrong JSON type instead of throwing. Normalizing is a separate
 * chain of branches that does not run the check, so it has to cope with JSON of any shape and
 * mostly hands back what it does not recognize. Both paths read rule conditions and actions
 * through the same readers and validators, so what one accepts the other does not empty.
 */
#include "statesync/field_check.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <map>
#include <set>

#include <nlohmann/json.hpp>

#include "knowledge/reply_templates.h"
#include "lib/json.h"
#include "lib/sync_refs.h"
#include "lib/unicode.h"
#include "statesync/records.h"
#include "tickets/sla/sla_settings.h"
#include "tickets/ticket_rules.h"

namespace torvelle::statesync {

namespace {

constexpr std::int64_t kTimeMax = 253'402'300'799;
constexpr std::int64_t kPositionMax = 1'000'000'000'000'000;

// The range 127 to 159 includes 0x85, a line break in Unicode, which is why knowledge_title has to
// let it back in by name.
bool control(char32_t c) { return c < 32 || (c >= 127 && c <= 159); }

// Counts code points by skipping UTF-8 continuation bytes, those of the form 10xxxxxx. "é" is C3
// A9: C3 counts, A9 does not, so the result is 1. Limits checked with this are in characters,
// while those checked with size() are in bytes.
std::size_t chars(std::string_view s) {
  return static_cast<std::size_t>(std::count_if(s.begin(), s.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  }));
}

// Every code point passes `ok`.
template <class F>
bool all_chars(std::string_view s, F ok) {
  std::size_t pos = 0;
  // next_char moves pos past the code point it returns, which is what ends the loop. An empty
  // string passes whatever the predicate is.
  while (pos < s.size()) {
    if (!ok(unicode::next_char(s, pos))) return false;
  }
  return true;
}

bool clean(std::string_view s) { return all_chars(s, [](char32_t c) { return !control(c); }); }
bool no_nul(std::string_view s) { return s.find('\0') == std::string_view::npos; }

// A JSON integer in [lo, hi]; a double never is one, not even 1.0.
bool integer_in(const Json& v, std::int64_t lo, std::int64_t hi) {
  // The unsigned case must come first, because the JSON library answers is_number_integer() with
  // true for unsigned numbers too. Read as int64, 9223372036854775808 would turn negative; here it
  // is compared with the int64 maximum as unsigned and refused before the cast.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) &&
           static_cast<std::int64_t>(u) >= lo && static_cast<std::int64_t>(u) <= hi;
  }
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    return i >= lo && i <= hi;
  }
  return false;
}

// Gives a pointer into v, valid only as long as v lives and is unchanged, or null when v is no
// string. Callers test the pointer first, so the type check and the access are one step.
const std::string* str(const Json& v) { return v.is_string() ? &v.get_ref<const std::string&>() : nullptr; }

// Up to n characters with no NUL. Other control characters pass, line breaks and tabs among them;
// fields that must not hold them use line, multi_line or clean instead.
bool text(const Json& v, std::size_t n) {
  const auto* s = str(v);
  return s && chars(*s) <= n && no_nul(*s);
}
bool text_or_null(const Json& v, std::size_t n) { return v.is_null() || text(v, n); }
// A field its editor shows on one line: no line break and no other control character; a tab
// is white space like a blank and stays, as the editors keep it.
bool line(const Json& v, std::size_t n) {
  const auto* s = str(v);
  return s && chars(*s) <= n && all_chars(*s, [](char32_t c) { return !control(c) || c == 9; });
}
bool is_flag(const Json& v) { return v.is_boolean(); }
bool time_value(const Json& v) { return v.is_null() || integer_in(v, 0, kTimeMax); }
bool position(const Json& v) { return integer_in(v, 0, kPositionMax); }
// Like line, but line feed (10) and carriage return (13) pass besides the tab. Carriage returns
// are accepted here because line_ends turns them into line feeds when the value is normalized.
bool multi_line(const Json& v, std::size_t n) {
  const auto* s = str(v);
  return s && chars(*s) <= n &&
         all_chars(*s, [](char32_t c) { return !control(c) || c == 9 || c == 10 || c == 13; });
}
// Both limits are inclusive and count bytes, not characters. With lo at 0 an empty string passes.
bool clean_bytes(const Json& v, std::size_t lo, std::size_t hi) {
  const auto* s = str(v);
  return s && s->size() >= lo && s->size() <= hi && clean(*s);
}
// One element that is no string, or that ok refuses, refuses the whole array. An empty array
// passes, as does one of exactly max elements.
bool string_array(const Json& v, std::size_t max, const std::function<bool(const std::string&)>& ok) {
  if (!v.is_array() || v.size() > max) return false;
  return std::all_of(v.begin(), v.end(), [&](const Json& e) { return e.is_string() && ok(e.get_ref<const std::string&>()); });
}

// The shared shape of the "ext" fields: an object of at most 20 members whose names are 1 to 300
// bytes without control characters. What a member may hold is left to member_ok. An empty object
// passes.
bool link_members(const Json& v, const std::function<bool(const Json&)>& member_ok) {
  if (!v.is_object() || v.size() > 20) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const auto& name = it.key();
    if (name.empty() || name.size() > 300 || !clean(name)) return false;
    if (!member_ok(it.value())) return false;
  }
  return true;
}

// Absence is fine, but a member that is present with null still goes to ok, and the checks passed
// in this file refuse null. Callers make sure first that obj is an object.
bool optional_member(const Json& obj, const char* name, const std::function<bool(const Json&)>& ok) {
  auto it = obj.find(name);
  return it == obj.end() || ok(*it);
}

bool contact_links(const Json& v) {
  return link_members(v, [](const Json& m) {
    if (!m.is_object()) return false;
    // Only these three names are looked at; a member under another name does not refuse the value.
    for (const char* k : {"cu", "ct", "ctp"}) {
      if (!optional_member(m, k, [](const Json& x) { return clean_bytes(x, 0, 100); })) return false;
    }
    return true;
  });
}

bool ticket_links(const Json& v) {
  return link_members(v, [](const Json& m) {
    if (!m.is_object() || m.empty()) return false;
    auto id = m.find("id");
    // The order matters: clean_bytes proves that the id is a string before get_ref reads it as
    // one. The trim then refuses an id of blanks alone, which the lower limit of 0 would let
    // through.
    if (id == m.end() || !clean_bytes(*id, 0, 100) || unicode::trim(id->get_ref<const std::string&>()).empty()) {
      return false;
    }
    return optional_member(m, "st", [](const Json& x) { return text(x, 200); }) &&
           optional_member(m, "done", [](const Json& x) { return x.is_boolean(); }) &&
           optional_member(m, "cu", [](const Json& x) { return clean_bytes(x, 0, 100); });
  });
}

// Null and an empty object both pass. Otherwise there are at most 10 members, with names of up to
// 2 bytes and integers from 0 to 10,000,000; a null inside the object is refused.
bool sla_override(const Json& v) {
  if (v.is_null()) return true;
  if (!v.is_object() || v.size() > 10) return false;
  for (auto it = v.begin(); it != v.end(); ++it) {
    if (it.key().size() > 2 || !integer_in(it.value(), 0, 10'000'000)) return false;
  }
  return true;
}

bool sla_cfg(const Json& v) {
  // The size of the serialized text is limited before the settings are read, so an oversized value
  // never reaches the reader.
  if (sync_json_text(v).size() > 2000) return false;
  auto s = sla_settings_read(v);
  return s.ok() && tickets::sla_settings_validate(std::move(s).value()).ok();
}

bool template_name(const Json& v) {
  const auto* s = str(v);
  return s && knowledge::validate_template_name(*s).ok();
}

// Reading checks the shape and validation checks the content; the cleaned result is dropped, as
// only the verdict counts here. ticket_rule_condition_parse repeats the same two calls to get the
// cleaned list, so keep the two in step.
bool conditions(const Json& v) {
  auto c = tickets::conditions_read(v, "conds");
  return c.ok() && tickets::validate_ticket_rule_conditions(std::move(c).value()).ok();
}

bool actions(const Json& v) {
  auto a = tickets::actions_read(v, "acts");
  return a.ok() && tickets::validate_ticket_rule_actions(std::move(a).value()).ok();
}

bool cats(const Json& v) {
  return string_array(v, 50, [](const std::string& s) {
    // The length is that of the trimmed text, but clean sees the untrimmed one. " Sales " counts
    // as 5 and passes, while "Sales" with a tab behind it is refused.
    const auto n = chars(unicode::trim(s));
    return n >= 1 && n <= 40 && clean(s);
  });
}

// Line breaks and tabs are let through because collapse_spaces later folds white space into single
// blanks. The limit of 200 applies to the text before that folding.
bool knowledge_title(const Json& v) {
  const auto* s = str(v);
  if (!s || chars(*s) > 200 || unicode::trim(*s).empty()) return false;
  return all_chars(*s, [](char32_t c) { return !control(c) || (c >= 9 && c <= 13) || c == 0x85; });
}

using Rule = bool (*)(const Json&);

// Built on the first call and then only read; C++ makes the initialization of a local static safe
// between threads. The keys are views of string literals, which live as long as the program, so a
// kind or field added here must not be a view of a temporary string. The rules are plain function
// pointers, so a lambda given to add cannot capture anything.
const std::map<std::pair<std::string_view, std::string_view>, Rule>& rules() {
  static const std::map<std::pair<std::string_view, std::string_view>, Rule> table = [] {
    std::map<std::pair<std::string_view, std::string_view>, Rule> t;
    auto add = [&](std::string_view kind, std::initializer_list<std::string_view> fields, Rule r) {
      for (auto f : fields) t[{kind, f}] = r;
    };
    // Tickets.
    add("t", {"status"}, [](const Json& v) {
      const auto* s = str(v);
      return s && (*s == "new" || *s == "open" || *s == "waiting" || *s == "closed");
    });
    // Null is refused here, unlike the "prio" fields of contacts, companies and mail rules, where
    // null passes.
    add("t", {"priority"}, [](const Json& v) { return integer_in(v, 0, 5); });
    add("t", {"category"}, [](const Json& v) { return line(v, 200); });
    // The limit of 320 counts bytes. Null passes, but an empty string does not, as it has no "@".
    add("t", {"client"}, [](const Json& v) {
      if (v.is_null()) return true;
      const auto* s = str(v);
      return s && s->find('@') != std::string::npos && s->size() <= 320;
    });
    add("t", {"company", "merged"}, [](const Json& v) { return text_or_null(v, 600); });
    add("t", {"snoozed", "due", "fu_until", "fu_off", "rs", "rs_off"}, time_value);
    add("t", {"summary"}, [](const Json& v) { return line(v, 2000); });
    add("t", {"rmsg"}, [](const Json& v) { return text(v, 600); });
    add("t", {"fu_mute"}, is_flag);
    add("t", {"folders"}, [](const Json& v) {
      return string_array(v, 20, [](const std::string& s) { return chars(s) <= 1000 && no_nul(s); });
    });
    // An empty string passes without going through the name check; any other text must satisfy it.
    add("t", {"tpl"}, [](const Json& v) {
      const auto* s = str(v);
      return s && (s->empty() || knowledge::validate_template_name(*s).ok());
    });
    add("t", {"ext"}, ticket_links);
    // Notes.
    add("n", {"ticket"}, [](const Json& v) { return text(v, 600) && !v.get_ref<const std::string&>().empty(); });
    // Uses integer_in directly because null is refused here, while "edited" takes null through
    // time_value.
    add("n", {"at"}, [](const Json& v) { return integer_in(v, 0, kTimeMax); });
    add("n", {"edited"}, time_value);
    add("n", {"author"}, [](const Json& v) { return line(v, 50); });
    add("n", {"origin"}, [](const Json& v) { return text(v, 200); });
    add("n", {"text"}, [](const Json& v) { return text(v, 20000); });
    add("n", {"del"}, is_flag);
    add("ms", {"until"}, time_value);
    // Contacts and companies.
    add("c", {"name", "role"}, [](const Json& v) { return line(v, 300); });
    add("c", {"company", "merged"}, [](const Json& v) { return text_or_null(v, 600); });
    add("c", {"phone"}, [](const Json& v) { return line(v, 100); });
    add("c", {"notes"}, [](const Json& v) { return text(v, 20000); });
    add("c", {"prio"}, [](const Json& v) { return v.is_null() || integer_in(v, 1, 5); });
    add("c", {"vip", "ignored", "added", "del"}, is_flag);
    add("c", {"ext"}, contact_links);
    add("co", {"name"}, [](const Json& v) { return line(v, 300); });
    add("co", {"phone", "tax_id"}, [](const Json& v) { return line(v, 100); });
    add("co", {"address"}, [](const Json& v) { return text(v, 1000); });
    add("co", {"website"}, [](const Json& v) { return line(v, 500); });
    add("co", {"notes"}, [](const Json& v) { return text(v, 20000); });
    add("co", {"prio"}, [](const Json& v) { return v.is_null() || integer_in(v, 1, 5); });
    add("co", {"merged"}, [](const Json& v) { return text_or_null(v, 600); });
    add("co", {"ignored", "del"}, is_flag);
    add("co", {"domains"}, [](const Json& v) {
      return string_array(v, 100, [](const std::string& s) { return chars(s) <= 255 && no_nul(s); });
    });
    add("co", {"sla"}, sla_override);
    add("co", {"ext"}, [](const Json& v) {
      return link_members(v, [](const Json& m) { return clean_bytes(m, 0, 100); });
    });
    // Mail rules.
    add("r", {"field"}, [](const Json& v) {
      const auto* s = str(v);
      return s && (*s == "to" || *s == "from" || *s == "list" || *s == "name" || *s == "domain" || *s == "subject");
    });
    // get_ref throws on anything but a string, so text has to stand to the left of the &&.
    add("r", {"pattern"}, [](const Json& v) { return text(v, 500) && clean(v.get_ref<const std::string&>()); });
    add("r", {"prio"}, [](const Json& v) { return v.is_null() || integer_in(v, 0, 5); });
    add("r", {"label"}, [](const Json& v) { return v.is_null() || integer_in(v, 1, 5); });
    // Null passes but an empty string does not, as the lower limit is 1 byte.
    add("r", {"move"}, [](const Json& v) { return v.is_null() || clean_bytes(v, 1, 1000); });
    add("r", {"sources"}, [](const Json& v) {
      return string_array(v, 50, [](const std::string& s) { return !s.empty() && s.size() <= 1000 && clean(s); });
    });
    add("r", {"cats"}, cats);
    add("r", {"ticket", "flag", "del"}, is_flag);
    add("r", {"pos"}, position);
    add("sa", {"cfg"}, sla_cfg);
    // Ticket rules.
    add("tr", {"name"}, [](const Json& v) {
      const auto* s = str(v);
      return s && tickets::validate_ticket_rule_name(*s).ok();
    });
    add("tr", {"on", "all", "del"}, is_flag);
    add("tr", {"pos"}, position);
    add("tr", {"conds"}, conditions);
    add("tr", {"acts"}, actions);
    // Knowledge, templates, folder instructions.
    for (std::string_view k : {"kp", "ka"}) {
      add(k, {"title"}, knowledge_title);
      add(k, {"body"}, [](const Json& v) { return multi_line(v, 20000); });
      add(k, {"del"}, is_flag);
    }
    for (std::string_view k : {"rp", "ra"}) {
      add(k, {"name"}, template_name);
      // text goes first for two reasons: it proves the value is a string for get_ref, and it keeps
      // a body over 200,000 characters away from the body check.
      add(k, {"body"}, [](const Json& v) {
        return text(v, 200000) && knowledge::reply_template_body_check(v.get_ref<const std::string&>()).ok();
      });
      add(k, {"shortcut"}, [](const Json& v) {
        const auto* s = str(v);
        return s && knowledge::validate_reply_template_shortcut(*s).ok();
      });
      add(k, {"pos"}, position);
      add(k, {"del"}, is_flag);
    }
    add("fa", {"text"}, [](const Json& v) { return multi_line(v, 8000); });
    return t;
  }();
  return table;
}

// Trims and folds in one pass: a blank is written only once a further visible character follows. "
// a \t b " gives "a b": the leading blanks find out empty, the run after "a" sets pending, "b"
// writes the one blank, and the trailing blank leaves pending set but unused.
std::string collapse_spaces(std::string_view s) {
  std::string out;
  bool pending = false;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_char(s, pos);
    if (unicode::is_white_space(c)) {
      pending = !out.empty();
      continue;
    }
    if (pending) out.push_back(' ');
    pending = false;
    // Copies the original bytes of the code point instead of encoding it again, so everything but
    // white space stays byte for byte.
    out.append(s.substr(start, pos - start));
  }
  return out;
}

// Turns CR LF and a lone CR into LF, then trims the whole text. "a\r\nb\r" becomes "a\nb\n" and,
// trimmed, "a\nb".
std::string line_ends(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\r') {
      out.push_back('\n');
      // Steps over the LF of a CR LF pair; without this the pair would come out as two line
      // breaks.
      if (i + 1 < s.size() && s[i + 1] == '\n') ++i;
    } else {
      out.push_back(s[i]);
    }
  }
  return std::string(unicode::trim(out));
}

// Starts from an explicit array so that an empty list gives [] and not null.
Json strings_json(const std::vector<std::string>& list) {
  Json out = Json::array();
  for (const auto& s : list) out.push_back(s);
  return out;
}

std::string trim_copy(const std::string& s) { return std::string(unicode::trim(s)); }

}  // namespace

bool sync_field_check(std::string_view kind, std::string_view field, const Json& value) {
  const auto& table = rules();
  auto it = table.find({kind, field});
  return it != table.end() && it->second(value);
}

Result<tickets::Settings> sla_settings_read(const Json& value) { return sla::sla_settings_from_json(value); }

// Takes any JSON. If reading or validation fails the list stays empty and the result is [], so one
// bad condition empties the whole list instead of being left out alone.
Json ticket_rule_condition_parse(const Json& value) {
  std::vector<tickets::RuleCondition> list;
  if (auto c = tickets::conditions_read(value, "conds"); c.ok()) {
    if (auto checked = tickets::validate_ticket_rule_conditions(std::move(c).value()); checked.ok()) {
      list = std::move(checked).value();
    }
  }
  Json out = Json::array();
  for (const auto& c : list) out.push_back(Json{{"kind", c.kind}, {"value", c.value}});
  return out;
}

// On failure this writes out a default-constructed RuleActions, so the result still has the form
// that actions_json gives.
Json ticket_rule_action_parse(const Json& value) {
  tickets::RuleActions acts;
  if (auto a = tickets::actions_read(value, "acts"); a.ok()) {
    if (auto checked = tickets::validate_ticket_rule_actions(std::move(a).value()); checked.ok()) {
      acts = std::move(checked).value();
    }
  }
  return tickets::actions_json(acts);
}

// The specific branches return first, and the trimming by field name comes last. A value of a type
// its branch does not expect falls through and is returned unchanged, except for "conds" and
// "acts", which are rebuilt whatever their type.
Json sync_value_normalize(std::string_view kind, std::string_view field, const Json& value) {
  const bool is_str = value.is_string();
  const bool is_arr = value.is_array();
  const std::string* s = is_str ? &value.get_ref<const std::string&>() : nullptr;
  if (kind == "r" && field == "cats" && is_arr) {
    std::vector<std::string> kept;
    std::set<std::string> seen;
    for (auto& item : json_string_items(value)) {
      std::string t = trim_copy(item);
      // Duplicates are told by their lower-case form, but the first spelling met is kept: ["Sales
      // ", "sales", " "] gives ["Sales"].
      if (t.empty() || !seen.insert(unicode::to_lower(t)).second) continue;
      kept.push_back(std::move(t));
    }
    std::sort(kept.begin(), kept.end(), [](const std::string& a, const std::string& b) { return text_list_order(a, b); });
    return strings_json(kept);
  }
  if (kind == "r" && field == "pattern" && is_str) return unicode::to_lower(unicode::trim(*s));
  if (kind == "r" && field == "sources" && is_arr) {
    // Sources are compared byte for byte, with no trimming or change of case. The sort has to come
    // before unique, which drops only neighbouring duplicates.
    auto list = json_string_items(value);
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return strings_json(list);
  }
  if (kind == "t" && field == "client" && is_str) return sync_email_key(*s);
  if (kind == "t" && field == "merged" && is_str) {
    // One pass can uncover brackets behind blanks ("< <id>"); repeating until nothing changes
    // keeps the canonical form canonical when it is read again.
    std::string key = normalize_message_id(*s);
    for (std::string next = normalize_message_id(key); next != key; next = normalize_message_id(key)) key = next;
    return key;
  }
  if (kind == "co" && field == "domains" && is_arr) {
    // ["@Example.com", "example.com ", "@"] gives ["example.com"]: the first two become equal and
    // are merged, and the lone "@" leaves nothing and is dropped.
    std::vector<std::string> list;
    for (auto& item : json_string_items(value)) {
      std::string_view t = unicode::trim(item);
      // Blanks behind a leading "@" go too, so a second pass finds nothing left to take.
      while (!t.empty() && t.front() == '@') t = unicode::trim(t.substr(1));
      std::string d = unicode::to_lower(t);
      if (!d.empty()) list.push_back(std::move(d));
    }
    std::sort(list.begin(), list.end());
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return strings_json(list);
  }
  if ((kind == "kp" || kind == "ka") && field == "title" && is_str) return collapse_spaces(*s);
  if ((kind == "kp" || kind == "ka") && field == "body" && is_str) return line_ends(*s);
  if (kind == "fa" && field == "text" && is_str) return line_ends(*s);
  if ((kind == "rp" || kind == "ra") && is_str) {
    if (field == "name") return collapse_spaces(*s);
    if (field == "body") return trim_copy(*s);
    if (field == "shortcut") {
      // Normalizing has no way to report an error, so a shortcut the validator refuses becomes an
      // empty string.
      auto cleaned = knowledge::validate_reply_template_shortcut(*s);
      return cleaned.ok() ? *cleaned : std::string();
    }
  }
  if (kind == "tr" && field == "name" && is_str) {
    auto cleaned = tickets::validate_ticket_rule_name(*s);
    return cleaned.ok() ? *cleaned : std::string();
  }
  // There is no type test, because the parse functions take any JSON and give their empty form for
  // what they cannot read.
  if (kind == "tr" && field == "conds") return ticket_rule_condition_parse(value);
  if (kind == "tr" && field == "acts") return ticket_rule_action_parse(value);
  if (is_str) {
    // Matched by field name whatever the kind, so a new kind with a field of one of these names is
    // trimmed as well. Fields with a stricter form, such as the "name" of a template, have
    // returned before this point.
    static constexpr std::string_view kTrimmed[] = {"text",   "name",    "role",    "notes",   "phone",
                                                    "tax_id", "summary", "address", "website", "category"};
    if (std::find(std::begin(kTrimmed), std::end(kTrimmed), field) != std::end(kTrimmed)) return trim_copy(*s);
  }
  return value;
}

}  // namespace torvelle::statesync
