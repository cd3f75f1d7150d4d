/*
 * Applies an account's mail rules to stored messages. A pass loads the rules and the candidate
 * messages, sets ticket priorities, flags, labels and categories message by message, and only then
 * moves mail, one batch per rule. Without a rule id it is a sync pass over mail the rules have not
 * seen; with one it runs that rule over mail already seen as well. The two on-demand entry points
 * open their own session, run such passes and push the flag jobs afterwards. The Store lock is
 * taken for short stretches and is not held when a batch of moves starts.
 */
#include "sync/rule_moves.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <tuple>
#include <vector>

#include "i18n/i18n.h"
#include "lib/mail_changed.h"
#include "mail/mail_rules.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "sync/account_session.h"
#include "sync/flags/flag_jobs.h"
#include "sync/flags/flag_push.h"
#include "sync/message_move.h"
#include "tickets/ticket_patch.h"

namespace torvelle::sync {

namespace {

// One message with the facts the rules test and the data a move needs. The key is the Message-ID,
// which stays the same when the message changes folder; without one it is folder and UID, such as
// 12:845, which holds only for that place.
struct Candidate {
  std::int64_t id = 0;
  std::int64_t folder_id = 0;
  std::string path;
  std::int64_t uid = 0;
  std::optional<std::int64_t> ticket_id;
  std::string key;
  std::optional<std::string> role;
  mail::RuleFacts facts;
};

// A rule without sources watches the folder with the role inbox and no other; a folder without a
// role is never watched by it.
bool watches(const mail::MailRule& rule, const Candidate& c) {
  if (rule.sources.empty()) return c.role && *c.role == "inbox";
  return std::find(rule.sources.begin(), rule.sources.end(), c.folder_id) != rule.sources.end();
}

// A rule may replace a priority that nobody has assessed or that came from a contact, a company or
// a rule. With any other assessor the ticket keeps its priority.
bool assessment_allows_rule(std::string_view assessed_by) {
  return assessed_by.empty() || assessed_by == "contact" || assessed_by == "company" || assessed_by == "rule";
}

// The rows a pass reads, or marks as seen by the rules, a step's worth at a time: reading or
// marking a large arrival in one go held the Store for longer than a window may wait.
constexpr int kMarkStepRows = 1000;

// Rules and candidates. A sync pass reads the account's mail the rules have not seen and marks it
// seen in the same transaction, a range of ids per step, so mail stored between the read and the
// mark is never marked unseen; mail stored between steps has higher ids and falls in a later step
// or the next pass. With no rule to match there is nothing to read: the mail is only marked. The
// candidates are matched in date order, as one read of them all would give them.
Status load_pass(const SyncStore& store, std::int64_t account_id, std::optional<std::int64_t> rule_id,
                 std::vector<mail::MailRule>& rules, std::vector<Candidate>& candidates) {
  {
    auto g = TV_TRY(store.lock());
    rules = TV_TRY(mail::mail_rules_load(g.conn(), account_id));
  }
  if (rule_id) {
    std::erase_if(rules, [&](const mail::MailRule& r) { return r.id != *rule_id; });
    // The id is not among the rules loaded for this account; the caller sees the empty list and
    // returns an empty report.
    if (rules.empty()) return {};
  }
  if (!rule_id && rules.empty()) {
    while (true) {
      auto step = TV_TRY(store.lock_after_waiters());
      const int marked = TV_TRY(store::execute(
          step.conn(),
          "UPDATE messages SET rules_done = 1 WHERE id IN (SELECT id FROM messages WHERE rules_done = 0 AND "
          "folder_id IN (SELECT id FROM folders WHERE account_id = ?1) LIMIT ?2)",
          account_id, kMarkStepRows));
      // A step that marks fewer rows than its limit has reached the end. 2500 rows take steps of
      // 1000, 1000 and 500; exactly 2000 take a third step that marks none.
      if (marked < kMarkStepRows) return {};
    }
  }
  using Row = std::tuple<std::int64_t, std::int64_t, std::string, std::int64_t, std::optional<std::int64_t>,
                         std::string, std::optional<std::string>, std::string, std::string, bool, std::string,
                         std::string, std::int64_t>;
  // A step's range of ids ends at the kMarkStepRows-th row after the last step's that the pass
  // looks at: in a sync pass the rows the rules have not seen, read from their own index; on demand
  // every row of the account.
  const bool pending = !rule_id;
  const char* const range_end =
      pending ? "SELECT max(id) FROM (SELECT m.id FROM messages m INDEXED BY messages_rules_pending "
                "WHERE m.rules_done = 0 AND m.folder_id IN (SELECT id FROM folders WHERE account_id = ?1) "
                "AND m.id > ?2 ORDER BY m.id LIMIT ?3)"
              : "SELECT max(id) FROM (SELECT m.id FROM messages m "
                "WHERE m.folder_id IN (SELECT id FROM folders WHERE account_id = ?1) "
                "AND m.id > ?2 ORDER BY m.id LIMIT ?3)";
  // The conditions here are narrower than those of the range: outgoing mail, placeholders, and
  // mail in sent, drafts, trash or folders of other modes are no candidates, yet a sync pass marks
  // them as seen with the rest of the range. Backlog mail is matched in a sync pass only if it
  // came from history. On demand neither the backlog nor the seen mark counts.
  const std::string read = std::string(
      "SELECT m.id, m.folder_id, f.path, m.uid, m.ticket_id, coalesce(m.message_id, m.folder_id || ':' || m.uid), "
      "f.role, coalesce(m.from_addr, ''), coalesce(m.subject, ''), m.is_list, "
      "coalesce(m.to_addrs, '') || ',' || coalesce(m.cc_addrs, ''), coalesce(m.from_name, ''), m.date "
      "FROM messages m ") +
      (pending ? "INDEXED BY messages_rules_pending " : "") +
      "JOIN folders f ON f.id = m.folder_id "
      "WHERE f.account_id = ?1 AND m.id > ?2 AND m.id <= ?3 AND m.outgoing = 0 AND f.mode IN ('full', 'headers') "
      "AND m.uid > 0 AND m.local_only = 0 AND coalesce(f.role, '') NOT IN ('sent', 'drafts', 'trash')" +
      (pending ? " AND m.rules_done = 0 AND (m.backlog = 0 OR m.from_history = 1)" : "");
  std::vector<std::pair<std::int64_t, std::int64_t>> order;  // date and place in candidates
  std::int64_t after = 0;
  while (true) {
    auto step = TV_TRY(store.lock_after_waiters());
    store::Connection& conn = step.conn();
    auto tx = TV_TRY(store::begin_transaction(conn));
    // With ids 1 to 2500 pending, the ranges end at 1000, 2000 and 2500. The next max runs over no
    // rows and still gives one row, holding NULL, which is why the value is optional and ends the
    // loop. Nothing has been written in that last transaction.
    const auto last =
        TV_TRY(store::query_one<std::optional<std::int64_t>>(conn, range_end, account_id, after, kMarkStepRows));
    if (!last) break;
    auto rows = TV_TRY(store::query_all<Row>(conn, read, account_id, after, *last));
    for (auto& row : rows) {
      Candidate c;
      std::int64_t date = 0;
      std::tie(c.id, c.folder_id, c.path, c.uid, c.ticket_id, c.key, c.role, c.facts.from_addr, c.facts.subject,
               c.facts.is_list, c.facts.recipients, c.facts.from_name, date) = std::move(row);
      // The place is kept as an index because the vector may reallocate while it grows, which
      // would leave pointers dangling.
      order.emplace_back(date, static_cast<std::int64_t>(candidates.size()));
      candidates.push_back(std::move(c));
    }
    if (pending) {
      TV_TRY(store::execute(conn,
                            "UPDATE messages INDEXED BY messages_rules_pending SET rules_done = 1 "
                            "WHERE rules_done = 0 AND id > ?2 AND id <= ?3 AND "
                            "folder_id IN (SELECT id FROM folders WHERE account_id = ?1)",
                            account_id, after, *last));
    }
    TV_TRY(tx.commit());
    after = *last;
  }
  // Steps go by id, so ties of date stay in id order when sorted stably.
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Candidate> sorted;
  sorted.reserve(candidates.size());
  // Each index occurs once in the order, so no candidate is read after it was moved from.
  for (const auto& [date, at] : order) sorted.push_back(std::move(candidates[static_cast<std::size_t>(at)]));
  candidates = std::move(sorted);
  return {};
}

// Without an error both columns are cleared, so a rule that works again loses its old message.
Status rule_error_set(const SyncStore& store, std::int64_t rule_id, const std::optional<std::string>& error) {
  auto g = TV_TRY(store.lock());
  if (error) {
    TV_TRY(store::execute(g.conn(), "UPDATE rules SET last_error = ?2, last_error_at = ?3 WHERE id = ?1", rule_id,
                          *error, runtime::clock().unix_seconds()));
  } else {
    TV_TRY(store::execute(g.conn(), "UPDATE rules SET last_error = NULL, last_error_at = NULL WHERE id = ?1",
                          rule_id));
  }
  return {};
}

}  // namespace

// The counts by folder start as an object, so a run without moves gives {} and not null.
Json rule_move_report_json(const RuleMoveReport& r) {
  Json j = Json::object();
  j["matched"] = r.matched;
  j["moved"] = r.moved;
  j["failed"] = r.failed;
  j["prioritized"] = r.prioritized;
  j["flagged"] = r.flagged;
  Json to = Json::object();
  for (const auto& [name, count] : r.moved_to) to[name] = count;
  j["movedTo"] = std::move(to);
  return j;
}

// Matches are added rule by rule, so a message that two rules match can count twice in the total.
void rule_move_report_add(RuleMoveReport& total, const RuleMoveReport& part) {
  total.matched += part.matched;
  total.moved += part.moved;
  total.failed += part.failed;
  total.prioritized += part.prioritized;
  total.flagged += part.flagged;
  for (const auto& [name, count] : part.moved_to) total.moved_to[name] += count;
}

// Runs one pass. The order of the rules as loaded matters: the first matching rule decides the
// label and the move, while the flag and the categories are gathered from all matching rules.
// Moves wait until every candidate has been looked at, so the folder and UID read by load_pass are
// not changed by this pass while it is still planning.
Result<RuleMoveReport> rule_moves_run(std::int64_t account_id, const SyncStore& store, imap::ImapSession& session,
                                      const imap::ImapCapabilities& caps, std::optional<std::int64_t> rule_id) {
  RuleMoveReport report;
  std::vector<mail::MailRule> rules;
  std::vector<Candidate> candidates;
  TV_TRY(load_pass(store, account_id, rule_id, rules, candidates));
  if (rules.empty()) return report;
  const bool on_demand = rule_id.has_value();

  std::map<std::int64_t, std::vector<MoveItem>> planned;  // by rule id, ascending
  for (const Candidate& c : candidates) {
    bool counted = false;
    // Several places below may report a match for the same message; it counts once. In a sync pass
    // matched stays 0.
    auto count_match = [&] {
      if (on_demand && !counted) {
        ++report.matched;
        counted = true;
      }
    };
    // Priorities are set here only on demand, and only for messages that already belong to a
    // ticket.
    if (on_demand && c.ticket_id) {
      for (const mail::MailRule& rule : rules) {
        if (!rule.priority || !watches(rule, c) || !mail::mail_rule_matches(rule, c.facts)) continue;
        count_match();
        auto g = TV_TRY(store.lock());
        auto assessed = TV_TRY(store::query_optional<std::string>(
            g.conn(), "SELECT coalesce(assessed_by, '') FROM tickets WHERE id = ?1", *c.ticket_id));
        // The assessor is read under the same lock as the patch, so it cannot change in between.
        // No value means that the ticket row is gone, and the message is passed over.
        if (assessed && assessment_allows_rule(*assessed)) {
          tickets::TicketChange change;
          change.priority = *rule.priority;
          TV_TRY(tickets::apply_ticket_patch(g.conn(), *c.ticket_id, change, "rule"));
          ++report.prioritized;
        }
      }
    }

    // Example: rule A sets label 3 and category 7, rule B sets the flag, label 5 and categories 7
    // and 9. The message gets the flag, label 3 and categories 7 and 9.
    bool flag = false;
    std::optional<std::int64_t> label;
    std::vector<std::int64_t> categories;
    for (const mail::MailRule& rule : rules) {
      if (!rule.set_flag && !rule.set_label && rule.categories.empty()) continue;
      if (!watches(rule, c) || !mail::mail_rule_matches(rule, c.facts)) continue;
      // Rules with a priority are counted at the ticket step and rules with a target at the move
      // step, so this counts those that only flag, label or categorize.
      if (!rule.priority && !rule.move_to) count_match();
      flag = flag || rule.set_flag;
      if (!label && rule.set_label) label = rule.set_label;
      for (std::int64_t id : rule.categories)
        if (std::find(categories.begin(), categories.end(), id) == categories.end()) categories.push_back(id);
    }
    if (flag || label || !categories.empty()) {
      auto g = TV_TRY(store.lock());
      if (flag || label) {
        FlagChange change;
        // Set only to true: a rule can add the flag but never takes it away.
        if (flag) change.flagged = true;
        change.label = label;
        TV_TRY(message_flags_set(g.conn(), {c.id}, change));
      }
      if (!categories.empty()) TV_TRY(message_categories_set(g.conn(), {c.id}, categories, {}));
      ++report.flagged;
    }

    const mail::MailRule* mover = nullptr;
    for (const mail::MailRule& rule : rules) {
      if (rule.move_to && watches(rule, c) && mail::mail_rule_matches(rule, c.facts)) {
        mover = &rule;
        break;
      }
    }
    // The first match is final even when it has nothing to do. If rule 1 moves to folder 4 and the
    // message is already there, it stays, although rule 2 would move it to folder 9.
    if (!mover || *mover->move_to == c.folder_id) continue;
    if (!mover->priority) count_match();
    bool moved_before = false;
    {
      auto g = TV_TRY(store.lock());
      // Asks for the key alone, whichever rule made the move. A message that the user takes back
      // out of the target folder is thus not moved again by this or another rule of the account.
      moved_before = TV_TRY(store::query_one<bool>(
          g.conn(), "SELECT EXISTS (SELECT 1 FROM rule_moves WHERE account_id = ?1 AND message_key = ?2)", account_id,
          c.key));
    }
    // IMAP UIDs have 32 bits; a larger value would be cut by the cast below and name a different
    // message.
    if (moved_before || c.uid > 0xffffffffLL) continue;
    planned[mover->id].push_back({c.ticket_id, c.path, c.key, c.id, c.folder_id, static_cast<std::uint32_t>(c.uid)});
  }

  for (const auto& [rid, items] : planned) {
    // Named in the capture: clang 14, which builds the fuzz targets, captures no structured binding.
    const mail::MailRule& rule = *std::find_if(rules.begin(), rules.end(), [&rid = rid](const mail::MailRule& r) { return r.id == rid; });
    std::optional<std::string> error;
    // Wrapped in a lambda so that TV_TRY hands the error to the check below instead of leaving the
    // run, and so that the lock is released before the move starts.
    Result<TargetFolder> target = [&]() -> Result<TargetFolder> {
      auto g = TV_TRY(store.lock());
      return target_folder_get(g.conn(), *rule.move_to);
    }();
    if (!target.ok()) {
      // An error of kind Msg counts against this rule alone: all its items fail and the next rule
      // goes on. Other kinds end the run.
      if (target.error().kind() != ErrorKind::Msg) return std::move(target).error();
      report.failed += items.size();
      error = error_display(target.error());
    } else if (!target->selectable || target->account_id != account_id) {
      report.failed += items.size();
      error = i18n::tr("folder docelowy reguły jest na innym koncie albo nie przyjmuje wiadomości",
                       "the rule's target folder is on another account or doesn't accept messages");
    } else {
      const std::string note = i18n::trf("Przeniesiono do {name} przez regułę", "Moved to {name} by a rule",
                                         {i18n::arg("name", target->name)});
      auto outcomes =
          TV_TRY(messages_move_batch(items, {*rule.move_to, target->path, target->name}, note, "rule", store, session, caps));
      for (std::size_t i = 0; i < outcomes.size(); ++i) {
        const MoveItemOutcome& o = outcomes[i];
        if (o.error) {
          ++report.failed;
          // The rule has room for one message, so the first error is kept; the failed count covers
          // the rest.
          if (!error) error = o.error;
          continue;
        }
        ++report.moved;
        ++report.moved_to[target->name];
        // Looked up by id, so the order of the outcomes does not matter. Each outcome must belong
        // to an item of this batch, since the result is used without a check.
        auto key = std::find_if(items.begin(), items.end(), [&](const MoveItem& m) { return m.message_id == o.message_id; });
        auto g = TV_TRY(store.lock());
        // Two copies of a mail with the same Message-ID can both be planned in one pass, because
        // the check for earlier moves ran before either was moved. OR IGNORE lets the second one
        // pass without an error.
        TV_TRY(store::execute(g.conn(),
                              "INSERT OR IGNORE INTO rule_moves (account_id, message_key, rule_id, at) "
                              "VALUES (?1, ?2, ?3, ?4)",
                              account_id, key->key, rid, runtime::clock().unix_seconds()));
      }
    }
    // Reached only by rules that had something to move; the others keep whatever error they had.
    TV_TRY(rule_error_set(store, rid, error));
  }
  return report;
}

// Runs one rule on demand. The account comes from the rule's own row, and the lock is given back
// before the password is fetched and the connection opened.
Result<RuleMoveReport> rule_run_now(store::Store& raw_store, std::int64_t rule_id, const PasswordSource& passwords) {
  const SyncStore store = TV_TRY(SyncStore::begin(raw_store));
  std::optional<std::int64_t> account;
  {
    auto g = TV_TRY(store.lock());
    account = TV_TRY(store::query_optional<std::int64_t>(g.conn(), "SELECT account_id FROM rules WHERE id = ?1", rule_id));
  }
  if (!account) return msg_error("nie ma takiej reguły", "no such rule");
  const std::string password = TV_TRY(passwords(*account));
  auto session = TV_TRY(imap_open_account(store, *account, password));
  // The work sits in a lambda so that a failure inside still comes past the logout below.
  Result<RuleMoveReport> result = [&]() -> Result<RuleMoveReport> {
    const auto caps = TV_TRY(imap::imap_capabilities(session));
    auto report = TV_TRY(rule_moves_run(*account, store, session, caps, rule_id));
    (void)push_flag_jobs(*account, store, session);
    // The result of the flag push is dropped, so a failed push does not turn a finished run into
    // an error.
    return report;
  }();
  (void)imap::imap_logout(session);
  return result;
}

// Names a rule in the error list. The field list gets a fixed text; other rules show their pattern
// in quotes, so the pattern faktura gives „faktura”.
std::string rule_error_label(std::string_view field, std::string_view pattern) {
  if (field == "list") return "lista mailingowa";
  return "„" + std::string(pattern) + "”";
}

// Runs the account's rules one at a time over a single session, each as its own on-demand pass.
// Every pass reads the candidates anew, so a later rule sees a message in the folder where an
// earlier one put it. A second move is held back by the key stored with the first, as long as that
// key is a Message-ID.
Result<Json> rules_apply_all_with(store::Store& raw_store, std::int64_t account_id, const PasswordSource& passwords) {
  const SyncStore store = TV_TRY(SyncStore::begin(raw_store));
  std::vector<mail::MailRule> rules;
  {
    auto g = TV_TRY(store.lock());
    rules = TV_TRY(mail::mail_rules_load(g.conn(), account_id));
  }
  RuleMoveReport total;
  Json errors = Json::array();
  std::uint64_t processed = 0;
  // Without rules no password is asked for and no connection made; the report then holds zeros.
  if (!rules.empty()) {
    const std::string password = TV_TRY(passwords(account_id));
    auto session = TV_TRY(imap_open_account(store, account_id, password));
    Status st = [&]() -> Status {
      const auto caps = TV_TRY(imap::imap_capabilities(session));
      for (const mail::MailRule& rule : rules) {
        ++processed;
        const std::string label = rule_error_label(rule.field, rule.pattern);
        auto pass = rule_moves_run(account_id, store, session, caps, rule.id);
        // A failed pass is noted on its rule and in the errors, and the next rule still runs. It
        // counts as processed, but its figures do not enter the total. Only a failure to write the
        // note ends the loop.
        if (!pass.ok()) {
          const std::string text = error_display(pass.error());
          auto g = TV_TRY(store.lock());
          TV_TRY(store::execute(g.conn(), "UPDATE rules SET last_error = ?2, last_error_at = ?3 WHERE id = ?1", rule.id,
                                text, runtime::clock().unix_seconds()));
          errors.push_back(label + ": " + text);
        } else {
          if (pass->failed > 0) {
            auto g = TV_TRY(store.lock());
            // The pass has already stored its reason on the rule, so it is read back here. The
            // outer optional is empty when the rule was deleted meanwhile, the inner one when the
            // column is NULL; both lead to the general text.
            auto stored = TV_TRY(store::query_optional<std::optional<std::string>>(
                g.conn(), "SELECT last_error FROM rules WHERE id = ?1", rule.id));
            const std::string text = stored && *stored ? **stored
                                                       : i18n::tr("nie udało się przenieść części wiadomości",
                                                                  "some messages couldn't be moved");
            errors.push_back(label + ": " + text);
          }
          rule_move_report_add(total, *pass);
        }
        (void)push_flag_jobs(account_id, store, session);
      }
      return {};
    }();
    (void)imap::imap_logout(session);
    // Checked only after the logout, so the session is closed on failure too.
    TV_TRY(std::move(st));
  }
  Json out = rule_move_report_json(total);
  out["rules"] = processed;
  out["errors"] = std::move(errors);
  return out;
}

Result<Json> rules_apply_all_now(App& app, store::Store& store, std::int64_t account_id) {
  auto out = TV_TRY(rules_apply_all_with(store, account_id, default_password_source()));
  // Sent after every successful run, even one that changed nothing.
  emit_mail_changed(app);
  return out;
}

}  // namespace torvelle::sync
