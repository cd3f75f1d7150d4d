/*
 * Tells our own people from customers and finds the customer behind a forwarded mail. The lists
 * are loaded from the settings first, and the check of an address and the search for the customer
 * then work on them without the database. The search gathers senders from the body and the
 * attached messages and walks them from the last back to the first that is not one of us.
 */
#include "tickets/forwarded_customer.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "lib/unicode.h"
#include "mime/html_to_text.h"
#include "store/settings.h"
#include "tickets/forward_settings.h"

namespace torvelle::tickets {

namespace {

// The comparison is exact, so the word has to come in lower case and without its colon.
bool is_forward_word(std::string_view w) {
  return w == "fw" || w == "fwd" || w == "pd" || w == "wg" || w == "tr" || w == "wd";
}

void push_unique(std::vector<std::string>& list, std::string v) {
  if (std::find(list.begin(), list.end(), v) == list.end()) list.push_back(std::move(v));
}

// The text after the last forward prefix of the subject's leading prefix chain, or the subject.
std::string after_forward_prefixes(std::string_view subject) {
  std::string rest(subject);
  std::optional<std::string> after_forward;
  while (auto split = mime::subject_prefix_split(rest)) {
    // Copied before the next line moves the text away. A chain split into re, fwd, re before
    // "Printer" gives "Re: Printer", since the later re is no forward word and leaves the value
    // alone.
    if (is_forward_word(split->first)) after_forward = split->second;
    rest = std::move(split->second);
  }
  return std::string(unicode::trim(after_forward ? *after_forward : std::string(subject)));
}

}  // namespace

Result<std::optional<ForwarderLists>> forwarder_lists_load(store::Connection& conn) {
  auto enabled = TV_TRY(store::settings_get(conn, kForwardEnabledKey));
  // A missing setting counts as switched on.
  if (enabled && *enabled == "0") return std::optional<ForwarderLists>();
  auto own = TV_TRY(own_account_addresses_load(conn));
  ForwarderLists lists;
  lists.addresses = std::move(own.addresses);
  for (const auto& c : TV_TRY(forward_list_setting_get(conn, kForwardColleaguesKey))) {
    // An entry that cannot be normalized is dropped, and the rest still load.
    if (auto a = forward_address_normalize(c)) lists.addresses.push_back(std::move(*a));
  }
  for (auto& d : own.domains) push_unique(lists.domains, std::move(d));
  for (const auto& d : TV_TRY(forward_list_setting_get(conn, kForwardDomainsKey))) {
    if (auto n = forward_domain_normalize(d)) push_unique(lists.domains, std::move(*n));
  }
  return std::optional<ForwarderLists>(std::move(lists));
}

bool is_forwarder(const ForwarderLists& lists, std::string_view address) {
  const std::string a = unicode::to_lower(unicode::trim(address));
  if (std::find(lists.addresses.begin(), lists.addresses.end(), a) != lists.addresses.end()) return true;
  const std::size_t at = a.find('@');
  if (at == std::string::npos) return false;
  const std::string_view domain = std::string_view(a).substr(at + 1);
  for (const auto& d : lists.domains) {
    if (domain == d) return true;
    // For the listed acme.test, mail.acme.test matches because its character at 14 - 9 - 1 = 4 is
    // a dot, while notacme.test has a "t" at 2 and fails.
    if (domain.size() > d.size() && domain.substr(domain.size() - d.size()) == d &&
        domain[domain.size() - d.size() - 1] == '.')
      return true;
  }
  return false;
}

std::vector<mime::Forwarded> forwarded_attached_parse(std::string_view json) {
  auto parsed = json_parse_strict(json);
  if (!parsed.ok() || !parsed->is_array()) return {};
  std::vector<mime::Forwarded> out;
  for (const auto& item : *parsed) {
    // One bad element discards the whole list, including the elements read before it.
    if (!item.is_object()) return {};
    mime::Forwarded f;
    // An absent or null field leaves the string empty and passes; a value of another type fails.
    auto field = [&](const char* key, std::string& into) {
      const Json* v = json_find(item, key);
      if (v == nullptr || v->is_null()) return true;
      if (!v->is_string()) return false;
      into = v->get<std::string>();
      return true;
    };
    if (!field("name", f.name) || !field("addr", f.addr) || !field("subject", f.subject) || !field("date", f.date))
      return {};
    out.push_back(std::move(f));
  }
  return out;
}

std::optional<mime::Forwarded> forwarded_customer(const ForwarderLists& lists, std::string_view subject,
                                                  std::string_view text_body, std::string_view html_body,
                                                  const std::vector<mime::Forwarded>& attached) {
  const bool hint = mime::subject_has_forward_prefix(subject);
  std::vector<mime::Forwarded> candidates;
  if (!unicode::trim(text_body).empty()) candidates = mime::forwarded_original_sender(text_body, hint);
  if (candidates.empty() && !unicode::trim(html_body).empty())
    candidates = mime::forwarded_original_sender(mime::html_to_text(html_body), hint);
  // Attached messages go last, so the backward search tries them first.
  candidates.insert(candidates.end(), attached.begin(), attached.end());

  for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
    if (it->addr.empty() || is_forwarder(lists, it->addr)) continue;
    mime::Forwarded out;
    out.name = unicode::ascii_iequals(it->name, it->addr) ? std::string() : it->name;
    out.addr = it->addr;
    out.date = it->date;
    out.subject = after_forward_prefixes(it->subject.empty() ? subject : std::string_view(it->subject));
    return out;
  }
  return std::nullopt;
}

}  // namespace torvelle::tickets
