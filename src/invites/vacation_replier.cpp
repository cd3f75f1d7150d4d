/*
 * Answers queued incoming messages of one account with the automatic reply. run_autoreply takes up
 * to 50 queue entries, collects facts about each sender and lets autoreply_skip decide; a skipped
 * message leaves the queue. Otherwise the sender is recorded as answered, the reply is built and
 * sent over SMTP, a copy goes to Sent, and the entry is removed. The Store lock is held in short
 * blocks around the database steps and not while mail is sent or copied. A failed send puts the
 * sender's record back and leaves the message queued for a later run, until it has waited too
 * long.
 */
#include "invites/vacation_replier.h"

#include <chrono>
#include <cstdio>
#include <tuple>

#include "compose/message_builder.h"
#include "html/text_html.h"
#include "diag/diag.h"
#include "i18n/i18n.h"
#include "imap/imap_append.h"
#include "imap/imap_session.h"
#include "mail/vacation_contacts.h"
#include "lib/unicode.h"
#include "outbox/prepare.h"
#include "smtp/smtp_client.h"
#include "smtp/smtp_send_raw.h"
#include "inspection/spoof/spoof_check.h"
#include "store/sqlite.h"

namespace torvelle::invites {

namespace {

constexpr std::int64_t kDaySeconds = 86400;
// Two days in seconds (2 × 86400): how long a message may stay queued while its reply keeps
// failing.
constexpr std::int64_t kGiveUpAfter = 172800;
constexpr auto kCopyLimit = std::chrono::seconds(60);

void log_line(const char* what, std::int64_t account_id, const AppError& e) {
  std::fprintf(stderr, "%s %lld: %s\n", what, static_cast<long long>(account_id), error_display(e).c_str());
}

// substr stops at the end of s, so a prefix longer than s compares unequal instead of reading past
// it.
bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }
bool ends_with(std::string_view s, std::string_view p) { return s.size() >= p.size() && s.substr(s.size() - p.size()) == p; }

// Both end days belong to the window, and a date that is empty or does not parse leaves its side
// open.
bool outside_window(const VacationRow& row, const Day& day) {
  if (auto start = parse_day(row.start_date); start && day < *start) return true;
  if (auto end = parse_day(row.end_date); end && day > *end) return true;
  return false;
}

// Takes the Store lock itself; the blocks that already hold it run the same DELETE directly.
Status dequeue(const sync::SyncStore& store, std::int64_t message_id) {
  auto g = TV_TRY(store.lock());
  TV_TRY(store::execute(g.conn(), "DELETE FROM vacation_queue WHERE message_id = ?1", message_id));
  return {};
}

// The copies in Sent of one run: one IMAP session, opened at the first copy and kept for the
// later ones (a login costs more than an append), each copy under its own 60-second limit. A
// failure drops the session, so the next copy starts afresh; failures are logged and recorded
// and never undo the reply.
class SentCopier {
 public:
  // The password is kept as a view, so the caller's string must outlive the copier.
  SentCopier(store::Store& store, std::int64_t account_id, std::string_view password)
      : store_(store), account_id_(account_id), password_(password) {}
  ~SentCopier() {
    // A session is left here only if the last copy that used it succeeded. The logout result is
    // ignored, as the copies are already stored.
    if (session_) (void)imap::imap_logout(*session_);
  }

  void copy(std::string_view bytes) {
    const std::string what = i18n::tr("kopia autoodpowiedzi", "copy of the automatic reply");
    auto account = smtp::smtp_account_load(store_, account_id_);
    if (!account.ok()) {
      log_line("kopia autoodpowiedzi konta", account_id_, account.error());
      return;
    }
    // Without this host check, a server that files sent mail itself would end up with two copies.
    if (!account->save_sent || !account->sent_folder || host_files_sent_itself(account->imap.imap_host)) return;
    // The limit starts before the connection is made, so login time counts: after a 10-second
    // login, 50 seconds remain for the append. A kept session gets a fresh deadline with each
    // copy.
    const auto deadline = runtime::Deadline::after(kCopyLimit);
    auto block = [&]() -> Status {
      if (!session_) session_.emplace(TV_TRY(imap::imap_connect(account->imap, password_, account_id_)));
      session_->client().set_deadline(deadline);
      return imap::imap_append(*session_, *account->sent_folder, "(\\Seen)", bytes);
    };
    Status done = block();
    if (done.ok()) return;
    // After a failure the state of the exchange is unknown, so the session is dropped without a
    // logout.
    session_.reset();
    AppError e = done.error();
    if (e.detail() == "TimedOut" || deadline.expired()) {
      diag::diag_log_event(diag::kKindImapTimeout, what);
      e = AppError::msg(i18n::trf("serwer nie odpowiada (przekroczony czas: {what})",
                                  "the server is not responding (timed out: {what})", {i18n::arg("what", what)}));
    } else {
      diag::diag_log_event(diag::kKindImapError, what + ": " + error_display(e));
    }
    log_line("kopia autoodpowiedzi konta", account_id_, e);
  }

 private:
  store::Store& store_;
  std::int64_t account_id_;
  std::string_view password_;
  std::optional<imap::ImapSession> session_;
};

// Returns the bytes to send and sets message_id to the new reply's own id, which the caller
// records after delivery. On an error message_id is left untouched.
Result<std::string> build_reply(const VacationRow& row, const mail::AccountSender& sender, const QueuedMessage& m,
                                std::string_view to, std::string& message_id) {
  compose::OutgoingMail mail;
  mail.account_name = sender.name;
  mail.account_email = sender.email;
  mail.to = TV_TRY(outbox::parse_address_list("Do", to));
  mail.subject = mail::autoreply_subject(row.subject);
  mail.html = html::text_to_html(row.body);
  mail.in_reply_to = m.message_id;
  for (auto w : unicode::white_space_words(m.refs)) {
    std::string r(w);
    // References are handed over without angle brackets: "<a@x> <b@x>" gives a@x and b@x. A bare
    // "<>" is passed on unchanged.
    if (r.size() > 2 && r.front() == '<' && r.back() == '>') r = r.substr(1, r.size() - 2);
    mail.references.push_back(std::move(r));
  }
  compose::BuiltMessage built = TV_TRY(compose::build_message(mail, /*draft=*/false, /*shrink_images=*/true));
  message_id = std::move(built.message_id);
  std::string bytes(kAutoreplyPrefix);
  bytes += built.bytes;
  return bytes;
}

}  // namespace

// Expects a lower-cased local part, as run_autoreply supplies. The first three patterns are tested
// on letters and digits alone, so "no-reply", "no.reply" and "no_reply" all become "noreply"; the
// later ones need the punctuation and use the original text.
bool is_role_local_part(std::string_view local) {
  std::string reduced;
  for (char c : local) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) reduced += c;
  }
  if (reduced.find("noreply") != std::string::npos || reduced.find("donotreply") != std::string::npos) return true;
  if (starts_with(reduced, "mailerdaemon")) return true;
  if (local == "listserv" || local == "majordomo" || local == "postmaster") return true;
  if (local.size() >= 6 && (starts_with(local, "bounce") || starts_with(local, "owner-"))) return true;
  if (local.size() >= 8 && (ends_with(local, "-request") || ends_with(local, "-bounces"))) return true;
  return false;
}

// Returns 0 to reply, otherwise the number of the first rule that forbids it. The sender and the
// own addresses are compared exactly, so both must come in the same letter case.
int autoreply_skip(const VacationRow& row, const QueuedMessage& m, const SkipFacts& f, std::int64_t now) {
  if (m.outgoing) return 1;
  for (const auto& own : f.own_addresses) {
    if (own == f.sender) return 2;
  }
  if (m.folder_role != "inbox") return 3;
  const std::size_t at = f.sender.rfind('@');
  if (at == std::string::npos) return 4;
  if (is_role_local_part(std::string_view(f.sender).substr(0, at))) return 5;
  // Two separate days are tested: the message must be dated inside the window, and the reply must
  // still be active today. Mail from the last day is therefore not answered the day after.
  if (outside_window(row, local_date_of(m.date))) return 6;
  if (!active_on(row, local_date_of(now))) return 7;
  // An hour of leeway before the switch-on: with the reply enabled at 10:00, mail dated 9:30
  // passes and mail dated 8:59 does not. Anything dated more than three days back is skipped as
  // well.
  if (m.date < row.enabled_at - 3600 || m.date < now - 3 * kDaySeconds) return 8;
  // With days = 7, a sender answered at time T is skipped until T + 604800 seconds; at exactly
  // that second a new reply is allowed.
  if (f.replied_at && *f.replied_at + row.days * kDaySeconds > now) return 9;
  if (row.known_only && !f.known) return 10;
  // Last: a reply to a forged From would go to whoever was impersonated.
  if (f.spoofed) return 11;
  return 0;
}

bool host_files_sent_itself(std::string_view imap_host) {
  const std::string host = unicode::ascii_lower(unicode::trim(imap_host));
  return host == "imap.gmail.com" || host == "imap.googlemail.com";
}

// Returns the number of replies sent. Entries beyond the first 50 stay queued for another run.
Result<int> run_autoreply(const sync::SyncStore& store, std::int64_t account_id, std::string_view password,
                          std::int64_t now) {
  VacationRow row;
  std::vector<QueuedMessage> batch;
  mail::AccountSender sender;
  std::vector<std::string> own;
  {
    auto g = TV_TRY(store.lock());
    row = TV_TRY(vacation_load(g.conn(), account_id));
    // With the reply off or left to the server, the queue is emptied, so these messages are not
    // answered later if the mode changes.
    if (!row.enabled || row.mode == "server") {
      TV_TRY(store::execute(g.conn(), "DELETE FROM vacation_queue WHERE account_id = ?1", account_id));
      return 0;
    }
    using Row = std::tuple<std::int64_t, std::string, std::int64_t, bool, std::string, std::optional<std::string>,
                           std::string, std::int64_t>;
    auto rows = TV_TRY(store::query_all<Row>(
        g.conn(),
        "SELECT q.message_id, m.from_addr, m.date, m.outgoing, coalesce(f.role, ''), m.message_id, m.refs, q.added\n"
        "FROM vacation_queue q JOIN messages m ON m.id = q.message_id JOIN folders f ON f.id = m.folder_id\n"
        "WHERE q.account_id = ?1 ORDER BY q.message_id LIMIT 50",
        account_id));
    for (auto& [id, from, date, outgoing, role, mid, refs, added] : rows) {
      batch.push_back({id, std::move(from), date, outgoing, std::move(role), std::move(mid), std::move(refs), added});
    }
    sender = TV_TRY(mail::account_sender(g.conn(), account_id));
    own = TV_TRY(mail::own_addresses(g.conn()));
  }

  int sent = 0;
  // Lives for the whole run so that copies can share a session; its destructor logs out on the
  // early returns too.
  SentCopier copies(store.store(), account_id, password);
  for (const QueuedMessage& m : batch) {
    SkipFacts facts;
    facts.sender = unicode::ascii_lower(unicode::trim(m.from_addr));
    facts.own_addresses = own;
    {
      auto g = TV_TRY(store.lock());
      if (row.known_only) facts.known = TV_TRY(mail::sender_is_known_contact(g.conn(), facts.sender, std::nullopt)).has_value();
      // Read anew for each message, so a second one from the same sender in this batch sees the
      // record written for the first.
      facts.replied_at = TV_TRY(store::query_optional<std::int64_t>(
          g.conn(), "SELECT at FROM vacation_replied WHERE account_id = ?1 AND sender = ?2", account_id, facts.sender));
      facts.spoofed = TV_TRY(spoof::sender_spoof_flagged(g.conn(), m.id));
    }
    if (autoreply_skip(row, m, facts, now) != 0) {
      TV_TRY(dequeue(store, m.id));
      continue;
    }
    {
      // Recorded before sending: if the program stops in between, the sender misses one reply
      // instead of getting a second one on the next run.
      auto g = TV_TRY(store.lock());
      TV_TRY(store::execute(g.conn(),
                            "INSERT INTO vacation_replied (account_id, sender, at) VALUES (?1, ?2, ?3) "
                            "ON CONFLICT(account_id, sender) DO UPDATE SET at = ?3",
                            account_id, facts.sender, now));
    }
    std::string message_id;
    auto bytes = build_reply(row, sender, m, facts.sender, message_id);
    Status delivered = bytes.ok() ? smtp::smtp_send_raw(store.store(), account_id, password, facts.sender, *bytes)
                                  : Status(bytes.error());
    if (!delivered.ok()) {
      log_line("autoodpowiedź konta", account_id, delivered.error());
      auto g = TV_TRY(store.lock());
      // Puts back the state from before the attempt: the earlier time if there was one, otherwise
      // no record. Left in place, the new record would make the next run skip the sender as
      // already answered.
      if (facts.replied_at) {
        TV_TRY(store::execute(g.conn(), "UPDATE vacation_replied SET at = ?3 WHERE account_id = ?1 AND sender = ?2",
                              account_id, facts.sender, *facts.replied_at));
      } else {
        TV_TRY(store::execute(g.conn(), "DELETE FROM vacation_replied WHERE account_id = ?1 AND sender = ?2",
                              account_id, facts.sender));
      }
      // Counted from when the message was queued, not from its own date. A younger entry stays and
      // is tried again on a later run.
      if (m.added < now - kGiveUpAfter) {
        TV_TRY(store::execute(g.conn(), "DELETE FROM vacation_queue WHERE message_id = ?1", m.id));
      }
      continue;
    }
    // The reply has been delivered by now, so a failed copy is only logged and the message still
    // leaves the queue.
    copies.copy(*bytes);
    {
      auto g = TV_TRY(store.lock());
      // Keeps the id of the reply itself, not of the message it answers. The record and the
      // removal from the queue share one hold of the lock.
      TV_TRY(store::execute(g.conn(), "INSERT OR IGNORE INTO vacation_sent (message_id, at) VALUES (?1, ?2)",
                            message_id, now));
      TV_TRY(store::execute(g.conn(), "DELETE FROM vacation_queue WHERE message_id = ?1", m.id));
    }
    ++sent;
  }
  return sent;
}

}  // namespace torvelle::invites
