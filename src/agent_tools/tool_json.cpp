/*
 * Reshapes program JSON into tool results and boils tool arguments down to one short line. For
 * results, tool_json_snake_case and tool_result_entry call each other down the tree: one walks
 * arrays and objects, the other renames a key and turns a time into text. Objects are stored as a
 * vector of members, so the code keeps them in key order by hand: it sorts after renaming and
 * inserts new members at their place.
 */
#include "agent_tools/tool_json.h"

#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "lib/json.h"
#include "lib/unicode.h"
#include "runtime/local_time.h"

namespace torvelle::agent_tools {

namespace {

// Compared with the key after renaming, so "createdAt" matches too. A time under a key not listed
// here stays a plain number of seconds.
constexpr std::array<std::string_view, 8> kTimeKeys = {
    "at", "due", "date", "last_sync", "created_at", "resolved_at", "snoozed_until", "last_message_at",
};

// In the arguments summary, texts under these keys are shown by length only. The keys are compared
// as given, without renaming.
constexpr std::array<std::string_view, 8> kLongTextKeys = {
    "why", "text", "body", "summary", "comment", "next_step", "instructions", "body_markdown",
};

bool is_time_key(std::string_view key) { return std::find(kTimeKeys.begin(), kTimeKeys.end(), key) != kTimeKeys.end(); }

void append_object_member(Json& object, std::string key, Json value) {
  // The caller appends in key order with unique keys: skip the map's linear duplicate search.
  object.get_ref<Json::object_t&>().std::vector<Json::object_t::value_type>::emplace_back(std::move(key),
                                                                                         std::move(value));
}

}  // namespace

std::string_view priority_name(std::int64_t priority) {
  // Values outside the range take the nearest name: -3 gives that of 0, and 9 that of 5. The table
  // therefore needs at least six names.
  return kPriorityNames[static_cast<std::size_t>(std::clamp<std::int64_t>(priority, 0, 5))];
}

std::string tool_key_snake_case(std::string_view key) {
  std::string out;
  out.reserve(key.size() + 4);
  for (char ch : key) {
    // Each ASCII capital gets its own underscore: "lastMessageAt" becomes "last_message_at", but
    // "URL" becomes "_u_r_l". Other bytes, UTF-8 included, pass unchanged.
    if (ch >= 'A' && ch <= 'Z') {
      out += '_';
      out += static_cast<char>(ch - 'A' + 'a');
    } else {
      out += ch;
    }
  }
  return out;
}

Json unix_to_rfc3339(std::int64_t seconds) {
  if (!rfc3339_writable(seconds)) return nullptr;
  std::int64_t days = seconds / 86400;
  std::int64_t rem = seconds % 86400;
  // Division rounds toward zero, so times before 1970 need a step back: -1 gives day 0 and
  // remainder -1, corrected to day -1 and 86399, which is 1969-12-31T23:59:59Z.
  if (rem < 0) {
    rem += 86400;
    --days;
  }
  const auto [y, m, d] = runtime::civil_from_days(days);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(y), m, d,
                static_cast<long long>(rem / 3600), static_cast<long long>(rem / 60 % 60),
                static_cast<long long>(rem % 60));
  return std::string(buf);
}

Json json_str(std::string_view text) { return std::string(text); }

// Only an integer under a time key is converted. Texts, nulls and fractions there go on unchanged,
// and nested values are renamed in turn.
std::pair<std::string, Json> tool_result_entry(std::string_view key, Json value) {
  std::string new_key = tool_key_snake_case(key);
  if (is_time_key(new_key) && value.is_number_integer()) {
    // An unsigned number above the signed range is not a time: it stays as it is.
    if (!(value.is_number_unsigned() && value.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX))) {
      return {std::move(new_key), unix_to_rfc3339(value.get<std::int64_t>())};
    }
    return {std::move(new_key), std::move(value)};
  }
  return {std::move(new_key), tool_json_snake_case(std::move(value))};
}

Json tool_json_snake_case(Json value) {
  if (value.is_array()) {
    // Elements have no key, so numbers directly in an array are never taken for times.
    for (auto& v : value) v = tool_json_snake_case(std::move(v));
    return value;
  }
  if (!value.is_object()) return value;
  struct Entry {
    std::string key;
    std::string old_key;
    Json value;
  };
  std::vector<Entry> entries;
  auto& members = value.get_ref<Json::object_t&>();
  entries.reserve(members.size());
  for (auto& [k, v] : members) {
    auto [nk, nv] = tool_result_entry(k, std::move(v));
    entries.push_back(Entry{std::move(nk), k, std::move(nv)});
  }
  // Renaming can change the order and make keys meet. The old key settles ties: "dueAt" sorts
  // before "due_at", as 'A' is below '_', so the value of "due_at" is the one kept.
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.old_key < b.old_key;
  });
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    // Of entries that meet at one key, the one whose old key sorts last stays.
    if (i + 1 < entries.size() && entries[i + 1].key == entries[i].key) continue;
    append_object_member(out, std::move(entries[i].key), std::move(entries[i].value));
  }
  return out;
}

void priority_name_add(Json& value) {
  if (!value.is_object()) return;
  const auto it = value.find("priority");
  if (it == value.end() || !it->is_number_integer()) return;
  std::int64_t p = 0;
  if (it->is_number_unsigned()) {
    if (it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) return;
    p = static_cast<std::int64_t>(it->get<std::uint64_t>());
  } else {
    p = it->get<std::int64_t>();
  }
  const std::string name(priority_name(p));
  // Overwriting in place keeps the order, so no rebuild is needed.
  if (auto existing = value.find("priority_name"); existing != value.end()) {
    *existing = name;
    return;
  }
  // Keep the object in key order: rebuild it with priority_name in its place.
  Json out = Json::object();
  out.get_ref<Json::object_t&>().reserve(value.size() + 1);
  bool placed = false;
  for (auto& [k, v] : value.get_ref<Json::object_t&>()) {
    // Relies on the object being in key order already: with id, priority and subject, the name
    // goes in before subject. If no key is greater, it is added after the loop.
    if (!placed && k > "priority_name") {
      append_object_member(out, "priority_name", name);
      placed = true;
    }
    append_object_member(out, k, std::move(v));
  }
  if (!placed) append_object_member(out, "priority_name", name);
  value = std::move(out);
}

// Entries without a name are skipped, so positions need not match those of the attachments. A name
// is copied whatever its JSON type.
std::vector<Json> attachment_name_values(const Json& attachments) {
  std::vector<Json> out;
  if (!attachments.is_array()) return out;
  for (const auto& a : attachments) {
    if (!a.is_object()) continue;
    const auto it = a.find("name");
    if (it != a.end()) out.push_back(*it);
  }
  return out;
}

std::string tool_text_clip(std::string_view text, std::size_t n) {
  if (unicode::char_count(text) <= n) return std::string(text);
  std::string out(unicode::cut_chars(text, n));
  // The mark comes on top of the limit: "abcd" cut to 3 gives four characters.
  out += "\xE2\x80\xA6";
  return out;
}

std::vector<std::string> tool_args_keys_sorted(const Json& args) {
  std::vector<std::string> keys;
  if (!args.is_object()) return keys;
  for (auto it = args.cbegin(); it != args.cend(); ++it) keys.push_back(it.key());
  std::stable_sort(keys.begin(), keys.end());
  return keys;
}

// Sorted keys make the line independent of the order in which arguments were sent: {"id": 7,
// "body": "hello", "ids": [1, 2]} gives body=<5 chars> id=7 ids=[2 items].
std::string tool_args_summary(const Json& args) {
  std::string line;
  for (const auto& key : tool_args_keys_sorted(args)) {
    const Json& v = args.at(key);
    if (!line.empty()) line += ' ';
    line += key;
    line += '=';
    if (v.is_string()) {
      const auto& s = v.get_ref<const std::string&>();
      if (std::find(kLongTextKeys.begin(), kLongTextKeys.end(), key) != kLongTextKeys.end()) {
        line += "<" + std::to_string(unicode::char_count(s)) + " chars>";
      } else {
        line += '"' + tool_text_clip(s, 60) + '"';
      }
    } else if (v.is_array()) {
      line += "[" + std::to_string(v.size()) + " items]";
    } else if (v.is_object()) {
      line += "{" + std::to_string(v.size()) + " keys}";
    } else {
      line += json_compact(v);
    }
  }
  // The whole line is cut as well, since many short arguments can still add up; the cut may fall
  // inside an entry.
  return tool_text_clip(line, 300);
}

}  // namespace torvelle::agent_tools
