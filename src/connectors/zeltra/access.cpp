/*
 * Loads a connector for one operation, sends its requests and turns the XML replies into items of
 * named text fields. A reply goes from the request through the strict loader, which admits one
 * root element, to the item reader, whose fields are then read as trimmed text or as numbers. The
 * employee lookup is built on this whole path. Failures travel as results with a message for the
 * user; the loader itself just says whether the document was usable.
 */
#include "connectors/zeltra/access.h"

#include <nlohmann/json.hpp>
#include <pugixml.hpp>

#include "connectors/config.h"
#include "connectors/http.h"
#include "lib/unicode.h"
#include "store/store.h"

namespace torvelle::connectors {

Result<ZeltraLoaded> zeltra_connector_load(store::Store& store, std::int64_t connector_id) {
  ZeltraLoaded out;
  {
    auto g = TV_TRY(store::store_lock(store));
    out.row = TV_TRY(connector_get(g.conn(), connector_id));
  }
  // Tested before the configuration is parsed, so another kind of connector gets this message and
  // not one about invalid fields.
  if (out.row.kind != "zeltra") return AppError::msg("to nie jest wtyczka Zeltra");
  Json value;
  try {
    value = Json::parse(out.row.config);
  } catch (...) {
    return AppError::msg("konfiguracja łącznika w bazie jest uszkodzona");
  }
  auto config = zeltra_config_from_json(value);
  if (!config.ok()) return AppError::msg("Konfiguracja łącznika jest nieprawidłowa: " + config.error().text());
  const auto secret = TV_TRY(connector_secret_get(connector_id));
  out.client = TV_TRY(zeltra_config_validate(*config, secret));
  {
    // The lock was released while the configuration was checked and the secret fetched, so it is
    // taken again for the task map.
    auto g = TV_TRY(store::store_lock(store));
    out.client.task_map = TV_TRY(connector_task_map_load(g.conn(), connector_id));
  }
  return out;
}

Result<std::string> zeltra_call(const ZeltraClient& client, std::string_view method, std::string_view path,
                                std::string_view label, const std::optional<std::string>& form, std::stop_token stop) {
  auto reply = TV_TRY(zeltra_request(client.config.base_url, client.config.username, client.password, method, path,
                                     form, label, std::move(stop)));
  return std::move(reply.text);
}

// Success is an empty string and failure is none, so callers test whether there is a value, not
// what it holds. The parser copies the buffer, so the document doesn't depend on the text
// afterwards.
std::optional<std::string> zeltra_xml_load(std::string_view text, pugi::xml_document& doc) {
  while (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  text = unicode::trim(text);
  if (text.empty()) return std::nullopt;
  // The declaration is kept as a node only to be refused: the parser itself never expands
  // anything but the five predefined entities and character references.
  const auto res = doc.load_buffer(text.data(), text.size(),
                                   pugi::parse_default | pugi::parse_doctype | pugi::parse_declaration | pugi::parse_fragment,
                                   pugi::encoding_utf8);
  if (!res) return std::nullopt;
  // The parser takes text and further elements beside the root without complaint: a PHP error
  // page that starts with markup would read as a reply.
  int elements = 0;
  // Looks at the top level alone: one element, with comments, a declaration or white space around
  // it, passes. For example "<a/><b/>" fails at the second element and "Error <a/>" at the text.
  for (auto n = doc.first_child(); n; n = n.next_sibling()) {
    if (n.type() == pugi::node_doctype) return std::nullopt;
    if (n.type() == pugi::node_element && ++elements > 1) return std::nullopt;
    if ((n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) && !unicode::trim(n.value()).empty())
      return std::nullopt;
  }
  if (!doc.document_element()) return std::nullopt;
  return std::string();
}

// Cuts after the first colon, so "ns:item" gives "item". The view points into the node's own name
// and must not outlive the document.
std::string_view xml_local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  if (auto colon = name.find(':'); colon != std::string_view::npos) name.remove_prefix(colon + 1);
  return name;
}

std::string xml_first_text(const pugi::xml_node& node) {
  const auto child = node.first_child();
  if (child && (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata)) return child.value();
  return {};
}

std::string xml_leading_text(const pugi::xml_node& node) {
  std::string out;
  // Stops at the first child of another type: "ab<i>c</i>d" gives "ab", where xml_all_text would
  // give "abcd".
  for (auto child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_pcdata && child.type() != pugi::node_cdata) break;
    out += child.value();
  }
  return out;
}

std::string xml_all_text(const pugi::xml_node& node) {
  std::string out;
  for (auto it = node.begin(); it != node.end(); ++it) {
    if (it->type() == pugi::node_pcdata || it->type() == pugi::node_cdata) out += it->value();
    else if (it->type() == pugi::node_element) out += xml_all_text(*it);
  }
  return out;
}

AppError zeltra_not_xml_error() {
  return AppError::msg("Zeltra zwrócił odpowiedź, która nie jest poprawnym XML-em.");
}

Result<std::vector<ZeltraItem>> zeltra_xml_parse(std::string_view text) {
  pugi::xml_document doc;
  if (!zeltra_xml_load(text, doc)) return zeltra_not_xml_error();
  std::vector<ZeltraItem> items;
  // Children of the root with another name are skipped without an error, so a well-formed reply
  // with no items gives an empty list.
  for (auto el = doc.document_element().first_child(); el; el = el.next_sibling()) {
    if (el.type() != pugi::node_element || xml_local_name(el) != "item") continue;
    ZeltraItem item;
    for (auto a = el.first_attribute(); a; a = a.next_attribute()) {
      std::string_view an = a.name();
      if (auto colon = an.find(':'); colon != std::string_view::npos) an.remove_prefix(colon + 1);
      // The first attribute with this local name wins; an item without one keeps an empty id and
      // is still returned.
      if (an == "id") {
        item.id = a.value();
        break;
      }
    }
    for (auto f = el.first_child(); f; f = f.next_sibling()) {
      if (f.type() != pugi::node_element) continue;
      // A field that occurs twice keeps its last text, and one whose first child is an element is
      // stored as empty.
      item.fields.insert_or_assign(std::string(xml_local_name(f)), xml_first_text(f));
    }
    items.push_back(std::move(item));
  }
  return items;
}

std::string zeltra_field(const ZeltraFields& fields, std::string_view name) {
  auto it = fields.find(name);
  if (it == fields.end()) return {};
  return std::string(unicode::trim(it->second));
}

std::optional<std::int64_t> zeltra_int_strict(std::string_view s) {
  bool neg = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  unsigned long long v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    const unsigned d = static_cast<unsigned>(c - '0');
    // Tests before multiplying, so v can't wrap. With v = 922337203685477580 the digit 8 passes,
    // since (9223372036854775808 - 8) / 10 equals v, while 9 gives a bound one lower and is
    // refused.
    if (v > (9223372036854775808ULL - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  // The loop admits 9223372036854775808 for the sake of the smallest negative number; without a
  // minus it doesn't fit.
  if (!neg && v > 9223372036854775807ULL) return std::nullopt;
  // The negation is done in unsigned arithmetic, because the smallest negative number has no
  // positive counterpart in the signed type.
  return neg ? static_cast<std::int64_t>(0 - v) : static_cast<std::int64_t>(v);
}

std::int64_t zeltra_int_lenient(std::string_view text) { return zeltra_int_strict(unicode::trim(text)).value_or(0); }

// Fetches the whole list and returns the first match: by number when the configuration has a
// positive one, otherwise by the login, trimmed and compared without regard to case.
Result<ZeltraEmployee> zeltra_employees_get(const ZeltraClient& client, std::stop_token stop) {
  const std::string body = TV_TRY(zeltra_call(client, "GET", "php/employees_data.php?id_bgkh=-1",
                                              "Pobranie listy pracowników z Zeltra", std::nullopt, std::move(stop)));
  const auto items = TV_TRY(zeltra_xml_parse(body));
  const std::int64_t wanted = client.config.employee_id;
  const std::string login(unicode::trim(client.config.username));
  const std::string login_key = unicode::to_lower(login);
  for (const auto& item : items) {
    bool match = false;
    if (wanted > 0) {
      // The lenient reading gives 0 for a missing or malformed number, which can't equal a
      // positive one, so such a row is passed over.
      match = zeltra_int_lenient(zeltra_field(item.fields, "id_bpra")) == wanted;
    } else if (auto it = item.fields.find("login"); it != item.fields.end()) {
      match = unicode::to_lower(unicode::trim(it->second)) == login_key;
    }
    if (!match) continue;
    // Read strictly because the number is used in further requests. This can fail just for a match
    // by login; a match by number has already been read successfully.
    const auto number = zeltra_int_strict(zeltra_field(item.fields, "id_bpra"));
    if (!number) return AppError::msg("Zeltra zwrócił nieprawidłowy numer pracownika.");
    auto raw = [&](std::string_view key) {
      auto f = item.fields.find(key);
      return f == item.fields.end() ? std::string() : f->second;
    };
    // Trimming after the join removes the blank left over when one of the two parts is missing.
    const std::string name = raw("nazwisko") + " " + raw("imie");
    return ZeltraEmployee{*number, std::string(unicode::trim(name))};
  }
  if (wanted > 0) return AppError::msg("W Zeltra nie ma pracownika o numerze " + std::to_string(wanted) + ".");
  return AppError::msg("Na liście pracowników Zeltra nie ma loginu „" + login + "”. Wpisz numer pracownika ręcznie.");
}

Result<std::int64_t> zeltra_employee_id(const ZeltraClient& client, std::stop_token stop) {
  if (client.config.employee_id > 0) return client.config.employee_id;
  auto e = TV_TRY(zeltra_employees_get(client, std::move(stop)));
  return e.number;
}

}  // namespace torvelle::connectors
