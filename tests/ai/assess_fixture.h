// A profile database behind a Store on the fake clock (Europe/Warsaw) with one account that has
// AI on in automatic mode, an Anthropic stand-in that the resolver points at, and helpers that
// add tickets, messages and queue rows with only the columns a test needs.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "ai/assess/assess.h"
#include "ai/provider/provider.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/ai_standin.h"
#include "support/new_store.h"
#include "support/temp_dir.h"
#include "runtime/local_time.h"

namespace torvelle::ai::test {

// Gives each test its own database file, a fixed time and zone, and a model provider that answers
// locally. Tests write and inspect rows through conn_, while store_ is opened on the same file for
// the code under test, so the two sides meet in the database. The provider from resolver() talks
// to standin_, and resolves_ tells how often one was asked for. The add_ helpers build on the
// account and folders that the constructor inserts.
class AssessDb : public ::testing::Test {
 protected:
  static constexpr std::int64_t kNow = 1'748'851'200;  // 2025-06-02 10:00 in Warsaw
  static constexpr std::int64_t kInbox = 1, kSent = 2, kOther = 3;

  AssessDb() {
    runtime::local_zone_override("Europe/Warsaw");
    clock_.set_unix_seconds(kNow);
    auto c = torvelle::test::open_new_store(dir_ / "p.db");
    // ADD_FAILURE is not fatal, so the test body still runs after this early return, with store_
    // unfilled and no seed rows. The first failure in the output is then the one that matters.
    if (!c.ok()) {
      ADD_FAILURE() << error_debug(c.error());
      return;
    }
    conn_ = std::move(c).value();
    auto s = store::open_store(dir_ / "p.db");
    store::store_put(*store_, std::move(s).value());
    // The explicit folder ids must stay equal to kInbox, kSent and kOther, and account 1 is the
    // one add_ticket writes. The categories column holds a JSON array as text.
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, "
         "smtp_port, smtp_security, ai_enabled, ai_mode, ai_apply, categories) VALUES (1, 'Pomoc', "
         "'pomoc@firma.example', 'pomoc', 'h', 993, 'tls', 'h', 465, 'tls', 1, 'auto', 'direct', "
         "'[\"Awaria\",\"Faktura\",\"Inne\"]');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', 'inbox'), "
         "(2, 1, 'Sent', 'Sent', 'sent'), (3, 1, 'Archiwum', 'Archiwum', '');");
  }
  ~AssessDb() override { runtime::local_zone_override(""); }

  // The lambda captures this, so it must not outlive the fixture. It ignores the account id,
  // counts the call and runs on_resolve_ before the provider is built, which lets a test change
  // state at exactly that moment.
  ProviderResolver resolver() {
    return [this](std::int64_t) -> AiResult<AiProvider> {
      ++resolves_;
      if (on_resolve_) on_resolve_();
      return ai_provider_build(0, standin_.base_url(), "model-x", std::string_view("sk-test"));
    };
  }

  // ASSERT_TRUE leaves only this helper: after a failed statement the test is marked as failed but
  // carries on.
  void exec(std::string_view sql) {
    auto st = conn_.exec(sql);
    ASSERT_TRUE(st.ok()) << error_debug(st.error()) << "\n" << sql;
  }
  // A failed query is recorded and gives -1, a value no row count can have.
  std::int64_t count(std::string_view sql) {
    auto v = store::query_one<std::int64_t>(conn_, sql);
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : error_debug(v.error())) << "\n" << sql;
    return v.ok() ? *v : -1;
  }
  // SQL NULL comes back as "<null>", so a test can tell it from an empty string.
  std::string text(std::string_view sql) {
    auto v = store::query_one<std::optional<std::string>>(conn_, sql);
    EXPECT_TRUE(v.ok()) << (v.ok() ? "" : error_debug(v.error())) << "\n" << sql;
    return v.ok() ? v->value_or("<null>") : std::string("<error>");
  }

  // One value, last, fills created_at, updated_at and last_message_at. A test that needs them to
  // differ has to update the row afterwards.
  std::int64_t add_ticket(int priority = 0, std::string_view assessed_by = "", std::int64_t last = kNow) {
    auto r = store::execute(conn_,
                            "INSERT INTO tickets (account_id, subject, norm_subject, priority, assessed_by, status, "
                            "created_at, updated_at, last_message_at) VALUES (1, 'Temat', 'temat', ?1, ?2, 'new', ?3, "
                            "?3, ?3)",
                            priority, assessed_by, last);
    EXPECT_TRUE(r.ok());
    return conn_.last_insert_rowid();
  }
  // The uid comes from next_uid_, so no two messages of a test share one, even across folders. The
  // insert does not set the ticket's last_message_at, which is why new_ticket passes the same time
  // to both helpers.
  std::int64_t add_message(std::optional<std::int64_t> ticket, std::int64_t date, std::string_view body = "Dzień dobry",
                           std::optional<std::string_view> message_id = std::nullopt,
                           std::int64_t folder = kInbox, bool outgoing = false,
                           std::string_view from = "klient@klient.example") {
    auto r = store::execute(conn_,
                            "INSERT INTO messages (folder_id, uid, ticket_id, threaded, subject, from_name, from_addr, "
                            "to_addrs, date, outgoing, preview, body_text, body_html, message_id) "
                            "VALUES (?1, ?2, ?3, 1, 'Temat', 'Klient', ?4, '', ?5, ?6, '', ?7, '', ?8)",
                            folder, next_uid_++, ticket, from, date, outgoing ? 1 : 0, body, message_id);
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : error_debug(r.error()));
    return conn_.last_insert_rowid();
  }
  // A ticket with one customer message, waiting for its first assessment.
  std::int64_t new_ticket(std::int64_t last = kNow) {
    auto t = add_ticket(0, "", last);
    add_message(t, last);
    return t;
  }
  void queue(std::int64_t ticket, std::int64_t at = kNow) {
    exec("INSERT INTO ai_queue (ticket_id, queued_at) VALUES (" + std::to_string(ticket) + ", " +
         std::to_string(at) + ")");
  }
  // The extra text lands just before the closing brace, so it must begin with a comma: with ,"x":1
  // the answer ends in "resolved":false,"x":1}. The category differs in case from the account's
  // "Awaria".
  static std::string answer(int priority, std::string extra = "") {
    return R"({"priority":)" + std::to_string(priority) +
           R"(,"category":"awaria","summary":"Nie działa drukarka.","why":"Stoi praca.","next_step":"Oddzwonić.","due":null,"needs_reply":true,"mood":"calm","mood_reason":"","resolved":false)" +
           extra + "}";
  }

  // Declared first and therefore destroyed last, after conn_ and store_, which use a file inside
  // it.
  torvelle::test::TempDir dir_{"torvelle-ai-assess"};
  runtime::FakeClock clock_;
  // Has to follow clock_, which it refers to: members are built in this order and destroyed in
  // reverse.
  runtime::ScopedClock scoped_{clock_};
  store::Connection conn_;
  std::shared_ptr<store::Store> store_ = std::make_shared<store::Store>();
  torvelle::test::AiStandIn standin_{torvelle::test::AiStandInKind::Anthropic};
  int resolves_ = 0;
  std::function<void()> on_resolve_;
  std::int64_t next_uid_ = 1;
};

}  // namespace torvelle::ai::test
