/*
 * Builds the prefilled fields for answering or forwarding a stored message. reply_context checks
 * the mode, reads one joined row under the lock, picks sanitised HTML or converted plain text as
 * the quoted body, then splits: a forward returns early with a header block and no recipients,
 * while a reply goes on to choose to and cc. Recipient lists are comma-separated strings, which
 * reply_recipients_merge takes apart and reply_context joins again. Header values from the message
 * are escaped before they enter the quote, but the body is inserted as HTML.
 */
#include "outbox/reply_context.h"

#include <date/tz.h>

#include <nlohmann/json.hpp>
#include <tuple>

#include "compose/edit_as_new.h"
#include "html/text_html.h"
#include "html/html_escape.h"
#include "html/mail_sanitize.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "store/store.h"
#include "runtime/local_time.h"

namespace torvelle::outbox {
namespace {

using unicode::ascii_lower;

// Folds ASCII letters only, so "Ann" equals "ANN" while names that differ in the case of an
// accented letter stay different.
bool iequals_ascii(std::string_view a, std::string_view b) { return ascii_lower(a) == ascii_lower(b); }

std::string two(unsigned v) { return (v < 10 ? "0" : "") + std::to_string(v); }

// The few strftime fields the quote formats use: %b %-d %d %m %Y %H %M.
std::string format_local(std::string_view fmt, int year, unsigned month, unsigned day, unsigned hour, unsigned minute) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::string out;
  for (std::size_t i = 0; i < fmt.size(); ++i) {
    // A lone % at the end of the format has no field letter after it and is copied as it stands.
    if (fmt[i] != '%' || i + 1 >= fmt.size()) {
      out += fmt[i];
      continue;
    }
    char c = fmt[++i];
    // The dash form takes one more character and prints the day without padding: day 5 gives "5"
    // for %-d but "05" for %d.
    if (c == '-' && i + 1 < fmt.size() && fmt[i + 1] == 'd') {
      ++i;
      out += std::to_string(day);
    } else if (c == 'b') {
      // The modulo keeps the index inside the twelve names whatever month is passed in.
      out += kMonths[(month - 1) % 12];
    } else if (c == 'd') {
      out += two(day);
    } else if (c == 'm') {
      out += two(month);
    } else if (c == 'Y') {
      out += std::to_string(year);
    } else if (c == 'H') {
      out += two(hour);
    } else if (c == 'M') {
      out += two(minute);
    } else {
      // An unknown field is printed literally, percent sign included, so a mistake in a translated
      // format shows up in the text instead of failing.
      out += '%';
      out += c;
    }
  }
  return out;
}

AppError no_message() { return msg_error("nie ma takiej wiadomości", "no such message"); }

std::string join(const std::vector<std::string>& v) {
  std::string out;
  for (const auto& s : v) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

}  // namespace

Json to_json(const ReplyContext& c) {
  Json j = Json::object();
  j["accountId"] = c.account_id;
  j["to"] = c.to;
  j["cc"] = c.cc;
  j["subject"] = c.subject;
  j["quoteHtml"] = c.quote_html;
  j["replyToMessageId"] = c.reply_to_message_id ? Json(*c.reply_to_message_id) : Json(nullptr);
  j["ticketId"] = c.ticket_id ? Json(*c.ticket_id) : Json(nullptr);
  return j;
}

// Merges comma-separated lists into one, in first-seen order and with the original spelling;
// comparison is on lower-cased text. With the list "A, b,, a" and own "B" the result is just "A":
// b matches own, the gap is empty and the second a is a repeat. Each comma ends an entry, so
// entries must not contain one.
std::vector<std::string> reply_recipients_merge(const std::vector<std::string_view>& lists, std::string_view own,
                                                const std::vector<std::string>& exclude) {
  std::vector<std::string> seen;
  for (const auto& e : exclude) seen.push_back(unicode::to_lower(e));
  // Own and the excluded entries start out as already seen, so one test covers both exclusion and
  // duplicates.
  seen.push_back(unicode::to_lower(own));
  std::vector<std::string> out;
  for (std::string_view list : lists) {
    std::size_t pos = 0;
    // The loop also runs with pos equal to the size, for an empty list or after a trailing comma;
    // the empty piece is skipped and pos then passes the end.
    while (pos <= list.size()) {
      std::size_t comma = list.find(',', pos);
      if (comma == std::string_view::npos) comma = list.size();
      std::string piece(unicode::trim(list.substr(pos, comma - pos)));
      pos = comma + 1;
      if (piece.empty()) continue;
      std::string key = unicode::to_lower(piece);
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(std::move(key));
      out.push_back(std::move(piece));
    }
  }
  return out;
}

// Returns plain text. With a name the result holds angle brackets, so callers must escape it
// before putting it into HTML, as both uses in reply_context do.
std::string sender_display(std::string_view name, std::string_view address) {
  if (name.empty() || iequals_ascii(name, address)) return std::string(address);
  return std::string(name) + " <" + std::string(address) + ">";
}

std::string quote_date_format(std::int64_t t) {
  // Both limits are inclusive. A time outside them gives an empty string, so the quote is still
  // built, only without a date.
  if (t < -62135596800 || t > 253402300799) return {};
  try {
    date::zoned_seconds zoned(runtime::local_zone(), date::sys_seconds{std::chrono::seconds(t)});
    auto local = zoned.get_local_time();
    // Flooring, unlike truncation, keeps times before 1970 right: one second before the epoch in
    // UTC becomes December 31, 1969 with 23:59:59 left over, not January 1 with a negative rest.
    auto day = date::floor<date::days>(local);
    date::year_month_day ymd{day};
    date::hh_mm_ss<std::chrono::seconds> hms{local - day};
    std::string_view fmt = "%b %-d, %Y at %H:%M";
    std::string german;
    if (i18n::ui_language() == i18n::kPolish) {
      fmt = "%d.%m.%Y o %H:%M";
    } else if (i18n::ui_language() != i18n::kEnglish) {
      if (auto g = i18n::german_text(fmt)) fmt = *g;
    }
    return format_local(fmt, static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                        static_cast<unsigned>(ymd.day()), static_cast<unsigned>(hms.hours().count()),
                        static_cast<unsigned>(hms.minutes().count()));
  } catch (const std::exception&) {
    // A time zone lookup can throw; the date is then left out rather than failing the whole reply.
    return {};
  }
}

Result<ReplyContext> reply_context(store::Store& store, std::int64_t message_id, std::string mode) {
  if (mode != "reply" && mode != "replyAll" && mode != "forward") {
    return AppError::msg(
        i18n::trf("nieznany rodzaj odpowiedzi: {other}", "unknown reply type: {other}", {i18n::arg("other", mode)}));
  }
  using Row = std::tuple<std::int64_t, std::string, std::optional<std::int64_t>, std::string, std::string, std::string,
                         std::string, std::string, std::int64_t, std::string, std::string, std::optional<std::string>,
                         std::optional<std::string>>;
  Row row;
  std::string sanitized;
  {
    auto guard = TV_TRY(store::store_lock(store));
    // The forwarded-sender columns come back filled only for ticket messages. When fwd_addr is
    // set, a missing fwd_subject reads as an empty string.
    auto found = TV_TRY(store::query_optional<Row>(
        guard.conn(),
        "SELECT f.account_id, a.email, m.ticket_id, m.subject, m.from_name, m.from_addr, m.to_addrs, m.cc_addrs, "
        "m.date, m.body_html, m.body_text, CASE WHEN m.ticket_id IS NOT NULL THEN m.fwd_addr END, "
        "CASE WHEN m.ticket_id IS NOT NULL AND m.fwd_addr IS NOT NULL THEN coalesce(m.fwd_subject, '') END "
        "FROM messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = f.account_id WHERE m.id = ?1",
        message_id));
    if (!found) return no_message();
    row = std::move(*found);
    const std::string& html = std::get<9>(row);
    if (!unicode::trim(html).empty()) sanitized = html::sanitize_html(html, /*allow_remote=*/false).clean_html;
  }
  auto& [account_id, own, ticket, subject_raw, from_name, from_addr, to_list, cc_list, date, html, text, fwd_addr,
         fwd_subject] = row;
  // The test is on the sanitised result, so a message whose HTML becomes blank in sanitising falls
  // back to its plain text, like one that had no HTML.
  std::string body =
      !unicode::trim(sanitized).empty() ? compose::replace_cid_images(sanitized) : html::text_to_html(text);
  std::string subject(unicode::trim(subject_raw));
  const bool forwarded_in = fwd_addr.has_value();
  // A reply to such a forwarded message takes the subject of the inner message if it isn't blank;
  // a forward keeps the outer one.
  if (mode != "forward" && forwarded_in && fwd_subject && !unicode::trim(*fwd_subject).empty()) {
    subject = std::string(unicode::trim(*fwd_subject));
  }
  ReplyContext c;
  c.account_id = account_id;
  c.ticket_id = ticket;
  const std::string lower = ascii_lower(subject);
  if (mode == "forward") {
    // An existing prefix isn't doubled: "FW: Plan" stays as it is, "Plan" becomes "Fwd: Plan". The
    // lower-cased copy serves the test only, so the subject keeps its case.
    const bool keep = (lower.size() >= 4 && lower.rfind("fwd:", 0) == 0) ||
                      (lower.size() >= 3 && (lower.rfind("fw:", 0) == 0 || lower.rfind("pd:", 0) == 0));
    c.subject = keep ? subject : "Fwd: " + subject;
    std::vector<std::string> lines;
    lines.push_back(i18n::trf("Od: {}", "From: {}", {html::html_escape(sender_display(from_name, from_addr))}));
    lines.push_back(i18n::trf("Data: {}", "Date: {}", {quote_date_format(date)}));
    lines.push_back(i18n::trf("Temat: {}", "Subject: {}", {html::html_escape(subject_raw)}));
    if (!to_list.empty()) lines.push_back(i18n::trf("Do: {}", "To: {}", {html::html_escape(to_list)}));
    if (!cc_list.empty()) lines.push_back(i18n::trf("DW: {}", "Cc: {}", {html::html_escape(cc_list)}));
    std::string joined;
    for (const auto& l : lines) {
      if (!joined.empty()) joined += "<br>";
      joined += l;
    }
    c.quote_html =
        i18n::trf("<p>---------- Wiadomość przekazana ----------<br>{}</p><blockquote>{}</blockquote>",
                  "<p>---------- Forwarded message ----------<br>{}</p><blockquote>{}</blockquote>", {joined, body});
    // Leaves to, cc and reply_to_message_id empty: a forward has no preset recipients and doesn't
    // count as an answer.
    return c;
  }
  const bool keep =
      (lower.size() >= 3 && lower.rfind("re:", 0) == 0) || (lower.size() >= 4 && lower.rfind("odp:", 0) == 0);
  c.subject = keep ? subject : "Re: " + subject;
  c.reply_to_message_id = message_id;
  std::vector<std::string> to, cc;
  // The answer goes to the forwarded sender when there is one, and whoever passed the message on
  // moves to cc. For a message of our own it goes to the original recipients, since answering
  // oneself is not meant: with to "A, B" and cc "B, C" this gives to "A, B" and cc "C". Otherwise
  // it goes to the sender.
  if (forwarded_in) {
    to = {*fwd_addr};
    cc = reply_recipients_merge({from_addr, to_list, cc_list}, own, {*fwd_addr});
  } else if (iequals_ascii(from_addr, own)) {
    to = reply_recipients_merge({to_list}, own, {});
    cc = reply_recipients_merge({to_list, cc_list}, own, to);
  } else {
    to = {from_addr};
    cc = reply_recipients_merge({to_list, cc_list}, own, {from_addr});
  }
  c.to = join(to);
  // The cc list is worked out for both reply modes, but a plain reply drops it here.
  if (mode == "replyAll") c.cc = join(cc);
  c.quote_html = i18n::trf("<p>W dniu {} {} napisał(a):</p><blockquote>{}</blockquote>",
                           "<p>On {} {} wrote:</p><blockquote>{}</blockquote>",
                           {quote_date_format(date), html::html_escape(sender_display(from_name, from_addr)), body});
  return c;
}

}  // namespace torvelle::outbox
