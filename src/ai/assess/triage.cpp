/*
 * Takes one waiting message through a model call and stores the verdict. ai_triage_step picks the
 * message, waits for the job lock, runs triage_steps and records a failure if there was one.
 * triage_steps reads the account, resolves the provider, loads the prompt data, takes budget,
 * calls the model, books the usage and only then writes the result. The generation captured with
 * the pick is passed to each later relock and accounting call, tying them to the store state the
 * message came from. The caller's handled list carries the progress of a run from one call to the
 * next.
 */
#include "ai/assess/triage.h"

#include <nlohmann/json.hpp>
#include <tuple>

#include "ai/assess/input.h"
#include "ai/assess/outcome.h"
#include "ai/prompt/assessment_prompt.h"
#include "ai/prompt/prompt.h"
#include "ai/provider/budget.h"
#include "api/ticket_dismiss.h"
#include "i18n/i18n.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/ticket_status.h"

namespace torvelle::ai {

// The ids are integers formatted here, so the text can be placed straight into the SQL. The result
// is never empty: {4, 7} gives "4,7" and no ids give "0", which keeps the NOT IN list filled.
std::string id_list_sql(const std::vector<std::int64_t>& ids) {
  if (ids.empty()) return "0";
  std::string out;
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(ids[i]);
  }
  return out;
}

// A message qualifies if it has no ai_triage row, or a failed one older than the pause; a pending
// proposal therefore keeps it out. The handled ids are excluded as well, so that one run moves on
// to older mail. Equal dates are ordered by the higher id.
std::string ai_triage_pick_sql(const std::vector<std::int64_t>& handled) {
  // CROSS JOIN keeps the messages the outer loop, walked newest first through messages_triage,
  // so the pick stops at the first one that passes; the unary plus keeps the ticket index, which
  // holds every message outside a ticket, out of reach.
  return "SELECT m.id FROM messages m CROSS JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = "
         "f.account_id\n"
         "LEFT JOIN ai_triage x ON x.message_id = m.id\n"
         "WHERE m.no_ticket = 'triage' AND +m.ticket_id IS NULL AND a.ai_enabled = 1 AND a.ai_mode = 'auto'\n"
         "AND (x.message_id IS NULL OR (x.status = 'failed' AND x.created_at < ?1 - " +
         std::to_string(kAiFailurePause) + "))\nAND m.id NOT IN (" + id_list_sql(handled) +
         ")\nORDER BY m.date DESC, m.id DESC LIMIT 1";
}

namespace {

using MessageRow = std::tuple<std::int64_t, std::string, std::string, std::string, std::string, std::string,
                              std::optional<std::string>, std::optional<std::string>, std::int64_t,
                              std::optional<std::string>, std::optional<std::string>, std::optional<std::string>,
                              std::string, std::int64_t>;

// The generation is read under the same lock as the id, so the two belong together.
struct Picked {
  std::int64_t message = 0;
  std::uint64_t generation = 0;
};

// The policy update runs before the select, so mail it takes out of triage cannot be picked. A
// failed lock, update or query looks the same to the caller as having no work.
std::optional<Picked> pick(store::Store& store, const std::vector<std::int64_t>& handled) {
  auto guard = store::store_lock(store);
  if (!guard) return std::nullopt;
  auto& conn = guard->conn();
  if (!store::execute(conn, kTriagePolicySql)) return std::nullopt;
  auto id = store::query_optional<std::int64_t>(conn, ai_triage_pick_sql(handled), runtime::clock().unix_seconds());
  if (!id || !*id) return std::nullopt;
  return Picked{**id, guard->generation()};
}

// ticket is set only when a ticket was made; otherwise the caller reports the message id.
struct TriageDone {
  std::optional<std::int64_t> ticket;
  AssessOutcome outcome;
};

// account is an output that is filled as early as possible, so the caller can still write a
// failure row when a later step fails. Each guard lives in its own block, which releases the Store
// before the resolver and the model are called.
AiResult<TriageDone> triage_steps(store::Store& store, std::uint64_t generation, const ProviderResolver& resolver,
                                  std::span<const std::chrono::seconds> waits, std::int64_t message,
                                  std::stop_token stop, std::optional<std::int64_t>& account) {
  {
    auto guard = store::store_relock(store, generation);
    if (!guard) return ai_store_failure_as_provider(guard.error());
    auto a = store::query_one<std::int64_t>(
        guard->conn(), "SELECT f.account_id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1",
        message);
    if (!a) return ai_store_failure_as_provider(a.error());
    account = *a;
  }
  // Dereferencing is sound here because the block above either set account or returned.
  auto provider = resolver(*account);
  if (!provider) return std::move(provider).error();
  AccountGuidelines guidelines;
  std::vector<OwnerCorrection> corrections;
  MailDataRecord record;
  std::string ai_apply;
  {
    auto guard = store::store_relock(store, generation);
    if (!guard) return ai_store_failure_as_provider(guard.error());
    // The column order must match MessageRow and the structured binding below; a change to one
    // needs the same change in the others. A forwarded sender, where present, takes precedence
    // over the envelope of the forwarding message.
    auto row = store::query_one<MessageRow>(
        guard->conn(),
        "SELECT f.account_id, a.ai_apply, a.email, a.instructions, a.categories, a.sla,\n"
        "coalesce(m.fwd_name, m.from_name), coalesce(m.fwd_addr, m.from_addr), m.date, m.subject, m.body_text, "
        "m.attachments, f.name, f.id\n"
        "FROM messages m JOIN folders f ON f.id = m.folder_id JOIN accounts a ON a.id = f.account_id WHERE m.id = ?1",
        message);
    if (!row) return ai_store_failure_as_provider(row.error());
    // These names are references into row, so the strings can be moved out instead of copied; row
    // must not be read for them afterwards.
    auto& [acc, apply, email, instructions, categories, sla, name, addr, date, subject, body, attachments, folder,
           folder_id] = *row;
    ai_apply = std::move(apply);
    guidelines = AccountGuidelines{std::move(email), std::move(instructions), categories_json_read(categories),
                                   response_times_json_read(sla)};
    auto loaded = owner_corrections_load(guard->conn(), acc, 0);
    if (!loaded) return ai_store_failure_as_provider(loaded.error());
    corrections = std::move(*loaded);
    // No ticket exists yet, so the message's own subject stands in for the ticket's.
    record.ticket_subject = subject.value_or("");
    record.latest = ThreadMessage{name.value_or(""),
                                  addr.value_or(""),
                                  subject.value_or(""),
                                  body.value_or(""),
                                  attachment_names(attachments.value_or("")),
                                  std::move(folder),
                                  date,
                                  folder_id,
                                  false};
  }
  // Budget is taken before the request is built, so a refusal here means no model call.
  if (auto budget = ai_budget_take_at(store, generation); !budget) return std::move(budget).error();
  AiRequest request;
  request.system = assessment_system_prompt(guidelines, corrections) + "\n\n" + std::string(kTriagePromptAddendum);
  request.user = assessment_user_message(record, runtime::clock().unix_seconds());
  request.schema = triage_schema();
  request.effort = "medium";
  request.max_tokens = 8000;
  auto reply = ai_retry(*provider, request, waits, stop);
  if (!reply) return std::move(reply).error();
  // Usage is booked before the reply is parsed, so a reply that turns out to be unusable is still
  // counted.
  if (auto usage = ai_usage_add_at(store, generation, *reply); !usage) return std::move(usage).error();
  const std::int64_t now = runtime::clock().unix_seconds();
  auto parsed = assessment_reply_parse(reply->text, guidelines.categories, now);
  if (!parsed) return AiError::invalid_response(parsed.error().text());
  // action_needed is not part of Assessment, so the reply is parsed a second time for it. A
  // missing or non-boolean value counts as true: in doubt the message goes on towards a ticket or
  // proposal instead of being put aside.
  bool action = true;
  if (auto json = ai_json_reply_parse(reply->text); json && json->is_object()) {
    auto it = json->find("action_needed");
    if (it != json->end() && it->is_boolean()) action = it->get<bool>();
  }
  const std::string model = provider->model();

  // This guard is held to the end of the function, so the writes below all happen under one lock.
  auto guard = store::store_relock(store, generation);
  if (!guard) return ai_store_failure_as_provider(guard.error());
  auto& conn = guard->conn();
  auto fail = [](const AppError& e) { return ai_store_failure_as_provider(e); };
  // Removes what an earlier attempt left, such as a failed row, whichever branch follows.
  if (auto d = store::execute(conn, "DELETE FROM ai_triage WHERE message_id = ?1", message); !d) return fail(d.error());
  const Assessment& a = *parsed;
  // ?1 and ?2 are fixed by the shared copies clause, so the note has to be ?3. Only rows still in
  // 'triage' and without a ticket change.
  if (!action) {
    auto u = store::execute(conn,
                            "UPDATE messages SET no_ticket = 'ai', no_ticket_note = ?3 WHERE no_ticket = 'triage' AND " +
                                std::string(kTriageCopiesClause),
                            message, *account, a.why);
    if (!u) return fail(u.error());
    return TriageDone{std::nullopt, AssessOutcome{a, 0, false}};
  }
  if (ai_apply == "review") {
    // The message first: when intake threaded it meanwhile nothing changes and no proposal is
    // kept, since accepting it would make a second ticket.
    auto u = store::execute(
        conn, "UPDATE messages SET no_ticket = 'proposed' WHERE no_ticket = 'triage' AND " + std::string(kTriageCopiesClause),
        message, *account);
    if (!u) return fail(u.error());
    // The update returns the number of changed rows; 0 means the message no longer waited, so no
    // proposal is inserted.
    if (*u > 0) {
      auto ins = store::execute(
          conn,
          "INSERT INTO ai_triage (message_id, account_id, created_at, status, model, priority, category, summary, why, "
          "next_step, due, needs_reply, input_tokens, output_tokens)\n"
          "VALUES (?1, ?2, ?3, 'pending', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)",
          message, *account, now, model, a.priority, a.category, a.summary, a.why, a.next_step, a.due,
          std::int64_t{a.needs_reply}, static_cast<std::int64_t>(reply->input + reply->cached),
          static_cast<std::int64_t>(reply->output));
      if (!ins) return fail(ins.error());
    }
    return TriageDone{std::nullopt, AssessOutcome{a, 0, false}};
  }
  // Reached for every ai_apply value other than "review". The ticket has to exist first, because
  // the event, the assessment and the AI state are all written against its id.
  auto ticket = api::ticket_make_from_message(conn, *account, message);
  if (!ticket) return fail(ticket.error());
  if (auto e = tickets::record_ticket_event(
          conn, *ticket, "ai",
          i18n::trf("Zgłoszenie założone po wstępnej ocenie AI ({0})", "Ticket created after AI pre-assessment ({model})",
                    {i18n::arg("model", model)}));
      !e)
    return fail(e.error());
  if (auto e = assessment_apply(conn, *ticket, model, a, false); !e) return fail(e.error());
  // Counted after the ticket was made, and saved with the AI state.
  auto count = ticket_incoming_count(conn, *ticket);
  if (!count) return fail(count.error());
  if (auto e = ai_state_record(conn, *ticket, model, a.needs_reply, *count); !e) return fail(e.error());
  return TriageDone{*ticket, AssessOutcome{a, 0, true}};
}

}  // namespace

// Call it repeatedly with the same handled vector until it returns none. A failed triage still
// returns an item, with the error as its outcome, so one bad message does not end the run.
std::optional<TriageItem> ai_triage_step(std::vector<std::int64_t>& handled, store::Store& store,
                                         const ProviderResolver& resolver,
                                         std::span<const std::chrono::seconds> waits, std::stop_token stop) {
  auto picked = pick(store, handled);
  if (!picked) return std::nullopt;
  // Added before the work starts, so a message that fails is not picked again with this list.
  handled.push_back(picked->message);
  auto hold = ai_job_lock().acquire(stop);
  if (!hold) return std::nullopt;
  std::optional<std::int64_t> account;
  auto done = triage_steps(store, picked->generation, resolver, waits, picked->message, stop, account);
  if (!done) {
    const AiError& failure = done.error();
    // A daily limit says nothing about the message, so no failed row is written and the failure
    // pause does not start for it.
    if (failure.kind != AiErrorKind::DailyLimit) {
      // If the relock fails, the failure goes unrecorded but is still returned to the caller.
      if (auto guard = store::store_relock(store, picked->generation)) {
        // Without a readable account the row cannot be written (its account is required); the
        // message then stays 'triage' and is picked again in the next run.
        if (account)
          (void)store::execute(guard->conn(),
                               "INSERT OR REPLACE INTO ai_triage (message_id, account_id, created_at, status, error) "
                               "VALUES (?1, ?2, ?3, 'failed', ?4)",
                               picked->message, *account, runtime::clock().unix_seconds(), ai_error_text(failure));
      }
    }
    return TriageItem{picked->message, std::move(done).error()};
  }
  const std::int64_t id = done->ticket.value_or(picked->message);
  return TriageItem{id, std::move(done->outcome)};
}

}  // namespace torvelle::ai
