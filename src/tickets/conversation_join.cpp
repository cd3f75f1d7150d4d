#include "tickets/conversation_join.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"

namespace torvelle::tickets {

namespace {

// A reply is dated after what it answers, give or take a sender's wrong clock: the scan for the
// messages that name the conversation starts this long before its oldest message.
constexpr std::int64_t kClockSlack = 86400;
// A conversation larger than this is a mailing list's, not a customer's; the join stops there.
constexpr std::size_t kMaxMembers = 500;

// Where conversation mail may lie: a watched folder of the account, never Drafts.
constexpr std::string_view kWatchedFolder =
    "f.account_id = ?2 AND f.watch = 1 AND f.selectable = 1 AND coalesce(f.role, '') <> 'drafts'";

struct Mail {
  std::int64_t id = 0;
  std::optional<std::string> message_id;
  std::optional<std::string> in_reply_to;
  std::string refs;
  std::int64_t date = 0;
};

using MailRow =
    std::tuple<std::int64_t, std::optional<std::string>, std::optional<std::string>, std::string, std::int64_t>;

Mail mail_of(MailRow row) {
  auto& [id, message_id, in_reply_to, refs, date] = row;
  return Mail{id, std::move(message_id), std::move(in_reply_to), std::move(refs), date};
}

// The walk over the conversation's identifiers, from the ticket's own messages outwards.
class Walk {
 public:
  Walk(store::Connection& conn, std::int64_t account_id) : conn_(conn), account_id_(account_id) {}

  void seed(const Mail& m) {
    members_.insert(m.id);
    take_keys(m);
    oldest_ = std::min(oldest_, m.date);
  }

  // Ancestors and copies (by Message-ID), then the messages that name a member, until nothing
  // more joins.
  Status run() {
    for (bool grew = true; grew && members_.size() < kMaxMembers;) {
      TV_TRY(by_message_id());
      if (oldest_ < scanned_from_) TV_TRY(scan_from(oldest_));
      grew = false;
      for (bool again = true; again && members_.size() < kMaxMembers;) {
        again = false;
        for (const auto& m : scanned_) {
          if (members_.count(m.id) || !names_member(m)) continue;
          join(m);
          again = grew = true;
        }
      }
      grew = grew || !pending_.empty() || oldest_ < scanned_from_;
    }
    return {};
  }

  const std::vector<std::int64_t>& joined() const { return joined_; }

 private:
  void take_keys(const Mail& m) {
    if (m.message_id && !m.message_id->empty()) {
      own_keys_.insert(*m.message_id);
      want(*m.message_id);
    }
    if (m.in_reply_to && !m.in_reply_to->empty()) want(*m.in_reply_to);
    for (auto r : unicode::white_space_words(m.refs)) want(std::string(r));
  }
  void want(const std::string& key) {
    if (!looked_up_.count(key)) pending_.insert(key);
  }
  void join(const Mail& m) {
    members_.insert(m.id);
    joined_.push_back(m.id);
    take_keys(m);
    oldest_ = std::min(oldest_, m.date);
  }
  bool names_member(const Mail& m) const {
    if (m.in_reply_to && own_keys_.count(*m.in_reply_to)) return true;
    for (auto r : unicode::white_space_words(m.refs))
      if (own_keys_.count(std::string(r))) return true;
    return false;
  }

  // Messages without a ticket that carry a key the conversation names: its ancestors and the
  // copies of its messages. The walk never passes through a message of another ticket.
  Status by_message_id() {
    static const std::string sql =
        "SELECT m.id, m.message_id, m.in_reply_to, m.refs, m.date FROM messages m JOIN folders f ON f.id = "
        "m.folder_id WHERE m.message_id = ?1 AND m.ticket_id IS NULL AND " +
        std::string(kWatchedFolder);
    while (!pending_.empty() && members_.size() < kMaxMembers) {
      const std::string key = *pending_.begin();
      pending_.erase(pending_.begin());
      looked_up_.insert(key);
      for (auto row : TV_TRY(store::query_all<MailRow>(conn_, sql, key, account_id_))) {
        Mail m = mail_of(std::move(row));
        if (!members_.count(m.id)) join(m);
      }
    }
    return {};
  }

  // The account's messages without a ticket, dated from shortly before the conversation's oldest
  // message on, that name any message: read once (again only when the conversation reaches
  // further back) and matched in memory. The date leads the plan: the ticket column's index
  // would visit every message without a ticket.
  Status scan_from(std::int64_t oldest) {
    static const std::string sql =
        "SELECT m.id, m.message_id, m.in_reply_to, m.refs, m.date FROM messages m JOIN folders f ON f.id = "
        "m.folder_id WHERE m.date >= ?1 AND +m.ticket_id IS NULL AND (m.in_reply_to IS NOT NULL OR m.refs <> '') "
        "AND " +
        std::string(kWatchedFolder) + " ORDER BY m.date, m.id";
    scanned_.clear();
    for (auto row : TV_TRY(store::query_all<MailRow>(conn_, sql, oldest - kClockSlack, account_id_)))
      scanned_.push_back(mail_of(std::move(row)));
    scanned_from_ = oldest;
    return {};
  }

  store::Connection& conn_;
  std::int64_t account_id_;
  std::set<std::int64_t> members_;
  std::vector<std::int64_t> joined_;
  std::set<std::string> own_keys_;  // Message-IDs of the members
  std::set<std::string> pending_;   // keys named and not looked up yet
  std::set<std::string> looked_up_;
  std::vector<Mail> scanned_;
  std::int64_t oldest_ = INT64_MAX;
  std::int64_t scanned_from_ = INT64_MAX;
};

struct TicketMail {
  std::int64_t id = 0;
  std::int64_t date = 0;
  bool outgoing = false;
  bool vacation = false;  // our own automatic reply, which answers nobody
};

// The status intake leaves after `mail` in date order, starting from `status`. Our own mail
// before the customer's first message answers nothing (intake makes no ticket of it).
std::string replay_status(std::string status, const std::vector<const TicketMail*>& mail, bool customer_seen) {
  for (const auto* m : mail) {
    if (m->outgoing) {
      if (customer_seen && !m->vacation && (status == kStatusNew || status == kStatusOpen))
        status = std::string(kStatusWaiting);
    } else {
      customer_seen = true;
      if (status == kStatusWaiting || status == kStatusClosed) status = std::string(kStatusOpen);
    }
  }
  return status;
}

}  // namespace

Result<std::int64_t> conversation_join(store::Connection& conn, std::int64_t account_id, std::int64_t ticket_id,
                                       bool fresh) {
  auto tx = TV_TRY(store::begin_transaction(conn));
  using StateRow = std::tuple<std::string, std::int64_t, std::int64_t, std::optional<std::int64_t>>;
  const auto [status, created_at, last_message_at, last_incoming_at] = TV_TRY(store::query_one<StateRow>(
      conn, "SELECT status, created_at, last_message_at, last_incoming_at FROM tickets WHERE id = ?1", ticket_id));

  Walk walk(conn, account_id);
  for (auto row : TV_TRY(store::query_all<MailRow>(
           conn, "SELECT id, message_id, in_reply_to, refs, date FROM messages WHERE ticket_id = ?1", ticket_id)))
    walk.seed(mail_of(std::move(row)));
  TV_TRY(walk.run());
  if (walk.joined().empty()) {
    TV_TRY(tx.commit());
    return std::int64_t{0};
  }
  const std::set<std::int64_t> joined(walk.joined().begin(), walk.joined().end());
  for (auto id : joined) {
    TV_TRY(store::execute(conn,
                          "UPDATE messages SET ticket_id = ?2, threaded = 1, no_ticket = NULL, no_ticket_note = NULL "
                          "WHERE id = ?1 AND ticket_id IS NULL",
                          id, ticket_id));
    TV_TRY(store::execute(conn, "DELETE FROM ai_triage WHERE message_id = ?1", id));
  }

  using Row = std::tuple<std::int64_t, std::int64_t, bool, bool>;
  std::vector<TicketMail> mail;
  for (const auto& [id, date, outgoing, vacation] : TV_TRY(store::query_all<Row>(
           conn,
           "SELECT m.id, m.date, m.outgoing = 1, m.message_id IS NOT NULL AND EXISTS (SELECT 1 FROM vacation_sent v "
           "WHERE v.message_id = m.message_id) FROM messages m WHERE m.ticket_id = ?1 ORDER BY m.date, m.id",
           ticket_id)))
    mail.push_back({id, date, outgoing, vacation});

  // A fresh ticket is replayed whole; an older one only moves for joined mail newer than its last.
  std::vector<const TicketMail*> replayed;
  std::optional<std::int64_t> first_incoming;
  std::optional<std::int64_t> last_incoming = last_incoming_at;
  std::int64_t last = last_message_at;
  for (const auto& m : mail) {
    if (fresh || (joined.count(m.id) && m.date > last_message_at)) replayed.push_back(&m);
    last = std::max(last, m.date);
    if (m.outgoing) continue;
    if (!first_incoming) first_incoming = m.date;
    last_incoming = std::max(last_incoming.value_or(0), m.date);
  }
  const std::string next =
      replay_status(fresh ? std::string(kStatusNew) : std::string(status), replayed, !fresh);
  const std::int64_t created = fresh && first_incoming ? *first_incoming : created_at;
  TV_TRY(store::execute(conn,
                        "UPDATE tickets SET created_at = ?2, last_message_at = ?3, last_incoming_at = ?4, "
                        "updated_at = ?5 WHERE id = ?1",
                        ticket_id, created, last, last_incoming, runtime::clock().unix_seconds()));
  // One history line for the conversation, however many of its messages moved the status.
  if (next != status) {
    if (next == kStatusOpen) {
      TV_TRY(store::execute(
          conn, "UPDATE tickets SET status = 'open', snoozed_until = NULL, trashed_status = NULL WHERE id = ?1",
          ticket_id));
      // A close job still pending would move or delete the mail of a ticket that is open again.
      if (status == kStatusClosed)
        TV_TRY(store::execute(conn, "DELETE FROM close_jobs WHERE ticket_id = ?1 AND done_at IS NULL", ticket_id));
      TV_TRY(record_ticket_event(conn, ticket_id, "mail",
                                 i18n::tr("Nowa wiadomość od klienta: z powrotem w toku",
                                          "New message from the customer: back in progress")));
    } else {
      TV_TRY(store::execute(conn, "UPDATE tickets SET status = ?2 WHERE id = ?1", ticket_id, next));
      if (next == kStatusWaiting)
        TV_TRY(record_ticket_event(conn, ticket_id, "mail",
                                   i18n::tr("Wysłano odpowiedź: czeka na klienta", "Reply sent: waiting on customer")));
    }
  }
  // The clock of a ticket made moments ago from one message started from that message alone
  // (as a first answer, when our reply is in the conversation): it starts again from the whole.
  if (fresh)
    TV_TRY(store::execute(conn,
                          "UPDATE tickets SET reply_start = NULL, reply_first = 0, reply_paused = 0, "
                          "reply_paused_at = NULL WHERE id = ?1",
                          ticket_id));
  TV_TRY(refresh_ticket_due(conn, ticket_id));
  TV_TRY(tx.commit());
  return static_cast<std::int64_t>(joined.size());
}

}  // namespace torvelle::tickets
