// Three profiles of one account on a real Dovecot, edited at random through the ticket, contact
// and company operations (ticket fields and merges, contact fields and merges, companies made,
// changed and deleted) and exchanging in random order, some exchanges cut off at a random
// command: once every profile has exchanged until nothing waits to be sent, all hold the same
// records and the same local values. TORVELLE_STATESYNC_SEED repeats a run; the seed and the
// steps are printed on a failure.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <random>
#include <thread>

#include "api/ticket_bulk.h"
#include "api/ticket_dismiss.h"
#include "clients/companies.h"
#include "clients/contacts.h"
#include "exchange_run.h"
#include "fixture.h"
#include "imap/imap_settings.h"
#include "statesync/transport/exchange.h"
#include "support/dovecot.h"
#include "support/imap_relay.h"
#include "tickets/ticket_merge.h"

namespace torvelle::statesync {
namespace {

class PropertyProfile : public test::SyncPeer {
 public:
  std::string lines(const std::string& select) {
    auto r = store::query_one<std::optional<std::string>>(
        conn(), "SELECT group_concat(line, char(10)) FROM (" + select + ")");
    return r.ok() ? r->value_or("") : error_display(r.error());
  }
  // The synced state: every record field with its winner, the local objects' synced columns.
  std::string dump() {
    return "fields\n" +
           lines("SELECT (account_id != 0) || ' ' || kind || ' ' || key || ' ' || field || '=' || value || ' @' || ts "
                 "|| ' ' || dev AS line FROM sync_fields ORDER BY account_id != 0, kind, key, field") +
           "\ntickets\n" +
           lines("SELECT e.key || ' ' || t.status || ' ' || t.priority || ' ' || quote(t.category) || ' ' || "
                 "quote((SELECT lower(trim(email)) FROM clients WHERE id = t.client_id)) || ' ' || "
                 "quote((SELECT name FROM companies WHERE id = t.company_id)) AS line FROM sync_entities e JOIN "
                 "tickets t ON e.kind = 't' AND e.local_id = t.id AND e.alias_of IS NULL ORDER BY e.key") +
           "\ncontacts\n" +
           lines("SELECT lower(trim(email)) || ' ' || quote(name) || ' ' || quote(role) || ' ' || quote(phone) || "
                 "' ' || quote((SELECT name FROM companies WHERE id = company_id)) AS line FROM clients ORDER BY 1") +
           "\ncompanies\n" +
           lines("SELECT quote(name) || ' ' || quote(domains) || ' ' || quote(phone) AS line FROM companies ORDER BY "
                 "1");
  }
};

class ExchangeProperty : public ::testing::Test {
 protected:
  torvelle::test::DovecotServer server;
  PropertyProfile p[3];

  ExchangeProperty() {
    for (auto& profile : p) {
      // The same threads and senders everywhere, as mail synced from one account makes them.
      for (int i = 0; i < 3; ++i) {
        profile.exec("INSERT INTO clients (email, name, domain) VALUES ('c" + std::to_string(i) +
                     "@klient.example', 'Klient " + std::to_string(i) + "', 'klient.example')");
      }
      for (int i = 0; i < 5; ++i) {
        const auto t = profile.add_ticket(1, 1 + i % 4);
        profile.add_message(t, "t" + std::to_string(i) + "@x", 100 + i);
      }
      // As the ticket editor leaves it (the fixture's category keeps blanks for the trim tests).
      profile.exec("UPDATE tickets SET category = 'Awaria'");
      profile.sync_account(1, true);
      profile.exec("UPDATE sync_accounts SET limit_bytes = 104857600");
    }
  }

  // One exchange of profile i; `cut` names a command at which the connection is cut off.
  bool exchange(int i, const std::string& cut = {}) {
    PropertyProfile& profile = p[i];
    profile.release();
    std::optional<torvelle::test::ImapRelay> relay;
    std::uint16_t port = server.imap_port();
    if (!cut.empty()) {
      relay.emplace(server.imap_port());
      relay->hold({cut, "", torvelle::test::HoldPoint::Before});
      port = relay->port();
    }
    std::atomic<bool> done{false};
    Status result;
    std::thread run([&] {
      result = [&]() -> Status {
        TV_TRY(test::exchange_account_1(*profile.store_, port, server.user(), server.password()));
        return {};
      }();
      done = true;
    });
    if (relay) {
      while (!done && !relay->wait_held(std::chrono::milliseconds(20))) {
      }
      relay.reset();  // closes the connection under the exchange
    }
    run.join();
    profile.hold();
    return result.ok();
  }

  std::int64_t queued() {
    std::int64_t n = 0;
    for (auto& profile : p) n += profile.count("SELECT count(*) FROM sync_outbox");
    return n;
  }
};

TEST_F(ExchangeProperty, RandomEditsAndExchangesEndEqual) {
  std::uint32_t seed = static_cast<std::uint32_t>(std::random_device{}());
  if (const char* env = std::getenv("TORVELLE_STATESYNC_SEED")) seed = static_cast<std::uint32_t>(std::stoul(env));
  std::mt19937 random(seed);
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  std::string steps;
  // Every profile's clock, whichever of them is the active one.
  auto advance = [&](std::chrono::milliseconds by) {
    for (auto& profile : p) profile.clock_.advance(by);
  };
  const char* cuts[] = {"UID FETCH", "APPEND", "UID STORE", "SELECT"};
  const char* statuses[] = {"new", "open", "waiting", "closed"};

  // Sync is set up on every profile first: its first exchange gives the tickets their keys. A
  // ticket merged before that is merged on that computer alone (no key, no tombstone), and the
  // others' records of it then join the survivor's there, which no later exchange undoes.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(exchange(i)) << "profile " << i;

  for (int step = 0; step < 60; ++step) {
    advance(std::chrono::milliseconds(1 + pick(2500)));
    const int who = pick(3);
    PropertyProfile& profile = p[who];
    std::string what;
    auto ids_of = [&](const char* sql) {
      auto ids = store::query_all<std::int64_t>(profile.conn(), sql);
      return ids.ok() ? std::move(ids).value() : std::vector<std::int64_t>{};
    };
    const auto ticket_ids = ids_of("SELECT id FROM tickets ORDER BY id");
    const auto contact_ids = ids_of("SELECT id FROM clients ORDER BY id");
    switch (pick(10)) {
      case 0:
      case 1:
      case 2: {
        const auto id = ticket_ids[static_cast<std::size_t>(pick(static_cast<int>(ticket_ids.size())))];
        tickets::TicketChange change;
        switch (pick(3)) {
          case 0: change.status = statuses[pick(4)]; break;
          case 1: change.priority = pick(6); break;
          default: change.category = "Kat " + std::to_string(pick(3)); break;
        }
        (void)api::tickets_patch_each(profile.conn(), {id}, change, "user");
        what = "ticket " + std::to_string(id) + " patched";
        break;
      }
      case 3: {
        const auto id = contact_ids[static_cast<std::size_t>(pick(static_cast<int>(contact_ids.size())))];
        clients::ContactPatch patch;
        if (pick(2)) patch.role = "Rola " + std::to_string(pick(3));
        else patch.phone = "+48 " + std::to_string(100 + pick(900));
        auto st = clients::contact_apply_patch(profile.conn(), id, patch);
        what = "contact " + std::to_string(id) + (st.ok() ? " patched" : " refused");
        break;
      }
      case 4: {
        clients::CompanyPatch patch;
        const int n = pick(2);
        patch.name = "Firma " + std::to_string(n);
        patch.domains = std::vector<std::string>{"firma" + std::to_string(n) + ".example"};
        auto existing = store::query_optional<std::int64_t>(profile.conn(), "SELECT id FROM companies WHERE name = ?1",
                                                             *patch.name);
        if (existing.ok() && *existing) {
          clients::CompanyPatch phone;
          phone.phone = std::to_string(pick(1000));
          auto st = clients::company_apply_patch(profile.conn(), **existing, phone);
          what = "company " + *patch.name + (st.ok() ? " patched" : " refused");
        } else {
          auto id = clients::company_insert(profile.conn(), patch);
          what = "company " + *patch.name + (id.ok() ? " made" : " refused");
        }
        break;
      }
      case 5: {
        if (contact_ids.size() < 2) break;
        const auto keep = contact_ids.front(), gone = contact_ids.back();
        auto st = clients::contacts_merge_tx(profile.conn(), keep, gone);
        what = "contact " + std::to_string(gone) + " into " + std::to_string(keep) + (st.ok() ? "" : " refused");
        break;
      }
      case 6: {
        if (ticket_ids.size() < 2) break;
        // The user's merge: one transaction, the survivor's fields chosen from both.
        const auto keep = ticket_ids.front(), gone = ticket_ids.back();
        auto merged = [&]() -> Status {
          auto tx = TV_TRY(store::begin_immediate(profile.conn()));
          TV_TRY(tickets::merge_ticket_into(profile.conn(), keep, gone, "user", true));
          return tx.commit();
        }();
        what = "ticket " + std::to_string(gone) + " into " + std::to_string(keep) + (merged.ok() ? "" : " refused");
        break;
      }
      case 7: {
        auto id = store::query_optional<std::int64_t>(profile.conn(), "SELECT id FROM companies ORDER BY id LIMIT 1");
        if (!id.ok() || !*id) break;
        auto st = clients::company_delete_tx(profile.conn(), **id);
        what = "company " + std::to_string(**id) + (st.ok() ? " deleted" : " refused");
        break;
      }
      case 8: {
        const bool ok = exchange(who);
        what = std::string("exchange") + (ok ? "" : " failed");
        break;
      }
      default: {
        const char* cut = cuts[pick(4)];
        exchange(who, cut);
        what = std::string("exchange cut at ") + cut;
        break;
      }
    }
    if (!what.empty()) steps += "  " + std::to_string(step) + ": profile " + std::to_string(who) + " " + what + "\n";
  }

  // Rounds in turn until nothing waits anywhere, then one more so that each has read the last.
  for (int round = 0; round < 8; ++round) {
    for (int i = 0; i < 3; ++i) {
      advance(std::chrono::milliseconds(500));
      ASSERT_TRUE(exchange(i)) << "profile " << i << "\n" << steps;
    }
    if (queued() == 0 && round >= 1) break;
  }
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(exchange(i));
  EXPECT_EQ(queued(), 0) << "seed " << seed << "\n" << steps;
  const std::string want = p[0].dump();
  EXPECT_EQ(p[1].dump(), want) << "seed " << seed << "\n" << steps;
  EXPECT_EQ(p[2].dump(), want) << "seed " << seed << "\n" << steps;
}

}  // namespace
}  // namespace torvelle::statesync
