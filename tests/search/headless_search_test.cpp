// Search and navigation through torvelle-headless against Dovecot: an INBOX of Polish and English
// mail (some HTML-only, one with a .txt attachment, a sender domain holding "ampl") and a folder
// "Projekty". After the first sync and the bodies: the tiers in order with snippets, limit-2
// paging across tiers, withoutBody on page one only, the LIKE case; saved searches with counts
// and gone "folder" once their folder is deleted on the server and synced away; favourites with
// counts and an unwatched member; sidebar counts after a VIP is set; the preferences. The child
// is switched to English first.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "store/sqlite.h"
#include "store/store.h"
#include "support/dovecot.h"
#include "support/temp_dir.h"
#include "sync/headless_driver.h"

namespace torvelle::search {
namespace {

using namespace std::chrono_literals;
namespace headless = sync::headless;

constexpr int kMessages = 120;

std::string header(int n, const std::string& from, const std::string& subject) {
  return "From: " + from + "\r\nTo: biuro@firma.pl\r\nSubject: " + subject + "\r\nDate: Mon, " +
         std::to_string(1 + n / 60) + " Jan 2024 10:" + (n % 60 < 10 ? "0" : "") + std::to_string(n % 60) +
         ":00 +0100\r\nMessage-ID: <search-" + std::to_string(n) + "@klienci.pl>\r\nMIME-Version: 1.0\r\n";
}

std::string plain(int n, const std::string& from, const std::string& subject, const std::string& body) {
  return header(n, from, subject) + "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n" +
         body + "\r\n";
}

// Mail of three kinds: plain Polish, HTML-only English, and a few that the tests look for.
std::vector<std::string> corpus() {
  std::vector<std::string> out;
  for (int n = 0; n < kMessages; ++n) {
    const std::string from = "\"Klient " + std::to_string(n % 7) + "\" <klient" + std::to_string(n % 7) + "@klienci.pl>";
    if (n % 3 == 1) {
      out.push_back(header(n, from, "Order " + std::to_string(n)) +
                    "Content-Type: text/html; charset=utf-8\r\n\r\n<html><head><style>p{}</style></head><body><p>Hello,"
                    "</p><p>please send <b>" + std::to_string(n) + "</b> chairs.</p></body></html>\r\n");
    } else {
      out.push_back(plain(n, from, "Zamowienie " + std::to_string(n),
                          "Dzień dobry,\r\nproszę o ofertę na " + std::to_string(n) + " sztuk łóżek.\r\n"));
    }
  }
  return out;
}

class Calls {
 public:
  explicit Calls(headless::Child& child) : child_(child) {}
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto a = child_.call(++id_, cmd, args);
    if (!a || !a->contains("ok")) {
      ADD_FAILURE() << cmd << " " << args.dump() << ": " << (a ? a->dump() : "no answer");
      return nullptr;
    }
    return (*a)["ok"];
  }
  std::string err(const std::string& cmd, const Json& args = Json::object()) {
    auto a = child_.call(++id_, cmd, args);
    if (!a || !a->contains("err")) {
      ADD_FAILURE() << cmd << " should fail: " << (a ? a->dump() : "no answer");
      return "";
    }
    return (*a)["err"].get<std::string>();
  }

 private:
  headless::Child& child_;
  int id_ = 10;
};

std::vector<std::string> matched(const Json& page) {
  std::vector<std::string> out;
  for (const auto& r : page["rows"]) out.push_back(r["matched"].get<std::string>());
  return out;
}

TEST(HeadlessSearch, TiersSnippetsSavedSearchesFavouritesAndSidebar) {
  if (!std::filesystem::exists(headless::binary())) GTEST_SKIP() << "torvelle-headless is not built";
  test::DovecotServer server;
  std::vector<std::string> raw = corpus();
  // Looked for below: an address hit, a subject hit and a body hit of "faktura", ordered by date.
  raw.push_back(plain(200, "\"Faktura Sp. z o.o.\" <faktura@biuro.pl>", "Witamy", "Zwykła treść."));
  raw.push_back(plain(201, "<ewa@firma.pl>", "Faktura 7/2024", "W załączeniu."));
  raw.push_back(plain(202, "<jan@firma.pl>", "Pytanie", "Czy faktura już jest? Spotkanie w Łódź i Żółć."));
  raw.push_back(plain(203, "\"Sampler\" <sales@sampler.pl>", "Hello", "An offer."));
  raw.push_back(header(204, "<ola@firma.pl>", "Dokumenty") +
                "Content-Type: multipart/mixed; boundary=\"mix\"\r\n\r\n--mix\r\n"
                "Content-Type: text/plain; charset=utf-8\r\n\r\nW załączniku.\r\n--mix\r\n"
                "Content-Type: text/plain; name=\"notatka.txt\"\r\nContent-Disposition: attachment; "
                "filename=\"notatka.txt\"\r\n\r\nprotokol ze spotkania zarzadu\r\n--mix--\r\n");
  ASSERT_TRUE(server.append_messages("INBOX", raw).ok());
  ASSERT_TRUE(server.create_mailbox("Projekty").ok());
  ASSERT_TRUE(server.append_messages("Projekty", {plain(300, "<arch@firma.pl>", "Stare", "archiwum")}).ok());

  test::TempDir data("torvelle-headless-search");
  headless::Child child(data.path());
  Calls c(child);
  c.ok("app_language_set", {{"choice", "en"}, {"lang", "en"}});
  child.mark();
  Json input = {{"name", "Biuro"},           {"email", "biuro@firma.pl"}, {"username", server.user()},
                {"password", server.password()}, {"imapHost", "127.0.0.1"},  {"imapPort", server.imap_port()},
                {"imapSecurity", "none"},    {"smtpHost", "127.0.0.1"},      {"smtpPort", 25},
                {"smtpSecurity", "none"}};
  const Json account = c.ok("account_add", {{"input", input}});
  ASSERT_TRUE(account.is_object());
  ASSERT_TRUE(child.wait_mail_changed(1));
  auto conn = store::open_store(data.path() / "quillmar.db");
  ASSERT_TRUE(conn.ok());
  auto number = [&](const std::string& sql) { return store::query_one<std::int64_t>(*conn, sql).value_or(-1); };
  const std::int64_t inbox = number("SELECT id FROM folders WHERE path = 'INBOX'");
  const std::int64_t archive = number("SELECT id FROM folders WHERE path = 'Projekty'");
  // "Projekty" is synced once watched; the bodies come after the headers.
  c.ok("folder_set", {{"id", archive}, {"watch", true}, {"analyze", false}});
  c.ok("sync_now");
  for (int i = 0; i < 600; ++i) {
    if (number("SELECT count(*) FROM messages WHERE has_body = 0") == 0 &&
        number("SELECT count(*) FROM messages") >= kMessages + 6)
      break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_GE(number("SELECT count(*) FROM messages"), kMessages + 6);

  // Tiers in order, with the body hit's snippet.
  const Json faktura = c.ok("mail_search", {{"query", "faktura"}, {"options", Json::object()}});
  EXPECT_EQ(matched(faktura), (std::vector<std::string>{"address", "subject", "body"})) << faktura.dump();
  EXPECT_EQ(faktura["rows"][2]["snippet"]["hit"], "faktura");
  EXPECT_EQ(faktura["withoutBody"], 0);
  EXPECT_EQ(faktura["indexPending"], 0);
  const Json lodz = c.ok("mail_search", {{"query", "lodz"}, {"options", Json::object()}});
  ASSERT_EQ(lodz["rows"].size(), 1u) << lodz.dump();
  EXPECT_EQ(lodz["rows"][0]["snippet"]["hit"], "Łódź");
  const Json zolc = c.ok("mail_search", {{"query", "zolc"}, {"options", Json::object()}});
  ASSERT_EQ(zolc["rows"].size(), 1u) << zolc.dump();
  EXPECT_EQ(zolc["rows"][0]["snippet"]["hit"], "Żółć");
  // HTML-only bodies are in the index and give snippets.
  const Json chairs = c.ok("mail_search", {{"query", "chairs"}, {"options", Json::object()}});
  EXPECT_EQ(chairs["rows"].size(), static_cast<std::size_t>(kMessages / 3)) << chairs.dump();
  EXPECT_EQ(chairs["rows"][0]["snippet"]["hit"], "chairs");

  // Limit 2 across the tiers; withoutBody on the first page only.
  const Json one = c.ok("mail_search", {{"query", "faktura"}, {"options", {{"limit", 2}}}});
  EXPECT_EQ(matched(one), (std::vector<std::string>{"address", "subject"}));
  EXPECT_EQ(one["next"]["tier"], 2);
  EXPECT_EQ(one["withoutBody"], 0);
  const Json two = c.ok("mail_search", {{"query", "faktura"}, {"options", {{"limit", 2}, {"after", one["next"]}}}});
  EXPECT_EQ(matched(two), (std::vector<std::string>{"body"}));
  EXPECT_EQ(two["next"], nullptr);
  EXPECT_EQ(two["withoutBody"], nullptr);

  // The middle of a domain name.
  const Json ampl = c.ok("mail_search", {{"query", "ampl"}, {"options", Json::object()}});
  ASSERT_EQ(ampl["rows"].size(), 1u) << ampl.dump().substr(0, 2000);
  EXPECT_EQ(ampl["rows"][0]["fromAddr"], "sales@sampler.pl");
  EXPECT_EQ(ampl["rows"][0]["matched"], "address");
  EXPECT_NE(c.err("mail_search", {{"query", "x"}, {"options", {{"limit", -1}}}}), "");

  // Saved searches with counts; the one on "Projekty" goes "gone" once the folder is deleted.
  const Json saved = c.ok("saved_search_create", {{"input", {{"name", "Łóżka"}, {"text", "lozek"}, {"count", "all"}}}});
  EXPECT_EQ(saved["totalCount"], kMessages - kMessages / 3) << saved.dump();
  EXPECT_EQ(saved["unreadCount"], kMessages - kMessages / 3);
  const Json arch = c.ok("saved_search_create", {{"input", {{"name", "Archiwum"}, {"folderId", archive}}}});
  EXPECT_EQ(arch["unreadCount"], 1) << arch.dump();
  const Json listed = c.ok("messages_list", {{"scope", {{"saved", saved["id"]}}}, {"limit", 500}});
  EXPECT_EQ(listed.size(), static_cast<std::size_t>(kMessages - kMessages / 3));

  // Favourites: an unwatched member is listed but not counted.
  const Json group = c.ok("favorite_create", {{"input", {{"name", "Praca"}, {"folderIds", Json::array({inbox, archive})}}}});
  ASSERT_TRUE(group.is_number_integer());
  ASSERT_TRUE(conn->exec("UPDATE folders SET watch = 0 WHERE id = " + std::to_string(archive)).ok());
  Json favs = c.ok("favorites_list");
  ASSERT_EQ(favs.size(), 1u);
  EXPECT_EQ(favs[0]["members"].size(), 2u);
  EXPECT_EQ(favs[0]["members"][1]["watched"], false);
  EXPECT_EQ(favs[0]["total"], number("SELECT count(*) FROM messages WHERE folder_id = " + std::to_string(inbox)));
  ASSERT_TRUE(conn->exec("UPDATE folders SET watch = 1 WHERE id = " + std::to_string(archive)).ok());
  EXPECT_EQ(c.ok("favorites_reorder", {{"ids", Json::array({group, group, 4242})}}), nullptr);

  auto deleted = server.doveadm({"mailbox", "delete", "-u", server.user(), "Projekty"});
  ASSERT_TRUE(deleted.ok()) << error_debug(deleted.error());
  auto on_server = server.doveadm({"mailbox", "list", "-u", server.user()});
  ASSERT_TRUE(on_server.ok());
  EXPECT_EQ(on_server->find("Projekty"), std::string::npos) << *on_server;
  child.mark();
  c.ok("sync_now");
  for (int i = 0; i < 600 && number("SELECT count(*) FROM folders WHERE path = 'Projekty'") > 0; ++i)
    std::this_thread::sleep_for(100ms);
  const Json after = c.ok("saved_searches_list");
  ASSERT_EQ(after.size(), 2u) << after.dump();
  EXPECT_EQ(after[1]["gone"], "folder");
  EXPECT_EQ(after[1]["folderId"], nullptr);
  EXPECT_EQ(after[1]["unreadCount"], 0);
  favs = c.ok("favorites_list");
  EXPECT_EQ(favs[0]["members"].size(), 1u);

  // Sidebar counts after a sender is made a VIP.
  const std::int64_t from_jan = number("SELECT id FROM messages WHERE from_addr = 'jan@firma.pl'");
  c.ok("sender_set_vip", {{"messageId", from_jan}, {"vip", true}});
  const Json counts = c.ok("sidebar_counts");
  EXPECT_EQ(counts["vip"], (Json{{"total", 1}, {"unread", 1}})) << counts.dump();
  ASSERT_EQ(counts["vipPeople"].size(), 1u);
  EXPECT_EQ(counts["vipPeople"][0]["email"], "jan@firma.pl");

  // Preferences at their limits.
  EXPECT_EQ(c.ok("ui_pref_set", {{"key", "ui.sidebar.width"}, {"value", " 240 "}}), nullptr);
  EXPECT_EQ(c.ok("ui_pref_get", {{"key", "ui.sidebar.width"}}), " 240 ");
  EXPECT_EQ(c.err("ui_pref_set", {{"key", "ui.other"}, {"value", "1"}}), "setting key not allowed");
  EXPECT_EQ(c.err("ui_pref_set", {{"key", "ui.sidebar.x"}, {"value", std::string(65537, ' ')}}), "the setting is too large");
}

}  // namespace
}  // namespace torvelle::search
