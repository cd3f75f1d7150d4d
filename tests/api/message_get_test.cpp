// message_get on a small profile: a stored body is never fetched, a missing one is fetched and,
// when that fails, the message comes back as stored with the load recorded as failed; a missing
// id adds no record; reading never marks the message read. Also the settings lookup's reading
// of an answer, case by case.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api/account_guess.h"
#include "api/message_view.h"
#include "api/ticket_detail.h"
#include "diag/counters.h"
#include "support/api_fixture.h"

namespace torvelle::api {
namespace {

class MessageGet : public test::ApiDb {
 protected:
  std::size_t loads() {
    std::lock_guard lock(diag::diag_counters().loads_mutex);
    return diag::diag_counters().loads.size();
  }
  diag::DiagBodyLoad last() {
    std::lock_guard lock(diag::diag_counters().loads_mutex);
    const auto& ring = diag::diag_counters().loads;
    return ring[ring.size() - 1];
  }
};

TEST_F(MessageGet, FetchOnlyWhatIsMissingAndRecordEveryLoad) {
  {
    std::lock_guard lock(diag::diag_counters().loads_mutex);
    diag::diag_counters().loads.clear();
  }
  const auto stored = add_message(std::nullopt, kInbox, 100, false, "a@b.example", "Temat", "treść");
  const auto missing_body = add_message(std::nullopt, kInbox, 200, false, "a@b.example", "Temat", "");
  exec("UPDATE messages SET has_body = 0 WHERE id = " + std::to_string(missing_body));
  unlock();

  auto r = message_get(store_, stored, false);
  ASSERT_TRUE(r.ok()) << error_debug(r.error());
  EXPECT_EQ((*r)["text"], "treść");
  ASSERT_EQ(loads(), 1u);
  EXPECT_FALSE(last().from_server);
  EXPECT_TRUE(last().ok);

  // No password is stored for the account: the download fails, the message is shown as stored.
  r = message_get(store_, missing_body, true);
  ASSERT_TRUE(r.ok()) << error_debug(r.error());
  EXPECT_EQ((*r)["hasBody"], false);
  ASSERT_EQ(loads(), 2u);
  EXPECT_TRUE(last().from_server);
  EXPECT_FALSE(last().ok);

  auto none = message_get(store_, 999, false);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(error_display(none.error()), "no such message");
  EXPECT_EQ(loads(), 2u) << "a missing id is not recorded";
  EXPECT_EQ(count("SELECT count(*) FROM messages WHERE seen = 1"), 0) << "reading never marks read";
}

TEST(SettingsAnswer, ServerEntriesCaseByCase) {
  auto imap = [](const std::string& inner) {
    return "<clientConfig><emailProvider><incomingServer type=\"imap\">" + inner +
           "</incomingServer></emailProvider></clientConfig>";
  };
  struct Case {
    const char* name;
    std::string body;
    const char* want;  // "host port security username", or "" for no usable answer
  };
  const std::vector<Case> cases = {
      {"plain", imap("<hostname>h</hostname><port>143</port><socketType>PLAIN</socketType>"), "h 143 none jan@d.test"},
      {"StartTLS any case", imap("<hostname>h</hostname><port>143</port><socketType>StartTls</socketType>"),
       "h 143 starttls jan@d.test"},
      {"placeholders", imap("<hostname>h</hostname><port>993</port><socketType>SSL</socketType>"
                            "<username>%EMAILLOCALPART%+%EMAILDOMAIN%/%EMAILADDRESS%</username>"),
       "h 993 tls jan+d.test/jan@d.test"},
      {"port 65536", imap("<hostname>h</hostname><port>65536</port><socketType>SSL</socketType>"), ""},
      {"port with a sign", imap("<hostname>h</hostname><port>+0</port><socketType>SSL</socketType>"), "h 0 tls jan@d.test"},
      {"port text", imap("<hostname>h</hostname><port>99a</port><socketType>SSL</socketType>"), ""},
      {"no host", imap("<port>993</port><socketType>SSL</socketType>"), ""},
      {"empty socket type", imap("<hostname>h</hostname><port>993</port><socketType></socketType>"), ""},
      {"pop3 only", "<clientConfig><incomingServer type=\"pop3\"><hostname>h</hostname><port>995</port>"
                    "<socketType>SSL</socketType></incomingServer></clientConfig>",
       ""},
      {"document type", "<!DOCTYPE x>" + imap("<hostname>h</hostname><port>993</port><socketType>SSL</socketType>"), ""},
  };
  for (const auto& c : cases) {
    const auto s = settings_from_answer(c.body, "jan@d.test", "jan", "d.test");
    const std::string got =
        s ? s->imap_host + " " + std::to_string(s->imap_port) + " " + s->imap_security + " " + s->username : "";
    EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(MessageGet, ANewsletterIsCleanedWithRemoteImagesAsThePolicySays) {
  const auto id = add_message(std::nullopt, kInbox, 100, false, "News@Shop.example", "Nowości", "tekst");
  exec("UPDATE messages SET has_body = 1, body_html = '<p onclick=\"x()\">Hej<script>alert(1)</script></p>"
       "<img src=\"https://cdn.shop.example/a.png\"><img src=\" https://cdn.shop.example/b.png\">"
       "<img src=\"https://shop.example/open.gif?u=1\" width=\"1\" height=\"1\">' WHERE id = " +
       std::to_string(id));
  unlock();
  Json blocked = message_get(store_, id, false).value();
  EXPECT_EQ(blocked["html"], "<p>Hej</p><img><img><img width=\"1\" height=\"1\">");
  EXPECT_EQ(blocked["blockedImages"], 2);
  EXPECT_EQ(blocked["blockedTrackers"], 1);
  EXPECT_EQ(blocked["remoteBlocked"], true);
  EXPECT_EQ(blocked["imagesSenderAllowed"], false);

  Json allowed = message_get(store_, id, true).value();
  EXPECT_EQ(allowed["html"],
            "<p>Hej</p><img src=\"https://cdn.shop.example/a.png\"><img src=\" https://cdn.shop.example/b.png\">"
            "<img width=\"1\" height=\"1\">");
  EXPECT_EQ(allowed["blockedImages"], 0);
  EXPECT_EQ(allowed["blockedTrackers"], 1);

  // The sender's list entry allows them without the request, whatever the case of the stored From.
  exec("INSERT INTO remote_image_senders (addr, added_at) VALUES ('news@shop.example', 1)");
  unlock();
  Json listed = message_get(store_, id, false).value();
  EXPECT_EQ(listed["blockedImages"], 0);
  EXPECT_EQ(listed["imagesSenderAllowed"], true);
}

// A view read under the lock keeps the stored HTML until it is finished; finished, and even
// written unfinished, it is the sanitised view a whole load gives. A ticket's detail is read so
// and finished after the lock, with the same messages as before.
TEST_F(MessageGet, AViewReadUnderTheLockIsSanitisedWhenFinishedAndNeverWrittenRaw) {
  const auto ticket = add_ticket();
  const auto id = add_message(ticket, kInbox, 100, false, "news@shop.example", "Nowości", "");
  const std::string stored = "<p onclick=\"x()\">Hej<script>alert(1)</script></p><img src=\"https://cdn.shop.example/a.png\">";
  exec("UPDATE messages SET has_body = 1, body_html = '" + stored + "' WHERE id = " + std::to_string(id));
  for (const bool allow_remote : {false, true}) {
    SCOPED_TRACE(allow_remote ? "remote allowed" : "remote blocked");
    const RemoteImagesPolicy policy = remote_images_policy(conn(), allow_remote).value();
    const MessageView loaded = message_view_by_id(conn(), id, policy).value();
    auto st = conn().prepare("SELECT " + std::string(kMessageViewColumns) +
                             " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE m.id = ?1");
    ASSERT_TRUE(st.ok());
    st->bind(1, id);
    ASSERT_TRUE(st->step().value());
    MessageView read = message_view_read(*st, policy).value();
    EXPECT_EQ(read.html, stored);
    EXPECT_EQ(to_json(read), to_json(loaded));
    message_view_finish(read);
    EXPECT_EQ(read.html, loaded.html);
    EXPECT_EQ(to_json(read), to_json(loaded));
    EXPECT_EQ(loaded.html.find("script"), std::string::npos);
    EXPECT_EQ(loaded.blocked_images, allow_remote ? 0 : 1);
  }
  unlock();
  const Json detail = ticket_get(store_, ticket, false).value();
  ASSERT_EQ(detail["messages"].size(), 1u);
  EXPECT_EQ(detail["messages"][0]["html"], "<p>Hej</p><img>");
  EXPECT_EQ(detail["messages"][0]["blockedImages"], 1);
}

}  // namespace
}  // namespace torvelle::api
