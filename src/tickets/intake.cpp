/*
 * Files an account's mail into tickets within one transaction per run. A run loads the account's
 * context and its messages, oldest first unless one message is named, and passes them one by one
 * to file_one. That works out whom the mail is really from, looks for a ticket by message ids and
 * then by subject and sender, creates one or notes why not, updates the ticket and marks the
 * message as threaded. The order matters: a reply finds its ticket through the rows filed before
 * it. The stepwise variant stops at a time budget and resumes from a cursor.
 */
#include "tickets/intake.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <tuple>

#include "mail/mail_rules.h"
#include "mail/sender_lookups.h"
#include "i18n/i18n.h"
#include "lib/unicode.h"
#include "runtime/clock.h"
#include "inspection/spoof/spoof_check.h"
#include "store/sqlite.h"
#include "tickets/forwarded_customer.h"
#include "tickets/reply_clock.h"
#include "tickets/ticket_folders.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"
#include "mail/vacation_contacts.h"

namespace torvelle::tickets {

namespace {

// Counted back from the message's own date, not from the clock: mail dated 1700000000 can join a
// ticket whose last message is later than 1697408000. Old mail filed late is so compared with the
// tickets of its own time.
constexpr std::int64_t kSubjectWindow = 2592000;  // 30 days

// One message joined with the settings of its folder. It is a copy taken when the run starts, so
// changes made while filing earlier messages do not show in it.
struct Candidate {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::optional<std::string> message_id;
  std::optional<std::string> in_reply_to;
  std::string refs;
  std::string subject;
  std::string from_name;
  std::string from_addr;
  std::string recipients;
  std::int64_t date = 0;
  bool is_list = false;
  // The folder's analyze flag. Without it a message can still join a ticket by its ids, but it
  // neither joins by subject nor creates one.
  bool analyzed = false;
  bool headers_only = false;
  std::string role;
  bool backlog = false;
  bool read_elsewhere = false;
  std::string policy;
  bool from_history = false;
  bool first_sync = false;
  // True while the row's no_ticket is NULL. A message that already has a reason is not reported
  // again and does not reset the ticket's notification.
  bool no_reason_yet = true;
  std::string auth;  // the stored authentication results, for the spoofing check
};

// What a run needs to know about the account, loaded once and shared by its messages. Only the
// folder cache changes while messages are being filed, which is why file_one takes the context by
// a mutable reference.
struct RunContext {
  std::int64_t account_id = 0;
  std::string account_addr;  // lower case
  std::vector<mail::MailRule> rules;
  bool ai_auto = false;
  bool skip_read_elsewhere = true;
  // Whether the account has any thread marked as not a ticket: most have none, and the lookup
  // of every key of every new message is then left out. Filing only marks a thread when one of
  // its keys was marked already.
  bool any_dismissed = false;
  // Empty when forward detection is switched off; senders are then taken as they stand.
  std::optional<ForwarderLists> forwarders;
  // Set when the caller named one message. An incoming one without a ticket then gets one whatever
  // the folder policy or a dismissal says, and nothing is reported back.
  bool single = false;
  // The company each folder of the run's customer mail stands for, looked up at its first
  // message: a step files up to 200 messages, nearly always of one folder, and the lookup walks
  // the folder's parents. Nothing the run does binds a folder to another company.
  std::map<std::int64_t, std::optional<std::int64_t>> folder_companies;
};


// A step of the sync's intake: the candidates after (date, id), at most `limit` of them.
struct StepRange {
  // The date and id of the last message filed; empty starts at the oldest.
  std::optional<std::pair<std::int64_t, std::int64_t>> after;
  std::size_t limit = 0;
};

Result<std::vector<Candidate>> candidates_load(store::Connection& conn, std::int64_t account_id,
                                               std::optional<std::int64_t> message_id,
                                               const StepRange* step = nullptr) {
  // The spoofing check's authentication results come along as a scalar subquery, one primary-key
  // lookup per candidate row, instead of a query per message; the plan stays on the index of the
  // rows not yet threaded.
  static constexpr std::string_view kColumns =
      "SELECT m.id, m.folder_id, m.message_id, m.in_reply_to, m.refs, m.subject, m.from_name, m.from_addr, "
      "m.to_addrs || ',' || m.cc_addrs, m.date, m.is_list, f.analyze, f.mode = 'headers', coalesce(f.role, ''), "
      "m.backlog, m.read_elsewhere, f.ticket_policy, m.from_history, m.first_sync, m.no_ticket IS NULL, "
      "(SELECT a.auth FROM message_auth a WHERE a.message_id = m.id) "
      "FROM messages m JOIN folders f ON f.id = m.folder_id ";
  // A named message is loaded even if it is threaded already, so it can be filed again. The step
  // compares date and id as a pair: after (100, 7) comes (100, 8), so messages that share a second
  // are neither skipped nor repeated at the border of two steps.
  auto st = message_id
                ? TV_TRY(conn.prepare_cached(std::string(kColumns) + "WHERE f.account_id = ?1 AND m.id = ?2"))
            : step ? TV_TRY(conn.prepare_cached(std::string(kColumns) +
                                                "WHERE f.account_id = ?1 AND m.threaded = 0 AND (?2 IS NULL OR "
                                                "(m.date, m.id) > (?2, ?3)) ORDER BY m.date, m.id LIMIT ?4"))
                   : TV_TRY(conn.prepare_cached(std::string(kColumns) +
                                                "WHERE f.account_id = ?1 AND m.threaded = 0 ORDER BY m.date, m.id"));
  st.bind(1, account_id);
  if (message_id) st.bind(2, *message_id);
  if (step) {
    // Without a cursor there is no lower bound to set; the query reads a NULL in ?2 as a start
    // from the oldest message.
    if (step->after) {
      st.bind(2, step->after->first);
      st.bind(3, step->after->second);
    }
    st.bind(4, static_cast<std::int64_t>(step->limit));
  }
  std::vector<Candidate> out;
  while (TV_TRY(st.step())) {
    Candidate c;
    // The column numbers follow the order of kColumns, so a column added in the middle there
    // shifts the ones after it here.
    c.id = st.column_int64(0);
    c.folder_id = st.column_int64(1);
    c.message_id = TV_TRY(st.get<std::optional<std::string>>(2));
    c.in_reply_to = TV_TRY(st.get<std::optional<std::string>>(3));
    c.refs = st.column_text(4);
    c.subject = st.column_text(5);
    c.from_name = st.column_text(6);
    c.from_addr = st.column_text(7);
    c.recipients = st.column_text(8);
    c.date = st.column_int64(9);
    c.is_list = st.column_int64(10) != 0;
    c.analyzed = st.column_int64(11) != 0;
    c.headers_only = st.column_int64(12) != 0;
    c.role = st.column_text(13);
    c.backlog = st.column_int64(14) != 0;
    c.read_elsewhere = st.column_int64(15) != 0;
    c.policy = st.column_text(16);
    c.from_history = st.column_int64(17) != 0;
    c.first_sync = st.column_int64(18) != 0;
    c.no_reason_yet = st.column_int64(19) != 0;
    c.auth = st.column_text(20);
    // A named message is filed as if it lay in an ordinary analyzed folder. Otherwise file_one
    // would stop at a headers-only or drafts folder, take mail in the sent folder as outgoing, or
    // save the ticket as closed for backlog mail.
    if (message_id) {
      c.analyzed = true;
      c.headers_only = false;
      c.backlog = false;
      if (c.role == "sent" || c.role == "drafts") c.role.clear();
    }
    out.push_back(std::move(c));
  }
  return out;
}

Result<RunContext> context_load(store::Connection& conn, std::int64_t account_id) {
  RunContext ctx;
  ctx.account_id = account_id;
  using Row = std::tuple<std::string, std::int64_t, std::string, std::int64_t>;
  // The address is lowered here because file_one compares it with the sender byte for byte.
  const auto [addr, ai_enabled, ai_mode, skip] = TV_TRY(store::query_one<Row>(
      conn, "SELECT lower(email), ai_enabled, ai_mode, ai_skip_read_elsewhere FROM accounts WHERE id = ?1",
      account_id));
  ctx.account_addr = addr;
  // Both settings have to agree. Otherwise mail that nothing else decides gets the reason "policy"
  // instead of "triage".
  ctx.ai_auto = ai_enabled == 1 && ai_mode == "auto";
  ctx.skip_read_elsewhere = skip != 0;
  ctx.rules = TV_TRY(mail::mail_rules_load(conn, account_id));
  ctx.forwarders = TV_TRY(forwarder_lists_load(conn));
  ctx.any_dismissed = TV_TRY(store::query_one<bool>(
      conn, "SELECT EXISTS (SELECT 1 FROM dismissed_threads WHERE account_id = ?1)", account_id));
  return ctx;
}

// The ticket of another message of the account that carries this Message-ID.
Result<std::optional<std::int64_t>> ticket_by_message_id(store::Connection& conn, std::int64_t account_id,
                                                         std::string_view key, std::int64_t self) {
  // Leaving out the message itself matters when a filed message is filed again: a reference to its
  // own id would otherwise lead back to the ticket it is in.
  return store::query_optional<std::int64_t>(
      conn,
      "SELECT m.ticket_id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.message_id = ?1 "
      "AND f.account_id = ?2 AND m.ticket_id IS NOT NULL AND m.id <> ?3 LIMIT 1",
      key, account_id, self);
}

// The other messages of the account that carry the candidate's own Message-ID: whether one of
// them is filed already (the candidate is a copy of it; never for an empty id), and the ticket of
// the first that has one. One walk of the Message-ID index answers both; two statements cost every
// new message a fifth of its filing. The walk ends once nothing more can change, so an id many
// messages share costs no more than the two statements did.
struct SameMessageId {
  bool duplicate = false;
  std::optional<std::int64_t> ticket;
};

Result<SameMessageId> same_message_id(store::Connection& conn, std::int64_t account_id, const Candidate& c) {
  SameMessageId out;
  // A message without an id has no copies that could be recognized and no ticket of its own.
  if (!c.message_id) return out;
  auto st = TV_TRY(conn.prepare_cached(
      "SELECT m.threaded = 1, m.ticket_id FROM messages m JOIN folders f ON f.id = m.folder_id "
      "WHERE m.message_id = ?1 AND f.account_id = ?2 AND m.id <> ?3 ORDER BY m.id"));
  st.bind(1, *c.message_id);
  st.bind(2, account_id);
  st.bind(3, c.id);
  const bool can_be_copy = !c.message_id->empty();
  // With the rows (threaded, no ticket), (not threaded, no ticket), (threaded, ticket 12), the
  // first sets duplicate, the third gives the ticket, and the walk ends there.
  while (TV_TRY(st.step())) {
    if (can_be_copy && st.column_int64(0) != 0) out.duplicate = true;
    if (!out.ticket && !st.column_is_null(1)) out.ticket = st.column_int64(1);
    if (out.ticket && (out.duplicate || !can_be_copy)) break;
  }
  return out;
}

// The ticket of the thread: by the candidate's own Message-ID (`own`), then by In-Reply-To, then
// by its references from the newest.
Result<std::optional<std::int64_t>> thread_by_ids(store::Connection& conn, std::int64_t account_id,
                                                  const Candidate& c, const SameMessageId& own) {
  // A copy of a filed message goes to the ticket of that message before its references are asked.
  if (own.ticket) return own.ticket;
  std::vector<std::string_view> keys;
  if (c.in_reply_to) keys.push_back(*c.in_reply_to);
  // The words are views into the candidate's text, so they hold as long as the candidate does.
  // With In-Reply-To x and the references a b c, the keys are tried as x, c, b, a: the nearest
  // message of the thread decides.
  auto refs = unicode::white_space_words(c.refs);
  keys.insert(keys.end(), refs.rbegin(), refs.rend());
  for (auto key : keys) {
    if (auto t = TV_TRY(ticket_by_message_id(conn, account_id, key, c.id))) return t;
  }
  return std::optional<std::int64_t>();
}

// True as soon as one of the message's ids is marked. The order of the keys does not matter here,
// unlike in thread_by_ids, since the answer is the same whichever of them matches.
Result<bool> thread_is_dismissed(store::Connection& conn, std::int64_t account_id, const Candidate& c) {
  std::vector<std::string_view> keys;
  if (c.message_id) keys.push_back(*c.message_id);
  if (c.in_reply_to) keys.push_back(*c.in_reply_to);
  for (auto r : unicode::white_space_words(c.refs)) keys.push_back(r);
  for (auto key : keys) {
    if (TV_TRY(store::query_one<bool>(
            conn, "SELECT EXISTS (SELECT 1 FROM dismissed_threads WHERE account_id = ?1 AND message_key = ?2)",
            account_id, key)))
      return true;
  }
  return false;
}

// Rules are tried in the order they were loaded. The filter runs before the match, so a matching
// rule without the wanted effect does not hide a later one that has it. The result points into the
// context's rules and is null when none fits.
const mail::MailRule* first_rule(const RunContext& ctx, const mail::RuleFacts& facts,
                                bool (*wanted)(const mail::MailRule&)) {
  for (const auto& r : ctx.rules) {
    if (wanted(r) && mail::mail_rule_matches(r, facts)) return &r;
  }
  return nullptr;
}

// Why a ticket is created; None means that no ticket is created.
enum class Reason : std::uint8_t { None, All, User, Rule, Folder, Contact, Company };

std::string reason_line(Reason r) {
  switch (r) {
    case Reason::Rule:
      return i18n::tr("Zgłoszenie, bo pasuje reguła konta", "Ticket because an account rule matches");
    case Reason::Folder:
      return i18n::tr("Zgłoszenie, bo poczta leży w folderze klienta",
                      "Ticket because the mail is in a customer's folder");
    case Reason::Contact:
      return i18n::tr("Zgłoszenie, bo nadawca jest w kartotece", "Ticket because the sender is a known contact");
    case Reason::Company:
      return i18n::tr("Zgłoszenie, bo nadawca należy do firmy z kartoteki",
                      "Ticket because the sender belongs to a known company");
    // The other reasons have no line, and create_ticket writes no event for an empty one.
    default:
      return {};
  }
}

// The ticket as it was before the message changed it; update_ticket bases its choices on this
// copy.
struct TicketState {
  std::string status;
  std::optional<std::int64_t> company_id;
  std::optional<std::string> trashed_status;
  std::optional<std::int64_t> last_incoming_at;
};

Result<TicketState> ticket_state_load(store::Connection& conn, std::int64_t ticket_id) {
  using Row =
      std::tuple<std::string, std::optional<std::int64_t>, std::optional<std::string>, std::optional<std::int64_t>>;
  auto [status, company, trashed, last_incoming] = TV_TRY(store::query_one<Row>(
      conn, "SELECT status, company_id, trashed_status, last_incoming_at FROM tickets WHERE id = ?1", ticket_id));
  return TicketState{std::move(status), company, std::move(trashed), last_incoming};
}

// Whom the message counts as coming from. For a recognized forward this is the customer, while the
// candidate keeps the colleague who sent it; the matching by subject, the rules and the client
// record use these values.
struct Effective {
  std::string addr;
  std::string name;
  std::string subject;
  std::optional<mime::Forwarded> forwarded;
};

Result<Effective> effective_sender(store::Connection& conn, const RunContext& ctx, const Candidate& c, bool outgoing,
                                   bool spoofed) {
  Effective e{c.from_addr, c.from_name, c.subject, std::nullopt};
  // A flagged sender is nobody of ours, so its mail is no colleague's forward either.
  if (!ctx.forwarders || outgoing || spoofed || !is_forwarder(*ctx.forwarders, c.from_addr)) return e;
  using Row = std::tuple<std::string, std::string, std::string>;
  // The bodies can be large, so they are read for mail from our own people alone and not with the
  // candidates.
  const auto [text, html, attached] = TV_TRY(
      store::query_one<Row>(conn, "SELECT body_text, body_html, fwd_attached FROM messages WHERE id = ?1", c.id));
  e.forwarded = forwarded_customer(*ctx.forwarders, c.subject, text, html, forwarded_attached_parse(attached));
  if (e.forwarded) {
    e.addr = e.forwarded->addr;
    // Without a name the address stands in, which upsert_sender_client recognizes and does not
    // write over a name it knows.
    e.name = e.forwarded->name.empty() ? e.forwarded->addr : e.forwarded->name;
    if (!e.forwarded->subject.empty()) e.subject = e.forwarded->subject;
  }
  return e;
}

bool sets_priority(const mail::MailRule& r) { return r.priority.has_value(); }
bool creates_ticket(const mail::MailRule& r) { return r.create_ticket; }
// A rule that merely sets a priority is enough to make a ticket of the mail it matches.
bool priority_or_ticket(const mail::MailRule& r) { return r.priority.has_value() || r.create_ticket; }

Result<std::int64_t> create_ticket(store::Connection& conn, const RunContext& ctx, const Candidate& c,
                                   const Effective& e, const mail::RuleFacts& facts,
                                   std::optional<std::int64_t> folder_company, Reason reason, bool quiet) {
  const auto client = TV_TRY(upsert_sender_client(conn, e.addr, e.name, folder_company));
  // The folder decides over the client's own link: with folder company 3 and a client linked to 5,
  // the ticket goes to 3 and the client stays with 5.
  const std::optional<std::int64_t> company = folder_company ? folder_company : client.company_id;
  std::optional<std::int64_t> company_priority;
  if (company) {
    // The outer optional is empty when there is no such company, the inner one when the company
    // has no default priority.
    auto p = TV_TRY(store::query_optional<std::optional<std::int64_t>>(
        conn, "SELECT default_priority FROM companies WHERE id = ?1", *company));
    if (p) company_priority = *p;
  }

  std::string source;
  int priority = 0;
  // The first source that has a priority wins, even if a later one would give a different value:
  // rule, then contact, then company. If none has one, the priority stays 0 and the source empty,
  // and no event is written. The source is also stored in assessed_by.
  if (const auto* rule = first_rule(ctx, facts, sets_priority)) {
    source = "rule";
    priority = clamp_priority(*rule->priority);
  } else if (client.default_priority) {
    source = "contact";
    priority = clamp_priority(*client.default_priority);
  } else if (company_priority) {
    source = "company";
    priority = clamp_priority(*company_priority);
  }

  const std::string norm = normalize_subject(e.subject);
  // The new id lies above both the tickets and the old ids kept in ticket_aliases: with 41 as the
  // highest ticket and 44 as the highest alias it is 45, so an old number does not come to mean
  // another ticket. The three times come from the message's date, not from the clock.
  TV_TRY(store::execute(
      conn,
      "INSERT INTO tickets (id, account_id, client_id, company_id, subject, norm_subject, priority, status, "
      "assessed_by, created_at, updated_at, last_message_at) VALUES ("
      "max(coalesce((SELECT max(id) FROM tickets), 0), coalesce((SELECT max(old_id) FROM ticket_aliases), 0)) + 1, "
      "?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?9, ?9)",
      ctx.account_id, client.id, company, ticket_title(e.subject),
      norm, priority, c.backlog ? kStatusClosed : kStatusNew, source, c.date));
  // Read before the event records below, because another insert on the connection would replace
  // the value.
  const std::int64_t id = conn.last_insert_rowid();

  if (!source.empty()) {
    const std::string name = priority_label(priority);
    std::string line;
    if (source == "rule") {
      line = i18n::trf("Priorytet z reguły: {name}", "Priority from a rule: {name}", {i18n::arg("name", name)});
    } else if (source == "contact") {
      line = i18n::trf("Priorytet domyślny osoby {}: {name}", "Default priority of contact {}: {name}",
                       {e.addr, i18n::arg("name", name)});
    } else {
      line = i18n::trf("Priorytet domyślny firmy: {name}", "Default priority of the company: {name}",
                       {i18n::arg("name", name)});
    }
    TV_TRY(record_ticket_event(conn, id, source, line));
  }
  // Mail that should not raise a notification marks its ticket as notified at once.
  if (quiet)
    TV_TRY(
        store::execute(conn, "UPDATE tickets SET notified_at = ?2 WHERE id = ?1", id, runtime::clock().unix_seconds()));
  if (auto line = reason_line(reason); !line.empty()) TV_TRY(record_ticket_event(conn, id, "mail", line));
  // The client of the ticket is the customer, so the colleague who forwarded the mail is kept in
  // columns of its own.
  if (e.forwarded)
    TV_TRY(store::execute(conn, "UPDATE tickets SET forwarded_by_name = ?2, forwarded_by_addr = ?3 WHERE id = ?1", id,
                          c.from_name, c.from_addr));
  if (c.backlog)
    TV_TRY(record_ticket_event(conn, id, "mail",
                               i18n::tr("Starsza poczta: zgłoszenie zapisane od razu jako zamknięte",
                                        "Older mail: ticket saved as closed right away")));
  return id;
}

// What happens to a ticket that got a message; false when it came back from the trash.
Result<bool> update_ticket(store::Connection& conn, const Candidate& c, const Effective& e, std::int64_t ticket,
                           bool outgoing, bool duplicate, bool created, bool quiet,
                           std::optional<std::int64_t> folder_company) {
  const std::int64_t now = runtime::clock().unix_seconds();
  if (e.forwarded) {
    TV_TRY(record_ticket_event(
        conn, ticket, "mail",
        i18n::trf("Przekazane przez: {who} (klient: {client})", "Forwarded by: {who} (customer: {client})",
                  {i18n::arg("who", person_label(c.from_name, c.from_addr)),
                   i18n::arg("client", person_label(e.forwarded->name, e.forwarded->addr))})));
  }
  // Read after create_ticket, so a ticket made for this message already shows its first status
  // here.
  const TicketState state = TV_TRY(ticket_state_load(conn, ticket));
  // A company the ticket already has is kept, even when the folder stands for another.
  if (!state.company_id && folder_company)
    TV_TRY(store::execute(conn, "UPDATE tickets SET company_id = ?2 WHERE id = ?1", ticket, *folder_company));

  bool returned = false;
  // Incoming mail that is a copy, or no newer than the last incoming message, is taken for known
  // mail coming back, so the ticket gets the status it had before the trash. With a last incoming
  // date of 1000, a message dated 1000 restores it, while one dated 1001 counts as new and goes on
  // to the reopening below.
  if (!outgoing && state.status == kStatusClosed && state.trashed_status &&
      (duplicate || (state.last_incoming_at && *state.last_incoming_at >= c.date))) {
    TV_TRY(ticket_trash_return(conn, ticket, *state.trashed_status));
    returned = true;
  } else if (outgoing) {
    // A reply moves a new or open ticket to waiting; a closed one stays closed. Backlog mail
    // changes no status, since it tells of the past.
    if ((state.status == kStatusNew || state.status == kStatusOpen) && !c.backlog) {
      // Our own automatic replies do not mean the customer was answered.
      const bool vacation =
          c.message_id &&
          TV_TRY(store::query_one<bool>(conn, "SELECT EXISTS (SELECT 1 FROM vacation_sent WHERE message_id = ?1)",
                                        *c.message_id));
      if (!vacation) {
        TV_TRY(store::execute(conn, "UPDATE tickets SET status = 'waiting' WHERE id = ?1", ticket));
        TV_TRY(record_ticket_event(conn, ticket, "mail",
                                   i18n::tr("Wysłano odpowiedź: czeka na klienta", "Reply sent: waiting on customer")));
      }
    }
  } else {
    if (!c.backlog) {
      // New mail on an existing ticket clears the notification mark, or sets it to now when the
      // mail is quiet. A ticket just created had this settled in create_ticket, and a copy brings
      // nothing new to tell.
      if (!duplicate && !created && c.no_reason_yet) {
        TV_TRY(store::execute(conn, "UPDATE tickets SET notified_at = ?2, notified_priority = NULL WHERE id = ?1",
                              ticket, quiet ? std::optional<std::int64_t>(now) : std::nullopt));
      }
      // A ticket created for this message has the status new here, as backlog mail is left out
      // above, so it does not enter this branch. The snooze and the stored trash status go too,
      // because both belong to the state that has ended.
      if (state.status == kStatusClosed || state.status == kStatusWaiting) {
        TV_TRY(store::execute(
            conn, "UPDATE tickets SET status = 'open', snoozed_until = NULL, trashed_status = NULL WHERE id = ?1",
            ticket));
        // A close job still pending would move or delete the mail of a ticket that is open again.
        if (state.status == kStatusClosed)
          TV_TRY(store::execute(conn, "DELETE FROM close_jobs WHERE ticket_id = ?1 AND done_at IS NULL", ticket));
        TV_TRY(record_ticket_event(conn, ticket, "mail",
                                   i18n::tr("Nowa wiadomość od klienta: z powrotem w toku",
                                            "New message from the customer: back in progress")));
      } else if (!created) {
        TV_TRY(record_ticket_event(conn, ticket, "mail",
                                   i18n::tr("Nowa wiadomość od klienta", "New message from the customer")));
      }
    }
    // The later date wins, so old mail that arrives late does not move the time back: 1000 stays
    // when 900 comes in. The coalesce is needed because SQLite's two-argument max gives NULL if
    // either value is NULL, and a new ticket has no incoming date yet.
    TV_TRY(store::execute(conn,
                          "UPDATE tickets SET last_incoming_at = max(coalesce(last_incoming_at, 0), ?2) WHERE id = ?1",
                          ticket, c.date));
  }
  // No coalesce here, as create_ticket fills last_message_at.
  TV_TRY(store::execute(conn,
                        "UPDATE tickets SET last_message_at = max(last_message_at, ?2), updated_at = ?3 WHERE id = ?1",
                        ticket, c.date, now));
  // Comes after the writes above, when status, company and dates have their new values.
  TV_TRY(refresh_ticket_due(conn, ticket));
  return !returned;
}

Result<std::optional<std::int64_t>> folder_company_cached(store::Connection& conn, RunContext& ctx,
                                                          std::int64_t folder_id) {
  // A folder without a company is remembered as well, so an empty result is a hit and is not
  // looked up again. A failed lookup is not stored.
  if (auto found = ctx.folder_companies.find(folder_id); found != ctx.folder_companies.end()) return found->second;
  const auto company = TV_TRY(folder_company_ensure(conn, folder_id));
  ctx.folder_companies.emplace(folder_id, company);
  return company;
}

// Runs in the transaction of the caller, and an error ends the whole run before its commit. The
// result is an item to report, or none when the message was filed without being news.
Result<std::optional<NewMailItem>> file_one(store::Connection& conn, RunContext& ctx, const Candidate& c) {
  if (c.headers_only || c.role == "drafts") {
    // Marked as threaded all the same, or the next run would load it again.
    TV_TRY(store::execute(conn, "UPDATE messages SET threaded = 1 WHERE id = ?1", c.id));
    return std::optional<NewMailItem>();
  }
  const bool spoofed = spoof::sender_auth_failed(c.from_addr, c.auth);
  // Mail that bears the account's own address but failed the sender check is treated as incoming.
  // Mail in the sent folder is outgoing whatever the check says.
  const bool outgoing = c.role == "sent" || (c.from_addr == ctx.account_addr && !spoofed);
  const SameMessageId own = TV_TRY(same_message_id(conn, ctx.account_id, c));
  const bool duplicate = own.duplicate;
  const Effective e = TV_TRY(effective_sender(conn, ctx, c, outgoing, spoofed));
  // Quiet mail is filed like other mail but raises no notification and is not reported.
  const bool quiet = c.backlog || c.read_elsewhere || c.from_history || c.first_sync;

  std::optional<std::int64_t> ticket = TV_TRY(thread_by_ids(conn, ctx.account_id, c, own));
  // The subject key only where it is asked: most new mail files into no ticket by subject.
  if (!ticket && !outgoing && c.analyzed) {
    // An empty key would throw all of a sender's mail without a subject into one ticket. The
    // address is that of the effective sender, so a forward joins the customer's ticket, and a
    // closed ticket can be joined too.
    if (const std::string norm = normalize_subject(e.subject); !norm.empty()) {
      // Read through tickets_client_subject, which ends at the newest ticket of the client and
      // subject; of tickets with the same last message the oldest is joined.
      ticket = TV_TRY(store::query_optional<std::int64_t>(
          conn,
          "SELECT t.id FROM tickets t JOIN clients k ON k.id = t.client_id WHERE t.account_id = ?1 "
          "AND t.norm_subject = ?2 AND k.email = ?3 AND t.last_message_at > ?4 "
          "ORDER BY t.last_message_at DESC, t.id LIMIT 1",
          ctx.account_id, norm, e.addr, c.date - kSubjectWindow));
    }
  }
  std::optional<std::int64_t> folder_company;
  // Outgoing mail says nothing about a customer's folder, so the company stays empty and
  // update_ticket does not set it.
  if (!outgoing) folder_company = TV_TRY(folder_company_cached(conn, ctx, c.folder_id));

  const mail::RuleFacts facts{e.addr, e.name, e.subject, c.recipients, c.is_list};
  Reason create = Reason::None;
  std::optional<std::string> no_ticket;
  // The first branch that applies decides, so their order is the policy: a named message goes
  // before a dismissed thread, a dismissal before the rules, and the folder's policy before rules
  // and contacts.
  if (!ticket) {
    if (ctx.single) {
      if (!outgoing) create = Reason::User;
    } else if (ctx.any_dismissed && TV_TRY(thread_is_dismissed(conn, ctx.account_id, c))) {
      // Marking this id too lets a later reply be recognized even if it refers to this message
      // alone.
      if (c.message_id) TV_TRY(dismissed_thread_add(conn, ctx.account_id, *c.message_id));
      if (!outgoing) no_ticket = "dismissed";
    } else if (!c.analyzed || outgoing) {
      // Neither a ticket nor a reason.
    } else if (c.from_history && !first_rule(ctx, facts, creates_ticket)) {
      no_ticket = "history";
    } else if (c.policy == "all") {
      create = Reason::All;
    } else if (c.policy == "manual") {
      no_ticket = "manual";
    } else if (first_rule(ctx, facts, priority_or_ticket)) {
      create = Reason::Rule;
    } else if (auto known = TV_TRY(mail::sender_is_known_contact(conn, e.addr, folder_company))) {
      create = *known == "folder" ? Reason::Folder : *known == "company" ? Reason::Company : Reason::Contact;
    } else if (c.backlog || !ctx.ai_auto || c.is_list || (c.read_elsewhere && ctx.skip_read_elsewhere)) {
      no_ticket = "policy";
    } else {
      no_ticket = "triage";
    }
  }

  bool created = false;
  if (create != Reason::None) {
    ticket = TV_TRY(create_ticket(conn, ctx, c, e, facts, folder_company, create, quiet));
    created = true;
  }
  bool returned = false;
  // A ticket just created passes through here as well, since create_ticket leaves last_incoming_at
  // and the due time to it.
  if (ticket)
    returned = !TV_TRY(update_ticket(conn, c, e, *ticket, outgoing, duplicate, created, quiet, folder_company));

  // Most mail changes only threaded and no_ticket here, the other columns holding their values
  // already: the row is written with those two alone then, and by the whole statement otherwise.
  // Setting a column to the value it has still rewrites its index entries (messages_ticket for
  // every message): bench/store_step's intake of 20,000 messages spent 300-340 ms in the update
  // that way against 120-200 ms.
  const auto filed_update = [&](std::string_view sql) {
    // Both statements use the same parameter numbers, so one set of values serves them. A message
    // in a ticket stores no reason against one.
    return store::execute(conn, sql, c.id, outgoing ? 1 : 0, ticket, ticket ? std::nullopt : no_ticket,
                          e.forwarded ? std::optional<std::string>(e.forwarded->name) : std::nullopt,
                          e.forwarded ? std::optional<std::string>(e.forwarded->addr) : std::nullopt,
                          e.forwarded ? std::optional<std::string>(e.forwarded->subject) : std::nullopt,
                          e.forwarded ? std::optional<std::string>(e.forwarded->date) : std::nullopt);
  };
  // IS treats two NULLs as equal, where = would yield NULL and the narrow update would miss every
  // row without a ticket or a forward. The call gives the number of changed rows, and 0 means that
  // some other column differs.
  const int narrowed = TV_TRY(filed_update(
      "UPDATE messages SET threaded = 1, no_ticket = ?4 WHERE id = ?1 AND outgoing = ?2 AND ticket_id IS ?3 "
      "AND no_ticket_note IS NULL AND fwd_name IS ?5 AND fwd_addr IS ?6 AND fwd_subject IS ?7 AND fwd_date IS ?8"));
  if (narrowed == 0) {
    TV_TRY(filed_update(
        "UPDATE messages SET threaded = 1, outgoing = ?2, ticket_id = ?3, no_ticket = ?4, no_ticket_note = NULL, "
        "fwd_name = ?5, fwd_addr = ?6, fwd_subject = ?7, fwd_date = ?8 WHERE id = ?1"));
  }
  // A message that has found its ticket needs no triage any more. The reply clock follows the
  // update above, when the row carries its ticket and direction.
  if (ticket) {
    TV_TRY(store::execute(conn, "DELETE FROM ai_triage WHERE message_id = ?1", c.id));
    TV_TRY(recompute_reply_clock(conn, *ticket));
  }
  // An item can lack a ticket: mail left to triage or without a ticket by policy is news as well.
  if (outgoing || ctx.single || !c.no_reason_yet || returned || quiet || duplicate) return std::optional<NewMailItem>();
  return std::optional<NewMailItem>(NewMailItem{ticket, c.id, created});
}

}  // namespace

namespace {

// The subject after its reply and forward prefixes ("Re:", "Odp:", "Fwd:", …, any case, any
// number of them), trimmed.
std::string_view without_reply_prefixes(std::string_view subject) {
  static constexpr std::string_view kPrefixes[] = {"re:", "odp:", "fwd:", "fw:", "pd:", "aw:", "sv:"};
  std::string_view s = unicode::trim(subject);
  // Three characters are the length of the shortest prefix. One prefix is cut per round until none
  // fits: "RE: Fwd:  Invoice" becomes "Fwd:  Invoice", then "Invoice". The result is a view into
  // the given subject and lives no longer than it.
  for (bool again = true; again && s.size() >= 3;) {
    again = false;
    for (auto p : kPrefixes) {
      // Keeps the comparison below from reading past the end of a short subject.
      if (s.size() < p.size()) continue;
      bool match = true;
      for (std::size_t i = 0; i < p.size() && match; ++i) {
        char ch = s[i];
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
        match = ch == p[i];
      }
      if (match) {
        s = unicode::trim(s.substr(p.size()));
        again = true;
        break;
      }
    }
  }
  return s;
}

}  // namespace

// The key under which mail joins a ticket by subject, used both for storing and for searching; a
// change here parts new mail from the keys stored earlier. Runs of white space become one space,
// so "Re:  Order   12" gives "order 12".
std::string normalize_subject(std::string_view subject) {
  std::string joined;
  for (auto w : unicode::white_space_words(without_reply_prefixes(subject))) {
    if (!joined.empty()) joined.push_back(' ');
    joined.append(w);
  }
  return unicode::to_lower(joined);
}

// Unlike the key, the title keeps its capitals and inner spacing. A subject of nothing but
// prefixes, such as "Re:", gets the placeholder.
std::string ticket_title(std::string_view subject) {
  const std::string_view s = without_reply_prefixes(subject);
  return s.empty() ? std::string("(bez tematu)") : std::string(s);
}

std::string person_label(std::string_view name, std::string_view address) {
  const std::string_view n = unicode::trim(name);
  auto lower = [](std::string_view v) {
    std::string out(v);
    for (auto& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  };
  if (n.empty() || lower(n) == lower(address)) return std::string(address);
  return std::string(n) + " <" + std::string(address) + ">";
}

Result<SenderClient> upsert_sender_client(store::Connection& conn, std::string_view address, std::string_view name,
                                          std::optional<std::int64_t> company) {
  // Mail without a display name keeps the name the contact already has.
  const std::size_t at = address.find('@');
  const std::string_view domain = at == std::string_view::npos ? std::string_view() : address.substr(at + 1);
  // A new contact takes the name as given. An existing one is renamed unless the new name is blank
  // or the address itself.
  TV_TRY(store::execute(conn,
                        "INSERT INTO clients (email, name, domain) VALUES (?1, ?2, ?3) ON CONFLICT (email) DO UPDATE "
                        "SET name = excluded.name WHERE excluded.name <> excluded.email AND trim(excluded.name) <> ''",
                        address, name, domain));
  using Row = std::tuple<std::int64_t, std::optional<std::int64_t>, std::optional<std::int64_t>>;
  // Read back by address, because the row may have existed already and the insert then gives no
  // new id.
  auto [id, company_id, default_priority] = TV_TRY(
      store::query_one<Row>(conn, "SELECT id, company_id, default_priority FROM clients WHERE email = ?1", address));
  // An existing link is kept. For a contact without one, the company found by the domain goes
  // before the one passed in, and if both are missing the contact stays unlinked.
  if (!company_id) {
    auto found = TV_TRY(mail::company_for_address(conn, domain));
    std::optional<std::int64_t> link = found ? found : company;
    if (link) {
      TV_TRY(store::execute(conn, "UPDATE clients SET company_id = ?2 WHERE id = ?1", id, *link));
      company_id = link;
    }
  }
  return SenderClient{id, company_id, default_priority};
}

Status dismissed_thread_add(store::Connection& conn, std::int64_t account_id, std::string_view key) {
  // An empty key would mark every message of the account that has an empty id.
  if (key.empty()) return {};
  // A key marked before keeps its first time.
  TV_TRY(store::execute(conn,
                        "INSERT OR IGNORE INTO dismissed_threads (account_id, message_key, at) VALUES (?1, ?2, ?3)",
                        account_id, key, runtime::clock().unix_seconds()));
  return {};
}

Result<std::vector<NewMailItem>> thread_new_mail(store::Connection& conn, std::int64_t account_id,
                                                 std::optional<std::int64_t> message_id) {
  auto tx = TV_TRY(store::begin_transaction(conn));
  RunContext ctx = TV_TRY(context_load(conn, account_id));
  // Set before filing starts, since file_one reads it for its choice of whether to create a
  // ticket.
  ctx.single = message_id.has_value();
  const auto candidates = TV_TRY(candidates_load(conn, account_id, message_id));
  std::vector<NewMailItem> items;
  for (const auto& c : candidates) {
    // A ticket made here is visible to the candidates after it, because they use the same
    // connection and transaction.
    if (auto item = TV_TRY(file_one(conn, ctx, c))) items.push_back(*item);
  }
  // Items go back to the caller only after this succeeds, so nothing is reported that was not
  // stored.
  TV_TRY(tx.commit());
  return items;
}

Result<std::vector<NewMailItem>> thread_new_mail_step(store::Connection& conn, std::int64_t account_id,
                                                      IntakeCursor& cursor, std::chrono::milliseconds budget) {
  constexpr std::size_t kStepLimit = 200;
  // The budget starts before the context and the candidates are loaded, so their time counts too.
  const auto until = std::chrono::steady_clock::now() + budget;
  auto tx = TV_TRY(store::begin_transaction(conn));
  RunContext ctx = TV_TRY(context_load(conn, account_id));
  const StepRange range{cursor.after, kStepLimit};
  const auto candidates = TV_TRY(candidates_load(conn, account_id, std::nullopt, &range));
  std::vector<NewMailItem> items;
  std::optional<std::pair<std::int64_t, std::int64_t>> last;
  std::size_t filed = 0;
  for (const auto& c : candidates) {
    if (auto item = TV_TRY(file_one(conn, ctx, c))) items.push_back(*item);
    last = std::pair(c.date, c.id);
    ++filed;
    // Checked after filing, so a step with candidates gets at least one done even with a budget of
    // 0, and repeated steps make progress.
    if (std::chrono::steady_clock::now() >= until) break;
  }
  TV_TRY(tx.commit());
  // The cursor moves after the commit; a step that fails leaves it in place and can be repeated. A
  // step without candidates leaves it unchanged too.
  if (last) cursor.after = last;
  // Done needs a short batch that was filed to its end. With 50 loaded and 30 filed in time there
  // is more to do. A full batch of 200 is not done either, as more may follow; if none does, the
  // next step loads 0 and finishes.
  cursor.done = filed == candidates.size() && candidates.size() < kStepLimit;
  return items;
}

}  // namespace torvelle::tickets
