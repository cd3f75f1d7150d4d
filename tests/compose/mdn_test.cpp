// Read receipts: the policy settings, the status and answers on a profile database with a
// recording sender and a stand-in password source, the claim that keeps two answers from sending
// twice, and receipt goldens read back by GMime and by Python.
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "compose/mdn.h"
#include "compose/unique_token.h"
#include "compose_fixture.h"
#include "i18n/i18n.h"
#include "mime/mime_message.h"
#include "runtime/clock.h"
#include "runtime/fake_clock.h"
#include "store/settings.h"

namespace torvelle::compose {
namespace {

// Stands in for the keychain and the mail server and keeps what was sent. The functions from
// deps() point back to this object, so it must outlive each call that uses them.
struct Recorder {
  // Guards sent, since the concurrent test sends from two threads.
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> sent;  // recipient, bytes
  std::atomic<bool> fail{false};
  std::atomic<bool> no_password{false};
  std::atomic<int> in_send{0};

  MdnDeps deps() {
    MdnDeps d;
    d.password = [this](std::int64_t) -> Result<std::string> {
      if (no_password) return AppError::msg("no password in the keychain: enter it on the account's Account tab in Settings");
      return std::string("secret");
    };
    d.send = [this](store::Store&, std::int64_t, std::string_view password, std::string_view to,
                    std::string_view bytes) -> Status {
      EXPECT_EQ(password, "secret");
      ++in_send;
      std::lock_guard lock(mutex);
      // A refused sending leaves no entry, so the size of sent is the number of receipts that went
      // out.
      if (fail) return AppError::msg("invalid address: " + std::string(to));
      sent.emplace_back(std::string(to), std::string(bytes));
      return {};
    };
    return d;
  }
};

class Mdn : public test::ProfileDb {
 protected:
  void SetUp() override {
    // The receipt's Date is written in local time, so the zone is fixed; without this the expected
    // +0100 would depend on the machine.
    setenv("TZ", "Europe/Warsaw", 1);
    tzset();
    ProfileDb::SetUp();
    add_account(1, "biuro@firma.example", "Biuro Obsługi");
    // The policy depends on the folder's role, and the table below uses all three: INBOX, sent and
    // junk.
    exec("INSERT INTO folders (id, account_id, path, name, role) VALUES (1, 1, 'INBOX', 'INBOX', NULL),"
         "(2, 1, 'Sent', 'Sent', 'sent'), (3, 1, 'Junk', 'Junk', 'junk')");
    i18n::set_ui_language(i18n::kEnglish);
  }
  void TearDown() override { i18n::set_ui_language(i18n::kPolish); }

  // A received message asking for a receipt.
  void message(int id, int folder = 1, const std::string& extra_cols = "", const std::string& extra_vals = "") {
    exec("INSERT INTO messages (id, folder_id, uid, subject, from_name, from_addr, to_addrs, date, preview, body_text, "
         "body_html, message_id, mdn_to, mdn_same_domain" + extra_cols + ") VALUES (" + std::to_string(id) + ", " +
         std::to_string(folder) + ", " + std::to_string(id) +
         ", 'Zamówienie nr 5', 'Jan', 'jan@klient.example', '', 1741172400, '', '', '', 'orig-" + std::to_string(id) +
         "@klient.example', 'jan@klient.example', 1" + extra_vals + ")");
  }
  // "?" means that the query failed, which keeps it apart from the empty state of a request still
  // open. The guard is released before returning, as the commands under test need the store
  // themselves.
  std::string state(int id) {
    auto s = store::query_one<std::string>(conn(), "SELECT mdn_state FROM messages WHERE id = ?1", id);
    release();
    return s.value_or("?");
  }
  int flag_jobs(int id) {
    auto n = store::query_one<std::int64_t>(conn(), "SELECT count(*) FROM flag_jobs WHERE message_id = ?1 AND flag = 'mdnsent'", id);
    release();
    return static_cast<int>(n.value_or(-1));
  }
  void set(const std::string& key, const std::string& value) {
    ASSERT_TRUE(store::settings_set(conn(), key, value));
    release();
  }

  // This is 12:00 UTC on 5 March 2025, or 13:00 in Warsaw, one hour after the date of the
  // messages.
  runtime::FakeClock clock_{runtime::Clock::WallTime(std::chrono::seconds(1741176000))};
  runtime::ScopedClock scoped_{clock_};
  Recorder rec_;
};

TEST_F(Mdn, SettingsReadAndWrite) {
  auto fresh = mdn_settings_get(store_);
  EXPECT_EQ(to_json(*fresh).dump(), R"({"policy":"ask","requestDefault":false})");
  EXPECT_EQ(*mdn_account_get(store_, 1), "");
  set("mdn.policy", "Always");
  set("mdn.request", "true");
  // Stored values must match exactly: "Always" with a capital is no known policy and reads as ask,
  // and "true" does not count as a yes for requestDefault.
  EXPECT_EQ(to_json(*mdn_settings_get(store_)).dump(), R"({"policy":"ask","requestDefault":false})");
  // Writing is stricter than reading: a wrong value is refused rather than turned into ask. An
  // empty policy is refused here too, while for a single account it is accepted and means no
  // setting of its own.
  for (const char* bad : {"", "Never", "sometimes"}) {
    auto r = mdn_settings_set(store_, MdnSettings{bad, true});
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().text(), "unknown read receipt setting");
  }
  auto saved = mdn_settings_set(store_, MdnSettings{"never", true});
  EXPECT_EQ(to_json(*saved).dump(), R"({"policy":"never","requestDefault":true})");
  EXPECT_EQ(*mdn_account_set(store_, 1, "always"), "always");
  EXPECT_EQ(*mdn_account_set(store_, 1, ""), "");
  EXPECT_FALSE(mdn_account_set(store_, 1, "ASK"));
}

// mdn_status_with does more than read: depending on the policy it declines or sends on its own.
// Each row gives the settings and the message, and checks what is asked, stored and sent.
TEST_F(Mdn, PolicyTable) {
  struct Case {
    const char* name;
    const char* general;
    const char* account;  // nullptr: none
    int folder;
    std::string cols, vals;
    bool want_ask;
    const char* want_state;
    bool want_sent;
  };
  // The account's setting wins over the general one in both directions. "always" sends only when
  // the receipt stays within the sender's domain and the message is neither from a list nor in
  // junk; otherwise the user is asked. Own and outgoing messages get no treatment at all, and a
  // state that is already set is left alone.
  const Case cases[] = {
      {"ask", "ask", nullptr, 1, "", "", true, "", false},
      {"never", "never", nullptr, 1, "", "", false, "declined", false},
      {"always", "always", nullptr, 1, "", "", false, "sent", true},
      {"account never overrides always", "always", "never", 1, "", "", false, "declined", false},
      {"account always overrides never", "never", "always", 1, "", "", false, "sent", true},
      {"other domain asks", "always", nullptr, 1, ", mdn_same_domain", "", true, "", false},
      {"list message asks", "always", nullptr, 1, ", is_list", ", 1", true, "", false},
      {"junk asks", "always", nullptr, 3, "", "", true, "", false},
      {"own message", "always", nullptr, 2, "", "", false, "", false},
      {"outgoing", "never", nullptr, 1, ", outgoing", ", 1", false, "", false},
      {"already remote", "never", nullptr, 1, ", mdn_state", ", 'remote'", false, "remote", false},
  };
  int id = 10;
  for (const auto& c : cases) {
    ++id;
    set("mdn.policy", c.general);
    set("mdn.policy.1", c.account ? c.account : "");
    std::string cols = c.cols, vals = c.vals;
    // This column name works as a mark. Passing it on to message() would name the column twice in
    // the INSERT, so the row is added first and changed after.
    if (cols == ", mdn_same_domain") {
      // The receipt would go outside the sender's domain.
      message(id, c.folder);
      exec("UPDATE messages SET mdn_same_domain = 0 WHERE id = " + std::to_string(id));
    } else {
      message(id, c.folder, cols, vals);
    }
    // The recorder is shared by all the rows, so the check is on how much the list grows.
    const std::size_t before = rec_.sent.size();
    auto st = mdn_status_with(store_, id, rec_.deps());
    ASSERT_TRUE(st) << c.name << ": " << st.error().text();
    EXPECT_EQ(st->ask.has_value(), c.want_ask) << c.name;
    EXPECT_EQ(st->state, c.want_state) << c.name;
    EXPECT_EQ(st->auto_sent, c.want_sent) << c.name;
    EXPECT_EQ(rec_.sent.size() - before, c.want_sent ? 1u : 0u) << c.name;
    if (c.want_ask) {
      EXPECT_EQ(to_json(*st)["ask"].dump(),
                std::string(R"({"to":"jan@klient.example","otherAddress":)") +
                    (cols == ", mdn_same_domain" ? "true}" : "false}"))
          << c.name;
    }
  }
  auto none = mdn_status_with(store_, 999, rec_.deps());
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(), "no such message");
}

TEST_F(Mdn, AutomaticFailureAsksAndRetries) {
  set("mdn.policy", "always");
  message(1);
  // Without a password the sending cannot start. The call still succeeds, with the reason in
  // error, and falls back to asking the user.
  rec_.no_password = true;
  auto st = mdn_status_with(store_, 1, rec_.deps());
  ASSERT_TRUE(st);
  EXPECT_EQ(st->error, "Couldn't send the read receipt: no password in the keychain: enter it on the account's Account tab in Settings");
  EXPECT_TRUE(st->ask);
  EXPECT_EQ(st->state, "");
  rec_.no_password = false;
  rec_.fail = true;
  st = mdn_status_with(store_, 1, rec_.deps());
  EXPECT_EQ(st->error, "Couldn't send the read receipt: invalid address: jan@klient.example");
  // A failed sending must give up its claim: the state is empty again and no flag job is queued.
  // That is what lets the third try below send the receipt.
  EXPECT_EQ(state(1), "");
  EXPECT_EQ(flag_jobs(1), 0);
  rec_.fail = false;
  st = mdn_status_with(store_, 1, rec_.deps());
  EXPECT_TRUE(st->auto_sent);
  EXPECT_EQ(st->state, "sent");
  EXPECT_EQ(flag_jobs(1), 1);
}

TEST_F(Mdn, RespondDeclineSendAndLocalOnly) {
  message(1);
  message(2, 1, ", local_only", ", 1");
  message(3);
  auto d = mdn_respond_with(store_, 1, false, rec_.deps());
  ASSERT_TRUE(d);
  EXPECT_EQ(to_json(*d).dump(), R"({"ask":null,"state":"declined","autoSent":false,"error":null,"receipts":[]})");
  EXPECT_EQ(flag_jobs(1), 1);
  ASSERT_TRUE(mdn_respond_with(store_, 2, false, rec_.deps()));
  EXPECT_EQ(state(2), "declined");
  EXPECT_EQ(flag_jobs(2), 0);
  // Answering again changes nothing.
  auto again = mdn_respond_with(store_, 1, true, rec_.deps());
  EXPECT_EQ(again->state, "declined");
  EXPECT_TRUE(rec_.sent.empty());

  rec_.fail = true;
  auto failed = mdn_respond_with(store_, 3, true, rec_.deps());
  // When the user asked for the sending, a failure is the failure of the call, unlike the
  // automatic case, where it is put inside the status.
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(), "invalid address: jan@klient.example");
  EXPECT_EQ(state(3), "");
  rec_.fail = false;
  // Receipts belong to a message by its Message-ID. They are inserted with the later one first,
  // and the result must list them by time, 10 before 20.
  exec("INSERT INTO mdn_receipts (account_id, original_message_id, reporter, disposition, at) VALUES "
       "(1, 'orig-3@klient.example', 'b@x', 'deleted', 20), (1, 'orig-3@klient.example', 'a@x', 'displayed', 10)");
  auto ok = mdn_respond_with(store_, 3, true, rec_.deps());
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->state, "sent");
  EXPECT_EQ(to_json(*ok)["receipts"].dump(),
            R"([{"who":"a@x","at":10,"disposition":"displayed"},{"who":"b@x","at":20,"disposition":"deleted"}])");
  ASSERT_EQ(rec_.sent.size(), 1u);
  EXPECT_EQ(rec_.sent[0].first, "jan@klient.example");
}

// Both threads answer the same message at once. Whichever claims it first sends, and the other
// must also return success without sending. The race is repeated 20 times, as a single round could
// easily miss an overlap.
TEST_F(Mdn, TwoConcurrentAnswersSendOnce) {
  for (int round = 0; round < 20; ++round) {
    const int id = 100 + round;
    message(id);
    std::vector<std::thread> threads;
    std::atomic<int> ok{0};
    for (int t = 0; t < 2; ++t) {
      threads.emplace_back([&, id] {
        if (mdn_send("secret", id, store_, false, rec_.deps()).ok()) ++ok;
      });
    }
    // Joining first makes the checks below single-threaded, which the fixture's conn() requires.
    for (auto& t : threads) t.join();
    EXPECT_EQ(ok.load(), 2);
    EXPECT_EQ(state(id), "sent");
  }
  // One receipt for each of the 20 rounds; a claim that let both through would give more.
  EXPECT_EQ(rec_.sent.size(), 20u);
}

// Hides the date from the golden comparison and stops before the line break, so the line endings
// are still compared. The real date is checked separately.
std::string masked(std::string bytes) {
  bytes = std::regex_replace(bytes, std::regex("Date: [^\r]*"), "Date: <date>");
  return bytes;
}

TEST_F(Mdn, ReceiptGoldensParseBack) {
  // Fixed tokens make the generated parts of the receipt repeat from run to run, which the golden
  // files need.
  ScopedTokenSource tokens(counting_token_source(0x1234));
  MdnRow row;
  row.account_id = 1;
  // The name, the receipt address and the subject each carry a line break followed by a Bcc
  // header. None of them may start a header line of its own in the receipt.
  row.account_name = "Biuro\r\nBcc: victim@example.com";
  row.account_email = "biuro@firma.example";
  row.mdn_to = "jan@klient.example\r\nBcc: victim@example.com";
  row.subject = "Zamówienie\r\nBcc: victim@example.com";
  row.message_id = "orig-1@klient.example";
  row.date = 1741172400;
  struct Case {
    const char* golden;
    bool automatic;
    bool with_id;
    std::uint8_t lang;
  };
  const Case cases[] = {
      {"mdn_manual_en", false, true, i18n::kEnglish},
      {"mdn_automatic_pl", true, false, i18n::kPolish},
  };
  for (const auto& c : cases) {
    i18n::set_ui_language(c.lang);
    MdnRow r = row;
    if (!c.with_id) r.message_id.reset();
    const std::string bytes = mdn_build_receipt(r, c.automatic);
    const std::string path = std::string(TORVELLE_TEST_DATA) + "/compose/" + c.golden + ".eml";
    // With the variable set, the golden is rewritten just before it is read back, so the
    // comparison then proves nothing and the changed file has to be looked over by hand.
    if (std::getenv("TORVELLE_UPDATE_GOLDENS")) std::ofstream(path, std::ios::binary) << masked(bytes);
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    EXPECT_EQ(masked(bytes), ss.str()) << c.golden;
    EXPECT_NE(bytes.find("Date: Wed, 05 Mar 2025 13:00:00 +0100\r\n"), std::string::npos);
    EXPECT_EQ(bytes.find("\r\nBcc:"), std::string::npos);
    auto parsed = mime::MimeMessage::parse(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->parts()[0].content_type, "multipart/report");
    // The parser lists the multipart itself as part 0, the readable text as 1 and the notification
    // as 2. Python below counts only the two inside it.
    ASSERT_EQ(parsed->parts().size(), 3u);
    EXPECT_EQ(parsed->parts()[2].content_type, "message/disposition-notification");
    const auto& h = parsed->messages()[0].headers;
    EXPECT_TRUE(h.bcc.empty());
    ASSERT_EQ(h.from.size(), 1u);
    // The carriage return and the line feed each become a space, hence two spaces before Bcc,
    // which is now just part of the name.
    EXPECT_EQ(h.from[0].name, "Biuro  Bcc: victim@example.com");
    EXPECT_EQ(h.from[0].addr, "biuro@firma.example");
    std::vector<std::string> names;
    std::istringstream lines(bytes.substr(0, bytes.find("\r\n\r\n")));
    for (std::string line; std::getline(lines, line);) {
      // Lines that start with a space continue a folded header and have no name of their own.
      if (!line.empty() && line[0] != ' ') names.push_back(line.substr(0, line.find(':')));
    }
    // The order is fixed as well as the set. In-Reply-To and References need the original's
    // Message-ID, and Auto-Submitted appears only on a receipt sent automatically.
    std::vector<std::string> want = {"From", "To", "Subject", "Date", "Message-ID"};
    if (c.with_id) want.insert(want.end(), {"In-Reply-To", "References"});
    want.push_back("MIME-Version");
    if (c.automatic) want.push_back("Auto-Submitted");
    want.insert(want.end(), {"User-Agent", "Content-Type"});
    EXPECT_EQ(names, want);
    EXPECT_EQ(h.in_reply_to.size(), c.with_id ? 1u : 0u);
    EXPECT_NE(parsed->part_text(1).find("Zamówienie  Bcc: victim@example.com"), std::string::npos);

    // The second reading needs python3; without it the rest of this round is skipped and the
    // checks above still count.
    if (std::system("python3 -c 'import email' >/dev/null 2>&1") != 0) continue;
    ::torvelle::test::TempDir dir;
    // The stream is a temporary, closed at the end of the statement, so the file is complete
    // before Python opens it.
    std::ofstream(dir / "r.eml", std::ios::binary) << bytes;
    std::ofstream(dir / "read.py") << "import email, email.policy, sys\n"
                                      "m = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)\n"
                                      "print(m.get_content_type(), m.get_param('report-type'), len(m.get_payload()))\n"
                                      "print([k for k in m.keys()])\n";
    const std::string cmd = "python3 " + (dir / "read.py").string() + " " + (dir / "r.eml").string() + " > " +
                            (dir / "out").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream out(dir / "out");
    std::stringstream os;
    os << out.rdbuf();
    // The first line holds the type, the report type and the number of parts. The second lists the
    // header names, where no Bcc may appear.
    EXPECT_EQ(os.str().substr(0, os.str().find('\n')), "multipart/report disposition-notification 2");
    EXPECT_EQ(os.str().find("Bcc"), std::string::npos);
  }
}

}  // namespace
}  // namespace torvelle::compose
