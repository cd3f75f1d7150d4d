/*
 * Reads, checks and writes connector settings files, and derives the import summary and file name
 * from the same data. Parsing goes from cheap to specific: size, JSON syntax, format marker,
 * version, secret scan, member names and types, text limits, and last the normalising of the
 * configuration. The first failed step ends it with an error, so a caller gets a complete
 * ExportFile or none. The secret scan walks the whole document recursively and reports a place,
 * not the value found there. Writing runs none of these checks.
 */
#include "connectors/transfer/file.h"

#include <algorithm>
#include <vector>

#include "connectors/config.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"

namespace torvelle::connectors {

namespace {

// Matched against keys already lowercased and stripped of "-" and "_", so a new entry must be
// written that way too or it can never match.
constexpr std::string_view kSecretWords[] = {"secret", "password", "passwd", "token", "apikey", "authorization",
                                             "bearer", "credential", "privatekey", "cookie"};
// Published prefixes: Atlassian API token, GitHub personal and OAuth tokens, Slack, GitLab
// personal token, OpenAI secret key, AWS access key id.
constexpr std::string_view kTokenPrefixes[] = {"atatt", "ghp_", "gho_", "xox", "glpat-", "sk-", "akia"};

// Matches a word anywhere in the reduced key: "Api_Key" becomes "apikey" and "accessToken" becomes
// "accesstoken", which contains "token". The value under the key plays no part.
bool secret_key(std::string_view key) {
  std::string k;
  for (char c : key) {
    if (c == '-' || c == '_') continue;
    k += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  for (auto w : kSecretWords)
    if (k.find(w) != std::string::npos) return true;
  return false;
}

// The dot belongs to a run so that a token of several dot-separated parts is measured as one
// piece.
bool run_char(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_';
}

// Tries three signs in turn: a Bearer value, sign-in details in an address, and a token-shaped
// run. Failing one test only moves on to the next.
bool secret_text(std::string_view s) {
  const std::string lower = unicode::ascii_lower(s);
  if (auto at = lower.find("bearer "); at != std::string::npos) {
    // The position found in the lowered copy is used on the original, which relies on ASCII
    // lowering keeping byte positions. 7 is the length of "bearer " with its space.
    std::string_view rest = std::string_view(s).substr(at + 7);
    std::size_t pos = 0;
    while (pos < rest.size()) {
      std::size_t next = pos;
      if (!unicode::is_white_space(unicode::next_char(rest, next))) break;
      pos = next;
    }
    std::size_t count = 0;
    while (pos < rest.size()) {
      std::size_t next = pos;
      const char32_t c = unicode::next_char(rest, next);
      if (unicode::is_white_space(c) || c == '"') break;
      ++count;
      pos = next;
    }
    // Eight characters up to white space or a quote count as a secret, so "Bearer abc" passes this
    // test with a count of 3.
    if (count >= 8) return true;
  }
  if (auto scheme = s.find("://"); scheme != std::string_view::npos) {
    std::string_view auth = s.substr(scheme + 3);
    auth = auth.substr(0, auth.find_first_of("/?#"));
    if (auth.find('@') != std::string_view::npos) return true;
  }
  std::size_t i = 0;
  while (i < s.size()) {
    if (!run_char(s[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < s.size() && run_char(s[j])) ++j;
    // The prefix table is lowercase, so the run is lowered before comparing. A prefix counts only
    // at the start of a run, and the 20-byte minimum lets short words such as "sk-test" through.
    const std::string run = unicode::ascii_lower(s.substr(i, j - i));
    if (run.size() >= 20)
      for (auto p : kTokenPrefixes)
        if (run.starts_with(p)) return true;
    // "eyJ" is the usual beginning of a JSON Web Token; the longer minimum of 30 bytes applies
    // because the prefix is so short.
    if (run.size() >= 30 && run.starts_with("eyj")) return true;
    i = j;
  }
  return false;
}

// Gives an empty string for a missing path or a value that is not text, so callers need no
// separate check. config itself must be an object, since value() throws on other types.
std::string text_at(const Json& config, const char* pointer) {
  const auto v = config.value(Json::json_pointer(pointer), Json());
  return v.is_string() ? v.get<std::string>() : std::string();
}

Json row(std::string label, std::string value) { return Json::array({std::move(label), std::move(value)}); }

bool control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Tabs and line breaks count as controls too, so a text that passes is a single line.
bool free_of_controls(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size())
    if (control(unicode::next_char(s, pos))) return false;
  return true;
}

std::string invalid_field(const Json& v, std::string_view expected) {
  return "invalid type: " + json_unexpected(v) + ", expected " + std::string(expected);
}

}  // namespace

AppError file_too_large_error() {
  return msg_error("Plik jest za duży na plik konfiguracji (limit 256 KB).",
                   "The file is too large for a configuration file (256 KB limit).");
}

// Depth-first search that stops at the first hit. The place grows on the way down: key "config",
// then "doneValues", then index 2 gives "config.doneValues[2]". Numbers, booleans and null can't
// be hits themselves, though their keys can.
std::optional<std::string> secret_scan(const Json& value, std::string_view place) {
  if (value.is_object()) {
    std::vector<std::string> keys;
    for (auto it = value.begin(); it != value.end(); ++it) keys.push_back(it.key());
    // Sorting makes the reported place independent of the order in which the object keeps its
    // members.
    std::sort(keys.begin(), keys.end());
    for (const auto& k : keys) {
      const std::string here = place.empty() ? k : std::string(place) + "." + k;
      // The key is judged before its value, so a secret-named key is refused even when it holds
      // null or an empty string.
      if (secret_key(k)) return here;
      if (auto hit = secret_scan(value.at(k), here)) return hit;
    }
    return std::nullopt;
  }
  if (value.is_array()) {
    for (std::size_t i = 0; i < value.size(); ++i)
      if (auto hit = secret_scan(value[i], std::string(place) + "[" + std::to_string(i) + "]")) return hit;
    return std::nullopt;
  }
  if (value.is_string() && secret_text(value.get_ref<const std::string&>())) return std::string(place);
  return std::nullopt;
}

Result<ExportFile> connector_file_parse(std::string_view text) {
  // Checked before parsing so that an oversized text costs no parsing work; exactly 262144 bytes
  // is still accepted.
  if (text.size() > kFileSizeLimit) return file_too_large_error();
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  Json doc;
  // The parser reports bad syntax by throwing; catching it here keeps the function's failures in
  // its Result.
  try {
    doc = Json::parse(text);
  } catch (...) {
    return AppError::msg("To nie jest poprawny plik JSON.");
  }
  if (!doc.is_object())
    return msg_error("To nie jest plik konfiguracji wtyczki Torvelle.", "This isn't a Torvelle connector configuration file.");
  auto format = doc.find("format");
  if (format == doc.end() || !format->is_string() || format->get_ref<const std::string&>() != kFileFormat)
    return msg_error("To nie jest plik konfiguracji wtyczki Torvelle (brak znacznika formatu).",
                     "This isn't a Torvelle connector configuration file (no format marker).");
  auto version = doc.find("version");
  // Zero, negative numbers and fractions are refused, even 1.0, which parses as a float. With
  // negatives gone, the unsigned read below can't wrap.
  if (version == doc.end() || !version->is_number_integer() || version->is_number_float() ||
      (!version->is_number_unsigned() && version->get<std::int64_t>() < 0) ||
      (version->is_number_unsigned() && version->get<std::uint64_t>() == 0))
    return msg_error("Nieobsługiwana wersja formatu pliku.", "Unsupported file format version.");
  if (version->get<std::uint64_t>() >= 2)
    return AppError::msg(i18n::trf("Plik pochodzi z nowszej wersji programu (format {v}). Zaktualizuj Torvelle.",
                                   "The file comes from a newer version of the app (format {v}). Update Torvelle.",
                                   {i18n::arg("v", version->get<std::uint64_t>())}));
  // Runs before the member check, so a stray "password" member is reported as a secret and not as
  // an unknown field.
  if (auto place = secret_scan(doc, ""))
    return AppError::msg(i18n::trf(
        "Plik zawiera coś, co wygląda na sekret (pole „{place}”). Pliki konfiguracji nie mogą zawierać haseł ani "
        "tokenów, więc nie zostanie wczytany.",
        "The file contains something that looks like a secret (field “{place}”). Configuration files can't contain "
        "passwords or tokens, so it won't be imported.",
        {i18n::arg("place", *place)}));

  auto fields_error = [](const std::string& e) {
    return AppError::msg(i18n::trf("Plik ma nieznane lub błędne pola: {e}", "The file has unknown or invalid fields: {e}",
                                   {i18n::arg("e", e)}));
  };
  static constexpr std::string_view kMembers[] = {"format", "version", "kind", "name", "accountHint", "autoComplete", "config"};
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    // Unknown members are refused, not skipped; the message lists the accepted names in table
    // order.
    if (std::find(std::begin(kMembers), std::end(kMembers), it.key()) == std::end(kMembers)) {
      std::string list;
      for (auto m : kMembers) list += std::string(list.empty() ? "" : ", ") + "`" + std::string(m) + "`";
      return fields_error("unknown field `" + it.key() + "`, expected one of " + list);
    }
  }
  ExportFile out;
  for (const char* key : {"kind", "name"}) {
    auto it = doc.find(key);
    if (it == doc.end()) return fields_error("missing field `" + std::string(key) + "`");
    if (!it->is_string()) return fields_error(invalid_field(*it, "a string"));
  }
  // Only presence is checked here; the shape of the configuration is left to
  // connector_config_normalize.
  if (!doc.contains("config")) return fields_error("missing field `config`");
  out.kind = doc["kind"].get<std::string>();
  out.name = doc["name"].get<std::string>();
  // The hint and autoComplete may be absent and then keep the ExportFile defaults, but an explicit
  // null is a wrong type and is refused.
  if (auto it = doc.find("accountHint"); it != doc.end()) {
    if (!it->is_string()) return fields_error(invalid_field(*it, "a string"));
    out.account_hint = it->get<std::string>();
  }
  if (auto it = doc.find("autoComplete"); it != doc.end()) {
    if (!it->is_boolean()) return fields_error(invalid_field(*it, "a boolean"));
    out.auto_complete = it->get<bool>();
  }
  // Trimming comes first, so outer spaces don't count towards the 120 characters and a name of
  // spaces alone is empty.
  out.name = std::string(unicode::trim(out.name));
  if (out.name.empty() || unicode::char_count(out.name) > 120 || !free_of_controls(out.name))
    return msg_error("Nazwa wtyczki w pliku jest pusta, zbyt długa albo zawiera znaki sterujące.",
                     "The connector name in the file is empty, too long, or contains control characters.");
  if (unicode::char_count(out.account_hint) > 200 || !free_of_controls(out.account_hint))
    return msg_error("Podpowiedź konta w pliku jest nieprawidłowa.", "The account hint in the file is invalid.");
  // kind has only been checked to be text so far and goes in together with the configuration. An
  // error from normalising is returned unchanged.
  out.config = TV_TRY(connector_config_normalize(out.kind, doc["config"]));
  return out;
}

// The keys must stay the same as kMembers in connector_file_parse, which would refuse a written
// file with any other member.
Json export_file_json(const ExportFile& f) {
  Json j = Json::object();
  j["format"] = f.format;
  j["version"] = f.version;
  j["kind"] = f.kind;
  j["name"] = f.name;
  j["accountHint"] = f.account_hint;
  j["autoComplete"] = f.auto_complete;
  j["config"] = f.config;
  return j;
}

std::string connector_file_write(const ExportFile& file) {
  // Non-ASCII text is written as it is, and invalid UTF-8 is replaced instead of making dump
  // throw.
  return export_file_json(file).dump(2, ' ', false, Json::error_handler_t::replace);
}

// Kinds other than "zeltra" and "jira" take the last branch. Secrets are shown only as still to be
// entered, since the file carries none.
Json import_summary_build(const ExportFile& f) {
  constexpr std::string_view kEntry = "trzeba będzie wpisać po zaimportowaniu";
  Json rows = Json::array();
  const Json& c = f.config;
  if (f.kind == "zeltra") {
    rows.push_back(row("Rodzaj", "Zeltra"));
    rows.push_back(row("Adres", text_at(c, "/baseUrl")));
    const std::string login = text_at(c, "/username");
    // A login of white space alone counts as missing, but one with text is shown untrimmed.
    rows.push_back(row("Login", unicode::trim(login).empty() ? std::string(kEntry) : login));
    rows.push_back(row("Hasło", std::string(kEntry)));
  } else if (f.kind == "jira") {
    rows.push_back(row("Rodzaj", "Jira Cloud"));
    rows.push_back(row("Adres witryny", text_at(c, "/siteUrl")));
    rows.push_back(row("E-mail konta", text_at(c, "/email")));
    rows.push_back(row("Projekt", text_at(c, "/projectKey")));
    rows.push_back(row("Typ zgłoszenia", text_at(c, "/issueType")));
    rows.push_back(row("Token API", std::string(kEntry)));
  } else {
    rows.push_back(row("Rodzaj", "Własny system (REST)"));
    rows.push_back(row("Adres bazowy", text_at(c, "/baseUrl")));
    const std::string kind = text_at(c, "/auth/kind");
    std::string auth = "brak";
    if (kind == "basic") auth = "HTTP Basic, użytkownik " + text_at(c, "/auth/username");
    else if (kind == "bearer") auth = "token Bearer";
    else if (kind == "header") auth = "nagłówek " + text_at(c, "/auth/headerName");
    // Only a recognised kind of sign-in gets the secret note; "bearer" gives "token Bearer (sekret
    // trzeba będzie wpisać po zaimportowaniu)", while an unrecognised kind stays "brak".
    if (auth != "brak") auth += " (sekret " + std::string(kEntry) + ")";
    rows.push_back(row("Uwierzytelnianie", auth));
    const std::pair<const char*, const char*> ops[] = {{"Utwórz zadanie", "create"},
                                                       {"Oznacz jako wykonane", "complete"},
                                                       {"Pobierz status", "status"},
                                                       {"Sprawdź połączenie", "test"}};
    for (const auto& [label, key] : ops) {
      const std::string base = std::string("/") + key;
      const std::string path = text_at(c, (base + "/path").c_str());
      // An operation without a path gets no row; one with method POST and path "/tasks" shows
      // "POST /tasks".
      if (!path.empty()) rows.push_back(row(label, text_at(c, (base + "/method").c_str()) + " " + path));
    }
  }
  rows.push_back(row("Zamykanie zadań po zamknięciu zgłoszenia", f.auto_complete ? "tak" : "nie"));
  return rows;
}

// Keeps ASCII letters and digits and turns each stretch of other characters into one dash: "Jira:
// Dział IT" gives "wtyczka-jira-dzia-it.json".
std::string connector_file_name(std::string_view name) {
  const std::string lower = unicode::to_lower(name);
  std::string stem;
  bool dash = false;
  std::size_t pos = 0;
  while (pos < lower.size()) {
    const char32_t c = unicode::next_char(lower, pos);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      // The dash is written only when another kept character follows, so the stem neither starts
      // nor ends with one.
      if (dash && !stem.empty()) stem += '-';
      dash = false;
      stem += static_cast<char>(c);
    } else {
      dash = true;
    }
  }
  // A name with no ASCII letter or digit leaves the stem empty and falls back to
  // "wtyczka-konfiguracja.json".
  return "wtyczka-" + (stem.empty() ? std::string("konfiguracja") : stem) + ".json";
}

}  // namespace torvelle::connectors
