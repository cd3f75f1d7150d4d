/*
 * Turns the stored List-Unsubscribe texts of a message into one chosen way to leave and the JSON
 * answer for it. unsubscribe_info loads the message's source under the store lock, lets the lock
 * go while missing headers are fetched, then locks again and hands a fresh source to
 * unsubscribe_options_view. The view parses the texts on every call and adds the sender's row of
 * the unsubscribed table, if there is one. The parsing functions work on their arguments alone and
 * touch no database.
 */
#include "inspection/unsubscribe/options.h"

#include <arpa/inet.h>

#include <cstdio>

#include <nlohmann/json.hpp>

#include "lib/unicode.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "inspection/unsubscribe/address_checks.h"
#include "inspection/unsubscribe/fetch.h"

namespace torvelle::unsubscribe {

namespace {

// Decodes character by character, so white space of several bytes is found too; what is kept is
// copied byte for byte from the input.
std::string without_white_space(std::string_view s) {
  std::string out;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const std::size_t at = pos;
    if (!unicode::is_white_space(unicode::next_char(s, pos))) out.append(s.substr(at, pos - at));
  }
  return out;
}

// Matches bare addresses only. inet_pton does not take the bracketed form, so parse_mailto tests
// for "[" itself.
bool is_ip_literal(const std::string& s) {
  in_addr a{};
  in6_addr b{};
  return inet_pton(AF_INET, s.c_str(), &a) == 1 || inet_pton(AF_INET6, s.c_str(), &b) == 1;
}

// `max_chars` counts the characters kept, not bytes, and dropped controls do not use it up. A tab
// is dropped even with `keep_line_feed`.
std::string drop_controls(std::string_view s, bool keep_line_feed, std::size_t max_chars) {
  std::string out;
  std::size_t n = 0, pos = 0;
  while (pos < s.size() && n < max_chars) {
    const std::size_t at = pos;
    const char32_t c = unicode::next_char(s, pos);
    if ((c <= 0x1F && !(keep_line_feed && c == '\n')) || (c >= 0x7F && c <= 0x9F)) continue;
    out.append(s.substr(at, pos - at));
    ++n;
  }
  return out;
}

Json entry_json(std::string_view sender, std::int64_t at, std::string_view method, std::string_view target) {
  return Json{{"sender", std::string(sender)}, {"at", at}, {"method", std::string(method)}, {"target", std::string(target)}};
}

}  // namespace

// Text outside the brackets is ignored, and a "<" that is never closed ends the scan with the
// entries found so far: "<a>, <b" gives only "a".
std::vector<std::string> unsubscribe_entries(std::string_view links) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t open = links.find('<', pos);
    if (open == std::string_view::npos) break;
    const std::size_t close = links.find('>', open + 1);
    if (close == std::string_view::npos) break;
    std::string e = without_white_space(links.substr(open + 1, close - open - 1));
    if (!e.empty()) out.push_back(std::move(e));
    pos = close + 1;
  }
  return out;
}

std::optional<Mailto> parse_mailto(std::string_view entry) {
  // The loop below reads seven bytes, so shorter entries must leave here.
  if (entry.size() < 7) return std::nullopt;
  for (std::size_t i = 0; i < 7; ++i)
    if (static_cast<char>(std::tolower(static_cast<unsigned char>(entry[i]))) != "mailto:"[i]) return std::nullopt;
  const std::string_view rest = entry.substr(7);
  const std::size_t q = rest.find('?');
  Mailto m;
  m.address = std::string(unicode::trim(percent_decode_lossy(rest.substr(0, q))));
  const std::size_t at = m.address.find('@');
  // Exactly one "@", not in first place. unsubscribe_options_view relies on it when it cuts out
  // the domain.
  if (at == std::string::npos || at == 0 || m.address.size() > 254 || m.address.find('@', at + 1) != std::string::npos)
    return std::nullopt;
  const std::string domain = m.address.substr(at + 1);
  if (is_ip_literal(domain) || domain.starts_with('[') || is_local_host_name(domain)) return std::nullopt;
  // Printable ASCII without list and quoting characters: a decoded comma, space or line break
  // cannot add a recipient or a line.
  for (char c : m.address) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 33 || u > 126 || std::string_view("\"(),;<>[\\]").find(c) != std::string_view::npos) return std::nullopt;
  }
  std::optional<std::string> subject, body;
  if (q != std::string_view::npos) {
    std::string_view query = rest.substr(q + 1);
    std::size_t p = 0;
    // With `<=` an empty query or a trailing "&" gives one more empty piece, which matches no name
    // below.
    while (p <= query.size()) {
      const std::size_t amp = query.find('&', p);
      const std::string_view piece = query.substr(p, amp == std::string_view::npos ? std::string_view::npos : amp - p);
      const std::size_t eq = piece.find('=');
      std::string name(piece.substr(0, eq));
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      const std::string value = percent_decode_lossy(eq == std::string_view::npos ? std::string_view() : piece.substr(eq + 1));
      // The last of several equal fields wins: "subject=a&subject=b" gives "b". Fields of other
      // names are ignored.
      if (name == "subject") subject = value;
      else if (name == "body") body = value;
      if (amp == std::string_view::npos) break;
      p = amp + 1;
    }
  }
  // Line feeds go too, so a decoded "%0D%0A" cannot break the subject into a second line; the body
  // below keeps them.
  m.subject = drop_controls(subject.value_or(""), false, 200);
  if (unicode::trim(m.subject).empty()) m.subject = "unsubscribe";
  m.body = drop_controls(body.value_or(""), true, 1000);
  return m;
}

std::optional<UnsubscribeOption> parse_unsubscribe_option(std::string_view links, std::string_view post) {
  const std::vector<std::string> entries = unsubscribe_entries(links);
  std::string p = without_white_space(post);
  for (char& c : p)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  const bool one_click = p.find("list-unsubscribe=one-click") != std::string::npos;
  std::vector<HttpsUrl> web;
  for (const auto& e : entries)
    if (auto u = check_unsubscribe_url(e)) web.push_back(std::move(*u));
  // A one-click `post` without an acceptable https link has no effect, and the choice falls
  // through to mail.
  if (one_click && !web.empty()) return OneClick{web.front()};
  for (const auto& e : entries)
    if (auto m = parse_mailto(e)) return *m;
  if (!web.empty()) return Web{web.front()};
  return std::nullopt;
}

std::string_view option_method(const UnsubscribeOption& option) {
  // Indexed by the variant's alternative, so this order must follow that of UnsubscribeOption.
  static constexpr std::string_view kNames[] = {"oneClick", "mailto", "web"};
  return kNames[option.index()];
}

Result<Json> unsubscribe_options_view(store::Connection& conn, const UnsubscribeSource& source) {
  if (!source.stored) return Json(nullptr);
  const auto option = parse_unsubscribe_option(source.stored->first, source.stored->second);
  if (!option) return Json(nullptr);
  std::string domain, target;
  if (const auto* m = std::get_if<Mailto>(&*option)) {
    domain = unicode::to_lower(m->address.substr(m->address.rfind('@') + 1));
    target = m->address;
  } else {
    const HttpsUrl& u = std::holds_alternative<OneClick>(*option) ? std::get<OneClick>(*option).url : std::get<Web>(*option).url;
    domain = u.host;
    target = u.text;
  }
  Json done = nullptr;
  // `done` stays null when no row exists. The sender is compared as loaded, in lower case.
  auto st = TV_TRY(conn.prepare_cached("SELECT sender, at, method, target FROM unsubscribed WHERE sender = ?1"));
  st.bind(1, source.sender);
  if (TV_TRY(st.step())) done = entry_json(st.column_text(0), st.column_int64(1), st.column_text(2), st.column_text(3));
  Json out = Json::object();
  out["method"] = std::string(option_method(*option));
  out["domain"] = domain;
  out["target"] = target;
  out["sender"] = source.sender;
  out["done"] = std::move(done);
  return out;
}

Result<Json> unsubscribe_info(store::Store& store, std::int64_t message_id) {
  UnsubscribeSource s;
  {
    // The guard ends with this block, so the lock is not held while the server is asked.
    auto g = TV_TRY(store::store_lock(store));
    s = TV_TRY(unsubscribe_source_load(g.conn(), message_id));
  }
  // Checked before the fetch, so mail of the user's own or without a sender never causes one.
  if (s.outgoing || s.own || s.sender.empty()) return Json(nullptr);
  if (!s.stored) {
    if (!s.is_list) return Json(nullptr);
    // The user did not ask for the fetch, so its failure only goes to the log.
    if (Status fetched = fetch_unsubscribe_headers(store, message_id); !fetched) {
      std::fprintf(stderr, "nagłówki wypisu wiadomości %lld: %s\n", static_cast<long long>(message_id),
                   error_display(fetched.error()).c_str());
      return Json(nullptr);
    }
  }
  auto g = TV_TRY(store::store_lock(store));
  // `s` dates from before the fetch, so it is read again to see the new row. If there is still
  // none, the view answers null; if the message is gone by now, the error is returned.
  if (!s.stored) s = TV_TRY(unsubscribe_source_load(g.conn(), message_id));
  return unsubscribe_options_view(g.conn(), s);
}

}  // namespace torvelle::unsubscribe
