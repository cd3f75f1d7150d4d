// The person card and the marks on an address over the shared seed: the address check, the
// card's parts (contact, name choice, company, counts over copies and folders, conversations,
// files, other addresses), and the note and mute rows that exist only while they hold something.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "clients/clients_seed.h"
#include "app/wiring.h"
#include "clients/person/person_card.h"
#include "i18n/i18n.h"
#include "lib/app.h"
#include "runtime/fake_clock.h"
#include "store/store.h"
#include "support/temp_dir.h"

namespace torvelle::clients {
namespace {

using namespace test::seed;

// Fixture for functions that take the profile store instead of a bare connection. Each test works
// on its own seeded database in a temporary directory. exec and text go past the functions under
// test, straight to SQL, to prepare rows or to read back what was written.
class Person : public ::testing::Test {
 protected:
  // app_ is wired because person_vip_set takes it beside the store. English is set because the
  // tests compare whole error sentences. store_put hands the seeded connection over to store_, so
  // from here on it is reached through store_lock.
  Person() : dir_("torvelle-person") {
    app::app_wire(app_);
    i18n::set_ui_language(i18n::kEnglish);
    store::store_put(store_, test::clients_seeded_db(dir_.path() / "quillmar.db"));
  }
  // The language is set through a free function and outlives the fixture. Restoring it in the
  // destructor also covers tests that an ASSERT ends early.
  ~Person() override { i18n::set_ui_language(i18n::kPolish); }

  // ASSERT_TRUE returns from this helper alone: a failed statement marks the test as failed, yet
  // the calling test runs on to its next line. The guard g holds the store until the helper
  // returns.
  void exec(const std::string& sql) {
    auto g = store::store_lock(store_);
    Status st = g->conn().exec(sql);
    ASSERT_TRUE(st.ok()) << error_debug(st.error());
  }
  // Gives one text value and keeps two other outcomes apart: "error" when the query fails,
  // "(none)" when no row matches. Queries put '' || before numbers so that the result is text.
  std::string text(const std::string& sql) {
    auto g = store::store_lock(store_);
    auto r = store::query_optional<std::string>(g->conn(), sql);
    return !r.ok() ? "error" : r->value_or("(none)");
  }
  // A failed call is recorded with its error text and answered with a null Json, so the caller's
  // comparisons fail too instead of reading an absent result.
  Json card(const std::string& email, std::optional<std::string> name = std::nullopt) {
    auto r = person_card_get(store_, email, std::move(name));
    EXPECT_TRUE(r.ok()) << email << ": " << (r.ok() ? "" : r.error().text());
    return r.ok() ? *r : Json();
  }
  // A message of account 1; attachments as "name:size" pairs.
  void message(std::int64_t id, std::int64_t folder, const std::string& message_id, const std::string& from_name,
               const std::string& from, const std::string& to, const std::string& cc, std::int64_t date,
               const std::string& subject, int outgoing = 0, int files = 0) {
    // Builds the attachment list as JSON text. For id 50 and two files it is
    // [{"name":"f50_0.pdf","size":100},{"name":"f50_1.pdf","size":101}], so a name tells which
    // message and which position it came from.
    std::string list = "[";
    for (int i = 0; i < files; ++i) list += (i ? "," : "") + std::string(R"({"name":"f)") + std::to_string(id) + "_" +
                                          std::to_string(i) + R"(.pdf","size":)" + std::to_string(100 + i) + "}";
    list += "]";
    auto g = store::store_lock(store_);
    auto st = g->conn().prepare(
        "INSERT INTO messages (id, folder_id, uid, message_id, subject, from_name, from_addr, to_addrs, cc_addrs, date, "
        "outgoing, preview, body_text, body_html, has_attachments, attachments) VALUES (?1, ?2, ?1, ?3, ?4, ?5, ?6, "
        "?7, ?8, ?9, ?10, '', '', '', ?11, ?12)");
    // The id is stored as uid too, so messages put into one folder don't share a uid. An empty
    // message_id is passed as an empty optional, which stands for mail without a Message-ID.
    st->bind_all(id, folder, message_id.empty() ? std::optional<std::string>() : std::optional<std::string>(message_id),
                 subject, from_name, from, to, cc, date, outgoing, files > 0 ? 1 : 0, list);
    auto run = st->run();
    ASSERT_TRUE(run.ok()) << error_debug(run.error());
  }

  // Declared first, so destroyed last: the store and the connection in it go before the directory
  // that holds the database file.
  torvelle::test::TempDir dir_;
  store::Store store_;
  App app_;
};

// Needs no database, hence a plain TEST that sets the language itself. A refusal quotes the
// argument as it came in, before trimming or lowering.
TEST(PersonEmail, NormalizesOrQuotesTheArgument) {
  i18n::set_ui_language(i18n::kEnglish);
  // The first two rows show spaces and even doubled angle brackets stripped, and letters lowered
  // beyond ASCII (Ł to ł). The others are refused: no dot in the domain, nothing before the "@", a
  // dot at either end of the domain, a second "@", a space inside, and empty input.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {" <Jan@Firma.PL> ", "jan@firma.pl"},
      {"<<ŁUCJA@Firma.pl>>", "łucja@firma.pl"},
      {"jan@firma", std::nullopt},
      {"@firma.pl", std::nullopt},
      {"jan@.firma.pl", std::nullopt},
      {"jan@firma.pl.", std::nullopt},
      {"jan@firma.pl@x.pl", std::nullopt},
      {"jan kowalski@firma.pl", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [in, want] : cases) {
    auto r = person_email_normalize(in);
    ASSERT_EQ(r.ok(), want.has_value()) << in;
    if (r.ok()) {
      EXPECT_EQ(*r, *want);
    } else {
      EXPECT_EQ(r.error().text(), "“" + in + "” is not an e-mail address");
    }
  }
  // There is no fixture destructor here to put Polish back.
  i18n::set_ui_language(i18n::kPolish);
}

// Fixes the order of two checks. With the connection taken out, even the malformed "zły" is
// answered with "profile is locked"; once it is back, the same text gets the address error.
// Swapping the checks would change the first two messages.
TEST_F(Person, ALockedProfileAnswersBeforeTheAddressIsChecked) {
  // The connection stays alive in taken, so the same one can go back into the store below.
  auto taken = store::store_take(store_);
  auto card = person_card_get(store_, "zły", std::nullopt);
  ASSERT_FALSE(card.ok());
  EXPECT_EQ(card.error().text(), "profile is locked");
  auto note = person_note_set(store_, "zły", "x");
  ASSERT_FALSE(note.ok());
  EXPECT_EQ(note.error().text(), "profile is locked");
  store::store_put(store_, std::move(*taken));
  auto bad = person_mute_set(store_, "zły", true);
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().text(), "“zły” is not an e-mail address");
}

TEST_F(Person, TheCardOfAContact) {
  // The sender name has two spaces and still has to match "Anna Nowak", which makes this address
  // one of her others. As the mail comes from a different address, it must not raise received
  // below.
  message(40, kInbox, "<p1@gmail.com>", "Anna  Nowak", "anna.prywatna@gmail.com", "obsluga@nasza.pl", "", 1450, "Prywatnie");
  const Json c = card(" <Anna@Alfa.PL> ");
  std::vector<std::string> keys;
  // The expected list is not alphabetical, so the comparison fixes the order of the keys as well
  // as their names.
  for (auto it = c.begin(); it != c.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"email", "name", "domain", "otherAddresses", "contactId", "inDirectory", "vip",
                                            "ignored", "muted", "note", "role", "phone", "companyId", "companyName",
                                            "freeMail", "received", "sent", "openTickets", "totalTickets",
                                            "lastContactAt", "conversations", "attachments", "attachmentMessages"}));
  EXPECT_EQ(c["email"], "anna@alfa.pl");
  EXPECT_EQ(c["name"], "Anna Nowak");
  EXPECT_EQ(c["otherAddresses"], Json({"anna.prywatna@gmail.com"}));
  EXPECT_EQ(c["contactId"], kAnna);
  EXPECT_EQ(c["inDirectory"], true);
  EXPECT_EQ(c["role"], "Kierownik");
  EXPECT_EQ(c["companyId"], kAlfa);
  EXPECT_EQ(c["companyName"], "Alfa");
  // Inbox, the copy pair counted once, the role-less client folder; not trash or junk.
  EXPECT_EQ(c["received"], 3);
  // The reply to her and the mail with her in Cc; not the message to "banna@alfa.pl" alone.
  EXPECT_EQ(c["sent"], 2);
  EXPECT_EQ(c["openTickets"], 2);
  EXPECT_EQ(c["totalTickets"], 2);
  EXPECT_EQ(c["lastContactAt"], 1500);
  std::vector<std::pair<std::int64_t, std::int64_t>> conversations;
  for (const auto& conv : c["conversations"]) {
    // Each pair is the id of a conversation's last message and its number of messages: {3, 3} is
    // one conversation of three that ends with message 3.
    conversations.emplace_back(conv["last"]["id"].get<std::int64_t>(), conv["count"].get<std::int64_t>());
    EXPECT_EQ(conv["accountEmail"], "obsluga@nasza.pl");
  }
  EXPECT_EQ(conversations, (std::vector<std::pair<std::int64_t, std::int64_t>>{{9, 1}, {8, 1}, {3, 3}, {15, 1}}));
}

TEST_F(Person, AnUnknownAddressHasAnEmptyCard) {
  // The address has neither contact nor mail, so the name falls back to the address itself. Absent
  // ids and times are null, not 0, while absent texts are empty strings. Comparing dumps makes the
  // key order count too.
  const Json c = card("nikt@nowa-firma.pl");
  EXPECT_EQ(c.dump(), Json::parse(R"({"email":"nikt@nowa-firma.pl","name":"nikt@nowa-firma.pl","domain":"nowa-firma.pl",
      "otherAddresses":[],"contactId":null,"inDirectory":false,"vip":false,"ignored":false,"muted":false,"note":"",
      "role":"","phone":"","companyId":null,"companyName":null,"freeMail":false,"received":0,"sent":0,"openTickets":0,
      "totalTickets":0,"lastContactAt":null,"conversations":[],"attachments":[],"attachmentMessages":0})").dump());
}

TEST_F(Person, TheNameAndTheCompanyComeFromTheFirstSourceThatHasThem) {
  // Contact 5 now has its own address as name, in capitals and with spaces around it. Such a name
  // has to count as none, or the argument in the first case would never be reached.
  exec("UPDATE clients SET name = ' OLA@EPSILON.PL ' WHERE id = 5");
  struct Case {
    const char* address;
    std::optional<std::string> arg;
    const char* name;
  } cases[] = {
      {"ola@epsilon.pl", "  Ola z argumentu ", "Ola z argumentu"},  // the contact's name repeats the address
      // The argument repeats it too, and the stored sender " OLA@Epsilon.pl " is no exact match.
      {"ola@epsilon.pl", "ola@epsilon.pl", "ola@epsilon.pl"},
      {"anna@alfa.pl", "Ktoś", "Anna Nowak"},                        // the contact's own name first
      {"x@sub.alfa.pl", std::nullopt, "X"},
      {"brak@nic.pl", " ", "brak@nic.pl"},
  };
  for (const auto& c : cases) EXPECT_EQ(card(c.address, c.arg)["name"], c.name) << c.address;

  // A contact's company stands over the domain's owner; without one the domain decides; free
  // mail looks nothing up.
  EXPECT_EQ(card("anna@alfa.pl")["companyName"], "Alfa");
  // Anna's address stays at alfa.pl, so only the contact's own company can explain the changed
  // answer.
  exec("UPDATE clients SET company_id = 2 WHERE id = 1");
  EXPECT_EQ(card("anna@alfa.pl")["companyName"], "beta Group");
  const Json noone = card("ktos@alfa.pl");
  EXPECT_EQ(noone["companyId"], kAlfa);
  EXPECT_EQ(noone["companyName"], "Alfa");
  const Json free = card("ktos@gmail.com");
  EXPECT_EQ(free["freeMail"], true);
  EXPECT_EQ(free["companyId"], nullptr) << "the free-mail lister owns no gmail.com card";
}

TEST_F(Person, FilesCountCopiesOnceAndSkipTrashJunkAndDrafts) {
  // Files per message fall from five to one along with the date, so the order and the cut of the
  // list can be told from the names alone.
  message(50, kInbox, "<f1@k.pl>", "K", "K@k.pl", "obsluga@nasza.pl", "", 5000, "Pięć", 0, 5);
  message(51, kArchive, "<f1@k.pl>", "K", "k@k.pl", "obsluga@nasza.pl", "", 5000, "Pięć", 0, 5);  // a copy
  message(52, kInbox, "", "K", "k@k.pl", "obsluga@nasza.pl", "", 4000, "Cztery", 0, 4);
  message(53, kInbox, "", "K", "k@k.pl", "obsluga@nasza.pl", "", 4000, "Cztery", 0, 4);         // no Message-ID: twice
  message(54, kTrash, "<f2@k.pl>", "K", "k@k.pl", "obsluga@nasza.pl", "", 6000, "Kosz", 0, 2);
  message(55, kDrafts, "<f3@k.pl>", "K", "k@k.pl", "obsluga@nasza.pl", "", 6000, "Szkic", 0, 2);
  message(56, kInbox, "<f4@k.pl>", "K", "k@k.pl", "obsluga@nasza.pl", "", 3000, "Zepsuta lista", 0, 1);
  // has_attachments stays 1, so message 56 still counts as a message with files, though its list
  // can't be parsed. The card has to come back all the same.
  exec("UPDATE messages SET attachments = 'not json' WHERE id = 56");
  const Json c = card("k@k.pl");
  // Messages 50 and 51 share a Message-ID and count once; 52, 53 and 56 add three. Trash (54) and
  // drafts (55) add nothing.
  EXPECT_EQ(c["attachmentMessages"], 4);
  std::vector<std::string> names;
  // The index is the file's place in its own message, not in the card's list: it starts again at 0
  // with message 53.
  for (const auto& a : c["attachments"]) names.push_back(a["name"].get<std::string>() + "#" + std::to_string(a["index"].get<int>()));
  // Newest message first, cut at eight files: five from 51, the copy with the higher id, then
  // three of the four from 53. Messages 52 and 53 have equal dates, and the higher id goes first.
  EXPECT_EQ(names, (std::vector<std::string>{"f51_0.pdf#0", "f51_1.pdf#1", "f51_2.pdf#2", "f51_3.pdf#3", "f51_4.pdf#4",
                                             "f53_0.pdf#0", "f53_1.pdf#1", "f53_2.pdf#2"}));
  // Entry 5 is the first file of message 53, hence size 100 + 0 and that message's subject.
  EXPECT_EQ(c["attachments"][5]["size"], 100);
  EXPECT_EQ(c["attachments"][5]["subject"], "Cztery");
  // The same four messages as above: the copy pair once, then 52, 53 and 56.
  EXPECT_EQ(c["received"], 4);
}

TEST_F(Person, SentCountsCcButNotBccNorALongerAddress) {
  message(60, kSent, "<s1@nasza.pl>", "Obsługa", "obsluga@nasza.pl", "xjan@firma.pl", "", 100, "a", 1);
  message(61, kSent, "<s2@nasza.pl>", "Obsługa", "obsluga@nasza.pl", "ktos@firma.pl", "Jan <JAN@firma.pl>", 101, "b", 1);
  message(62, kSent, "<s3@nasza.pl>", "Obsługa", "obsluga@nasza.pl", "ktos@firma.pl", "", 102, "c (Bcc only)", 1);
  message(63, kArchive, "<s2@nasza.pl>", "Obsługa", "obsluga@nasza.pl", "ktos@firma.pl", "jan@firma.pl", 101, "b");
  // Lies in the inbox with outgoing 0 but comes from the account's address, written in capitals.
  // It counts as sent, and the recipient is found in a list split by a semicolon.
  message(64, kInbox, "<s4@nasza.pl>", "Obsługa", "OBSLUGA@nasza.pl", "jan@firma.pl;inny@firma.pl", "", 103, "d");
  message(65, kDrafts, "<s5@nasza.pl>", "Obsługa", "obsluga@nasza.pl", "jan@firma.pl", "", 104, "e", 1);
  EXPECT_EQ(card("jan@firma.pl")["sent"], 2);
}

TEST_F(Person, ConversationsGroupRepliesWithoutTicketAndStopAtEight) {
  // Ten ways to mark a reply or a forward: mixed case, stacked, with or without a space after the
  // colon, with spaces in front. With them stripped, the ten subjects are one.
  const char* prefixes[] = {"", "Re: ", "RE: Fwd: ", "odp:  ", "Fw:", "AW: ", "SV: ", "PD: re: ", "re:", "  Re:  "};
  for (int i = 0; i < 10; ++i) {
    message(100 + i, kInbox, "<c" + std::to_string(i) + "@k.pl>", "K", "c@k.pl", "obsluga@nasza.pl", "", 10000 + i,
            std::string(prefixes[i]) + "Umowa  ROCZNA");
  }
  // Dates fall from 9000 to 8993, so "Temat 0" comes right after the big conversation and "Temat
  // 7" is the ninth subject.
  for (int i = 0; i < 8; ++i) {
    message(200 + i, kInbox, "<d" + std::to_string(i) + "@k.pl>", "K", "c@k.pl", "obsluga@nasza.pl", "", 9000 - i,
            "Temat " + std::to_string(i));
  }
  // With date 10 it is older than "Temat 7", so a newest-first pass meets it after the limit of
  // eight is reached. It still has to be added to "Temat 0"; stopping the pass at the ninth
  // subject would lose it.
  message(300, kInbox, "<e@k.pl>", "K", "c@k.pl", "obsluga@nasza.pl", "", 10, "Re: Temat 0");
  const Json c = card("c@k.pl");
  ASSERT_EQ(c["conversations"].size(), 8u);
  EXPECT_EQ(c["conversations"][0]["count"], 10);
  EXPECT_EQ(c["conversations"][0]["last"]["id"], 109);
  // Index 0 is the group of ten, so "Temat 0" to "Temat 6" take places 1 to 7.
  EXPECT_EQ(c["conversations"][7]["last"]["subject"], "Temat 6") << "the ninth subject opens none";
  EXPECT_EQ(c["conversations"][1]["count"], 2) << "a later reply without ticket joins its conversation";
  EXPECT_EQ(c["lastContactAt"], 10009);
}

TEST_F(Person, OtherAddressesNeedTwoWordsAndNoAt) {
  // Small letters and a double space still match "Jan Kowalski".
  message(70, kInbox, "", "jan  kowalski", "jk@prywatny.pl", "obsluga@nasza.pl", "", 10, "a");
  // Lies in trash, with spaces around the name and capitals in the address: it is found
  // nevertheless and returned in small letters.
  message(71, kTrash, "", " Jan Kowalski ", "JK2@firma.pl", "obsluga@nasza.pl", "", 20, "a");
  // Left out of the results below, since the address holds no "@".
  message(72, kInbox, "", "Jan Kowalski", "bez-malpy", "obsluga@nasza.pl", "", 30, "a");
  message(73, kInbox, "", "Jan", "jan1@x.pl", "obsluga@nasza.pl", "", 40, "a");
  // Four newer senders (dates 100 to 103) fill the list, which holds four. The older jk addresses
  // appear only after these rows are deleted.
  for (int i = 0; i < 4; ++i) message(80 + i, kInbox, "", "Jan Kowalski", "j" + std::to_string(i) + "@y.pl", "o@n.pl", "", 100 + i, "a");
  EXPECT_EQ(card("jan.kowalski@firma.pl", "Jan   Kowalski")["otherAddresses"],
            Json({"j3@y.pl", "j2@y.pl", "j1@y.pl", "j0@y.pl"}));
  exec("DELETE FROM messages WHERE id >= 80");
  EXPECT_EQ(card("jan.kowalski@firma.pl", "Jan Kowalski")["otherAddresses"], Json({"jk2@firma.pl", "jk@prywatny.pl"}));
  EXPECT_EQ(card("jan.kowalski@firma.pl", "Jan")["otherAddresses"], Json::array());
  // No name is passed, so it comes from the stored sender. The card's own address is not repeated
  // among the others.
  EXPECT_EQ(card("jk@prywatny.pl")["otherAddresses"], Json({"jk2@firma.pl"}));
}

TEST_F(Person, NoteAndMuteRowsExistOnlyWhileTheyHoldSomething) {
  runtime::FakeClock clock;
  // Declared after clock, so it is destroyed first and the fake clock outlives its use.
  runtime::ScopedClock use(clock);
  auto row = [&] { return text("SELECT note || '|' || muted || '|' || updated_at FROM contact_notes WHERE email = 'a@b.pl'"); };
  const std::string t = std::to_string(runtime::FakeClock::kDefaultUnixSeconds);
  // One step sets either note or muted, never both. The call below takes note when it has a value
  // and otherwise reads muted without a check, so a new step must fill one of them.
  struct Step {
    const char* what;
    std::optional<std::string> note;
    std::optional<bool> muted;
    std::string want;
  } steps[] = {
      {"a note creates the row", "  Dzwonić rano  ", std::nullopt, "Dzwonić rano|0|" + t},
      {"a blank note on an unmuted address deletes it", " \t ", std::nullopt, "(none)"},
      {"muting creates a row with an empty note", std::nullopt, true, "|1|" + t},
      {"a blank note on a muted address keeps it", "", std::nullopt, "|1|" + t},
      {"a note beside the mark", "uwaga", std::nullopt, "uwaga|1|" + t},
      {"unmuting keeps the note", std::nullopt, false, "uwaga|0|" + t},
      {"clearing the note deletes the row", "", std::nullopt, "(none)"},
      {"unmuting nothing writes nothing", std::nullopt, false, "(none)"},
  };
  for (const auto& s : steps) {
    Status st = s.note ? person_note_set(store_, "<A@B.pl>", *s.note) : person_mute_set(store_, "a@B.PL", *s.muted);
    ASSERT_TRUE(st.ok()) << s.what;
    EXPECT_EQ(row(), s.want) << s.what;
  }
  // Cut after 4,000 characters, not bytes.
  ASSERT_TRUE(person_note_set(store_, "a@b.pl", " " + std::string(5000, 'n') + " ").ok());
  EXPECT_EQ(text("SELECT '' || length(note) FROM contact_notes"), "4000");
  std::string wide;
  // "ż" takes two bytes in UTF-8, so this note has 8,000 bytes and 4,000 characters and has to be
  // kept whole.
  for (int i = 0; i < 4000; ++i) wide += "ż";
  ASSERT_TRUE(person_note_set(store_, "a@b.pl", wide).ok());
  EXPECT_EQ(text("SELECT note FROM contact_notes"), wide);
  clock.advance(std::chrono::seconds(5));
  // The row came from a note and is unmuted, so this call changes no mark. The next one does, and
  // stamps the row with the moved clock while the long note stays.
  ASSERT_TRUE(person_mute_set(store_, "a@b.pl", false).ok());
  ASSERT_TRUE(person_mute_set(store_, "a@b.pl", true).ok());
  EXPECT_EQ(text("SELECT '' || updated_at FROM contact_notes"), std::to_string(runtime::FakeClock::kDefaultUnixSeconds + 5));
  const Json c = card("a@b.pl");
  EXPECT_EQ(c["muted"], true);
  EXPECT_EQ(c["note"], wide);
}

TEST_F(Person, VipMarksTheContactOrCreatesOne) {
  // Taking the mark from an address without a contact succeeds and creates no contact.
  ASSERT_TRUE(person_vip_set(app_, store_, "nowa@alfa.pl", "   ", false).ok());
  EXPECT_EQ(text("SELECT '' || count(*) FROM clients WHERE email = 'nowa@alfa.pl'"), "0");
  // Setting it creates the contact. The blank name is replaced by the address in small letters,
  // and the domain leads to company 1.
  ASSERT_TRUE(person_vip_set(app_, store_, "Nowa@Alfa.pl", "   ", true).ok());
  EXPECT_EQ(text("SELECT name || '|' || vip || '|' || company_id FROM clients WHERE email = 'nowa@alfa.pl'"),
            "nowa@alfa.pl|1|1");
  // A given name is trimmed and used. The free-mail domain leads to no company, which the query
  // shows as "-".
  ASSERT_TRUE(person_vip_set(app_, store_, "kto@gmail.com", "  Kto Ktoś ", true).ok());
  EXPECT_EQ(text("SELECT name || '|' || vip || '|' || coalesce(company_id, '-') FROM clients WHERE email = 'kto@gmail.com'"),
            "Kto Ktoś|1|-");
  // For an existing contact the name argument is ignored: just the mark changes.
  ASSERT_TRUE(person_vip_set(app_, store_, "anna@alfa.pl", "Inna Nazwa", true).ok());
  EXPECT_EQ(text("SELECT name || '|' || vip FROM clients WHERE id = 1"), "Anna Nowak|1");
  ASSERT_TRUE(person_vip_set(app_, store_, "ANNA@alfa.pl", "", false).ok());
  EXPECT_EQ(text("SELECT '' || vip FROM clients WHERE id = 1"), "0");
}

}  // namespace
}  // namespace torvelle::clients
