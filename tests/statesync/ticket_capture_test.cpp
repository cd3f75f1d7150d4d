// The ticket field map, the capture of rule changes and the ticket references.
#include <gtest/gtest.h>

#include "fixture.h"
#include "statesync/device.h"
#include "statesync/ticket_capture.h"

namespace torvelle::statesync {
namespace {

// Checks how a ticket is turned into syncable fields, how changes made by rules are stamped and
// queued, and how the message references of a ticket are picked and stored. The tests write rows
// directly, with account 1 as the synced account. Capture compares the collected fields with the
// last values in sync_fields; a captured change gets a new timestamp and an outbox entry, and the
// clock follows. References are collected from messages and merged both into the entity's short
// list and into a lookup table that holds more than the list.
class TicketCapture : public test::SyncDb {
 protected:
  FieldMap map_of(std::int64_t ticket) {
    auto maps = collect_ticket_fields(conn(), 1, ticket);
    EXPECT_TRUE(maps.ok());
    EXPECT_EQ(maps->size(), 1u);
    return maps->empty() ? FieldMap{} : maps->front().second;
  }
  // Empty when there is no such row, and also when the query fails.
  std::optional<std::int64_t> ts_of(const std::string& key, const std::string& name) {
    auto v = store::query_optional<std::int64_t>(
        conn(), "SELECT ts FROM sync_fields WHERE account_id = 1 AND kind = 't' AND key = ?1 AND field = ?2", key,
        name);
    return v.ok() ? *v : std::nullopt;
  }
};

TEST_F(TicketCapture, FieldMap) {
  const auto t = add_ticket();
  exec("UPDATE tickets SET priority = 7, summary = '  " + std::string(2001, 'x') +
       "  ', snoozed_until = 99, due = 5, due_manual = 0, followup_muted = 1, rule_template = ' Potw ' WHERE id = " +
       std::to_string(t));
  auto m = map_of(t);
  // Priority is limited to the range 0 to 5, so 7 becomes 5 here and -1 becomes 0 below.
  EXPECT_EQ(m["priority"], Json(5));
  // Even without its blanks the summary has 2001 characters, one too many. It is left out of the
  // map and not shortened; 2000 characters pass below.
  EXPECT_FALSE(m.contains("summary"));
  EXPECT_EQ(m["category"], Json("Awaria"));
  EXPECT_EQ(m["client"], Json("jan@klient.example"));
  EXPECT_EQ(m["company"], Json(nullptr));
  EXPECT_EQ(m["snoozed"], Json(99));
  // A due date counts only with due_manual set, so the stored 5 appears after the second update.
  EXPECT_EQ(m["due"], Json(nullptr));
  EXPECT_EQ(m["fu_mute"], Json(true));
  EXPECT_EQ(m["tpl"], Json("Potw"));
  EXPECT_EQ(m["ext"], Json::object());
  exec("UPDATE tickets SET priority = -1, summary = '" + std::string(2000, 'x') + "', due_manual = 1 WHERE id = " +
       std::to_string(t));
  m = map_of(t);
  EXPECT_EQ(m["priority"], Json(0));
  EXPECT_EQ(m["summary"].get<std::string>().size(), 2000u);
  EXPECT_EQ(m["due"], Json(5));

  // The address keeps its non-ASCII capitals apart from nothing: one form for every device.
  exec("INSERT INTO clients (id, email, name, domain) VALUES (2, 'ŁUKASZ@Firma.example', 'Ł', 'firma.example');"
       "UPDATE tickets SET client_id = 2 WHERE id = " + std::to_string(t));
  // Lowercasing has to cover Ł as well; SQLite's built-in lower() changes ASCII letters only.
  EXPECT_EQ(map_of(t)["client"], Json("łukasz@firma.example"));
}

TEST_F(TicketCapture, ExtFromLinksAndSyncedMembers) {
  const auto t = add_ticket();
  // The member name comes from the connector's kind and address. The scheme and trailing slashes
  // go, the host is lowercased, and port and path stay: zeltra:z.example:8443/tasks.
  const auto z = add_connector("zeltra", {{"baseUrl", "https://Z.example:8443/tasks//"}});
  // This connector has no address and the jira link below has a blank external id, so neither
  // yields a member.
  const auto bare = add_connector("zeltra", {{"siteUrl", ""}});
  const auto blank = add_connector("jira", {{"baseUrl", "https://j.example"}});
  exec("INSERT INTO ticket_links (ticket_id, connector_id, external_id, status, done) VALUES (" + std::to_string(t) +
       ", " + std::to_string(z) + ", ' T-1 ', ' W toku ', 1), (" + std::to_string(t) + ", " + std::to_string(bare) +
       ", 'X', '', 0), (" + std::to_string(t) + ", " + std::to_string(blank) + ", '  ', '', 0);"
       "INSERT INTO connector_maps (connector_id, kind, local_id, external_id, parent, updated_at) VALUES (" +
       std::to_string(z) + ", 'task', " + std::to_string(t) + ", 'T-1', ' P-9 ', 0)");
  entity(1, "t", "m1@x", t);
  // A member synced from a connector this computer does not have stays; one synced for the
  // local connector keeps its members beside the local link's.
  field(1, "t", "m1@x", "ext",
        R"({"jira:far.example":{"id":"F-2","st":"x","done":false},"zeltra:z.example:8443/tasks":{"cu":"old","x":1}})",
        5, std::nullopt);
  auto m = map_of(t);
  // The local link wins where it supplies a value: cu changes from old to the trimmed parent P-9,
  // while x stays. sync_json_text orders the names, so done comes before id.
  EXPECT_EQ(sync_json_text(m["ext"]),
            R"({"jira:far.example":{"done":false,"id":"F-2","st":"x"},)"
            R"("zeltra:z.example:8443/tasks":{"cu":"P-9","done":true,"id":"T-1","st":"W toku","x":1}})");
}

TEST_F(TicketCapture, CaptureStampsRuleFields) {
  sync_account(1, true);
  const auto t = add_ticket();
  entity(1, "t", "m1@x", t);
  exec("UPDATE tickets SET status = 'closed', category = 'Awaria', rules_sync = 'm2@x', rule_template = '' WHERE id = " +
       std::to_string(t));
  // status: stored ahead of the base; category: last NULL (not applied yet); priority: equal to
  // last; rmsg: never stored; tpl: never stored and at its default.
  field(1, "t", "m1@x", "status", "\"open\"", 9000, "\"open\"");
  field(1, "t", "m1@x", "category", "\"Inne\"", 1, std::nullopt);
  field(1, "t", "m1@x", "priority", "2", 1, "2");
  // Base 4000, clock 6000 and stored stamp 9000 all differ, so the results show which of them was
  // used.
  ASSERT_TRUE(statesync_hlc_set(conn(), 6000).ok());
  ASSERT_TRUE(capture_ticket_changes(conn(), 1, t, 4000).ok());
  // A new stamp must exceed the stored one, so status gets 9000 + 1. rmsg has no stored stamp and
  // takes the base, 4000; the clock's 6000 does not raise it.
  EXPECT_EQ(ts_of("m1@x", "status"), 9001);
  EXPECT_EQ(ts_of("m1@x", "rmsg"), 4000);
  // Stamping the local category here would replace a synced value that has not reached the ticket
  // yet.
  EXPECT_EQ(ts_of("m1@x", "category"), 1);
  EXPECT_EQ(ts_of("m1@x", "priority"), 1);
  EXPECT_FALSE(ts_of("m1@x", "tpl"));
  EXPECT_EQ(*statesync_hlc_get(conn()), 9001);
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox WHERE account_id = 1 AND field IN ('status', 'rmsg')"), 2);
  EXPECT_EQ(count("SELECT count(*) FROM sync_outbox"), 2);

  // A base later than now is cut to now.
  exec("UPDATE tickets SET snoozed_until = 5 WHERE id = " + std::to_string(t));
  // A stamp from the future would push later changes of the field further ahead, since a new stamp
  // must exceed the stored one.
  ASSERT_TRUE(capture_ticket_changes(conn(), 1, t, kNowMs + 50'000).ok());
  EXPECT_EQ(ts_of("m1@x", "snoozed"), kNowMs);
}

TEST_F(TicketCapture, TicketsNotSyncedAreLeftAlone) {
  const auto t = add_ticket();
  entity(1, "t", "m1@x", t);
  exec("UPDATE tickets SET status = 'closed'");
  const auto unkeyed = add_ticket();
  // The cases stand for no account row, sync off, tickets off and a ticket without a key. Capture
  // does nothing, yet reports success.
  const struct {
    bool row, enabled, tickets;
    std::int64_t ticket;
  } cases[] = {
      {false, false, false, t},
      {true, false, true, t},
      {true, true, false, t},
      {true, true, true, unkeyed},
  };
  for (const auto& c : cases) {
    exec("DELETE FROM sync_accounts");
    if (c.row) sync_account(1, c.enabled, c.tickets);
    ASSERT_TRUE(capture_ticket_changes(conn(), 1, c.ticket, 4000).ok());
    EXPECT_EQ(count("SELECT count(*) FROM sync_fields"), 0);
  }
}

TEST_F(TicketCapture, ReferencesCollected) {
  const auto t = add_ticket();
  for (int i = 0; i < 25; ++i) add_message(t, "m" + std::to_string(100 + i) + "@x", 1000 + i);
  add_message(t, "merged@x", 1, 77);
  auto refs = *ticket_refs_collect(conn(), t);
  // The ten oldest come first, then the ten newest in reverse: m100 to m109, then m124 down to
  // m115, so m110 to m114 fall out. merged@x has the earliest date but does not take the front
  // place.
  ASSERT_EQ(refs.size(), 20u);
  EXPECT_EQ(refs.front(), "m100@x");
  EXPECT_EQ(refs[9], "m109@x");
  EXPECT_EQ(refs[10], "m124@x");
  EXPECT_EQ(refs.back(), "m115@x");
  // Messages merged in count only when the ticket has none of its own.
  const auto only_merged = add_ticket();
  // The ticket's own message has no id, so it does not count as a reference and the merged one is
  // used.
  add_message(only_merged, "", 5);
  add_message(only_merged, "in@x", 3, 12);
  EXPECT_EQ(*ticket_refs_collect(conn(), only_merged), std::vector<std::string>{"in@x"});
}

TEST_F(TicketCapture, ReferencesMerged) {
  entity(1, "t", "key@x", std::nullopt);
  exec("UPDATE sync_entities SET refs = '[\"old1\",\"old2\"]'");
  // The key itself, a reference over 600 characters and one with a control character are kept out
  // of the list; old2 is already stored and must not appear twice.
  std::vector<std::string> fresh{"key@x", std::string(601, 'a'), "tab\there", "old2"};
  for (int i = 0; i < 60; ++i) fresh.push_back("n" + std::to_string(i));
  auto kept = *ticket_refs_merge(conn(), 1, "key@x", fresh);
  // New references go before the stored ones: old2 and n0 to n48 make 50, so old1 drops out.
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front(), "old2");
  EXPECT_EQ(kept.back(), "n48");
  EXPECT_EQ(*ticket_refs_get(conn(), 1, "key@x"), kept);
  // Every usable new reference and the key are found by lookup, also those past the 50.
  EXPECT_EQ(count("SELECT count(*) FROM sync_refs WHERE key = 'key@x'"), 62);
  // The 62 above are old2, n0 to n59 and the key; old1 stood only in the entity's list.
  EXPECT_EQ(count("SELECT count(*) FROM sync_refs WHERE ref = 'n59'"), 1);
  EXPECT_EQ(count("SELECT count(*) FROM sync_refs WHERE ref LIKE 'tab%' OR length(ref) > 600"), 0);
  // A stored list whose items are not strings reads as empty, not as an error.
  exec("UPDATE sync_entities SET refs = '[1]'");
  EXPECT_TRUE(ticket_refs_get(conn(), 1, "key@x")->empty());
}

}  // namespace
}  // namespace torvelle::statesync
