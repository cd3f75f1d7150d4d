/*
 * Warns when a message's sender may be posing as someone the profile knows. spoof_check reads the
 * message, gathers own, written-to, company, contact and earlier-seen addresses and domains into a
 * SpoofContext, runs spoof_analyse on both and drops the warnings the user trusted for that
 * sender. The analysis gets no connection, so whatever it consults must be in the context
 * beforehand. Domains are compared as organisational domains in Unicode form and addresses trimmed
 * and lower-cased; context and message must use the same forms. Authentication results can also be
 * judged alone, through sender_auth_failed.
 */
#include "inspection/spoof/spoof_check.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "mail/sender_lookups.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "inspection/spoof/name_compare.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::spoof {

namespace {

// 14 days (14 * 86,400 seconds): a sender or domain must have been seen at least this long before
// the message to count as known by its history.
constexpr std::int64_t kCutoffSeconds = 1'209'600;
constexpr std::int64_t kSentMessages = 5000;
constexpr std::int64_t kTrustedKept = 5000;
constexpr std::size_t kTrustItemsPerCall = 50;

std::string norm(std::string_view s) { return unicode::to_lower(unicode::trim(s)); }

// Separate bits, so that label_mixed can gather the scripts of a label in one integer.
enum ScriptClass { kLatin = 1, kGreek = 2, kCyrillic = 4, kArmenian = 8 };

// Characters outside these ranges give 0 and so never make a label mixed.
int script_of(char32_t c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= 0xC0 && c <= 0x24F) || (c >= 0x1E00 && c <= 0x1EFF))
    return kLatin;
  if ((c >= 0x370 && c <= 0x3FF) || (c >= 0x1F00 && c <= 0x1FFF)) return kGreek;
  if (c >= 0x400 && c <= 0x52F) return kCyrillic;
  if (c >= 0x530 && c <= 0x58F) return kArmenian;
  return 0;
}

// True for Latin together with Greek, Cyrillic or Armenian, or for two of those three together. A
// label wholly in one script is not mixed, and digits and hyphens belong to none.
bool label_mixed(std::string_view label) {
  int seen = 0;
  std::size_t pos = 0;
  while (pos < label.size()) {
    const char32_t c = unicode::next_char(label, pos);
    if (c == '-' || c == '.' || (c >= '0' && c <= '9')) continue;
    seen |= script_of(c);
  }
  const int others = ((seen & kGreek) ? 1 : 0) + ((seen & kCyrillic) ? 1 : 0) + ((seen & kArmenian) ? 1 : 0);
  return ((seen & kLatin) && others >= 1) || others >= 2;
}

// Expects an organisational domain. History alone makes a domain known only if it was first seen
// by the cut-off; otherwise a new domain would become known through its own first message.
bool is_known_domain(const SpoofContext& c, const std::string& d) {
  if (c.own_domains.contains(d) || c.sent_domains.contains(d)) return true;
  for (const auto& set : c.company_domains)
    if (set.contains(d)) return true;
  auto it = c.domain_first_seen.find(d);
  return it != c.domain_first_seen.end() && it->second <= c.cutoff;
}

// Expects a normalised address. Here too, history counts only from before the cut-off.
bool is_known_sender(const SpoofContext& c, const std::string& a) {
  if (c.own_addresses.contains(a) || c.sent_addresses.contains(a) || c.contact_addresses.contains(a)) return true;
  auto it = c.sender_first_seen.find(a);
  return it != c.sender_first_seen.end() && it->second <= c.cutoff;
}

bool one_company(const SpoofContext& c, const std::string& a, const std::string& b) {
  for (const auto& set : c.company_domains)
    if (set.contains(a) && set.contains(b)) return true;
  return false;
}

// Splits example.co.uk into "example" and "co.uk"; a domain without a dot has an empty rest.
std::pair<std::string_view, std::string_view> split_first(std::string_view d) {
  const std::size_t dot = d.find('.');
  if (dot == std::string_view::npos) return {d, {}};
  return {d.substr(0, dot), d.substr(dot + 1)};
}

// Compares the whole rest, so "co" against "com" matches but "co.uk" against "com" does not. Each
// pair is listed in both directions, as either side may be the mistyped one.
bool mistyped_rest(std::string_view s, std::string_view d) {
  static const std::pair<std::string_view, std::string_view> kPairs[] = {
      {"co", "com"}, {"cm", "com"}, {"om", "com"}, {"ne", "net"}, {"pl", "pi"},  {"pi", "pl"},
      {"com", "co"}, {"com", "cm"}, {"com", "om"}, {"com", "con"}, {"con", "com"}, {"net", "ne"}};
  for (const auto& [a, b] : kPairs)
    if (s == a && d == b) return true;
  return false;
}

// Decides whether s could be taken for d. Equal domains can pass as alike, so the caller has to
// rule out a known s first, as spoof_analyse does.
bool looks_alike(const std::string& s, const std::string& d) {
  if (s.empty() || d.empty()) return false;
  // Public mail providers can have similar names, and neither of two imitates the other.
  if (mail::is_public_mail_domain(s) && mail::is_public_mail_domain(d)) return false;
  const auto [s1, sr] = split_first(s);
  const auto [d1, dr] = split_first(d);
  const std::size_t m = std::min(unicode::char_count(s1), unicode::char_count(d1));
  // Compares whole domains, so examp1e.com matches example.com whatever its length; a first label
  // under three characters would match by chance too easily.
  if (unicode::char_count(d1) >= 3 && confusable_skeleton(s) == confusable_skeleton(d)) return true;
  // With different endings, only the same first label of at least four characters and a typical
  // slip count: example.co against example.com.
  if (sr != dr) return s1 == d1 && m >= 4 && mistyped_rest(sr, dr);
  // Names that differ only in digits, such as shop1.com and shop2.com, are taken as siblings, not
  // imitations.
  if (strip_digits(s1) == strip_digits(d1)) return false;
  const std::size_t dist =
      std::min(edit_distance(s1, d1), edit_distance(confusable_skeleton(s1), confusable_skeleton(d1)));
  // Short names are often one letter apart by chance, so one edit needs at least five characters
  // in the shorter label, and two edits need nine.
  return (m >= 5 && dist == 1) || (m >= 9 && dist == 2);
}

// An entry counts only if one of the named properties belongs to the organisation org; a pass for
// some other domain says nothing about the From address. The value may be an address or a bare
// domain, since address_domain takes both.
bool has_aligned(const std::vector<AuthResult>& entries, std::string_view method, std::string_view result,
                 std::initializer_list<std::string_view> names, std::string_view org) {
  for (const AuthResult& e : entries) {
    if (e.method != method || e.result != result) continue;
    for (const auto& [name, value] : e.properties)
      if (std::find(names.begin(), names.end(), name) != names.end() && org_domain(address_domain(value)) == org)
        return true;
  }
  return false;
}

}  // namespace

std::string address_org_domain(std::string_view address) {
  // The Unicode form comes first, because org_domain counts the characters of the ending and
  // compares labels as text.
  return org_domain(unicode_domain(address_domain(address)));
}

// Splits an Authentication-Results value into its entries: "mx.test; dkim=pass (ok)
// header.d=example.com" gives method dkim, result pass and the property header.d. Method, result,
// property names and values are lower-cased, so later comparisons can be exact.
std::vector<AuthResult> parse_auth_results(std::string_view text) {
  std::string plain;
  int depth = 0;
  // Comments in parentheses are removed first, nested ones included, so that a semicolon or an
  // equals sign inside one is not read as syntax. A stray closing parenthesis leaves the depth at
  // 0.
  for (char c : text) {
    if (c == '(') ++depth;
    else if (c == ')') depth = std::max(0, depth - 1);
    else if (depth == 0) plain += c;
  }
  std::vector<AuthResult> out;
  // What stands before the first semicolon names the reporting server, so it is skipped; text
  // without a semicolon yields no entry.
  std::size_t start = plain.find(';');
  while (start != std::string::npos) {
    const std::size_t next = plain.find(';', start + 1);
    const std::string_view piece =
        std::string_view(plain).substr(start + 1, next == std::string::npos ? std::string::npos : next - start - 1);
    // Moved on before the checks below, so that their continue cannot come back to the same piece.
    start = next;
    std::vector<std::string> tokens;
    std::size_t pos = 0;
    std::string cur;
    while (pos < piece.size()) {
      const std::size_t at = pos;
      const char32_t c = unicode::next_char(piece, pos);
      if (unicode::is_white_space(c)) {
        if (!cur.empty()) tokens.push_back(std::move(cur));
        cur.clear();
      } else {
        cur.append(piece.substr(at, pos - at));
      }
    }
    if (!cur.empty()) tokens.push_back(std::move(cur));
    if (tokens.empty() || tokens[0].find('=') == std::string::npos) continue;
    AuthResult r;
    const std::size_t eq = tokens[0].find('=');
    std::string method = tokens[0].substr(0, eq);
    // A version after the method is cut off: "dkim/1" is read as "dkim".
    if (const std::size_t slash = method.find('/'); slash != std::string::npos) method.resize(slash);
    r.method = unicode::to_lower(method);
    r.result = unicode::to_lower(tokens[0].substr(eq + 1));
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      const std::size_t e = tokens[i].find('=');
      if (e == std::string::npos) continue;
      std::string_view value = std::string_view(tokens[i]).substr(e + 1);
      while (value.starts_with('"')) value.remove_prefix(1);
      while (value.ends_with('"')) value.remove_suffix(1);
      r.properties.emplace_back(unicode::to_lower(tokens[i].substr(0, e)), unicode::to_lower(value));
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Lists the failed methods in the fixed order dmarc, spf, dkim. An aligned DMARC pass settles the
// matter and gives an empty list.
std::vector<std::string> auth_failures(std::string_view auth, std::string_view org) {
  const std::vector<AuthResult> entries = parse_auth_results(auth);
  std::vector<std::string> failures;
  if (has_aligned(entries, "dmarc", "pass", {"header.from"}, org)) return failures;
  // Forwarding often breaks one of SPF and DKIM, so an aligned pass of either hides the failure of
  // the other. A DMARC failure is reported regardless. Only the exact result "fail" counts;
  // "softfail" does not.
  const bool aligned_pass = has_aligned(entries, "spf", "pass", {"smtp.mailfrom", "smtp.helo"}, org) ||
                            has_aligned(entries, "dkim", "pass", {"header.d", "header.i"}, org);
  if (has_aligned(entries, "dmarc", "fail", {"header.from"}, org)) failures.emplace_back("dmarc");
  if (!aligned_pass && has_aligned(entries, "spf", "fail", {"smtp.mailfrom", "smtp.helo"}, org))
    failures.emplace_back("spf");
  if (!aligned_pass && has_aligned(entries, "dkim", "fail", {"header.d", "header.i"}, org))
    failures.emplace_back("dkim");
  return failures;
}

// Pure judgement of one message against its context, giving at most one warning of each kind. A
// sender without "@" or one of the user's own addresses gets none. The warning's domain is what
// the user can later trust; the other value is shown as the thing imitated or as detail.
std::vector<SpoofWarning> spoof_analyse(const SpoofMessage& m, const SpoofContext& ctx) {
  std::vector<SpoofWarning> out;
  const std::string addr = norm(m.from_addr);
  if (addr.find('@') == std::string::npos || ctx.own_addresses.contains(addr)) return out;
  const std::string full = unicode_domain(address_domain(addr));
  const std::string s = org_domain(full);

  // Mixed scripts.
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = full.find('.', start);
    // Each label of the full host is tested, subdomains too, since a mixed label may stand in
    // front of an ordinary organisational domain.
    if (label_mixed(std::string_view(full).substr(start, dot == std::string::npos ? std::string::npos : dot - start))) {
      out.push_back({"script", s, ""});
      break;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }

  // Look-alike of a known domain.
  if (!is_known_domain(ctx, s)) {
    std::set<std::string> candidates(ctx.own_domains.begin(), ctx.own_domains.end());
    candidates.insert(ctx.sent_domains.begin(), ctx.sent_domains.end());
    for (const auto& set : ctx.company_domains) candidates.insert(set.begin(), set.end());
    for (const auto& [d, at] : ctx.domain_first_seen)
      if (at <= ctx.cutoff) candidates.insert(d);
    std::optional<std::pair<std::size_t, std::string>> best;
    for (const std::string& d : candidates) {  // ascending: the first at a distance is the smallest
      if (!looks_alike(s, d)) continue;
      const std::size_t dist = edit_distance(s, d);
      if (!best || dist < best->first) best = {dist, d};
    }
    if (best) out.push_back({"lookalike", s, best->second});
  }

  // A known contact's name at another address.
  if (!is_known_sender(ctx, addr)) {
    if (const auto key = person_name_key(m.from_name)) {
      if (auto it = ctx.contact_names.find(*key); it != ctx.contact_names.end()) {
        std::optional<std::string> pick;
        // A contact's address is evidence only if it is known itself and belongs neither to the
        // sender's organisation nor to a company that owns both domains. The smallest one is
        // chosen, so the warning does not depend on the order of the contacts.
        for (const std::string& e : it->second) {
          if (e == addr) continue;
          const std::string ed = address_org_domain(e);
          if (ed == s || one_company(ctx, s, ed) || !is_known_sender(ctx, e)) continue;
          if (!pick || e < *pick) pick = e;
        }
        if (pick) out.push_back({"name", s, *pick});
      }
    }
  }

  // Mailing lists commonly change messages, which breaks authentication, and set their own
  // Reply-To, so the checks below would warn about ordinary list mail.
  if (m.is_list) return out;

  if (!m.auth.empty()) {
    const std::vector<std::string> failures = auth_failures(m.auth, s);
    if (!failures.empty()) {
      std::string joined;
      for (const auto& f : failures) joined += (joined.empty() ? "" : ",") + f;
      out.push_back({"auth", s, joined});
    }
  }

  const std::string rt = norm(m.reply_to);
  if (rt.find('@') == std::string::npos || rt == addr) return out;
  const std::string r = address_org_domain(rt);
  // For a known sender, a reply address at another organisation is enough. For an unknown one, the
  // domain must be known and not a public mail provider, where strangers share the domain.
  if (is_known_sender(ctx, addr)) {
    if (r == s) return out;
  } else if (!is_known_domain(ctx, s) || mail::is_public_mail_domain(s) || r == s) {
    return out;
  }
  // Replies going to the user's own domain, to the same company or to an address already written
  // to are expected.
  if (ctx.own_domains.contains(r) || one_company(ctx, s, r) || ctx.sent_addresses.contains(rt)) return out;
  // The domain here is that of the reply address, not the sender's, so trusting it covers this
  // reply target only.
  out.push_back({"replyTo", r, rt});
  return out;
}

// Gives none when there is no such message. A message without stored authentication data is still
// read, through the left join, with empty reply_to and auth. The texts are copied because SQLite's
// column memory does not outlive the row.
Result<std::optional<SpoofMessage>> spoof_message_read(store::Connection& conn, std::int64_t message_id) {
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT m.from_addr, m.from_name, m.date, m.outgoing, m.is_list, COALESCE(f.role, ''), "
      "COALESCE(a.reply_to, ''), COALESCE(a.auth, '') "
      "FROM messages m JOIN folders f ON f.id = m.folder_id LEFT JOIN message_auth a ON a.message_id = m.id "
      "WHERE m.id = ?1"));
  st.bind(1, message_id);
  if (!TV_TRY(st.step())) return std::optional<SpoofMessage>();
  SpoofMessage m;
  m.from_addr = std::string(st.column_text(0));
  m.from_name = std::string(st.column_text(1));
  m.date = st.column_int64(2);
  m.outgoing = st.column_int64(3) != 0;
  m.is_list = st.column_int64(4) != 0;
  m.folder_role = std::string(st.column_text(5));
  m.reply_to = std::string(st.column_text(6));
  m.auth = std::string(st.column_text(7));
  return std::optional<SpoofMessage>(std::move(m));
}

// Collects what the analysis compares with, normalising every address and domain on the way in.
// The contacts must be read before the sender history, whose lookups use contact_names.
Result<SpoofContext> spoof_context_build(store::Connection& conn, const SpoofMessage& m, std::int64_t now) {
  SpoofContext c;
  // A message dated in the future would move the cut-off forward and make recent senders known;
  // the smaller of the two times prevents that.
  c.cutoff = std::min(m.date, now) - kCutoffSeconds;
  for (const std::string& email : TV_TRY(store::query_all<std::string>(conn, "SELECT email FROM accounts"))) {
    const std::string a = norm(email);
    c.own_addresses.insert(a);
    c.own_domains.insert(address_org_domain(a));
  }
  for (const std::string& text :
       TV_TRY(store::query_all<std::string>(conn, "SELECT domains FROM companies WHERE ignored = 0"))) {
    // Parsing without exceptions: broken text gives a discarded value, which is no array, and the
    // company is skipped.
    const Json list = Json::parse(text, nullptr, false);
    if (!list.is_array()) continue;
    std::unordered_set<std::string> set;
    bool all_text = true;
    for (const Json& entry : list) {
      if (!entry.is_string()) {
        all_text = false;
        break;
      }
      std::string_view e = unicode::trim(entry.get_ref<const std::string&>());
      while (e.starts_with('@')) e.remove_prefix(1);
      std::string d = org_domain(unicode_domain(e));
      if (!d.empty()) set.insert(std::move(d));
    }
    // One entry that is not text discards the company's whole list; the entries before it are not
    // used either.
    if (all_text && !set.empty()) c.company_domains.push_back(std::move(set));
  }
  {
    // The newest sent messages through the folder index: ordered by date alone, the planner walks
    // every message from the newest down until it has met 5000 in a sent folder.
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT m.to_addrs, m.cc_addrs FROM messages m WHERE m.id IN (SELECT s.id FROM messages s INDEXED BY "
        "messages_folder_date WHERE s.folder_id IN (SELECT id FROM folders WHERE role = 'sent') "
        "ORDER BY s.date DESC, s.id DESC LIMIT ?1)"));
    st.bind(1, kSentMessages);
    while (TV_TRY(st.step())) {
      for (int col = 0; col < 2; ++col) {
        const std::string_view text = st.column_text(col);
        std::size_t pos = 0;
        while (pos <= text.size()) {
          const std::size_t comma = text.find(',', pos);
          std::string piece =
              norm(text.substr(pos, comma == std::string_view::npos ? std::string_view::npos : comma - pos));
          // Pieces without "@" are dropped, so an empty column adds nothing.
          if (piece.find('@') != std::string::npos) c.sent_addresses.insert(std::move(piece));
          if (comma == std::string_view::npos) break;
          pos = comma + 1;
        }
      }
    }
    // Once per address: the same few recipients fill most of the sent mail.
    for (const std::string& a : c.sent_addresses) c.sent_domains.insert(address_org_domain(a));
  }
  {
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT email, name, (added = 1 OR company_id IS NOT NULL OR vip = 1) FROM clients WHERE ignored = 0"));
    while (TV_TRY(st.step())) {
      const std::string email = norm(st.column_text(0));
      // Only contacts added, tied to a company or marked vip are known by themselves. The names of
      // all contacts not ignored are kept, and the name check asks separately whether an address
      // is known.
      if (st.column_int64(2) != 0) c.contact_addresses.insert(email);
      if (const auto key = person_name_key(st.column_text(1))) c.contact_names[*key].push_back(email);
    }
  }
  // The sender history, from the per-address earliest dates kept beside the messages. The message
  // in hand counts in them, but it is dated after the cut-off, and a comparison with the cut-off
  // is all the analysis makes of a first-seen date, so leaving it out would change nothing.
  auto keep_min = [](std::unordered_map<std::string, std::int64_t>& map, std::string key, std::int64_t at) {
    // emplace leaves an existing entry alone, so the earlier date is then taken by hand. This
    // matters for domains: mail.example.com and example.com fall under one key, which must hold
    // the older date.
    auto [it, fresh] = map.emplace(std::move(key), at);
    if (!fresh) it->second = std::min(it->second, at);
  };
  {
    // Only the addresses the analysis asks about: the sender, and the contacts bearing its
    // display name. Addresses are stored as the message reader lower-cased them.
    std::vector<std::string> asked{norm(m.from_addr)};
    // The stored spelling is asked for as well when it differs from the normalised one; both
    // results are merged under the normalised key.
    if (m.from_addr != asked.front()) asked.push_back(m.from_addr);
    if (const auto key = person_name_key(m.from_name))
      if (auto it = c.contact_names.find(*key); it != c.contact_names.end())
        asked.insert(asked.end(), it->second.begin(), it->second.end());
    auto st = TV_TRY(conn.prepare_cached("SELECT first_date FROM sender_first_seen WHERE from_addr = ?1"));
    for (const std::string& a : asked) {
      st.bind(1, a);
      if (!TV_TRY(st.step())) continue;
      const std::int64_t at = st.column_int64(0);
      st.reset();
      const std::string key = norm(a);
      if (key.find('@') != std::string::npos) keep_min(c.sender_first_seen, key, at);
    }
  }
  {
    // Only domains first seen by the cut-off can be known or be look-alike candidates.
    auto st = TV_TRY(conn.prepare_cached(
        "SELECT domain, min(first_date) FROM sender_first_seen GROUP BY domain HAVING min(first_date) <= ?1"));
    // Filtering each stored domain before the merge loses nothing: an organisational domain is old
    // enough exactly when one of its stored domains is.
    st.bind(1, c.cutoff);
    while (TV_TRY(st.step())) keep_min(c.domain_first_seen, address_org_domain(st.column_text(0)), st.column_int64(1));
  }
  return c;
}

// Gives null for a missing message and for the user's own mail, meaning outgoing messages and
// those in a sent or drafts folder. The lock is held throughout, so message, context and trusted
// entries come from one state.
Result<Json> spoof_check(store::Store& store, std::int64_t message_id) {
  auto g = TV_TRY(store::store_lock(store));
  store::Connection& conn = g.conn();
  const auto m = TV_TRY(spoof_message_read(conn, message_id));
  if (!m || m->outgoing || m->folder_role == "sent" || m->folder_role == "drafts") return Json(nullptr);
  const SpoofContext ctx = TV_TRY(spoof_context_build(conn, *m, runtime::clock().unix_seconds()));
  std::set<std::pair<std::string, std::string>> trusted;
  {
    auto st = TV_TRY(conn.prepare_cached("SELECT kind, domain FROM spoof_trusted WHERE sender = ?1"));
    st.bind(1, m->from_addr);
    while (TV_TRY(st.step())) trusted.emplace(std::string(st.column_text(0)), std::string(st.column_text(1)));
  }
  Json warnings = Json::array();
  for (const SpoofWarning& w : spoof_analyse(*m, ctx)) {
    // Trust is by kind and domain for this sender, so a trusted look-alike stays silent whichever
    // known domain it resembles.
    if (trusted.contains({w.kind, w.domain})) continue;
    warnings.push_back(Json{{"kind", w.kind}, {"domain", w.domain}, {"other", w.other}});
  }
  Json links = Json::array();
  for (const auto& [kind, domain] : trusted)  // ordered by (kind, domain): the link domains ascending
    if (kind == "link") links.push_back(domain);
  Json out = Json::object();
  out["sender"] = m->from_addr;
  out["warnings"] = std::move(warnings);
  out["isList"] = m->is_list;
  out["trustedLinks"] = std::move(links);
  return out;
}

// Returns the normalised address to be used as a key. It checks the shape only: one "@" with text
// on both sides, at most 320 bytes, no white space or control characters. "a@b" passes.
Result<std::string> validate_sender_address(std::string_view text) {
  const std::string a = norm(text);
  // The count comes before front and back, which must not be called on an empty string.
  bool ok = a.size() <= 320 && std::count(a.begin(), a.end(), '@') == 1 && a.front() != '@' && a.back() != '@';
  std::size_t pos = 0;
  while (ok && pos < a.size()) {
    const char32_t c = unicode::next_char(a, pos);
    if (unicode::is_white_space(c) || c <= 0x1F || (c >= 0x7F && c <= 0x9F)) ok = false;
  }
  if (!ok)
    return msg_error("To nie jest poprawny adres e-mail nadawcy.", "This isn't a valid sender email address.");
  return a;
}

// Stores the user's trusted entries for one sender in a single transaction, then trims the table.
// Expects the sender already normalised. Unusable items are skipped without an error, and a value
// that is no array adds nothing.
Status spoof_trust_store(store::Connection& conn, std::string_view sender, const Json& items, std::int64_t now) {
  static const std::set<std::string, std::less<>> kKinds = {"name", "auth", "link", "script", "replyTo", "lookalike"};
  auto tx = TV_TRY(store::begin_immediate(conn));
  if (items.is_array()) {
    std::size_t taken = 0;
    for (const Json& item : items) {
      // Skipped items count as well, so a call looks at no more than 50 items, however many are
      // invalid.
      if (taken++ == kTrustItemsPerCall) break;
      const Json* kind = nullptr;
      const Json* domain = nullptr;
      // An item is either an object with both keys or a pair of kind and domain. The keys are
      // tested first because reading a missing key of a constant JSON object is undefined.
      if (item.is_object() && item.contains("kind") && item.contains("domain")) {
        kind = &item["kind"];
        domain = &item["domain"];
      } else if (item.is_array() && item.size() == 2) {
        kind = &item[0];
        domain = &item[1];
      }
      if (!kind || !domain || !kind->is_string() || !domain->is_string()) continue;
      const std::string& k = kind->get_ref<const std::string&>();
      const std::string d = norm(domain->get_ref<const std::string&>());
      if (!kKinds.contains(k) || d.empty() || d.size() > 255) continue;
      TV_TRY(store::execute(conn,
                            "INSERT OR IGNORE INTO spoof_trusted (sender, kind, domain, added_at) VALUES (?1, ?2, ?3, ?4)",
                            sender, k, d, now));
    }
  }
  // Keeps the newest 5000 entries over all senders: with 5003 rows the three oldest go. SQLite
  // accepts OFFSET only after LIMIT, and -1 means no limit.
  TV_TRY(store::execute(conn,
                        "DELETE FROM spoof_trusted WHERE rowid IN (SELECT rowid FROM spoof_trusted "
                        "ORDER BY added_at DESC, rowid DESC LIMIT -1 OFFSET ?1)",
                        kTrustedKept));
  return tx.commit();
}

Result<Json> spoof_trust(store::Store& store, std::string sender, Json items) {
  auto g = TV_TRY(store::store_lock(store));
  const std::string addr = TV_TRY(validate_sender_address(sender));
  TV_TRY(spoof_trust_store(g.conn(), addr, items, runtime::clock().unix_seconds()));
  return Json(nullptr);
}

// Looks at authentication alone: the mailing-list flag and the user's trusted entries play no part
// here, unlike in spoof_check.
Result<bool> sender_spoof_flagged(store::Connection& conn, std::int64_t message_id) {
  const auto m = TV_TRY(spoof_message_read(conn, message_id));
  if (!m) return false;
  return sender_auth_failed(m->from_addr, m->auth);
}

bool sender_auth_failed(std::string_view from_addr, std::string_view auth) {
  // Missing results are no failure: without any, the sender is not flagged.
  if (auth.empty()) return false;
  const std::string addr = norm(from_addr);
  if (addr.find('@') == std::string::npos) return false;
  return !auth_failures(auth, address_org_domain(addr)).empty();
}

}  // namespace torvelle::spoof
