/*
 * Stores a parsed assessment along one of two routes. assessment_apply_now changes the ticket
 * through assessment_apply, while assessment_propose saves the suggested values beside the
 * ticket's current ones and leaves those fields as they are. Both choose the mood the same way and
 * finish with ai_state_record, so the row shows a completed analysis only after the steps before
 * it succeeded.
 */
#include "ai/assess/outcome.h"

#include "ai/provider/provider.h"
#include "i18n/i18n.h"
#include "tickets/ticket_mood.h"
#include "runtime/clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "tickets/ticket_patch.h"
#include "tickets/ticket_status.h"

namespace torvelle::ai {

namespace {

// A mood with its reason and its origin, "ai" or "guess", which is stored along with it.
struct MoodChoice {
  std::string mood;
  std::string reason;
  std::string source;
};

// The model's mood wins when it gave one. Otherwise mood_detect works one out from the ticket, and
// the model's mood_reason is not used.
Result<MoodChoice> mood_choose(store::Connection& conn, std::int64_t ticket_id, const Assessment& a) {
  if (a.mood) return MoodChoice{std::string(mood::mood_word(*a.mood)), a.mood_reason, "ai"};
  auto guess = TV_TRY(tickets::mood_detect(conn, ticket_id));
  return MoodChoice{std::move(guess.mood), std::move(guess.reason), "guess"};
}

}  // namespace

// Inserts or updates the ticket's single row. Both paths set error and error_at to null, so a
// success wipes the failure left by an earlier run.
Status ai_state_record(store::Connection& conn, std::int64_t ticket_id, std::string_view model, bool needs_reply,
                       std::int64_t incoming_count) {
  TV_TRY(store::execute(conn,
                        "INSERT INTO ai_state (ticket_id, analyzed_at, model, needs_reply, incoming_count, error, "
                        "error_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, NULL)\n"
                        "ON CONFLICT(ticket_id) DO UPDATE SET analyzed_at = ?2, model = ?3, needs_reply = ?4, "
                        "incoming_count = ?5, error = NULL, error_at = NULL",
                        ticket_id, runtime::clock().unix_seconds(), model, std::int64_t{needs_reply}, incoming_count));
  return {};
}

Status assessment_apply(store::Connection& conn, std::int64_t ticket_id, std::string_view model, const Assessment& a,
                        bool due_manual) {
  MoodChoice mood = TV_TRY(mood_choose(conn, ticket_id, a));
  // Asked before the patch, while the ticket still has its old priority, and with the mood just
  // chosen. A yes leaves the priority out of the change.
  const bool keep = TV_TRY(tickets::mood_priority_keep(conn, ticket_id, a.priority, mood.mood == "upset"));
  tickets::TicketChange change;
  if (!keep) change.priority = a.priority;
  if (a.due && !due_manual) change.due = tickets::Change<std::int64_t>::set(*a.due);
  // An empty category is left out of the change, whereas summary, why and next_step go in even
  // when empty.
  if (!a.category.empty()) change.category = a.category;
  change.summary = a.summary;
  change.why = a.why;
  change.next_step = a.next_step;
  TV_TRY(tickets::apply_ticket_patch(conn, ticket_id, change, "ai"));
  TV_TRY(tickets::ticket_mood_set(conn, ticket_id, mood.mood, mood.reason, mood.source));
  TV_TRY(tickets::ticket_resolved_from_ai(conn, ticket_id, a.resolved));
  // Runs only when the AI's priority went into the patch, and after the new mood has been stored.
  if (!keep) TV_TRY(tickets::ai_mood_raise_renew(conn, ticket_id));
  // Polish in every UI language, like the other AI history lines.
  TV_TRY(tickets::record_ticket_event(conn, ticket_id, "ai", "Analiza AI (" + std::string(model) + ")"));
  return {};
}

Status assessment_apply_now(store::Store& store, std::uint64_t generation, std::int64_t ticket_id,
                            std::string_view model, const Assessment& a, bool due_manual, std::int64_t incoming) {
  auto guard = TV_TRY(store::store_relock(store, generation));
  // Removes a proposal from an earlier run, whose saved current values would no longer match the
  // ticket. It goes first, so the proposal is gone even if applying fails.
  TV_TRY(store::execute(guard.conn(), "DELETE FROM ai_proposals WHERE ticket_id = ?1", ticket_id));
  TV_TRY(assessment_apply(guard.conn(), ticket_id, model, a, due_manual));
  TV_TRY(ai_state_record(guard.conn(), ticket_id, model, a.needs_reply, incoming));
  return {};
}

Status assessment_propose(store::Store& store, std::uint64_t generation, std::int64_t ticket_id,
                          std::string_view model, const Assessment& a, bool due_manual, std::int64_t incoming,
                          const AiCompletion& usage) {
  auto guard = TV_TRY(store::store_relock(store, generation));
  store::Connection& conn = guard.conn();
  // A due date set by hand is not up for proposal, so null is stored then, as when the model gave
  // none.
  std::optional<std::int64_t> due = a.due && !due_manual ? a.due : std::nullopt;
  // Selecting from tickets copies the cur_ values in the same statement, as they stand after the
  // model call; a missing ticket inserts no row. A new proposal replaces the previous one as
  // pending. Input tokens include the cached ones: 1200 and 800 are stored as 2000.
  TV_TRY(store::execute(
      conn,
      "INSERT OR REPLACE INTO ai_proposals (ticket_id, created_at, model, status, priority, category, summary, why, "
      "next_step, due, needs_reply,\n"
      "cur_priority, cur_category, cur_summary, cur_why, cur_next_step, cur_due, incoming_count, input_tokens, "
      "output_tokens)\n"
      "SELECT ?1, ?2, ?3, 'pending', ?4, ?5, ?6, ?7, ?8, ?9, ?10, t.priority, t.category, t.summary, t.why, "
      "t.next_step, t.due, ?11, ?12, ?13\n"
      "FROM tickets t WHERE t.id = ?1",
      ticket_id, runtime::clock().unix_seconds(), model, a.priority, a.category, a.summary, a.why, a.next_step, due,
      std::int64_t{a.needs_reply}, incoming, static_cast<std::int64_t>(usage.input + usage.cached),
      static_cast<std::int64_t>(usage.output)));
  // Mood and resolved hint do not wait for the owner. No priority check is needed on this route,
  // since the priority is only proposed.
  MoodChoice mood = TV_TRY(mood_choose(conn, ticket_id, a));
  TV_TRY(tickets::ticket_mood_set(conn, ticket_id, mood.mood, mood.reason, mood.source));
  TV_TRY(tickets::ticket_resolved_from_ai(conn, ticket_id, a.resolved));
  TV_TRY(ai_state_record(conn, ticket_id, model, a.needs_reply, incoming));
  return {};
}

}  // namespace torvelle::ai
