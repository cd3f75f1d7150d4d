// A profile from before the full-text index, opened by torvelle-headless: the database is built
// with the schema scripts up to version 13 and 5,000 messages (every twentieth HTML-only, whose
// words only the backfill can index, since the index triggers read the text body), then the
// program upgrades it on start. The background indexer must bring `indexPending` down to 0 and
// mail search must then find the old mail in every batch, the oldest message included.
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "store/migrations.h"
#include "store/sqlite.h"
#include "store/store.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::test {
namespace {

using namespace std::chrono_literals;
namespace headless = sync::headless;

constexpr int kMessages = 5000;
constexpr std::int64_t kFirstDate = 1'600'000'000;

// Message i (1-based, also its id): HTML-only when i % 20 == 0, with "obrotowe" in its HTML;
// the text bodies say "oferta"; "najstarsza" is in message 1 alone.
void build_schema_13_profile(const std::filesystem::path& db) {
  auto opened = store::open_store_with_scripts(db, store::migration_scripts().first(13));
  ASSERT_TRUE(opened.ok()) << error_debug(opened.error());
  store::Connection& c = *opened;
  // Nothing listens there: the program's sync of this account fails at once and stays local.
  ASSERT_TRUE(c.exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, "
                     "smtp_host, smtp_port, smtp_security) VALUES (1, 'Biuro', 'biuro@firma.pl', 'biuro', "
                     "'127.0.0.1', 1, 'none', '127.0.0.1', 1, 'none');"
                     "INSERT INTO folders (id, account_id, path, name, role, watch, uidvalidity, last_uid) VALUES "
                     "(1, 1, 'INBOX', 'Inbox', 'inbox', 1, 1, 5000);")
                  .ok());
  auto tx = store::begin_transaction(c);
  ASSERT_TRUE(tx.ok());
  {
    auto msg = c.prepare(
        "INSERT INTO messages (id, folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, date, seen, "
        "preview, body_text, body_html) VALUES (?1, 1, ?1, ?2, ?3, ?4, ?5, 'biuro@firma.pl', ?6, 1, '', ?7, ?8)");
    ASSERT_TRUE(msg.ok());
    for (int i = 1; i <= kMessages; ++i) {
      const std::string n = std::to_string(i);
      std::string text = "Dzień dobry, proszę o ofertę numer " + n + ".";
      if (i == 1) text += " To najstarsza wiadomość.";
      std::string html;
      if (i % 20 == 0) {
        html = "<html><head><title>oferta</title></head><body><p>Krzesła <b>obrotowe</b>, sztuk " + n +
               ".</p></body></html>";
        text.clear();
      }
      msg->bind_all(i, "<old-" + n + "@sklep.pl>", "Zamówienie " + n, "Klient " + std::to_string(i % 50),
                    "klient" + std::to_string(i % 50) + "@sklep.pl", kFirstDate + i * 60, text, html);
      ASSERT_TRUE(msg->run().ok()) << i;
    }
  }
  ASSERT_TRUE(tx->commit().ok());
}

std::optional<Json> search(headless::Child& child, int id, const std::string& query) {
  auto a = child.call(id, "mail_search", {{"query", query}, {"options", {{"limit", 500}}}});
  if (!a || !a->contains("ok")) {
    ADD_FAILURE() << query << ": " << (a ? a->dump() : "no answer");
    return std::nullopt;
  }
  return (*a)["ok"];
}

TEST(HeadlessSearchBackfill, ProfileFromBeforeTheIndexIsIndexedOnOpenAndItsOldMailFound) {
  if (!std::filesystem::exists(headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  TempDir data("torvelle-headless-backfill");
  build_schema_13_profile(data / "quillmar.db");
  if (HasFatalFailure()) return;

  headless::Child child(data.path());
  int id = 1;
  std::optional<Json> page;
  std::int64_t pending = kMessages;
  for (int tries = 0; tries < 600; ++tries) {
    page = search(child, ++id, "obrotowe");
    if (!page) break;
    // What is left only goes down while the indexer works.
    const std::int64_t now_pending = (*page)["indexPending"].get<std::int64_t>();
    EXPECT_LE(now_pending, pending);
    pending = now_pending;
    if (pending == 0) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(page);
  ASSERT_EQ((*page)["indexPending"], 0) << "the backfill did not finish";

  // Every HTML-only message, from each of the 13 batches, by a word of its HTML alone, newest first.
  const Json& rows = (*page)["rows"];
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kMessages / 20)) << page->dump().substr(0, 2000);
  EXPECT_EQ(rows.front()["id"], kMessages);
  EXPECT_EQ(rows.back()["id"], 20);
  for (const auto& r : rows) {
    EXPECT_EQ(r["matched"], "body") << r.dump();
    EXPECT_EQ(r["snippet"]["hit"], "obrotowe") << r.dump();
  }
  EXPECT_EQ((*page)["withoutBody"], 0);

  const auto oldest = search(child, ++id, "najstarsza");
  ASSERT_TRUE(oldest);
  ASSERT_EQ((*oldest)["rows"].size(), 1u) << oldest->dump();
  EXPECT_EQ((*oldest)["rows"][0]["id"], 1);
  EXPECT_EQ((*oldest)["rows"][0]["snippet"]["hit"], "najstarsza");
  EXPECT_EQ((*oldest)["indexPending"], 0);

  // Subjects and addresses of old mail are in the index as well.
  const auto subject = search(child, ++id, "\"zamowienie 2345\"");
  ASSERT_TRUE(subject);
  ASSERT_EQ((*subject)["rows"].size(), 1u) << subject->dump();
  EXPECT_EQ((*subject)["rows"][0]["id"], 2345);
  EXPECT_EQ((*subject)["rows"][0]["matched"], "subject");
  const auto sender = search(child, ++id, "klient7");
  ASSERT_TRUE(sender);
  EXPECT_EQ((*sender)["rows"].size(), static_cast<std::size_t>(kMessages / 50)) << sender->dump().substr(0, 2000);
  EXPECT_EQ((*sender)["rows"][0]["matched"], "address");

  auto conn = store::open_store(data / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  EXPECT_EQ(store::query_one<std::string>(*conn, "SELECT value FROM settings WHERE key = 'search.backfill'").value_or("?"),
            "0");
  EXPECT_EQ(child.finish().first, 0);
}

}  // namespace
}  // namespace torvelle::test
