// Text matching: normalisation, company keys, title tokens, pair scores and the greedy pairing,
// with entry times read in the local zone (Warsaw and UTC).
#include <gtest/gtest.h>

#include "connectors/zeltra/match.h"
#include "zeltra_fixture.h"

namespace torvelle::connectors {
namespace {

using Words = std::vector<std::string>;

TEST(ZeltraMatchText, NormaliseKeysAndTokens) {
  // The ampersand goes but the spaces on both sides of it stay, hence the double space.
  EXPECT_EQ(match_text_normalize("Żółć & Łódź!"), "zolc  lodz");
  // Folding to plain letters is not general: É becomes e, while È is only lowercased to è. The ß,
  // the tab and ½ come through unchanged, so the result can still hold non-ASCII bytes.
  EXPECT_EQ(match_text_normalize("Straße É È\t½"), "straße e è\t½");
  // “Sp. z o.o.” and a bare “SA” are cut from the key, while the dotted “S.A.” leaves “sa” in it.
  // A name that is nothing but a legal form gives an empty key.
  struct Key {
    const char* in;
    const char* out;
  } keys[] = {{"ABC Sp. z o.o.", "abc"},
              {"Spółka Akcyjna", ""},
              {"Kowalski i Syn S.A.", "kowalskiisynsa"},
              {"Kowalski i Syn SA", "kowalskiisyn"},
              {"Biuro-Serwis/Łódź", "biuroserwislodz"}};
  for (const auto& k : keys) EXPECT_EQ(company_name_key(k.in), k.out) << k.in;
  EXPECT_EQ(title_tokens("RE: Fwd: Awaria drukarki - pilne!"), (Words{"awaria", "drukarki"}));
  // FV and 15 are dropped as too short. The remaining 2024 is a token but not an identifier, as
  // digits alone do not make one.
  EXPECT_EQ(title_tokens("Re: Re: FV/2024/15"), (Words{"2024"}));
  EXPECT_TRUE(identifier_tokens(title_tokens("Re: Re: FV/2024/15")).empty());
  // Tokens come back sorted, not in reading order: zam12345 precedes zamowienie because “1” sorts
  // before “o”. Its mix of letters and digits makes it an identifier.
  EXPECT_EQ(title_tokens("Zamówienie ZAM12345"), (Words{"zam12345", "zamowienie"}));
  EXPECT_EQ(identifier_tokens(title_tokens("Zamówienie ZAM12345")), (Words{"zam12345"}));
  EXPECT_EQ(title_tokens("Awaria re: awaria"), (Words{"awaria"}));  // markers after a word stay, then fall to length
}

MatchCandidate candidate(const std::string& subject, std::int64_t created = 1780000000) {
  MatchCandidate c;
  c.subject = subject;
  c.ticket_id = 1;
  c.created_at = created;
  return c;
}
ZeltraOpenTask task(const std::string& title, const std::string& customer_name = "", std::int64_t customer = 0,
                    const std::string& entered = "") {
  ZeltraOpenTask t;
  t.number = "1";
  t.name = title;
  t.customer_name = customer_name;
  t.customer = customer;
  t.entered = entered;
  return t;
}

// A score is 70 times the title similarity, plus 25 for the firm or the remembered customer and 5
// for a close entry date, rounded: 0.95 gives 66.5 and so 67. Similarity starts as twice the
// shared words over the words of both sides: two words against three, both shared, is 4/5 = 0.8.
TEST(ZeltraMatchScore, ThresholdsAndReasons) {
  struct Case {
    const char* label;
    ZeltraOpenTask task;
    MatchCandidate ticket;
    std::optional<std::int64_t> score;
    Words reasons;
  };
  // This name and “ACME SA” share the key acme, which adds 25 to the 28 that a 0.4 title earns.
  MatchCandidate same_company = candidate("Awaria sieci w biurze teraz");
  same_company.name = "ACME Sp. z o.o.";
  // A matching customer id adds 25, but a different one cancels the pair even when the titles are
  // identical. A match cannot carry a title with no shared word either.
  MatchCandidate remembered = candidate("Awaria drukarki");
  remembered.customer_id = 9;
  MatchCandidate by_domain = candidate("Awaria sieci w biurze teraz");
  by_domain.domains = {"acme.pl"};
  const std::vector<Case> cases = {
      {"dice 0.8", task("Awaria drukarki biuro"), candidate("Awaria drukarki"), 56, {"tytuł zgodny w 80%"}},
      {"shared identifier", task("Zlecenie ZAM12345"), candidate("ZAM12345 faktura"), 67, {"tytuł zgodny w 95%"}},
      {"identifiers differ", task("ZAM12345", "ACME", 9), remembered, std::nullopt, {}},
      {"0.4 and the same firm", task("Awaria sieci druk skaner toner kabel", "ACME SA"), same_company, 53,
       {"tytuł zgodny w 40%", "ta sama firma"}},
      {"0.4 alone", task("Awaria sieci druk skaner toner kabel"), candidate("Awaria sieci w biurze teraz"), std::nullopt, {}},
      {"firm by mail domain", task("Awaria sieci druk skaner toner kabel", "ACME"), by_domain, 53,
       {"tytuł zgodny w 40%", "ta sama firma"}},
      {"two-byte firm key", task("Awaria sieci druk skaner toner kabel", "AB"), [] {
         // Both sides have the key ab, yet it earns no firm bonus, so the 0.4 title stands alone
         // and gives no score.
         MatchCandidate c = candidate("Awaria sieci w biurze teraz");
         c.name = "AB";
         return c;
       }(), std::nullopt, {}},
      {"remembered customer", task("Awaria drukarki", "", 9), remembered, 95, {"tytuł zgodny w 100%", "zapamiętany klient"}},
      {"remembered other customer", task("Awaria drukarki", "", 8), remembered, std::nullopt, {}},
      // Every subject word in the title lifts 8/9 to 0.9.
      {"contained and two days off", task("Awaria drukarki biuro sieci ups", "", 0, "2026-05-26 20:26:40"),
       candidate("Awaria drukarki biuro sieci"), 68, {"tytuł zgodny w 90%", "data zbliżona"}},
      {"0.6 alone", task("Awaria drukarki biuro sieci toner kabel"), candidate("Awaria drukarki biuro skaner"),
       std::nullopt, {}},
  };
  for (const auto& c : cases) {
    auto s = ticket_task_score(c.task, c.ticket);
    ASSERT_EQ(s.has_value(), c.score.has_value()) << c.label;
    if (!s) continue;
    EXPECT_EQ(s->score, *c.score) << c.label;
    EXPECT_EQ(s->reasons, c.reasons) << c.label;
  }
}

// The text is trimmed and must carry seconds. For the doubled autumn hour, 1792888200 is 00:30
// UTC, that is 02:30 at +02:00; the later reading would be 3600 more.
TEST(ZeltraMatchScore, EntryTimesInTheLocalZone) {
  struct Case {
    const char* zone;
    const char* text;
    std::optional<std::int64_t> instant;
  } cases[] = {
      {"UTC", "2026-05-28 20:26:40", 1780000000},
      {"Europe/Warsaw", " 2026-05-28 22:26:40 ", 1780000000},
      // The autumn hour that happens twice takes the earlier instant; the spring one that never
      // happens gives no time.
      {"Europe/Warsaw", "2026-10-25 02:30:00", 1792888200},
      {"Europe/Warsaw", "2026-03-29 02:30:00", std::nullopt},
      {"UTC", "2026-03-29 02:30:00", 1774751400},
      {"UTC", "2026-05-28 20:26", std::nullopt},
      {"UTC", "", std::nullopt},
  };
  for (const auto& c : cases) {
    // Lives for one pass of the loop, so TZ is put back before the next case sets its own zone.
    test::ScopedTz tz(c.zone);
    EXPECT_EQ(zeltra_local_instant(c.text), c.instant) << c.zone << " " << c.text;
  }
}

TEST(ZeltraMatchPairs, BestFirstEachTicketAndTaskOnce) {
  std::vector<ZeltraOpenTask> tasks = {task("Awaria drukarki"), task("Awaria drukarki biuro")};
  tasks[0].number = "10";
  tasks[1].number = "11";
  std::vector<MatchCandidate> tickets = {candidate("Awaria drukarki biuro"), candidate("Awaria drukarki"),
                                         candidate("Awaria drukarki")};
  // Ids run against the order in the vector, so the tie has to be settled by id and not by
  // position.
  tickets[0].ticket_id = 3;
  tickets[1].ticket_id = 2;
  tickets[2].ticket_id = 1;
  const auto pairs = zeltra_match_pairs(tasks, tickets);
  ASSERT_EQ(pairs.size(), 2u);
  // Ticket 1 and 2 tie on task 10 at 70: the lower id wins it; ticket 3 takes task 11, ticket 2 gets
  // nothing since 11 is gone.
  EXPECT_EQ(pairs[0].ticket_id, 1);
  EXPECT_EQ(pairs[0].task_number, "10");
  EXPECT_EQ(pairs[1].ticket_id, 3);
  EXPECT_EQ(pairs[1].task_number, "11");
}

}  // namespace
}  // namespace torvelle::connectors
