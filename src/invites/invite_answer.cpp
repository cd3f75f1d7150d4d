/*
 * Answers a calendar invitation by mail. invite_respond drives the whole path: it loads the
 * invitation, builds the calendar reply, the subject and the readable text, wraps them into one
 * message, delivers it over SMTP and then stores the answer. Everything is built and checked
 * before the password is fetched, and the answer is stored only after delivery has succeeded. The
 * store's generation ties the steps together, since loading, sending and storing must all concern
 * the same profile.
 */
#include "invites/invite_answer.h"

#include <algorithm>
#include <array>
#include <ctime>

#include "compose/message_builder.h"
#include "compose/unique_token.h"
#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "invites/ical.h"
#include "invites/invite_view.h"
#include "lib/unicode.h"
#include "mime/header_words.h"
#include "runtime/clock.h"
#include "smtp/smtp_client.h"
#include "store/sqlite.h"
#include "store/store.h"

namespace torvelle::invites {

namespace {

using i18n::arg;

// TEXT escaping; CR LF and a lone LF become \n, other control characters go.
std::string escape_text(std::string_view text) {
  // Characters that stay are copied as their original bytes, from begin to the position next_char
  // moved to, and not encoded again. The carriage return of a CR LF falls under the dropped
  // control characters, which leaves one \n for the pair.
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    const char32_t c = unicode::next_char(text, pos);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case ';': out += "\\;"; break;
      case ',': out += "\\,"; break;
      case '\n': out += "\\n"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) break;
        out.append(text.substr(begin, pos - begin));
    }
  }
  return out;
}

std::string utc_stamp(std::int64_t t) {
  // Years -9999 to 9999 only; anything else stamps the epoch.
  constexpr std::int64_t kLow = -377'705'116'800;  // -9999-01-01
  constexpr std::int64_t kHigh = 253'402'300'799;  // 9999-12-31T23:59:59
  // The range keeps the year at four digits, so the text fits the buffer and the conversion to
  // calendar fields has a year it can hold.
  if (t < kLow || t > kHigh) t = 0;
  const std::time_t tt = static_cast<std::time_t>(t);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Day and month names come from fixed tables because mail headers need the English ones, while
// strftime would follow the program's locale.
std::string rfc2822_now() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(runtime::clock().unix_seconds());
  std::tm tm{};
  localtime_r(&t, &tm);
  // The offset in minutes. Its sign is written separately and the parts are taken from the
  // absolute value: -210 becomes "-0330", where dividing the negative number directly would put a
  // second minus sign into the text.
  const long off = tm.tm_gmtoff / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+',
                (off < 0 ? -off : off) / 60, (off < 0 ? -off : off) % 60);
  return buf;
}

// A display name as a phrase: encoded words when it is not ASCII, quoted when it holds a
// character that would change how the address line parses.
std::string display_name(const std::string& name) {
  const std::string encoded = mime::encode_header_words(name);
  // If encoding changed the name, the result is returned as it is, because encoded words inside
  // quotes would not be decoded. A plain name such as "Smith, Anna" needs the quotes, or its comma
  // would separate two addresses.
  if (encoded != name || name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) return encoded;
  std::string q = "\"";
  for (char c : name) {
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  return q;
}

std::string mailbox(const std::string& name, const std::string& address) {
  return name.empty() ? "<" + address + ">" : display_name(name) + " <" + address + ">";
}

// Breaks the text into lines of 76 characters, the longest that MIME allows for base64. There is
// no line break after the last line; the caller writes it together with the boundary.
std::string wrap76(const std::string& b64) {
  std::string out;
  for (std::size_t i = 0; i < b64.size(); i += 76) {
    if (i) out += "\r\n";
    out.append(b64, i, 76);
  }
  return out;
}

std::string strip_brackets(std::string_view id) {
  while (!id.empty() && (id.front() == '<' || id.front() == '>')) id.remove_prefix(1);
  while (!id.empty() && (id.back() == '<' || id.back() == '>')) id.remove_suffix(1);
  return std::string(id);
}

AppError cannot_answer() {
  return msg_error("na to zaproszenie nie można odpowiedzieć z tego konta",
                   "this invitation can't be answered from this account");
}

}  // namespace

// Each control character becomes a space, line breaks included, since a line break left in a name
// or subject would end its header line early.
std::string header_text(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t begin = pos;
    const char32_t c = unicode::next_char(text, pos);
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F))
      out += ' ';
    else
      out.append(text.substr(begin, pos - begin));
  }
  return std::string(unicode::trim(out));
}

// Builds the calendar object sent back to the organizer: the event's identifying properties, a
// fresh DTSTAMP and the ATTENDEE line of the answering account alone. partstat must already be in
// upper case, as invite_respond makes it.
Result<std::string> build_ics_reply(std::string_view ics, std::string_view account_email,
                                    std::string_view account_name, std::string_view partstat,
                                    std::string_view comment, std::int64_t answered_at) {
  if (partstat != "ACCEPTED" && partstat != "DECLINED" && partstat != "TENTATIVE")
    return msg_error("nieznana odpowiedź na zaproszenie", "unknown invitation answer");
  auto root = parse_ics(ics);
  // event points into root, so root has to stay alive and unchanged until the reply is complete.
  const IcalComponent* event = root ? main_event(root->children) : nullptr;
  if (!event) return msg_error("zaproszenie jest nieczytelne", "the invitation can't be read");
  const std::string own = unicode::to_lower(unicode::trim(account_email));

  IcalComponent reply_event{"VEVENT", {}, {}};
  // UID, SEQUENCE and RECURRENCE-ID tell the organizer's calendar which event, revision and
  // occurrence is being answered. The properties are copied as they stand, parameters included, so
  // their text is already escaped and must not go through escape_text.
  for (std::string_view name : {"UID", "SEQUENCE", "RECURRENCE-ID", "DTSTART", "DTEND", "DURATION", "SUMMARY", "ORGANIZER"})
    if (const IcalProperty* p = find_property(event->properties, name)) reply_event.properties.push_back(*p);
  reply_event.properties.push_back(IcalProperty{"DTSTAMP", {}, utc_stamp(answered_at)});
  std::optional<IcalProperty> attendee;
  for (const auto& p : event->properties) {
    if (p.name != "ATTENDEE") continue;
    auto a = attendee_from_property(p);
    if (a && a->email == own) {
      // The invitation's own ATTENDEE line is reused so that its other parameters return to the
      // organizer; only the RSVP ones are dropped, as the request for an answer is now met.
      attendee = p;
      drop_rsvp_params(*attendee);
      break;
    }
  }
  // The account may not be listed under its own address, so a new ATTENDEE is made from it. CN is
  // left out when the account has no name.
  if (!attendee) {
    attendee = attendee_property("mailto:" + own);
    const std::string_view name = unicode::trim(account_name);
    if (!name.empty()) set_param(*attendee, "CN", name);
  }
  set_param(*attendee, "PARTSTAT", partstat);
  reply_event.properties.push_back(std::move(*attendee));
  // The comment is the user's raw text, unlike the copied properties, and so needs escaping. A
  // blank one adds no property.
  if (const std::string_view c = unicode::trim(comment); !c.empty())
    reply_event.properties.push_back(IcalProperty{"COMMENT", {}, escape_text(c)});

  IcalComponent cal{"VCALENDAR",
                    {IcalProperty{"PRODID", {}, std::string(kReplyProdId)}, IcalProperty{"VERSION", {}, "2.0"},
                     IcalProperty{"METHOD", {}, "REPLY"}},
                    {}};
  // Collects the zones that the copied properties refer to. A TZID without its VTIMEZONE would
  // leave the reply's local times undefined for the reader, while unreferenced zones are left out.
  std::vector<std::string> tzids;
  for (const auto& p : reply_event.properties)
    for (const auto& param : p.params)
      if (unicode::ascii_iequals(param.name, "TZID")) tzids.push_back(param.value);
  if (!tzids.empty()) {
    for (const auto& child : root->children) {
      if (child.name != "VTIMEZONE") continue;
      const IcalProperty* id = find_property(child.properties, "TZID");
      if (!id) continue;
      const std::string_view value = unicode::trim(id->value);
      if (std::find(tzids.begin(), tzids.end(), value) != tzids.end()) cal.children.push_back(child);
    }
  }
  cal.children.push_back(std::move(reply_event));
  std::string out;
  write_component(cal, out);
  return out;
}

// Any other partstat gives the declined wording. In invite_respond only DECLINED gets that far,
// because build_ics_reply has already refused unknown values.
std::string reply_subject(std::string_view partstat, std::string_view summary) {
  const std::string word = summary.empty() ? event_word() : std::string(summary);
  if (partstat == "ACCEPTED") return i18n::trf("Zaakceptowano: {summary}", "Accepted: {summary}", {arg("summary", word)});
  if (partstat == "TENTATIVE") return i18n::trf("Może: {summary}", "Tentative: {summary}", {arg("summary", word)});
  return i18n::trf("Odrzucono: {summary}", "Declined: {summary}", {arg("summary", word)});
}

std::string reply_text_body(std::string_view partstat, std::string_view who, std::string_view summary,
                            std::string_view comment) {
  const std::initializer_list<i18n::FmtArg> args{arg("who", who), arg("summary", summary)};
  std::string line;
  if (partstat == "ACCEPTED")
    line = i18n::trf("{who} przyjmuje zaproszenie: {summary}", "{who} accepted the invitation: {summary}", args);
  else if (partstat == "TENTATIVE")
    line = i18n::trf("{who} być może weźmie udział: {summary}", "{who} might attend: {summary}", args);
  else
    line = i18n::trf("{who} odrzuca zaproszenie: {summary}", "{who} declined the invitation: {summary}", args);
  std::string body = line + "\r\n";
  // The comment goes in as written, with no calendar escaping, since this is the part meant for
  // people. A blank line separates it from the sentence above.
  if (const std::string_view c = unicode::trim(comment); !c.empty()) {
    body += "\r\n";
    body += c;
    body += "\r\n";
  }
  return body;
}

// The result is the form address_check returns, which may differ from the input; the error message
// quotes the input as it was given.
Result<std::string> parse_reply_address(std::string_view text) {
  auto wire = mime::address_check(unicode::trim(text));
  if (!wire) return AppError::msg(i18n::trf("nieprawidłowy adres: {}", "invalid address: {}", {std::string(text)}));
  return *wire;
}

// Puts together the headers and a two-part body, both parts in base64. message_id and references
// belong to the invitation's mail and serve to place the reply in its thread.
Result<ReplyMessage> build_reply_message(std::string_view account_name, std::string_view account_email,
                                         std::string_view organizer_name, std::string_view organizer_email,
                                         std::string_view subject, std::string_view text_body,
                                         std::string_view reply_ics, std::string_view references,
                                         const std::optional<std::string>& message_id) {
  ReplyMessage m;
  // Both addresses are checked before anything is written, and the checked forms go into the
  // envelope as well as the headers, so the two cannot disagree.
  m.envelope_from = TV_TRY(parse_reply_address(account_email));
  const std::string to = TV_TRY(parse_reply_address(organizer_email));
  m.envelope_to = {to};

  std::vector<std::string> h;
  h.push_back("From: " + mailbox(header_text(account_name), m.envelope_from));
  h.push_back("To: " + mailbox(header_text(organizer_name), to));
  h.push_back("Subject: " + mime::encode_header_words(header_text(subject)));
  h.push_back("Date: " + rfc2822_now());
  h.push_back("Message-ID: <" + compose::new_message_id(account_email) + ">");
  h.push_back("User-Agent: " + std::string(compose::kUserAgent));
  // Identifiers from outside mail go between angle brackets only when they cannot end them or
  // the header line.
  if (message_id && !message_id->empty() && compose::message_id_writable(strip_brackets(*message_id))) {
    // Without a usable identifier for the invitation's mail, neither In-Reply-To nor References is
    // written, whatever references holds.
    const std::string own = strip_brackets(*message_id);
    h.push_back("In-Reply-To: <" + own + ">");
    std::vector<std::string> ids;
    for (std::string_view r : unicode::white_space_words(references)) {
      // The invitation's own identifier is skipped here and added after the loop, so it comes
      // last, where the direct parent belongs, and is not listed twice.
      if (r == *message_id) continue;
      std::string id = strip_brackets(r);
      if (!id.empty() && compose::message_id_writable(id)) ids.push_back(std::move(id));
    }
    ids.push_back(own);
    std::string line = "References:";
    // Each identifier takes its own length plus 3 for the space and brackets. With two of 40
    // characters the first brings the width to 11 + 43 = 54; the second would reach 97, so it
    // moves to a new line and the width restarts at 43.
    std::size_t width = line.size();
    for (const auto& id : ids) {
      // Folded between identifiers so that a long thread keeps every line short.
      if (width + id.size() + 3 > 78 && width > 11) {
        line += "\r\n";
        width = 0;
      }
      // The leading space is also what makes a folded line a continuation of the header. Without
      // it the next line would be read as a header of its own.
      line += " <" + id + ">";
      width += id.size() + 3;
    }
    h.push_back(std::move(line));
  }
  h.push_back("MIME-Version: 1.0");
  // Both parts are base64, which has no hyphen, so a line starting with the boundary's two hyphens
  // cannot occur inside them.
  const std::string boundary = "invite-" + compose::unique_token();
  h.push_back("Content-Type: multipart/alternative; boundary=\"" + boundary + "\"");

  std::string out;
  for (const auto& line : h) out += line + "\r\n";
  out += "\r\n";
  // The plain text comes first and the calendar last, because in multipart/alternative a mail
  // program shows the last part it understands. The method=REPLY of the second part has to match
  // the METHOD inside the calendar.
  out += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out += wrap76(mime::base64_encode(text_body));
  out += "\r\n--" + boundary +
         "\r\nContent-Type: text/calendar; charset=utf-8; method=REPLY\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  out += wrap76(mime::base64_encode(reply_ics));
  out += "\r\n--" + boundary + "--\r\n";
  m.bytes = std::move(out);
  return m;
}

// Sends the answer and returns what was stored. Each TV_TRY leaves at the first error, so a
// failure before delivery means that nothing was sent and no row was written.
Result<InviteAnswer> invite_respond(store::Store& store, std::int64_t message_id, std::string partstat,
                                    std::string comment) {
  partstat = unicode::ascii_upper(unicode::trim(partstat));
  comment = std::string(unicode::cut_chars(comment, 1'000));
  InviteSource src = TV_TRY(invite_source_load(store, message_id));
  if (!src.ics) return msg_error("ta wiadomość nie ma zaproszenia", "this message has no invitation");
  auto inv = invitation_from_ics(*src.ics);
  if (!inv) return msg_error("zaproszenie jest nieczytelne", "the invitation can't be read");
  // Works out can_respond for this account; it has to run before the check below.
  invitation_for_user(*inv, src.account_email, std::nullopt);
  if (!inv->can_respond) return cannot_answer();
  // One reading of the clock serves the reply's DTSTAMP, the stored row and the returned answer,
  // so all three agree.
  const std::int64_t now = runtime::clock().unix_seconds();
  const std::string ics = TV_TRY(build_ics_reply(*src.ics, src.account_email, src.account_name, partstat, comment, now));
  const std::string name = std::string(unicode::trim(src.account_name));
  const std::string who = name.empty() ? src.account_email : name;
  const std::string subject = reply_subject(partstat, inv->summary);
  const std::string body = reply_text_body(partstat, who, inv->summary, comment);
  const ReplyMessage msg = TV_TRY(build_reply_message(src.account_name, src.account_email, inv->organizer->name,
                                                      inv->organizer->email, subject, body, ics, src.references,
                                                      src.message_id));
  const std::string password = TV_TRY(imap::keychain_password_get(src.account_id));
  const smtp::SmtpAccount account = TV_TRY(smtp::smtp_account_load(store, src.account_id));
  // The password and the settings must both be of the profile the invitation was read from.
  TV_TRY(store::store_relock(store, src.generation));
  TV_TRY(smtp::smtp_deliver(account, account.imap.username, password, smtp::SmtpEnvelope{msg.envelope_from, msg.envelope_to},
                            msg.bytes));
  // The store is locked anew for writing; the result of the earlier check was not kept, so
  // delivery does not run under it. If the profile has changed in the meantime, the answer is not
  // written into the other one.
  auto g = TV_TRY(store::store_relock(store, src.generation));
  // The sequence stored is that of the invitation just answered, which ties the answer to that
  // revision. OR REPLACE lets a repeated answer take the place of a row it conflicts with.
  TV_TRY(store::execute(g.conn(),
                        "INSERT OR REPLACE INTO invite_answers (account_id, uid, partstat, sequence, answered_at) "
                        "VALUES (?1, ?2, ?3, ?4, ?5)",
                        src.account_id, inv->uid, partstat, inv->sequence, now));
  return InviteAnswer{partstat, now, inv->sequence};
}

}  // namespace torvelle::invites
