/*
 * Turns a stored reply template into HTML by replacing placeholders such as {client} with values
 * drawn from the caller's context and the database. A request is read by fill_context_read,
 * reply_template_fill takes the store lock, and fill_reply_template gathers nine optional values,
 * which render_template then writes into the body. Values travel in an array indexed by Field, and
 * a slot left empty becomes a visible mark plus an entry in the missing list rather than an error.
 * The helpers in between turn raw mail data, such as display names and subjects with reply
 * prefixes, into text fit for a letter.
 */
#include "compose/template_fill.h"
#include "lib/text_replace.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <tuple>

#include <nlohmann/json.hpp>

#include "mime/header_words.h"
#include "html/html_escape.h"
#include "knowledge/reply_templates.h"
#include "i18n/i18n.h"
#include "lib/commands_bind.h"
#include "lib/json.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/store.h"

namespace torvelle::compose {
namespace {

// The row order is shared with the Field enum and with the values array, so a field added or moved
// here must change in all three. Each row holds the key, then the Polish, English and German
// names; a template may use any of the four, whatever the interface language.
constexpr std::array<TemplateField, 9> kFields = {{
    {"first_name", "imię", "first name", "Vorname"},
    {"last_name", "nazwisko", "last name", "Nachname"},
    {"client", "klient", "client", "Kunde"},
    {"company", "firma", "company", "Firma"},
    {"ticket", "numer zgłoszenia", "ticket number", "Ticketnummer"},
    {"subject", "temat", "subject", "Betreff"},
    {"deadline", "termin", "deadline", "Frist"},
    {"my_name", "moje imię", "my name", "mein Name"},
    {"date", "data", "date", "Datum"},
}};
// Indexes into both kFields and the values array.
enum Field { kFirst, kLast, kClient, kCompany, kTicket, kSubject, kDeadline, kMyName, kDate };

// No entry may exceed four bytes, because strip_reply_prefixes compares only the first four bytes
// of the subject.
constexpr std::string_view kReplyPrefixes[] = {"re:", "odp:", "fwd:", "fw:", "pd:", "aw:", "sv:", "wg:"};
// Entries are lower case and have no comma or dot at either end, since the words tested against
// them are lowered and stripped that way: "S.A." arrives as "s.a" and "Sp." as "sp".
constexpr std::string_view kOrganisationWords[] = {
    "sp",      "spółka", "sa",      "s.a",    "gmbh",    "ag",      "kg",         "ltd",           "inc",    "llc",
    "corp",    "co",     "biuro",   "obsługa", "dział",  "zespół",  "sklep",      "team",          "support", "service",
    "serwis",  "info",   "kontakt", "contact", "office", "newsletter", "kundenservice", "noreply"};
constexpr std::string_view kNameTitles[] = {"dr",  "mr",  "ms",   "pan",  "mgr", "inz",  "hab",  "lek",  "mrs",
                                            "ing", "sir", "pani", "prof", "inż", "miss", "herr", "frau", "dipl"};
// The spaces belong to the separators: "Anna Nowak - Sales" is cut after the surname, while
// "Nowak-Kowalska" stays whole.
constexpr std::string_view kSeparators[] = {" | ", " - ", " \u2013 ", " via ", " / "};

// The comparison is exact, so callers lower the word first.
template <std::size_t N>
bool in_list(const std::string_view (&list)[N], std::string_view w) {
  return std::find(std::begin(list), std::end(list), w) != std::end(list);
}

// Splits at Unicode white space, not just ASCII blanks. A run of spaces yields no empty words,
// because piece moves past each space and only a non-empty stretch is stored.
std::vector<std::string> words_of(std::string_view s) {
  std::vector<std::string> out;
  std::size_t pos = 0, piece = 0;
  while (pos < s.size()) {
    const std::size_t here = pos;
    if (unicode::is_white_space(unicode::next_char(s, pos))) {
      if (here > piece) out.emplace_back(s.substr(piece, here - piece));
      piece = pos;
    }
  }
  if (s.size() > piece) out.emplace_back(s.substr(piece));
  return out;
}

std::string join(const std::vector<std::string>& w, std::size_t from = 0) {
  std::string out;
  for (std::size_t i = from; i < w.size(); ++i) {
    if (!out.empty()) out += ' ';
    out += w[i];
  }
  return out;
}

std::string collapse(std::string_view s) { return join(words_of(s)); }

std::string_view strip_commas_dots(std::string_view w) {
  while (!w.empty() && (w.front() == ',' || w.front() == '.')) w.remove_prefix(1);
  while (!w.empty() && (w.back() == ',' || w.back() == '.')) w.remove_suffix(1);
  return w;
}

bool is_letter(char32_t c) { return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC); }

bool has_letter(std::string_view w) {
  std::size_t pos = 0;
  while (pos < w.size()) {
    if (is_letter(unicode::next_char(w, pos))) return true;
  }
  return false;
}

// Goes through UTF-16 because ICU maps case there. UTF-16 never needs more units than UTF-8 has
// bytes, upper-casing may lengthen text ("ß" becomes "SS"), and one unit takes at most three bytes
// back in UTF-8; the three buffer sizes follow from this. On any ICU failure the input is returned
// unchanged.
std::string to_upper(std::string_view s) {
  std::u16string in(s.size() + 1, u'\0');
  int32_t in_len = 0;
  UErrorCode err = U_ZERO_ERROR;
  u_strFromUTF8Lenient(reinterpret_cast<UChar*>(in.data()), static_cast<int32_t>(in.size()), &in_len, s.data(),
                       static_cast<int32_t>(s.size()), &err);
  if (U_FAILURE(err)) return std::string(s);
  std::u16string up(static_cast<std::size_t>(in_len) * 3 + 4, u'\0');
  err = U_ZERO_ERROR;
  // The empty locale selects language-neutral rules, so the result does not depend on the
  // machine's settings (a Turkish locale would map "i" differently).
  const int32_t up_len = u_strToUpper(reinterpret_cast<UChar*>(up.data()), static_cast<int32_t>(up.size()),
                                      reinterpret_cast<const UChar*>(in.data()), in_len, "", &err);
  if (U_FAILURE(err)) return std::string(s);
  std::string out(static_cast<std::size_t>(up_len) * 3 + 4, '\0');
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, reinterpret_cast<const UChar*>(up.data()), up_len,
              &err);
  if (U_FAILURE(err)) return std::string(s);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

using unicode::ascii_lower;


// Polish serves every interface language other than English and German.
std::string_view label_of(const TemplateField& f) {
  switch (i18n::ui_language()) {
    case i18n::kEnglish: return f.en;
    case i18n::kGerman: return f.de;
    default: return f.pl;
  }
}

// With the flag false the result is the date alone; with it true the time is added unless it is
// 00:00, so a deadline stored as a plain day reads "05.03.2025" and one at half past two
// "05.03.2025 14:30". Uses the local time zone; nullopt means the time could not be converted.
std::optional<std::string> local_format(std::int64_t seconds, bool date_only_at_midnight) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  const bool midnight = tm.tm_hour == 0 && tm.tm_min == 0;
  char buf[64];
  const char* fmt = (!date_only_at_midnight || midnight) ? "%d.%m.%Y" : "%d.%m.%Y %H:%M";
  if (std::strftime(buf, sizeof buf, fmt, &tm) == 0) return std::nullopt;
  return std::string(buf);
}

bool blank(const std::optional<std::string>& v) { return !v || unicode::trim(*v).empty(); }

}  // namespace

const std::array<TemplateField, 9>& template_fields() { return kFields; }

Json to_json(const FilledTemplate& f) {
  Json o = Json::object();
  o["html"] = f.html;
  Json m = Json::array();
  for (const auto& s : f.missing) m.push_back(s);
  o["missing"] = std::move(m);
  return o;
}

// Entries that do not parse are skipped, so a half-typed first address does not hide a valid
// second one.
std::optional<std::pair<std::string, std::optional<std::string>>> first_recipient(std::string_view field) {
  for (const auto& entry : mime::split_address_field(field)) {
    if (auto r = mime::parse_recipient(entry)) return std::make_pair(unicode::to_lower(r->address), r->name);
  }
  return std::nullopt;
}

// Reduces a header or contact name to the bare name: "Anna Nowak (Sales) | Support" gives "Anna
// Nowak". An empty result means there is no usable name, and callers then try their next source.
std::string clean_display_name(std::string_view name) {
  std::string_view t = unicode::trim(name);
  while (!t.empty() && (t.front() == '\'' || t.front() == '"')) t.remove_prefix(1);
  while (!t.empty() && (t.back() == '\'' || t.back() == '"')) t.remove_suffix(1);
  std::string s(unicode::trim(t));
  // Removes each bracketed part and leaves a space so that its neighbours do not run together;
  // collapse tidies the extra spaces later. A closing bracket before the opening one ends the
  // loop, which would otherwise never finish.
  for (auto [open, close] : {std::pair{'(', ')'}, std::pair{'[', ']'}}) {
    while (true) {
      const std::size_t o = s.find(open), c = s.find(close);
      if (o == std::string::npos || c == std::string::npos || c < o) break;
      s = s.substr(0, o) + " " + s.substr(c + 1);
    }
  }
  // Each separator is looked for in what the earlier ones left, so the cut ends up at the leftmost
  // one whatever the list order.
  for (std::string_view sep : kSeparators) {
    if (const std::size_t at = s.find(sep); at != std::string::npos) s.resize(at);
  }
  std::string out = collapse(s);
  // An address standing in for a name is no name.
  if (out.find('@') != std::string::npos) return {};
  return out;
}

// Needs two letters or more, so an initial such as "J." does not count as capitals. Characters
// that are not letters are ignored.
bool is_all_caps(std::string_view word) {
  int letters = 0;
  std::size_t pos = 0;
  while (pos < word.size()) {
    const char32_t c = unicode::next_char(word, pos);
    if (!is_letter(c)) continue;
    ++letters;
    if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE)) return false;
  }
  return letters >= 2;
}

std::string fix_name_case(std::string_view word) {
  bool all_lower = true;
  std::size_t pos = 0;
  while (pos < word.size()) {
    const char32_t c = unicode::next_char(word, pos);
    if (is_letter(c) && !u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE)) all_lower = false;
  }
  // Mixed case is taken as deliberate, so "McDonald" passes through untouched; only words wholly
  // in lower case or in capitals are rewritten.
  if (!all_lower && !is_all_caps(word)) return std::string(word);
  std::string out;
  std::size_t start = 0;
  while (true) {
    // Each hyphenated part gets its own capital: "KOWALSKA-NOWAK" becomes "Kowalska-Nowak". An
    // empty part adds nothing, but its hyphen is kept.
    const std::size_t dash = word.find('-', start);
    std::string_view part = word.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start);
    if (!part.empty()) {
      std::size_t first_end = 0;
      // Finds the byte length of the first character, so that a letter such as "ł" is not split in
      // the middle.
      unicode::next_char(part, first_end);
      out += to_upper(part.substr(0, first_end));
      out += unicode::to_lower(part.substr(first_end));
    }
    if (dash == std::string_view::npos) break;
    out += '-';
    start = dash + 1;
  }
  return out;
}

// Returns nullopt for names that look like an organisation (a digit or a listed word) or hold no
// letters; the caller then uses the whole name as the client. The first remaining word becomes the
// first name and the rest the last name, so "Anna Maria Nowak" gives "Anna" and "Maria Nowak".
std::optional<PersonName> split_person_name(std::string_view raw) {
  const std::string name = clean_display_name(raw);
  if (name.empty() || name.find_first_of("0123456789") != std::string::npos) return std::nullopt;
  for (const auto& w : words_of(name)) {
    if (in_list(kOrganisationWords, unicode::to_lower(strip_commas_dots(w)))) return std::nullopt;
  }
  std::vector<std::string> words;
  const std::size_t comma = name.find(',');
  bool surname_first = false;
  if (comma != std::string::npos) {
    std::string_view before = std::string_view(name).substr(0, comma), after = std::string_view(name).substr(comma + 1);
    // Just one comma with text on both sides means surname first: "Nowak, Anna" is reordered to
    // "Anna Nowak". In other cases the commas are treated as spaces.
    if (!unicode::trim(before).empty() && !unicode::trim(after).empty() && after.find(',') == std::string_view::npos) {
      words = words_of(after);
      for (auto& w : words_of(before)) words.push_back(std::move(w));
      surname_first = true;
    }
  }
  if (!surname_first) words = words_of(replace_all(name, ",", " "));
  // Titles go before the capitals test below, which looks at the first word. The last word is
  // never removed, so a name consisting of a title alone survives.
  while (words.size() > 1 && in_list(kNameTitles, unicode::to_lower(strip_commas_dots(words.front())))) {
    words.erase(words.begin());
  }
  // A capitalised first word next to an ordinary last one is read as a leading surname: "KOWALSKI
  // Jan" becomes "Jan KOWALSKI", and the case is fixed afterwards. It must run before
  // fix_name_case, which erases the clue.
  if (words.size() > 1 && is_all_caps(words.front()) && !is_all_caps(words.back())) {
    std::rotate(words.begin(), words.end() - 1, words.end());
  }
  std::vector<std::string> kept;
  for (const auto& w : words) {
    // Drops loose signs such as "&" or a lone dash.
    if (has_letter(w)) kept.push_back(fix_name_case(w));
  }
  if (kept.empty()) return std::nullopt;
  PersonName p;
  p.first = kept[0];
  if (kept.size() > 1) p.last = join(kept, 1);
  return p;
}

// Removes stacked prefixes in any order and letter case: "Re: FW: Offer" gives "Offer". A subject
// made only of prefixes comes back empty.
std::string strip_reply_prefixes(std::string_view subject) {
  std::string_view s = unicode::trim(subject);
  bool again = true;
  while (again) {
    again = false;
    const std::string head = ascii_lower(s.substr(0, 4));
    for (std::string_view p : kReplyPrefixes) {
      if (head.compare(0, p.size(), p) == 0 && head.size() >= p.size()) {
        s.remove_prefix(p.size());
        std::size_t pos = 0;
        // The next prefix is looked for at the very start of the text, so the white space after
        // this one has to go first.
        while (pos < s.size()) {
          std::size_t next = pos;
          if (!unicode::is_white_space(unicode::next_char(s, next))) break;
          pos = next;
        }
        s.remove_prefix(pos);
        again = true;
        break;
      }
    }
  }
  return collapse(s);
}

// Brings spellings of a placeholder to one form: "First_Name" and "first name" match, as do "imię"
// and "imie". Lowering comes before folding because the table lists lower-case letters only.
std::string placeholder_key(std::string_view name) {
  std::string s = unicode::to_lower(collapse(replace_all(name, "_", " ")));
  static const std::pair<std::string_view, std::string_view> kFold[] = {
      {"ł", "l"}, {"ń", "n"},  {"ś", "s"}, {"ź", "z"},  {"ż", "z"},  {"ß", "ss"}, {"ä", "ae"},
      {"ó", "o"}, {"ö", "oe"}, {"ü", "ue"}, {"ą", "a"}, {"ć", "c"}, {"ę", "e"},
  };
  for (const auto& [from, to] : kFold) s = replace_all(s, from, to);
  return s;
}

// The body is HTML and is copied as it stands; only inserted values and labels are escaped. Braces
// that name no field stay as text.
FilledTemplate render_template(std::string_view body, const std::array<std::optional<std::string>, 9>& values) {
  FilledTemplate out;
  std::string& html = out.html;
  std::size_t pos = 0;
  while (pos < body.size()) {
    const std::size_t at = body.find_first_of("{<", pos);
    if (at == std::string_view::npos) {
      html.append(body.substr(pos));
      break;
    }
    html.append(body.substr(pos, at - pos));
    // Tags are copied whole, so braces inside attributes are not taken for placeholders. A "<"
    // that is never closed sends the rest of the body through unchanged.
    if (body[at] == '<') {
      const std::size_t gt = body.find('>', at);
      if (gt == std::string_view::npos) {
        html.append(body.substr(at));
        break;
      }
      html.append(body.substr(at, gt - at + 1));
      pos = gt + 1;
      continue;
    }
    // Stopping at any brace or angle bracket means a name cannot span a tag or another brace. In
    // "{{client}}" the first brace is plain text, the inner "{client}" is replaced, and the last
    // brace stays.
    const std::size_t stop = body.find_first_of("{}<>", at + 1);
    int field = -1;
    if (stop != std::string_view::npos && body[stop] == '}') {
      std::string_view name = body.substr(at + 1, stop - at - 1);
      if (unicode::char_count(name) <= kMaxPlaceholderChars) {
        const std::string key = placeholder_key(name);
        // An empty key, as from "{}" or "{_}", matches nothing. Candidates go through the same
        // folding as the typed name, and the first matching row wins.
        for (std::size_t i = 0; i < kFields.size() && field < 0 && !key.empty(); ++i) {
          for (std::string_view cand : {kFields[i].key, kFields[i].pl, kFields[i].en, kFields[i].de}) {
            if (placeholder_key(cand) == key) {
              field = static_cast<int>(i);
              break;
            }
          }
        }
      }
    }
    // Only the brace is consumed, so tags and placeholders right after it are still seen.
    if (field < 0) {
      html += '{';
      pos = at + 1;
      continue;
    }
    const auto& value = values[static_cast<std::size_t>(field)];
    if (!blank(value)) {
      html += html::html_escape(unicode::trim(*value));
    } else {
      const auto& f = kFields[static_cast<std::size_t>(field)];
      const std::string label(label_of(f));
      html += "<mark data-tpl-field=\"";
      html += f.key;
      html += "\">[";
      html += html::html_escape(label);
      html += "]</mark>";
      // Every gap gets its own mark, but its label is listed once. Labels follow the interface
      // language, while the mark's attribute carries the language-independent key.
      if (std::find(out.missing.begin(), out.missing.end(), label) == out.missing.end()) out.missing.push_back(label);
    }
    pos = stop + 1;
  }
  return out;
}

// Lookups that find nothing leave their value empty; a failed query or template read ends the
// whole fill with its error.
Result<FilledTemplate> fill_reply_template(store::Connection& conn, std::int64_t id, const FillContext& ctx) {
  const knowledge::ReplyTemplate tpl = TV_TRY(knowledge::reply_template_get(conn, id));
  std::array<std::optional<std::string>, 9> v;
  v[kDate] = local_format(runtime::clock().unix_seconds(), false);

  struct MessageRow {
    std::optional<std::int64_t> ticket_id;
    std::string from_addr, from_name, subject;
    std::int64_t account_id = 0;
  };
  std::optional<MessageRow> msg;
  if (ctx.message_id) {
    auto row = TV_TRY((store::query_optional<std::tuple<std::optional<std::int64_t>, std::string, std::string,
                                                        std::string, std::int64_t>>(
        conn,
        "SELECT m.ticket_id, m.from_addr, m.from_name, m.subject, f.account_id FROM messages m JOIN folders f ON "
        "f.id = m.folder_id WHERE m.id = ?1",
        *ctx.message_id)));
    if (row) {
      msg = MessageRow{std::get<0>(*row), std::get<1>(*row), std::get<2>(*row), std::get<3>(*row), std::get<4>(*row)};
    }
  }
  // Ids given by the caller take precedence over those of the message.
  const std::optional<std::int64_t> ticket_id = ctx.ticket_id ? ctx.ticket_id : (msg ? msg->ticket_id : std::nullopt);
  const std::optional<std::int64_t> account_id =
      ctx.account_id ? ctx.account_id : (msg ? std::optional<std::int64_t>(msg->account_id) : std::nullopt);

  // The addressee comes from the To field, then the ticket's client, then the message's sender.
  // The later sources are tried only while none has been found.
  std::optional<std::pair<std::string, std::optional<std::string>>> addressee = first_recipient(ctx.to);
  if (!addressee && ticket_id) {
    auto row = TV_TRY((store::query_optional<std::tuple<std::string, std::optional<std::string>>>(
        conn, "SELECT c.email, c.name FROM tickets t JOIN clients c ON c.id = t.client_id WHERE t.id = ?1",
        *ticket_id)));
    if (row) addressee = std::make_pair(std::get<0>(*row), std::get<1>(*row));
  }
  if (!addressee && msg) addressee = std::make_pair(msg->from_addr, std::optional<std::string>(msg->from_name));

  if (addressee) {
    const std::string address(unicode::trim(addressee->first));
    auto contact = TV_TRY((store::query_optional<std::tuple<std::optional<std::string>, std::optional<std::string>>>(
        conn,
        "SELECT c.name, co.name FROM clients c LEFT JOIN companies co ON co.id = c.company_id WHERE lower(c.email) = "
        "lower(?1)",
        address)));
    // The name saved for the contact wins over the one that came with the address. Without either,
    // the address itself stands as the client.
    std::string name;
    if (contact && std::get<0>(*contact)) name = clean_display_name(*std::get<0>(*contact));
    if (name.empty() && addressee->second) name = clean_display_name(*addressee->second);
    if (name.empty()) {
      if (!address.empty()) v[kClient] = address;
    } else if (auto person = split_person_name(name)) {
      v[kFirst] = person->first;
      v[kLast] = person->last;
      v[kClient] = person->last ? person->first + " " + *person->last : person->first;
    } else {
      // An organisation fills only the client field; first and last name stay empty and will show
      // as missing.
      v[kClient] = name;
    }
    if (contact && std::get<1>(*contact) && !unicode::trim(*std::get<1>(*contact)).empty()) {
      v[kCompany] = *std::get<1>(*contact);
    }
  }

  std::optional<std::tuple<std::string, std::optional<std::int64_t>, std::optional<std::int64_t>>> ticket;
  if (ticket_id) {
    ticket = TV_TRY((store::query_optional<std::tuple<std::string, std::optional<std::int64_t>, std::optional<std::int64_t>>>(
        conn, "SELECT subject, due, reply_due FROM tickets WHERE id = ?1", *ticket_id)));
    // Set from the id alone, even when no ticket row was found.
    v[kTicket] = std::to_string(*ticket_id);
  }
  // Points into ctx, msg and ticket, so it must come after the ticket query. A subject that is
  // empty once its prefixes are gone, such as a bare "Re:", gives way to the next one.
  const std::string* candidates[] = {&ctx.subject, msg ? &msg->subject : nullptr,
                                     ticket ? &std::get<0>(*ticket) : nullptr};
  for (const std::string* candidate : candidates) {
    if (candidate == nullptr) continue;
    std::string s = strip_reply_prefixes(*candidate);
    if (!s.empty()) {
      v[kSubject] = std::move(s);
      break;
    }
  }
  if (ticket) {
    // The ticket's own due time comes before its reply deadline.
    const auto due = std::get<1>(*ticket) ? std::get<1>(*ticket) : std::get<2>(*ticket);
    if (due) v[kDeadline] = local_format(*due, true);
  }
  if (account_id) {
    auto name = TV_TRY(store::query_optional<std::string>(conn, "SELECT name FROM accounts WHERE id = ?1", *account_id));
    if (name) {
      std::string n(unicode::trim(*name));
      // An account named by its address gives no personal name, so the field is left to be marked
      // as missing.
      if (!n.empty() && n.find('@') == std::string::npos) v[kMyName] = std::move(n);
    }
  }
  return render_template(tpl.body, v);
}

Result<FilledTemplate> reply_template_fill(store::Store& store, std::int64_t id, FillContext context) {
  // The guard owns the lock for the whole fill, so all its queries run under one hold.
  auto g = TV_TRY(store::store_lock(store));
  return fill_reply_template(g.conn(), id, context);
}

// Accepts an object or the same values as an array in the order of kKeys: [7, 3] means accountId 7
// and messageId 3. A shorter array leaves the remaining fields absent.
JsonResult<FillContext> fill_context_read(const Json& args, std::string_view key) {
  const Json* v = json_find(args, key);
  if (v == nullptr) return command_arg_missing(key);
  FillContext c;
  Json object = Json::object();
  if (v->is_array()) {
    static constexpr std::string_view kKeys[] = {"accountId", "messageId", "ticketId", "to", "subject"};
    if (v->size() > 5) return command_arg_invalid(key, std::string(key) + ": at most five values");
    for (std::size_t i = 0; i < v->size(); ++i) object[std::string(kKeys[i])] = (*v)[i];
    // From here both forms are read by the same code. The converted object is declared outside
    // this block so that the pointer stays valid.
    v = &object;
  } else if (!v->is_object()) {
    return command_arg_invalid(key, std::string(key) + ": expected an object");
  }
  auto bad = [&](const JsonFieldError& e) { return command_arg_invalid(key, e.text); };
  auto account = json_get_opt_i64(*v, "accountId");
  if (!account) return bad(account.error());
  auto message = json_get_opt_i64(*v, "messageId");
  if (!message) return bad(message.error());
  auto ticket = json_get_opt_i64(*v, "ticketId");
  if (!ticket) return bad(ticket.error());
  c.account_id = *account;
  c.message_id = *message;
  c.ticket_id = *ticket;
  for (auto [name, dest] : {std::pair{"to", &c.to}, std::pair{"subject", &c.subject}}) {
    const Json* s = json_find(*v, name);
    if (s == nullptr) continue;
    if (!s->is_string()) {
      // Called for its error text, so a wrong type is reported in the shared wording.
      auto e = json_get_string(*v, name);
      return command_arg_invalid(key, e.ok() ? std::string(name) : e.error().text);
    }
    *dest = s->get<std::string>();
  }
  return c;
}

}  // namespace torvelle::compose
