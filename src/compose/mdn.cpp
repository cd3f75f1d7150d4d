/*
 * Decides whether a requested read receipt is asked about, sent or declined, writes the receipt
 * mail, and keeps the outcome in the message row. Showing a message goes through mdn_status_with,
 * which may act on the policy at once; a user's answer goes through mdn_respond_with. Both load an
 * MdnRow, act only while it is pending, send through mdn_send and then read the row again for the
 * status they return. The store generation taken at the first lock is handed to each later relock.
 * Password lookup and sending come in through MdnDeps.
 */
#include "compose/mdn.h"

#include <ctime>
#include <tuple>

#include <nlohmann/json.hpp>

#include "lib/mail_changed.h"
#include "compose/message_builder.h"
#include "compose/unique_token.h"
#include "i18n/i18n.h"
#include "imap/imap_settings.h"
#include "lib/commands_bind.h"
#include "lib/json.h"
#include "mime/header_words.h"
#include "runtime/clock.h"
#include "smtp/smtp_send_raw.h"
#include "store/settings.h"
#include "store/store.h"
#include "sync/flags/flag_jobs.h"

namespace torvelle::compose {
namespace {

using i18n::arg;

// The general policy is stored under this key as it stands; account_key adds the account number to
// it, so account 7 uses "mdn.policy.7".
constexpr std::string_view kPolicyKey = "mdn.policy";
constexpr std::string_view kRequestKey = "mdn.request";

// Matches exact lower-case text only. Anything else, the empty string included, gives nullopt,
// which the setters use to refuse a value and mdn_account_policy uses for "no policy of its own".
std::optional<MdnPolicy> policy_from_text(std::string_view s) {
  if (s == "ask") return MdnPolicy::Ask;
  if (s == "always") return MdnPolicy::Always;
  if (s == "never") return MdnPolicy::Never;
  return std::nullopt;
}

std::string account_key(std::int64_t account_id) { return std::string(kPolicyKey) + "." + std::to_string(account_id); }

AppError unknown_setting() { return msg_error("nieznane ustawienie potwierdzeń", "unknown read receipt setting"); }

// Date header text in local time with its offset. The English day and month names come from fixed
// tables because strftime would take them from the current locale. Empty when the time cannot be
// converted.
std::string local_rfc2822(std::int64_t seconds) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  // tm_gmtoff counts seconds east of UTC, so this is whole minutes: 19800 gives 330, printed as
  // +0530, and -12600 gives -210, printed as -0330. The sign is printed apart from the digits
  // because an offset of -30 minutes has 0 hours, which could not carry it.
  const long off = tm.tm_gmtoff / 60;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld%02ld", kDays[tm.tm_wday], tm.tm_mday,
                kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, off < 0 ? '-' : '+',
                (off < 0 ? -off : off) / 60, (off < 0 ? -off : off) % 60);
  return buf;
}

// The sent time as the human-readable part shows it, such as "2024-03-05 14:07" in local time;
// empty when it cannot be converted.
std::string local_minutes(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return {};
  char buf[64];
  if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm) == 0) return {};
  return buf;
}

// MIME allows at most 76 characters on a base64 line. 100 characters become lines of 76 and 24;
// append stops at the end of the text by itself, and no line end follows the last line.
std::string wrap76(const std::string& b64) {
  std::string out;
  for (std::size_t i = 0; i < b64.size(); i += 76) {
    if (i) out += "\r\n";
    out.append(b64, i, 76);
  }
  return out;
}

// An ASCII display name goes out as it is unless it holds a character that would change how the
// address line parses (a colon makes a group, a comma a second address); such a name is quoted.
std::string display_name(const std::string& name) {
  const std::string encoded = mime::encode_header_words(name);
  // A name the encoder changed must not be quoted: inside quotes an encoded word is read as
  // literal text.
  if (encoded != name || name.find_first_of("()<>[]:;@\\,.\"") == std::string::npos) return encoded;
  std::string q = "\"";
  for (char c : name) {
    // Quotes and backslashes need a backslash inside a quoted string: Sales, "EU" becomes "Sales,
    // \"EU\"".
    if (c == '"' || c == '\\') q += '\\';
    q += c;
  }
  q += '"';
  return q;
}

// The row must have mdn_to, since it is dereferenced unchecked; callers make sure of that by
// asking pending() first.
MdnAsk ask_of(const MdnRow& row) { return MdnAsk{*row.mdn_to, !row.mdn_same_domain}; }

}  // namespace

std::string_view mdn_policy_text(MdnPolicy p) {
  switch (p) {
    case MdnPolicy::Always: return "always";
    case MdnPolicy::Never: return "never";
    // Ask leaves the switch for the shared return, so a value outside the enum also reads as
    // "ask".
    case MdnPolicy::Ask: break;
  }
  return "ask";
}

Json to_json(const MdnSettings& s) {
  Json o = Json::object();
  o["policy"] = s.policy;
  o["requestDefault"] = s.request_default;
  return o;
}

// "ask" and "error" are written as null when absent, so the object has the same keys in each case.
Json to_json(const MdnStatus& s) {
  Json o = Json::object();
  if (s.ask) {
    Json a = Json::object();
    a["to"] = s.ask->to;
    a["otherAddress"] = s.ask->other_address;
    o["ask"] = std::move(a);
  } else {
    o["ask"] = nullptr;
  }
  o["state"] = s.state;
  o["autoSent"] = s.auto_sent;
  o["error"] = s.error ? Json(*s.error) : Json(nullptr);
  Json r = Json::array();
  for (const auto& x : s.receipts) {
    Json e = Json::object();
    e["who"] = x.who;
    e["at"] = x.at;
    e["disposition"] = x.disposition;
    r.push_back(std::move(e));
  }
  o["receipts"] = std::move(r);
  return o;
}

MdnDeps mdn_default_deps() {
  MdnDeps d;
  // The keychain is read when this function is called, not when the deps are built, so showing a
  // message that needs no receipt never touches it.
  d.password = [](std::int64_t account_id) { return imap::keychain_password_get(account_id); };
  d.send = smtp::smtp_send_raw;
  return d;
}

// A missing or unknown stored value falls back to Ask, so a damaged setting cannot cause automatic
// sending.
Result<MdnPolicy> mdn_general_policy(store::Connection& conn) {
  auto v = TV_TRY(store::settings_get(conn, kPolicyKey));
  if (v && (*v == "always" || *v == "never")) return *policy_from_text(*v);
  return MdnPolicy::Ask;
}

Result<std::optional<MdnPolicy>> mdn_account_policy(store::Connection& conn, std::int64_t account_id) {
  auto v = TV_TRY(store::settings_get(conn, account_key(account_id)));
  if (!v) return std::optional<MdnPolicy>{};
  // Stored text that is no known policy, the empty string included, counts as no account policy,
  // and the caller falls back to the general one.
  return policy_from_text(*v);
}

Result<MdnSettings> mdn_settings_load(store::Connection& conn) {
  MdnSettings s;
  s.policy = std::string(mdn_policy_text(TV_TRY(mdn_general_policy(conn))));
  auto req = TV_TRY(store::settings_get(conn, kRequestKey));
  // Only a stored "1" turns this on; a missing value or other text means off.
  s.request_default = req && *req == "1";
  return s;
}

// Loads the message with its folder and account. The joins are inner, so a message whose folder or
// account row is gone gives the same error as an unknown id.
Result<MdnRow> mdn_row_load(store::Connection& conn, std::int64_t message_id) {
  using Row = std::tuple<std::int64_t, std::string, std::string, std::optional<std::string>, bool, std::string, bool,
                         std::string, bool, bool, std::optional<std::string>, std::string, std::int64_t>;
  auto row = TV_TRY(store::query_optional<Row>(
      conn,
      "SELECT f.account_id, a.name, a.email, m.mdn_to, m.mdn_same_domain, m.mdn_state, m.is_list, coalesce(f.role, ''),\n"
      "       m.outgoing OR lower(m.from_addr) = lower(a.email), m.local_only, m.message_id, m.subject, m.date\n"
      "  FROM messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = f.account_id WHERE m.id = ?1",
      message_id));
  if (!row) return msg_error("nie ma takiej wiadomości", "no such message");
  MdnRow r;
  r.account_id = std::get<0>(*row);
  r.account_name = std::get<1>(*row);
  r.account_email = std::get<2>(*row);
  r.mdn_to = std::get<3>(*row);
  r.mdn_same_domain = std::get<4>(*row);
  r.mdn_state = std::get<5>(*row);
  r.is_list = std::get<6>(*row);
  const std::string role = std::get<7>(*row);
  r.in_junk = role == "junk";
  // A message counts as the account's own by its outgoing mark, by a sender equal to the account
  // address (case ignored), or by lying in drafts or sent. pending() is then false, so the account
  // never answers itself.
  r.own = std::get<8>(*row) || role == "drafts" || role == "sent";
  r.local_only = std::get<9>(*row);
  r.message_id = std::get<10>(*row);
  r.subject = std::get<11>(*row);
  r.date = std::get<12>(*row);
  return r;
}

// Receipts that came back for this message, matched by account and Message-ID. Without an id
// nothing can be matched and the list is empty. Receipts of the same second keep their id order.
Result<std::vector<MdnReceipt>> mdn_receipts_load(store::Connection& conn, const MdnRow& row) {
  std::vector<MdnReceipt> out;
  if (!row.message_id || row.message_id->empty()) return out;
  auto rows = TV_TRY((store::query_all<std::tuple<std::string, std::int64_t, std::string>>(
      conn,
      "SELECT reporter, at, disposition FROM mdn_receipts WHERE account_id = ?1 AND original_message_id = ?2 "
      "ORDER BY at, id",
      row.account_id, *row.message_id)));
  for (auto& [who, at, disposition] : rows) out.push_back(MdnReceipt{std::move(who), at, std::move(disposition)});
  return out;
}

// Writes the state whatever it was before, so callers check or claim first. Both 'sent' and
// 'declined' pass through here, so a declined request queues the same flag job as an answered one.
// Callers pass local_only as skip_flag.
Status mdn_state_set(store::Connection& conn, std::int64_t message_id, std::string_view state, bool skip_flag) {
  TV_TRY(store::execute(conn, "UPDATE messages SET mdn_state = ?2 WHERE id = ?1", message_id, state));
  if (!skip_flag) TV_TRY(sync::flag_job_enqueue(conn, message_id, "mdnsent", 1));
  return {};
}

std::string mdn_build_receipt(const MdnRow& row, bool automatic) {
  // These values go straight into header lines, and some come from outside mail; a line break left
  // in one would start a new header field.
  const std::string name = mime::clean_header_value(row.account_name);
  const std::string address = mime::clean_header_value(row.account_email);
  const std::string asker = mime::clean_header_value(row.mdn_to.value_or(""));
  // When this stays empty, In-Reply-To, References and Original-Message-ID are all left out and
  // the receipt still goes out.
  std::optional<std::string> answered;
  if (row.message_id) {
    std::string id = mime::clean_header_value(*row.message_id);
    // A stored id of outside mail goes between angle brackets only when it cannot end them.
    if (!id.empty() && message_id_writable(id)) answered = std::move(id);
  }
  const std::string subject = mime::clean_header_value(row.subject);
  const std::string receipt_subject =
      i18n::trf("Potwierdzenie przeczytania: {subject}", "Read receipt: {subject}", {arg("subject", subject)});
  const std::string sent = local_minutes(row.date);
  const std::string boundary = "mdn-" + unique_token();

  std::vector<std::string> h;
  h.push_back(name.empty() ? "From: <" + address + ">" : "From: " + display_name(name) + " <" + address + ">");
  h.push_back("To: <" + asker + ">");
  h.push_back("Subject: " + mime::encode_header_words(receipt_subject));
  h.push_back("Date: " + local_rfc2822(runtime::clock().unix_seconds()));
  h.push_back("Message-ID: <" + new_message_id(row.account_email) + ">");
  if (answered) {
    h.push_back("In-Reply-To: <" + *answered + ">");
    h.push_back("References: <" + *answered + ">");
  }
  h.push_back("MIME-Version: 1.0");
  // Marks the mail as an automatic reply so that other automatic responders do not answer it; a
  // receipt the user sent by hand does not carry it.
  if (automatic) h.push_back("Auto-Submitted: auto-replied");
  h.push_back("User-Agent: " + std::string(kUserAgent));
  // The line break followed by a space folds the field; without the space the boundary would be
  // read as a new header line.
  h.push_back("Content-Type: multipart/report; report-type=disposition-notification;\r\n boundary=\"" + boundary + "\"");

  // The fields of the machine-readable part, which the sender's mail program evaluates. The
  // disposition must tell a receipt sent by policy from one the user agreed to.
  std::vector<std::string> report;
  report.push_back("Reporting-UA: " + std::string(kUserAgent) + "; " + std::string(kUserAgent) + " " TORVELLE_VERSION);
  report.push_back("Final-Recipient: rfc822;" + address);
  if (answered) report.push_back("Original-Message-ID: <" + *answered + ">");
  report.push_back(automatic ? "Disposition: automatic-action/MDN-sent-automatically; displayed"
                             : "Disposition: manual-action/MDN-sent-manually; displayed");

  const std::string text = i18n::trf(
      "Wiadomość do {from_addr} z tematem „{subject}” (wysłana {when}) została wyświetlona u odbiorcy.\r\n\r\n"
      "To potwierdzenie oznacza tylko, że wiadomość została otwarta. Nie musi oznaczać, że ją przeczytano lub "
      "zrozumiano.\r\n",
      "The message to {from_addr} with the subject “{subject}” (sent {when}) was displayed by the recipient.\r\n\r\n"
      "This receipt only means that the message was opened. It doesn't necessarily mean it was read or "
      "understood.\r\n",
      {arg("from_addr", address), arg("subject", subject), arg("when", sent)});

  std::string out;
  for (std::size_t i = 0; i < h.size(); ++i) {
    if (i) out += "\r\n";
    out += h[i];
  }
  // The first line break ends the last header and the second makes the empty line that closes the
  // header block. The sentence after it is the preamble, which MIME readers skip.
  out += "\r\n\r\nThis is a MIME-encapsulated message.\r\n\r\n";
  out += "--" + boundary + "\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // The text can hold any UTF-8 from the subject or the translation; base64 keeps it 7-bit, and
  // its alphabet has no hyphen, so no line can look like the boundary.
  out += wrap76(mime::base64_encode(text));
  out += "\r\n\r\n--" + boundary + "\r\nContent-Type: message/disposition-notification\r\n\r\n";
  for (std::size_t i = 0; i < report.size(); ++i) {
    if (i) out += "\r\n";
    out += report[i];
  }
  // The two hyphens after the boundary mark the end of the whole multipart.
  out += "\r\n\r\n--" + boundary + "--\r\n";
  return out;
}

// Works in three steps: load and claim under the lock, build and send without it, then record the
// result under a new lock.
Status mdn_send(std::string_view password, std::int64_t message_id, store::Store& store, bool automatic,
                const MdnDeps& deps) {
  MdnRow row;
  std::uint64_t generation = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    generation = g.generation();
    row = TV_TRY(mdn_row_load(g.conn(), message_id));
    // Of two callers that both saw the request as pending, only the first changes a row here; the
    // second gets 0 and leaves without sending. The test and the change must stay in one statement
    // for that.
    const int claimed = TV_TRY(store::execute(
        g.conn(), "UPDATE messages SET mdn_state = 'sending' WHERE id = ?1 AND mdn_to IS NOT NULL AND mdn_state = ''",
        message_id));
    if (claimed == 0) return {};
  }
  const std::string bytes = mdn_build_receipt(row, automatic);
  Status sent = deps.send(store, row.account_id, password, row.mdn_to.value_or(""), bytes);
  auto g = TV_TRY(store::store_relock(store, generation));
  if (sent.ok()) return mdn_state_set(g.conn(), message_id, "sent", row.local_only);
  // Opens the request again so it can be retried. The condition on 'sending' leaves alone a state
  // that something else has written in the meantime.
  TV_TRY(store::execute(g.conn(), "UPDATE messages SET mdn_state = '' WHERE id = ?1 AND mdn_state = 'sending'",
                        message_id));
  return sent;
}

Result<MdnSettings> mdn_settings_get(store::Store& store) {
  auto g = TV_TRY(store::store_lock(store));
  return mdn_settings_load(g.conn());
}

Result<MdnSettings> mdn_settings_set(store::Store& store, MdnSettings settings) {
  // Checked before anything is written, so an unknown policy leaves both settings as they were.
  if (!policy_from_text(settings.policy)) return unknown_setting();
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(store::settings_set(g.conn(), kPolicyKey, settings.policy));
  TV_TRY(store::settings_set(g.conn(), kRequestKey, settings.request_default ? "1" : "0"));
  return mdn_settings_load(g.conn());
}

Result<std::string> mdn_account_get(store::Store& store, std::int64_t account_id) {
  auto g = TV_TRY(store::store_lock(store));
  auto p = TV_TRY(mdn_account_policy(g.conn(), account_id));
  // An empty string tells the caller that the account follows the general policy.
  return p ? std::string(mdn_policy_text(*p)) : std::string();
}

Result<std::string> mdn_account_set(store::Store& store, std::int64_t account_id, std::string policy) {
  // Empty text is accepted and stored: it parses to no policy, which puts the account back on the
  // general one.
  if (!policy.empty() && !policy_from_text(policy)) return unknown_setting();
  auto g = TV_TRY(store::store_lock(store));
  TV_TRY(store::settings_set(g.conn(), account_key(account_id), policy));
  auto p = TV_TRY(mdn_account_policy(g.conn(), account_id));
  return p ? std::string(mdn_policy_text(*p)) : std::string();
}

// Not a plain read: for a pending request it may record a refusal or send a receipt before it
// reports the status.
Result<MdnStatus> mdn_status_with(store::Store& store, std::int64_t message_id, const MdnDeps& deps) {
  MdnRow row;
  MdnPolicy policy = MdnPolicy::Ask;
  std::uint64_t generation = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    generation = g.generation();
    row = TV_TRY(mdn_row_load(g.conn(), message_id));
    auto own = TV_TRY(mdn_account_policy(g.conn(), row.account_id));
    // The account's own policy wins, even an explicit "ask" over a general "always"; the general
    // one is read only when there is none.
    policy = own ? *own : TV_TRY(mdn_general_policy(g.conn()));
  }
  MdnStatus status;
  if (row.pending()) {
    if (policy == MdnPolicy::Never) {
      // This guard ends with its block, before the lock is taken again below for the final read.
      auto g = TV_TRY(store::store_relock(store, generation));
      TV_TRY(mdn_state_set(g.conn(), message_id, "declined", row.local_only));
    } else if (policy == MdnPolicy::Always && row.mdn_same_domain && !row.is_list && !row.in_junk) {
      // TV_TRY returns from the function around it. The lambda keeps a failed password lookup or
      // sending inside, so it becomes status.error and the message view still gets its status.
      Status done = [&]() -> Status {
        const std::string password = TV_TRY(deps.password(row.account_id));
        return mdn_send(password, message_id, store, true, deps);
      }();
      if (done.ok()) {
        status.auto_sent = true;
      } else {
        status.error = i18n::trf("Nie udało się wysłać potwierdzenia przeczytania: {e}",
                                 "Couldn't send the read receipt: {e}", {arg("e", error_display(done.error()))});
        // The question is offered along with the error, so the user can still answer by hand.
        status.ask = ask_of(row);
      }
    } else {
      status.ask = ask_of(row);
    }
  }
  auto g = TV_TRY(store::store_relock(store, generation));
  // The first row is out of date once something was sent or declined, so the state is read anew.
  const MdnRow now = TV_TRY(mdn_row_load(g.conn(), message_id));
  status.state = now.mdn_state;
  status.receipts = TV_TRY(mdn_receipts_load(g.conn(), now));
  return status;
}

// Answers for the user. Unlike in mdn_status_with, a failed password lookup or sending is returned
// as the error of the whole call. A request no longer pending is left alone, and the current
// status comes back with no question in it.
Result<MdnStatus> mdn_respond_with(store::Store& store, std::int64_t message_id, bool send, const MdnDeps& deps) {
  MdnRow row;
  std::uint64_t generation = 0;
  {
    auto g = TV_TRY(store::store_lock(store));
    generation = g.generation();
    row = TV_TRY(mdn_row_load(g.conn(), message_id));
  }
  if (row.pending()) {
    if (send) {
      const std::string password = TV_TRY(deps.password(row.account_id));
      TV_TRY(mdn_send(password, message_id, store, false, deps));
    } else {
      auto g = TV_TRY(store::store_relock(store, generation));
      TV_TRY(mdn_state_set(g.conn(), message_id, "declined", row.local_only));
    }
  }
  MdnStatus status;
  auto g = TV_TRY(store::store_relock(store, generation));
  const MdnRow now = TV_TRY(mdn_row_load(g.conn(), message_id));
  status.state = now.mdn_state;
  status.receipts = TV_TRY(mdn_receipts_load(g.conn(), now));
  return status;
}

Result<MdnStatus> mdn_status(store::Store& store, std::int64_t message_id) {
  return mdn_status_with(store, message_id, mdn_default_deps());
}

Result<MdnStatus> mdn_respond(App& app, store::Store& store, std::int64_t message_id, bool send) {
  auto status = TV_TRY(mdn_respond_with(store, message_id, send, mdn_default_deps()));
  // Reached only on success; a failed answer returns above without the event.
  emit_mail_changed(app);
  return status;
}

// Reads the shape that to_json writes. The policy text is not checked here; mdn_settings_set
// refuses unknown ones.
JsonResult<MdnSettings> mdn_settings_read(const Json& args, std::string_view key) {
  const Json* o = TV_TRY(json_get_object(args, key));
  MdnSettings s;
  s.policy = TV_TRY(json_get_string(*o, "policy"));
  s.request_default = TV_TRY(json_get_bool(*o, "requestDefault"));
  return s;
}

}  // namespace torvelle::compose
