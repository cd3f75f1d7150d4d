// Store functions of the register over the shared seed: patch readers, company and contact cards,
// assignment and merge rules, companies from domains; all-or-nothing on failure.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <nlohmann/json.hpp>

#include "clients/clients_seed.h"
#include "clients/companies.h"
#include "clients/contacts.h"
#include "clients/patches.h"
#include "i18n/i18n.h"
#include "lib/json.h"
#include "runtime/fake_clock.h"
#include "mail/sender_lookups.h"
#include "support/temp_dir.h"

namespace torvelle::clients {
namespace {

using namespace test::seed;

// Fixture for functions that take a connection directly. The fake clock is installed before conn_
// is opened and stays until after it is closed, so times written by the code under test can be
// compared exactly.
class RegisterTest : public ::testing::Test {
 protected:
  // The clock is set to kNow before the seed is built, so seeding and test start from the same
  // time. English is needed for the compared messages.
  RegisterTest() : dir_("torvelle-clients"), scoped_(clock_) {
    i18n::set_ui_language(i18n::kEnglish);
    clock_.set_unix_seconds(kNow);
    conn_ = test::clients_seeded_db(dir_ / "quillmar.db");
  }
  ~RegisterTest() override { i18n::set_ui_language(i18n::kPolish); }

  void exec_ok(std::string_view sql) {
    Status st = conn_.exec(sql);
    ASSERT_TRUE(st.ok()) << sql << " " << error_debug(st.error());
  }
  // Reads a single value. On failure it records the error and returns T{}, which is 0 or an empty
  // string, so a comparison with those values is backed by the recorded failure.
  template <class T>
  T one(const std::string& sql) {
    auto r = store::query_one<T>(conn_, sql);
    EXPECT_TRUE(r.ok()) << sql << (r.ok() ? "" : error_debug(r.error()));
    return r.ok() ? *r : T{};
  }
  std::int64_t count(const std::string& sql) { return one<std::int64_t>(sql); }
  // Everything a failed call must leave untouched.
  std::string snapshot() {
    // Joins the chosen columns of companies, contacts and tickets into one string. coalesce around
    // columns such as folder_id matters: a NULL operand makes the whole || expression NULL, and
    // group_concat skips it, so the row would drop out of the comparison. A column not listed here
    // is not watched.
    return one<std::string>(
        "SELECT (SELECT group_concat(id || name || domains || coalesce(folder_id, '-') || phone || "
        "coalesce(default_priority, '-') || coalesce(sla, '-') || ignored || updated_at, '|') FROM companies) || '#' || "
        "(SELECT group_concat(id || email || name || coalesce(company_id, '-') || role || notes || vip || added, '|') "
        "FROM clients) || '#' || (SELECT group_concat(id || coalesce(company_id, '-') || coalesce(client_id, '-') || "
        "reply_total, '|') FROM tickets)");
  }
  // The ticket's allowed time on its account's reply times alone (the company map set aside).
  std::int64_t account_reply_total(std::int64_t ticket) {
    // Takes the company's map away, recomputes, reads the result and puts the map back. The ticket
    // keeps the account's value in reply_total, since nothing is recomputed after the restore;
    // callers then change the map themselves.
    const std::string id = std::to_string(ticket);
    // NULL is carried as an empty string, and the nullif in the restoring statement turns it into
    // NULL again. An empty map is stored as "{}" and so is not confused with it.
    const std::string saved = one<std::string>("SELECT coalesce(sla, '') FROM companies WHERE id = (SELECT company_id FROM tickets WHERE id = " + id + ")");
    exec_ok("UPDATE companies SET sla = NULL WHERE id = (SELECT company_id FROM tickets WHERE id = " + id + ")");
    EXPECT_TRUE(reply_clocks_recompute(conn_, {ticket}).ok());
    const std::int64_t total = count("SELECT reply_total FROM tickets WHERE id = " + id);
    auto st = conn_.prepare("UPDATE companies SET sla = nullif(?1, '') WHERE id = (SELECT company_id FROM tickets WHERE id = ?2)");
    st->bind_all(saved, ticket);
    EXPECT_TRUE(st->run().ok());
    // A total of 0 would make the later comparisons with this value say nothing about the
    // account's reply times.
    EXPECT_GT(total, 0);
    return total;
  }
  // Dereferences without a check, so the text must be well-formed JSON. The refused patches below
  // are well-formed and fail on their types.
  static Json parse(std::string_view text) { return *json_parse_strict(text); }

  torvelle::test::TempDir dir_;
  runtime::FakeClock clock_;
  runtime::ScopedClock scoped_;
  store::Connection conn_;
};

std::string msg_of(const AppError& e) { return error_display(e); }

// Clearable fields are nested optionals: outer empty means leave alone, outer set with inner empty
// means clear, both set means a new value. For plain fields such as phone, null and absence both
// mean unchanged. An unknown key ("other") is no error.
TEST_F(RegisterTest, CompanyPatchReadsThreeStates) {
  auto p = company_patch_from_json(parse(
      R"({"name":" X ","domains":["A.pl"],"phone":null,"defaultPriority":null,"sla":{"2":30,"10":5},"other":1})"));
  ASSERT_TRUE(p.ok());
  // The reader keeps the spaces; trimming is left to the functions that store the patch.
  EXPECT_EQ(p->name, " X ");
  EXPECT_FALSE(p->phone.has_value());                       // null: unchanged
  ASSERT_TRUE(p->default_priority.has_value());             // null: cleared
  EXPECT_FALSE(p->default_priority->has_value());
  ASSERT_TRUE(p->sla && *p->sla);
  // "10" stands before "2" because the keys are compared as text, not as numbers.
  EXPECT_EQ(**p->sla, (SlaMap{{"10", 5}, {"2", 30}}));
  EXPECT_FALSE(p->ignored.has_value());
  // An empty object is a valid patch without a change, in contrast to "[]" and "null" in the
  // refused list below.
  auto absent = company_patch_from_json(parse("{}"));
  ASSERT_TRUE(absent.ok());
  EXPECT_FALSE(absent->default_priority.has_value());
  EXPECT_FALSE(absent->sla.has_value());
  auto cleared = company_patch_from_json(parse(R"({"sla":null})"));
  // Outer set, inner empty: the request to remove the map, which the store has to tell apart from
  // an absent key.
  ASSERT_TRUE(cleared.ok() && cleared->sla && !*cleared->sla);

  // Values are not converted: a number is no name, 3.5 and "3" are no priority, "yes" is no flag.
  // One wrong element, as in [1] or {"1":1.5}, refuses the whole patch.
  for (std::string_view bad : {R"({"name":1})", R"({"domains":"a.pl"})", R"({"domains":[1]})",
                               R"({"defaultPriority":3.5})", R"({"defaultPriority":"3"})", R"({"sla":[1]})",
                               R"({"sla":{"1":1.5}})", R"({"ignored":"yes"})", "[]", "null"}) {
    EXPECT_FALSE(company_patch_from_json(parse(bad)).ok()) << bad;
  }
  // 1 is not accepted as true, and 1e2 is refused although it equals 100, because JSON reads it as
  // a floating-point number.
  for (std::string_view bad : {R"({"vip":1})", R"({"notes":[]})", R"({"defaultPriority":1e2})"}) {
    EXPECT_FALSE(contact_patch_from_json(parse(bad)).ok()) << bad;
  }
  auto c = contact_patch_from_json(parse(R"({"vip":null,"defaultPriority":7,"name":""})"));
  ASSERT_TRUE(c.ok());
  EXPECT_FALSE(c->vip.has_value());
  EXPECT_EQ(c->default_priority, std::optional<std::optional<std::int64_t>>(7));  // range is the store's test
  // An empty name is a value that was given, not an absent one.
  EXPECT_EQ(c->name, "");
}

TEST_F(RegisterTest, CompaniesQueryMatchesNameOrDomainLiterally) {
  // The name holds both LIKE wildcards. Used unescaped, "%" would match every company, and "i_"
  // would also match "Free lister" through "is".
  exec_ok("INSERT INTO companies (id, name, created_at, updated_at) VALUES (20, '100% pewni_x', 0, 0)");
  auto names = [&](std::optional<std::string> q) {
    std::vector<std::string> out;
    auto list = companies_query(conn_, q);
    EXPECT_TRUE(list.ok());
    for (const auto& c : *list) out.push_back(c.name);
    return out;
  };
  // Sorted without regard to case: "beta Group" stands between "Alfa" and "Broken", where a plain
  // byte order would put it last.
  EXPECT_EQ(names(std::nullopt), (std::vector<std::string>{"100% pewni_x", "Alfa", "beta Group", "Broken", "Empty",
                                                          "Free lister", "Gamma"}));
  // A blank search is the same as none.
  EXPECT_EQ(names("  "), names(std::nullopt));
  EXPECT_EQ(names("%"), (std::vector<std::string>{"100% pewni_x"}));
  EXPECT_EQ(names("i_"), (std::vector<std::string>{"100% pewni_x"}));
  EXPECT_EQ(names("group.c"), (std::vector<std::string>{"beta Group"}));  // part of a stored domain
  EXPECT_EQ(names("ALFA"), (std::vector<std::string>{"Alfa"}));
}

TEST_F(RegisterTest, ContactsListFiltersAndIncludesRecordedSenders) {
  auto emails = [&](std::optional<std::int64_t> company, std::optional<std::string> q) {
    std::vector<std::string> out;
    auto list = contacts_list_read(conn_, company, q);
    EXPECT_TRUE(list.ok());
    for (const auto& c : *list) out.push_back(c.email);
    return out;
  };
  // The order follows the lowered name, not the address. "Ł" keeps its UTF-8 bytes, which sort
  // after the ASCII letters, so Łukasz comes last.
  EXPECT_EQ(emails(kAlfa, std::nullopt),
            (std::vector<std::string>{"anna@alfa.pl", "spam@alfa.pl", "Lukasz.Kowalski@alfa.pl"}));  // lower() folds ASCII only
  // An unknown company gives an empty list, while loading an unknown contact by id (below) is an
  // error.
  EXPECT_EQ(emails(999, std::nullopt), std::vector<std::string>{});
  EXPECT_EQ(emails(std::nullopt, std::nullopt).size(), 7u);
  EXPECT_EQ(emails(kAlfa, "kowal"), (std::vector<std::string>{"Lukasz.Kowalski@alfa.pl"}));
  EXPECT_EQ(emails(std::nullopt, "epsilon"), (std::vector<std::string>{"ola@epsilon.pl"}));
  auto one = contact_load_by_id(conn_, kAnna);
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->company_name, "Alfa");
  EXPECT_EQ(one->total_tickets, 2);
  EXPECT_EQ(msg_of(contact_load_by_id(conn_, 999).error()), "no such contact");
}

TEST_F(RegisterTest, CompanyInsertAdoptsDomainContactsAndRecomputesTheirClocks) {
  // Two company-less senders of a new domain, one with an open ticket waiting for a reply.
  exec_ok(R"sql(
    INSERT INTO clients (id, email, name, domain) VALUES (20, 'a@zeta.pl', 'A', 'zeta.pl'),
      (21, 'b@ZETA.pl', 'B', 'ZETA.pl'), (22, 'c@zeta.pl', 'C', 'zeta.pl');
    UPDATE clients SET company_id = 2 WHERE id = 22;
    INSERT INTO tickets (id, account_id, client_id, subject, norm_subject, priority, status, created_at,
      updated_at, last_message_at) VALUES (20, 1, 20, 's', 's', 0, 'new', 0, 0, 0),
      (21, 1, 21, 's', 's', 0, 'closed', 0, 0, 0), (22, 1, 22, 's', 's', 0, 'new', 0, 0, 0);
    INSERT INTO messages (folder_id, uid, ticket_id, subject, from_name, from_addr, to_addrs, date, preview,
      body_text, body_html) VALUES (1, 100, 20, 's', 'A', 'a@zeta.pl', 'obsluga@nasza.pl', 1799999000, '', '', '');
  )sql");
  // The list needs tidying: spaces, a leading "@", capitals, and a free-mail domain that may be
  // stored but must not attract contacts.
  auto patch = company_patch_from_json(parse(R"({"name":" Zeta ","domains":[" @ZETA.PL","gmail.com"],"sla":{"0":30}})"));
  ASSERT_TRUE(patch.ok());
  auto id = company_insert(conn_, *patch);
  ASSERT_TRUE(id.ok()) << msg_of(id.error());
  // The name is trimmed and the domains are lowered and sorted, which puts gmail.com first.
  EXPECT_EQ(one<std::string>("SELECT name || domains || sla FROM companies WHERE id = " + std::to_string(*id)),
            R"(Zeta["gmail.com","zeta.pl"]{"0":30})");
  // Contacts 20 and 21 are adopted; the domain of 21 is stored in capitals, so the match ignores
  // case.
  EXPECT_EQ(count("SELECT count(*) FROM clients WHERE company_id = " + std::to_string(*id)), 2);
  EXPECT_EQ(count("SELECT company_id FROM clients WHERE id = 22"), kBeta);  // kept its company
  // The closed ticket follows its contact as well; just the reply clock is a matter for open
  // tickets.
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE id IN (20, 21) AND company_id = " + std::to_string(*id)), 2);
  EXPECT_EQ(count("SELECT company_id IS NULL FROM tickets WHERE id = 22"), 1);  // its contact is not the company's
  // The adopted open ticket's deadline comes from the company's map (priority 0: 30 minutes).
  EXPECT_EQ(count("SELECT reply_total FROM tickets WHERE id = 20"), 30 * 60);
  // A free-mail domain in the list adopts nobody.
  EXPECT_EQ(count("SELECT company_id IS NULL FROM clients WHERE id = 4"), 1);
}

TEST_F(RegisterTest, CompanyInsertRefusesBeforeWritingAndRollsBackWhole) {
  const std::string before = snapshot();
  // A blank name and an absent one (next call) get the same refusal.
  EXPECT_EQ(msg_of(company_insert(conn_, *company_patch_from_json(parse(R"({"name":"  "})"))).error()),
            "the company needs a name");
  EXPECT_EQ(msg_of(company_insert(conn_, *company_patch_from_json(parse(R"({"domains":["x.pl"]})"))).error()),
            "the company needs a name");
  EXPECT_EQ(msg_of(company_insert(conn_, *company_patch_from_json(parse(R"({"name":"X","defaultPriority":9})"))).error()),
            "the default priority must be 1 to 5");
  // A failure after the insert (here: the adoption step's statement) leaves no half-made card.
  exec_ok("CREATE TRIGGER fail_adopt BEFORE UPDATE OF company_id ON tickets BEGIN SELECT RAISE(ABORT, 'boom'); END");
  // This contact and its ticket have no company, so adopting them updates tickets.company_id and
  // fires the trigger, at a point where the company row has already been inserted.
  exec_ok("INSERT INTO clients (id, email, name, domain) VALUES (30, 'q@q.pl', 'Q', 'q.pl')");
  exec_ok("INSERT INTO tickets (id, account_id, client_id, subject, norm_subject, created_at, updated_at, "
          "last_message_at) VALUES (30, 1, 30, 's', 's', 0, 0, 0)");
  // Taken anew, since the rows just added are part of the state that has to survive.
  const std::string with_q = snapshot();
  auto failed = company_insert(conn_, *company_patch_from_json(parse(R"({"name":"Q","domains":["q.pl"]})")));
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), ErrorKind::Db);
  EXPECT_EQ(snapshot(), with_q);
  // Shows that snapshot notices added rows, so the equality above carries weight.
  EXPECT_NE(before, with_q);
  // The failed call must also have ended its transaction, or the next write on conn_ would land
  // inside it.
  EXPECT_FALSE(conn_.in_transaction());
}

// A store function reads before it writes. While another connection holds the write lock, it
// waits for the lock (the busy handler lets the holder commit at its first call) instead of
// failing at once with "database is locked", and its write lands next to the holder's.
TEST_F(RegisterTest, AStoreFunctionWaitsForAnotherConnectionsWriteLock) {
  auto other = store::Connection::open(dir_ / "quillmar.db", false);
  ASSERT_TRUE(other.ok());
  // BEGIN IMMEDIATE takes the write lock at once, and the change of phone stays uncommitted until
  // the busy handler runs.
  ASSERT_TRUE(other->exec("BEGIN IMMEDIATE; UPDATE companies SET phone = '600' WHERE id = 1").ok());
  struct Holder {
    store::Connection* conn;
    int calls = 0;
  } holder{&*other};
  // SQLite calls this handler on the waiting thread when the lock is busy; non-zero means try
  // again, 0 means give up. Committing the holder from inside it lets one thread play both sides,
  // without sleeping or timing.
  sqlite3_busy_handler(
      conn_.raw(),
      [](void* p, int) {
        auto* h = static_cast<Holder*>(p);
        if (h->calls++ == 0) (void)h->conn->exec("COMMIT");
        // Gives up at the fiftieth call, so a lock that is never released fails the test instead
        // of hanging it.
        return h->calls < 50 ? 1 : 0;
      },
      &holder);
  Status st = company_apply_patch(conn_, 1, *company_patch_from_json(parse(R"({"name":"Alfa Nowa"})")));
  // A connection has one busy handler, and setting a timeout replaces it. The old one points at
  // holder on this stack frame, so it is removed before the checks that may leave the function.
  sqlite3_busy_timeout(conn_.raw(), 5000);
  ASSERT_TRUE(st.ok()) << error_debug(st.error());
  // One call shows that the lock was met and that the first retry got through; 0 would mean there
  // was no contention to test.
  EXPECT_EQ(holder.calls, 1);
  // The new name comes from the patch and the phone from the other connection, so neither write
  // was lost.
  EXPECT_EQ(one<std::string>("SELECT name || ' ' || phone FROM companies WHERE id = 1"), "Alfa Nowa 600");
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(RegisterTest, CompanyApplyPatchWritesFieldsOrNothing) {
  // Moved on from the seed's time, so a fresh updated_at can be recognised.
  clock_.set_unix_seconds(kNow + 50);
  auto apply = [&](std::string_view json) {
    auto p = company_patch_from_json(parse(json));
    EXPECT_TRUE(p.ok()) << json;
    return company_apply_patch(conn_, kAlfa, *p);
  };
  // A patch without fields succeeds and still stamps the company.
  ASSERT_TRUE(apply("{}").ok());
  EXPECT_EQ(count("SELECT updated_at FROM companies WHERE id = 1"), kNow + 50);
  ASSERT_TRUE(apply(R"({"phone":" 12 3 ","website":"w","defaultPriority":2})").ok());
  // Null leaves phone and name alone, whereas the empty string clears the website. The first
  // patch's phone was trimmed at its ends but kept its inner space.
  ASSERT_TRUE(apply(R"({"phone":null,"website":"","name":null})").ok());
  EXPECT_EQ(one<std::string>("SELECT name || '|' || phone || '|' || website || '|' || default_priority FROM companies "
                             "WHERE id = 1"),
            "Alfa|12 3||2");
  ASSERT_TRUE(apply(R"({"defaultPriority":null})").ok());
  EXPECT_EQ(count("SELECT default_priority IS NULL FROM companies WHERE id = 1"), 1);

  const std::string before = snapshot();
  // The phone in the same patch is valid, yet it must not be written when the name is refused.
  EXPECT_EQ(msg_of(apply(R"({"name":"  ","phone":"999"})").error()), "the company needs a name");
  EXPECT_EQ(msg_of(apply(R"({"defaultPriority":0})").error()), "the default priority must be 1 to 5");
  auto six = company_patch_from_json(parse(R"({"defaultPriority":6})"));
  // Company 999 does not exist, but the priority is checked first and decides the message. The
  // next call has nothing to refuse in the patch and gets as far as the missing company.
  EXPECT_EQ(msg_of(company_apply_patch(conn_, 999, *six).error()), "the default priority must be 1 to 5");
  EXPECT_EQ(msg_of(company_apply_patch(conn_, 999, {}).error()), "no such company");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RegisterTest, SlaChangeRecomputesOpenTicketsOnly) {
  // Ticket 1 (Alfa, priority 2) waits for a reply to a customer message after our last one.
  exec_ok("INSERT INTO messages (folder_id, uid, ticket_id, subject, from_name, from_addr, to_addrs, date, preview, "
          "body_text, body_html) VALUES (1, 200, 1, 's', 'A', 'anna@alfa.pl', 'x', 1799999000, '', '', '')");
  // The account's own figure is measured instead of written in, so the test holds whatever reply
  // times the seed gives.
  const std::int64_t account_total = account_reply_total(1);
  auto apply = [&](std::string_view json) { return company_apply_patch(conn_, kAlfa, *company_patch_from_json(parse(json))); };
  // Ticket 1 has priority 2, so entry "2" applies: 45 minutes, 2,700 seconds.
  ASSERT_TRUE(apply(R"({"sla":{"2":45}})").ok());
  EXPECT_EQ(count("SELECT reply_total FROM tickets WHERE id = 1"), 45 * 60);
  ASSERT_TRUE(apply(R"({"sla":null})").ok());
  EXPECT_EQ(count("SELECT reply_total FROM tickets WHERE id = 1"), account_total);  // the account's map
  EXPECT_EQ(count("SELECT sla IS NULL FROM companies WHERE id = 1"), 1);
  ASSERT_TRUE(apply(R"({"sla":{}})").ok());
  // An empty map is stored as "{}" and stays distinct from NULL, the state after the map is
  // removed.
  EXPECT_EQ(one<std::string>("SELECT sla FROM companies WHERE id = 1"), "{}");
  // 7 is an implausible total that a recomputation would overwrite, so finding it again proves
  // that none took place.
  exec_ok("UPDATE tickets SET reply_total = 7 WHERE id = 1");
  ASSERT_TRUE(apply(R"({"notes":"x"})").ok());
  EXPECT_EQ(count("SELECT reply_total FROM tickets WHERE id = 1"), 7);  // no sla in the patch: nothing recomputed
}

TEST_F(RegisterTest, CompanyDeleteFreesContactsAndTickets) {
  exec_ok("INSERT INTO messages (folder_id, uid, ticket_id, subject, from_name, from_addr, to_addrs, date, preview, "
          "body_text, body_html) VALUES (1, 200, 1, 's', 'A', 'anna@alfa.pl', 'x', 1799999000, '', '', '')");
  const std::int64_t account_total = account_reply_total(1);
  // A map that differs from the account's times is set first; without it the deletion could leave
  // the clock untouched and the last comparison would still hold.
  ASSERT_TRUE(company_apply_patch(conn_, kAlfa, *company_patch_from_json(parse(R"({"sla":{"2":45}})")) ).ok());
  EXPECT_EQ(count("SELECT reply_total FROM tickets WHERE id = 1"), 45 * 60);
  ASSERT_TRUE(company_delete_tx(conn_, kAlfa).ok());
  EXPECT_EQ(count("SELECT count(*) FROM companies WHERE id = 1"), 0);
  // Contacts and tickets outlive the company and just lose the link to it.
  EXPECT_EQ(count("SELECT count(*) FROM clients WHERE id IN (1, 2, 7) AND company_id IS NULL"), 3);
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE id IN (1, 2) AND company_id IS NULL"), 2);
  EXPECT_EQ(count("SELECT reply_total FROM tickets WHERE id = 1"), account_total);  // back to the account's map
  // Deleting a company that is not there succeeds, unlike patching or merging one.
  EXPECT_TRUE(company_delete_tx(conn_, 999).ok());
}

// Walks through the refusals of contact_insert, then compares the snapshot once: none of them may
// leave a trace.
TEST_F(RegisterTest, ContactInsertChecksBeforeWriting) {
  const std::string before = snapshot();
  struct Case {
    std::string_view address;
    std::string_view message;
  } refused[] = {
      {"no-at.pl", "no-at.pl isn't an email address"},
      {"@alfa.pl", "@alfa.pl isn't an email address"},
      {" X@Nodot ", "x@nodot isn't an email address"},
      {"a b@alfa.pl", "a b@alfa.pl isn't an email address"},
      {"a@al\u00a0fa.pl", "a@al\u00a0fa.pl isn't an email address"},
      {" ANNA@alfa.PL ", "a contact with the address anna@alfa.pl already exists (no. 1)"},
      {"lukasz.kowalski@ALFA.pl", "a contact with the address lukasz.kowalski@alfa.pl already exists (no. 2)"},
  };
  for (const auto& c : refused) {
    auto r = contact_insert(conn_, c.address, std::nullopt, {});
    ASSERT_FALSE(r.ok()) << c.address;
    EXPECT_EQ(msg_of(r.error()), c.message);
  }
  ContactPatch bad_priority;
  // emplace fills the outer optional with a value of 6, one above the allowed range.
  bad_priority.default_priority.emplace(6);
  EXPECT_EQ(msg_of(contact_insert(conn_, "new@alfa.pl", std::nullopt, bad_priority).error()),
            "the default priority must be 1 to 5");
  // The address and the patch are fine here, so the unknown company is what stops the call. It is
  // reported as a message of its own, not as a failed foreign key.
  EXPECT_EQ(msg_of(contact_insert(conn_, "new@alfa.pl", 999, {}).error()), "no such company");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RegisterTest, ContactInsertPicksCompanyAndName) {
  struct Case {
    std::string_view address;
    std::optional<std::int64_t> given;
    std::optional<std::string> name;
    std::string want_name;
    std::string want_domain;
    std::optional<std::int64_t> want_company;
  } cases[] = {
      {" Nowy@ALFA.pl ", std::nullopt, std::nullopt, "nowy@alfa.pl", "alfa.pl", kAlfa},
      {"a@b@beta.pl", std::nullopt, "  Ktoś  ", "Ktoś", "beta.pl", kBeta},
      {"x@beta-group.com", std::nullopt, "   ", "x@beta-group.com", "beta-group.com", kBeta},
      {"y@gmail.com", std::nullopt, std::nullopt, "y@gmail.com", "gmail.com", std::nullopt},
      {"z@delta.pl", std::nullopt, std::nullopt, "z@delta.pl", "delta.pl", kFreeLister},
      {"w@alfa.pl", kGamma, std::nullopt, "w@alfa.pl", "alfa.pl", kGamma},
      {"v@.", std::nullopt, std::nullopt, "v@.", ".", std::nullopt},
  };
  for (const auto& c : cases) {
    ContactPatch p;
    p.name = c.name;
    p.role = " rola ";
    auto id = contact_insert(conn_, c.address, c.given, p);
    ASSERT_TRUE(id.ok()) << c.address << ": " << msg_of(id.error());
    // Read back through the ordinary loader, so the checks cover what later callers will see.
    auto got = contact_load_by_id(conn_, *id);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got->name, c.want_name) << c.address;
    EXPECT_EQ(got->domain, c.want_domain) << c.address;
    EXPECT_EQ(got->company_id, c.want_company) << c.address;
    EXPECT_EQ(got->role, "rola");
    // Contacts entered this way carry the added mark, unlike senders that were merely recorded
    // from mail.
    EXPECT_EQ(count("SELECT added FROM clients WHERE id = " + std::to_string(*id)), 1);
  }
}

TEST_F(RegisterTest, ContactApplyPatch) {
  ContactPatch p;
  // A blank name is allowed for a contact and stored empty, where a company would be refused.
  p.name = "  ";
  p.notes = " n ";
  p.vip = true;
  // Sets the outer optional and leaves the inner one empty, which means clear. Assigning
  // std::nullopt instead would empty the outer one and mean unchanged.
  p.default_priority.emplace(std::nullopt);
  ASSERT_TRUE(contact_apply_patch(conn_, kAnna, p).ok());
  EXPECT_EQ(one<std::string>("SELECT '[' || name || '|' || notes || '|' || vip || '|' || coalesce(default_priority, "
                             "'-') || ']' FROM clients WHERE id = 1"),
            "[|n|1|-]");
  ContactPatch nothing;
  ASSERT_TRUE(contact_apply_patch(conn_, kAnna, nothing).ok());
  EXPECT_EQ(msg_of(contact_apply_patch(conn_, 999, nothing).error()), "no such contact");
  ContactPatch bad;
  bad.default_priority.emplace(0);
  // As with companies, the range is checked before the contact is looked up.
  EXPECT_EQ(msg_of(contact_apply_patch(conn_, 999, bad).error()), "the default priority must be 1 to 5");
  // The dump fixes names, order and null handling of the JSON. Its keys use underscores, unlike
  // those of the person card.
  EXPECT_EQ(contact_json_value(*contact_load_by_id(conn_, kLukasz)).dump(),
            R"({"company_id":1,"company_name":"Alfa","default_priority":null,"domain":"alfa.pl",)"
            R"("email":"Lukasz.Kowalski@alfa.pl","id":2,"ignored":false,"last_contact_at":900,"name":"Łukasz Kowalski",)"
            R"("notes":"","open_tickets":0,"phone":"","role":"","total_tickets":1,"vip":true})");
}

TEST_F(RegisterTest, AssigningAContactMovesOnlyTicketsThatFollowedIt) {
  // Anna (Alfa) has ticket 1 (Alfa) and ticket 5 (Gamma, a client-folder company).
  ASSERT_TRUE(contact_company_set(conn_, kAnna, kBeta).ok());
  // Ticket 1 had the same company as Anna and moves with her. Ticket 5 got its company from a
  // client folder, so it stays with Gamma here and in the next step.
  EXPECT_EQ(count("SELECT company_id FROM clients WHERE id = 1"), kBeta);
  EXPECT_EQ(count("SELECT company_id FROM tickets WHERE id = 1"), kBeta);
  EXPECT_EQ(count("SELECT company_id FROM tickets WHERE id = 5"), kGamma);
  // An empty company detaches the contact, and the ticket that followed it is detached too.
  ASSERT_TRUE(contact_company_set(conn_, kAnna, std::nullopt).ok());
  EXPECT_EQ(count("SELECT company_id IS NULL FROM tickets WHERE id = 1"), 1);
  EXPECT_EQ(count("SELECT company_id FROM tickets WHERE id = 5"), kGamma);
  // Attaching a company-less contact takes its company-less tickets along.
  ASSERT_TRUE(contact_company_set(conn_, kJan, kAlfa).ok());
  EXPECT_EQ(count("SELECT company_id FROM tickets WHERE id = 6"), kAlfa);
  // A contact of the client-folder company moves; the folder's ticket stays.
  ASSERT_TRUE(contact_company_set(conn_, kMarta, kAlfa).ok());
  EXPECT_EQ(count("SELECT company_id FROM tickets WHERE id = 4"), kGamma);
  const std::string before = snapshot();
  EXPECT_EQ(msg_of(contact_company_set(conn_, 999, kAlfa).error()), "no such contact");
  // The contact exists, so the call goes on until the foreign key refuses company 999. The error
  // is therefore of kind Db, and the snapshot shows that nothing was kept.
  auto fk = contact_company_set(conn_, kPiotr, 999);
  ASSERT_FALSE(fk.ok());
  EXPECT_EQ(fk.error().kind(), ErrorKind::Db);
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RegisterTest, AssignmentRecomputesTheMovedOpenTickets) {
  exec_ok("INSERT INTO messages (folder_id, uid, ticket_id, subject, from_name, from_addr, to_addrs, date, preview, "
          "body_text, body_html) VALUES (1, 200, 3, 's', 'P', 'piotr@beta.pl', 'x', 1799999000, '', '', '')");
  // Moves the contact, and ticket 3 with it, before Beta gets a map. The ticket is thus Alfa's
  // when Beta is patched and comes back through the merge.
  ASSERT_TRUE(contact_company_set(conn_, kPiotr, kAlfa).ok());
  // Ticket 3 has priority 1: Alfa's map has no entry for it, so the account's 60 minutes hold.
  EXPECT_EQ(count("SELECT reply_total FROM tickets WHERE id = 3"), 60 * 60);
  ASSERT_TRUE(company_apply_patch(conn_, kBeta, *company_patch_from_json(parse(R"({"sla":{"1":5}})")) ).ok());
  // The first id is the company that is kept. Ticket 3 returns to Beta, and its clock now follows
  // Beta's entry for priority 1: 5 minutes, 300 seconds.
  ASSERT_TRUE(companies_merge_tx(conn_, kBeta, kAlfa).ok());
  EXPECT_EQ(count("SELECT reply_total FROM tickets WHERE id = 3"), 5 * 60);
  // Moving between companies changes the allowed time but not the ticket's priority.
  EXPECT_EQ(count("SELECT priority FROM tickets WHERE id = 3"), 1);
}

TEST_F(RegisterTest, CompaniesMerge) {
  // Capitals in a stored domain let the merges show that the combined list is lowered, and alfa.pl
  // overlaps with the list of Alfa, merged later.
  exec_ok("UPDATE companies SET domains = '[\"ALFA.pl\",\"zeta.pl\"]' WHERE id = 2");
  clock_.set_unix_seconds(kNow + 7);
  // Gamma (folder 7) merged into Beta (no folder): Beta takes the folder and Gamma's tickets.
  ASSERT_TRUE(companies_merge_tx(conn_, kBeta, kGamma).ok());
  // The text is the domain list, folder 7 and the stamp, run together without separators. The
  // stamp is the clock's time at the merge.
  EXPECT_EQ(one<std::string>("SELECT domains || folder_id || updated_at FROM companies WHERE id = 2"),
            R"(["alfa.pl","zeta.pl"]7)" + std::to_string(kNow + 7));
  EXPECT_EQ(count("SELECT count(*) FROM tickets WHERE id IN (4, 5) AND company_id = 2"), 2);
  // Gamma's contact moves to the kept company along with the tickets.
  EXPECT_EQ(count("SELECT company_id FROM clients WHERE id = 6"), kBeta);
  EXPECT_EQ(count("SELECT count(*) FROM companies WHERE id = 3"), 0);
  // Both with a folder: the kept one's stays.
  exec_ok("UPDATE companies SET folder_id = 6 WHERE id = 1");
  // Alfa has folder 6 and Beta took folder 7 above, so both bring one.
  ASSERT_TRUE(companies_merge_tx(conn_, kAlfa, kBeta).ok());
  EXPECT_EQ(count("SELECT folder_id FROM companies WHERE id = 1"), 6);
  // alfa.pl was in both lists and appears once.
  EXPECT_EQ(one<std::string>("SELECT domains FROM companies WHERE id = 1"), R"(["alfa.pl","zeta.pl"])");
  // A broken list counts as empty.
  ASSERT_TRUE(companies_merge_tx(conn_, kBroken, kFreeLister).ok());
  // The unreadable list of the kept company does not stop the merge: the result is the other
  // company's domains alone.
  EXPECT_EQ(one<std::string>("SELECT domains FROM companies WHERE id = 4"), R"(["delta.pl","gmail.com"])");

  const std::string before = snapshot();
  // Refused up front: the steps of a merge would otherwise end by deleting the company that is to
  // be kept.
  EXPECT_EQ(msg_of(companies_merge_tx(conn_, kAlfa, kAlfa).error()), "a company can't be merged with itself");
  EXPECT_EQ(msg_of(companies_merge_tx(conn_, kAlfa, 999).error()), "no such company");
  EXPECT_EQ(msg_of(companies_merge_tx(conn_, 999, kAlfa).error()), "no such company");
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RegisterTest, ContactsMergeFillsEmptyFieldsAndJoinsNotes) {
  struct Case {
    std::string kept_notes, merged_notes, want;
  } cases[] = {
      {"", "", ""},  // no lone line feed: a recorded sender must not become a directory card
      {"", "m", "m"},
      {"k", "", "k"},
      {" k ", " m ", "k \n m"},
  };
  // Numbering starts at 100, clear of the seeded contacts. Each round takes two ids: the first
  // contact is kept, the second is merged into it.
  std::int64_t next = 100;
  for (const auto& c : cases) {
    const std::int64_t a = next++, b = next++;
    auto st = conn_.prepare("INSERT INTO clients (id, email, name, domain, notes) VALUES (?1, ?2, 'n', 'x.pl', ?3)");
    ASSERT_TRUE(st.ok());
    st->bind_all(a, "k" + std::to_string(a) + "@x.pl", c.kept_notes);
    ASSERT_TRUE(st->run().ok());
    // Same prepared statement with new values, now for the contact that will disappear.
    st->bind_all(b, "m" + std::to_string(b) + "@x.pl", c.merged_notes);
    ASSERT_TRUE(st->run().ok());
    ASSERT_TRUE(contacts_merge_tx(conn_, a, b).ok());
    EXPECT_EQ(one<std::string>("SELECT notes FROM clients WHERE id = " + std::to_string(a)), c.want)
        << "[" << c.kept_notes << "] + [" << c.merged_notes << "]";
  }
  // Two recorded senders merged stay out of the directory.
  EXPECT_EQ(count("SELECT count(*) FROM clients c WHERE c.id = 100 AND " + std::string(mail::contact_in_directory_sql)), 0);

  // Jan (no company, VIP 0, added) absorbs Łukasz (Alfa, VIP, ticket 2): fields fill, tickets move with
  // their own company.
  ASSERT_TRUE(contacts_merge_tx(conn_, kJan, kLukasz).ok());
  // The address is followed by company 1, VIP 1 and added 1. Jan had no company and no VIP mark;
  // both came from Łukasz.
  EXPECT_EQ(one<std::string>("SELECT email || company_id || vip || added FROM clients WHERE id = 4"), "jan@gmail.com111");
  EXPECT_EQ(one<std::string>("SELECT client_id || '/' || company_id FROM tickets WHERE id = 2"), "4/1");
  EXPECT_EQ(count("SELECT count(*) FROM clients WHERE id = 2"), 0);
  // Kept Anna with her role keeps it; Piotr's company does not replace hers.
  ASSERT_TRUE(contacts_merge_tx(conn_, kAnna, kPiotr).ok());
  EXPECT_EQ(one<std::string>("SELECT role || company_id FROM clients WHERE id = 1"), "Kierownik1");
  // The ticket's client is now Anna (1), but its company is still Beta (2): merging contacts does
  // not carry tickets over to the kept contact's company.
  EXPECT_EQ(one<std::string>("SELECT client_id || '/' || company_id FROM tickets WHERE id = 3"), "1/2");

  const std::string before = snapshot();
  EXPECT_EQ(msg_of(contacts_merge_tx(conn_, kAnna, kAnna).error()), "a contact can't be merged with itself");
  EXPECT_EQ(msg_of(contacts_merge_tx(conn_, kAnna, 999).error()), "no such contact");
  auto missing_kept = contacts_merge_tx(conn_, 999, kAnna);  // Anna has tickets: the move fails on its key
  ASSERT_FALSE(missing_kept.ok());
  // Also a missing kept contact, but here the call reaches its own check and gives the readable
  // message.
  EXPECT_EQ(msg_of(contacts_merge_tx(conn_, 999, kOla).error()), "no such contact");
  // Covers the four refusals above, including the one that failed in the middle of the move.
  EXPECT_EQ(snapshot(), before);
}

TEST_F(RegisterTest, CompanyFromContactDomain) {
  // Two contacts of the domain without a company, one of them with the domain in capitals; a third
  // that gets another company below; and one with an empty domain.
  exec_ok("INSERT INTO clients (id, email, name, domain) VALUES (40, 'a@omega.pl', 'A', 'omega.pl'), "
          "(41, 'b@omega.pl', 'B', 'OMEGA.pl'), (42, 'c@omega.pl', 'C', 'omega.pl'), (43, 'e', 'E', '')");
  exec_ok("UPDATE clients SET company_id = 1 WHERE id = 42");
  auto id = company_for_contact_domain(conn_, 40);
  ASSERT_TRUE(id.ok()) << msg_of(id.error());
  // The new company takes the domain both as its name and as its single entry.
  EXPECT_EQ(one<std::string>("SELECT name || domains FROM companies WHERE id = " + std::to_string(*id)),
            R"(omega.pl["omega.pl"])");
  // Contact 41 is adopted despite the capitals, while 42 keeps Alfa.
  EXPECT_EQ(count("SELECT count(*) FROM clients WHERE company_id = " + std::to_string(*id)), 2);
  EXPECT_EQ(count("SELECT company_id FROM clients WHERE id = 42"), kAlfa);

  const std::string before = snapshot();
  // The second try for the same domain is refused and names the company just made. The message
  // quotes the domain as this contact has it, in capitals.
  EXPECT_EQ(msg_of(company_for_contact_domain(conn_, 41).error()),
            "the domain OMEGA.pl already belongs to company no. " + std::to_string(*id));
  EXPECT_EQ(msg_of(company_for_contact_domain(conn_, kJan).error()),
            "gmail.com is a free email domain: create the company manually");
  // An empty domain is treated like a free-mail one, so no company without a domain can arise
  // here. The message begins with a space because the empty domain stands in front of it.
  EXPECT_EQ(msg_of(company_for_contact_domain(conn_, 43).error()), " is a free email domain: create the company manually");
  EXPECT_EQ(msg_of(company_for_contact_domain(conn_, 999).error()), "no such contact");
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace torvelle::clients
