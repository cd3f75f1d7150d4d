// What of the owner's knowledge and templates goes into a reply prompt: everything in the stored
// order while it fits, else ranked by shared word stems and walked with the budget (a later,
// shorter text still goes in, only the top one is cut, the rest named as left out); the knowledge
// sources drawn from what went in; and the similar past threads: query stems, the FTS query, the
// overlap rule, the ranking weights and the budget walk, and the search over a small database.
#include <gtest/gtest.h>

#include <string>

#include "ai/reply/selection.h"
#include "ai/reply/similar.h"
#include "assess_fixture.h"
#include "lib/unicode.h"
#include "store/sqlite.h"

namespace torvelle::ai {
namespace {

// The count is in repeats of `fill`, not bytes: `chars(11980, "ż")` is 11,980 characters but twice
// as many bytes in UTF-8. The cut tests rely on this to show that budgets are measured in
// characters.
std::string chars(std::size_t n, std::string_view fill = "x") {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += fill;
  return out;
}

// An entry of exactly `cost` characters (title plus body) whose body starts with `words`.
SelectionText sized(std::string title, std::string words, std::size_t cost) {
  // Title and words are counted in characters and the rest is filled with "x": `sized("Zwroty",
  // "", 6000)` has 6 characters of title and 5,994 of body. The subtraction below is unsigned, so
  // `cost` must be at least `used`; a smaller value would wrap round to a huge fill length.
  const std::size_t used = unicode::char_count(title) + unicode::char_count(words);
  return {std::move(title), words + chars(cost - used)};
}

// Keeps the order in which the walk put the texts in, so comparing with an expected list checks
// the ranking as well as the choice.
std::vector<std::string> titles(const PromptSelection& s) {
  std::vector<std::string> out;
  for (const auto& [t, _] : s.included) out.push_back(t);
  return out;
}

// Runs the walk with the knowledge budget of 12,000 characters, where titles count towards the
// cost. Each case fixes both lists, so a text that silently vanished from `included` without being
// named in `left_out` would fail too.
TEST(ReplySelection, KnowledgeWalks) {
  const std::string query = "Faktura\nProszę o fakturę VAT do zamówienia.\n";
  struct Case {
    const char* name;
    std::vector<SelectionText> texts;
    std::vector<std::string> included;
    std::vector<std::string> left_out;
  };
  // In the second case "Faktury" ranks first and takes 6,001, so "Zwroty" with 6,000 misses the
  // remaining 5,999 by one. In the third, 7,000 leaves 5,000: the second-ranked 6,000 is passed
  // over and the 4,000 behind it still goes in. In the last two the winner leaves too little for
  // the other text, so the list shows directly which one ranked first.
  const Case cases[] = {
      {"12,000 go in unranked, in the stored order",
       {sized("Zwroty", "", 6000), sized("Faktury", "faktura vat ", 6000)}, {"Zwroty", "Faktury"}, {}},
      {"12,001 start the ranking",
       {sized("Zwroty", "", 6000), sized("Faktury", "faktura vat ", 6001)}, {"Faktury"}, {"Zwroty"}},
      {"7,000, 6,000 and 4,000: the first and the third",
       {sized("Trzeci", "vat ", 4000), sized("Pierwszy", "faktura vat zamówienie ", 7000),
        sized("Drugi", "faktura vat ", 6000)},
       {"Pierwszy", "Trzeci"}, {"Drugi"}},
      {"a title word counts three times a body word",
       {sized("Cennik", "vat zamówienie ", 7000), sized("Fakturę", "", 6000)}, {"Fakturę"}, {"Cennik"}},
      {"equal scores by title key: Ceny before dostawa",
       {sized("dostawa", "", 7000), sized("Ceny", "", 7000)}, {"Ceny"}, {"dostawa"}},
  };
  for (const auto& c : cases) {
    // Knowledge breaks equal scores by title, which is why "Ceny" wins although "dostawa" is
    // stored before it. Templates below pass `Position` instead.
    const auto s = prompt_selection_walk(c.texts, query, kKnowledgePromptBudget, kKnowledgeCutMarker,
                                         SelectionTieBreak::TitleKey);
    EXPECT_EQ(titles(s), c.included) << c.name;
    EXPECT_EQ(s.left_out, c.left_out) << c.name;
  }
}

TEST(ReplySelection, OnlyTheTopRankedTextIsCut) {
  // With the 20-character title this comes to 15,000 characters, 3,000 over the budget. Being the
  // only text, it is also the top one, so it is cut instead of left out.
  const std::string body = chars(14980, "ż");
  const auto one = prompt_selection_walk({{chars(20, "T"), body}}, "q", kKnowledgePromptBudget, kKnowledgeCutMarker,
                                         SelectionTieBreak::TitleKey);
  ASSERT_EQ(one.included.size(), 1u);
  // The title is paid for first: 12,000 - 20 leaves 11,980 characters of body. The marker is added
  // after the cut and is not taken from the budget. The cut must fall between characters, since
  // "ż" takes two bytes.
  EXPECT_EQ(one.included[0].second, chars(11980, "ż") + std::string(kKnowledgeCutMarker));
  EXPECT_TRUE(one.left_out.empty());

  // "Duże" is the only text with the query's word, so it ranks first and is cut to fill the whole
  // budget. The other two cost only a few characters each, but nothing is left for them, and they
  // are named as left out.
  const auto many = prompt_selection_walk({{"Małe", "x"}, {"Duże", "faktura " + chars(13000)}, {"Średnie", "y"}},
                                          "faktura", kKnowledgePromptBudget, kKnowledgeCutMarker,
                                          SelectionTieBreak::TitleKey);
  EXPECT_EQ(titles(many), std::vector<std::string>{"Duże"});
  EXPECT_EQ(many.left_out, (std::vector<std::string>{"Małe", "Średnie"}));
  // The title "Duże" is 4 characters, so 11,996 characters of the body stay, followed by the
  // marker.
  EXPECT_EQ(unicode::char_count(many.included[0].second), 12000 - 4 + unicode::char_count(kKnowledgeCutMarker));
}

// First checks how a template becomes a candidate, with its label built from name and shortcut and
// its HTML body turned into trimmed plain text, then runs the same walk as for knowledge with the
// smaller template budget and its own tie rule.
TEST(ReplySelection, TemplateWalks) {
  knowledge::ReplyTemplate tpl;
  tpl.name = "Podziękowanie";
  tpl.shortcut = "dzieki";
  tpl.body = "<p>  Dziękujemy za <b>wiadomość</b>.  </p>";
  const SelectionText labelled = template_candidate(tpl);
  EXPECT_EQ(labelled.title, "Podziękowanie (/dzieki)");
  EXPECT_EQ(labelled.text, "Dziękujemy za wiadomość.");
  // Without a shortcut the label is the bare name, with no empty parentheses, and a body of
  // nothing but markup and blanks gives an empty text.
  tpl.shortcut.clear();
  tpl.body = "<p> </p>";
  EXPECT_EQ(template_candidate(tpl).title, "Podziękowanie");
  EXPECT_EQ(template_candidate(tpl).text, "");

  const std::string query = "Faktura\nProszę o fakturę.\n";
  struct Case {
    const char* name;
    std::vector<SelectionText> texts;
    std::vector<std::string> included;
    std::vector<std::string> left_out;
  };
  // The budget here is 6,000. In the third case "A" takes 3,500; "C" and "B" share no word with
  // the query, so list order puts "C" first, its 2,000 fits the remaining 2,500, and "B" with
  // 3,000 does not fit the last 500. In the second case "A" leaves 2,999, one short of what "B"
  // needs.
  const Case cases[] = {
      {"6,000 unranked", {sized("B", "", 3000), sized("A", "", 3000)}, {"B", "A"}, {}},
      {"6,001 ranked", {sized("B", "", 3000), sized("A", "faktura ", 3001)}, {"A"}, {"B"}},
      {"3,500, 3,000 and 2,000", {sized("C", "", 2000), sized("A", "faktura faktury ", 3500), sized("B", "x ", 3000)},
       {"A", "C"}, {"B"}},
      {"equal scores keep the list order whatever the names", {sized("Zeta", "", 3500), sized("Alfa", "", 3500)},
       {"Zeta"}, {"Alfa"}},
      {"a shortcut's word counts as a label word", {sized("Inne", "", 3500), sized("Wzór (/faktura)", "", 3500)},
       {"Wzór (/faktura)"}, {"Inne"}},
  };
  for (const auto& c : cases) {
    // `Position` keeps the caller's order among equal scores, so "Zeta" stays ahead of "Alfa";
    // with `TitleKey` that case would turn round.
    const auto s =
        prompt_selection_walk(c.texts, query, kTemplatePromptBudget, kTemplateCutMarker, SelectionTieBreak::Position);
    EXPECT_EQ(titles(s), c.included) << c.name;
    EXPECT_EQ(s.left_out, c.left_out) << c.name;
  }
  // The 5 characters of "Label" leave 5,995 for the text, again with the marker on top of the
  // budget.
  const auto cut = prompt_selection_walk({{"Label", chars(7000)}}, query, kTemplatePromptBudget, kTemplateCutMarker,
                                         SelectionTieBreak::Position);
  EXPECT_EQ(cut.included[0].second, chars(5995) + std::string(kTemplateCutMarker));
}

TEST(ReplySelection, KnowledgeSourcesComeFromWhatWentIn) {
  std::vector<knowledge::KnowledgeInForce> entries;
  std::vector<std::pair<std::string, std::string>> included;
  // Builds 35 entries whose titles are distinct, because sources are matched to the prompt by
  // title. Only the last one, with id 35, contains the query's word, so ranking has to move it
  // from the end to the front.
  for (int i = 0; i < 35; ++i) {
    knowledge::KnowledgeInForce e;
    e.entry.id = i + 1;
    e.entry.title = "Wpis " + std::to_string(i);
    e.entry.body = i == 34 ? "faktura " + chars(3500) : "treść";
    entries.push_back(e);
    included.emplace_back(e.entry.title, e.entry.body);
  }
  // Swaps the last included text for a shortened one, as a cut in the prompt would leave it. The
  // source must still be found, and its text must come from the entry.
  included.pop_back();
  included.emplace_back("Wpis 34", "cut text");  // titles match, texts do not matter
  // This entry matches the query well but is absent from `included`, so it must not be offered as
  // a source however high it would rank.
  entries.push_back({{99, std::nullopt, "Nie w prompcie", "faktura", 0, 0}, knowledge::KnowledgeScope::Profile});
  const auto sources = knowledge_sources(entries, included, "Faktura\nfaktura\n");
  ASSERT_EQ(sources.size(), kKnowledgeSourcesMax);
  EXPECT_EQ(sources[0].id, 35);
  EXPECT_EQ(sources[0].kind, "knowledge");
  // The stored body has 3,508 characters ("faktura " plus 3,500) and the source keeps 3,000 of
  // them. The included "cut text" would be far shorter, so this also shows which text was used.
  EXPECT_EQ(unicode::char_count(sources[0].text), 3000u);
  EXPECT_EQ(sources[0].n, 0u);
  for (const auto& s : sources) EXPECT_NE(s.id, 99);
  EXPECT_TRUE(knowledge_sources(entries, {}, "faktura").empty());
}

TEST(SimilarThreads, QueryStemsAndTheFtsQuery) {
  // Stems here are five characters long and keep their Polish letters. The greeting, the request,
  // the short words and the number are dropped, as they would match almost any thread.
  EXPECT_EQ(similar_query_stems("Dzień dobry, proszę o fakturę za zamówienie 123"),
            (std::vector<std::string>{"faktu", "zamów"}));
  // Inflected forms and capitals fold into one stem, so repeating a word does not raise the number
  // of stems that the overlap rule looks at.
  EXPECT_EQ(similar_query_stems("Faktura, faktury, FAKTURA"), std::vector<std::string>{"faktu"});
  std::string many;
  for (const char* w : {"alfa", "beta", "gamma", "delta", "epsilon", "zeta", "theta", "iota", "kappa", "lambda",
                        "omikron", "sigma", "tau", "ypsilon", "omega", "rho", "chi", "psi"})
    many += std::string(w) + " ";
  // Eighteen distinct words go in and the first sixteen are kept in text order, so "rho" is the
  // last and "chi" and "psi" are dropped.
  const auto sixteen = similar_query_stems(many);
  ASSERT_EQ(sixteen.size(), kSimilarStemsMax);
  EXPECT_EQ(sixteen.back(), "rho");
  // Each stem is quoted, so FTS5 reads it as text and not as query syntax, and the star makes it a
  // prefix match, which lets "faktu" find every inflected form. Diacritics are folded here, "ł"
  // included, while the stems themselves keep them.
  EXPECT_EQ(similar_fts_query({"faktu", "złoty", "zł"}), "\"faktu\"* OR \"zloty\"* OR \"zl\"*");
  EXPECT_EQ(similar_fts_query({}), "");
  EXPECT_TRUE(similar_query_stems("Dzień dobry, 12345 ok").empty());
}

// Builds a thread whose question and answer together cost exactly `cost` characters; the answer
// takes the odd one. `score` is a bm25 value as FTS5 gives it, where the more negative number is
// the better match.
SimilarThread candidate(std::int64_t id, std::size_t overlap, double score, std::size_t cost = 100,
                        bool client = false, bool company = false) {
  SimilarThread t;
  t.ticket_id = id;
  t.overlap = overlap;
  t.score = score;
  t.question = chars(cost / 2);
  t.answer = chars(cost - cost / 2);
  t.same_client = client;
  t.same_company = company;
  return t;
}

std::vector<std::int64_t> ids(const std::vector<SimilarThread>& v) {
  std::vector<std::int64_t> out;
  for (const auto& t : v) out.push_back(t.ticket_id);
  return out;
}

TEST(SimilarThreads, SelectionKeepsRanksAndBudgets) {
  // With one query stem an overlap of 1 is enough; with more it takes 2. No answer, no source.
  EXPECT_EQ(ids(similar_threads_select({candidate(1, 1, -1), candidate(2, 0, -2)}, 1)), std::vector<std::int64_t>{1});
  EXPECT_EQ(ids(similar_threads_select({candidate(1, 1, -1), candidate(2, 2, -0.5)}, 3)), std::vector<std::int64_t>{2});
  // Overlap and score are both good enough here, so only the answer of nothing but whitespace can
  // be what drops the thread.
  auto silent = candidate(3, 2, -9);
  silent.answer = " \n ";
  EXPECT_TRUE(similar_threads_select({silent}, 2).empty());
  // Same company with overlap 2 weighs 7, same contact with overlap 1 weighs 8; equal weight goes
  // to the better bm25, then the newer thread.
  EXPECT_EQ(ids(similar_threads_select({candidate(1, 2, -5, 100, false, true), candidate(2, 1, -1, 100, true)}, 1)),
            (std::vector<std::int64_t>{2, 1}));
  EXPECT_EQ(ids(similar_threads_select({candidate(1, 2, -1), candidate(2, 2, -1, 100, true, true)}, 2)),
            (std::vector<std::int64_t>{2, 1}));
  auto older = candidate(1, 2, -3);
  older.last_message_at = 10;
  auto newer = candidate(2, 2, -3);
  newer.last_message_at = 20;
  // Thread 3 leads on bm25 alone (-4 against -3). The other two are equal in overlap and score, so
  // the later `last_message_at` puts 2 before 1.
  EXPECT_EQ(ids(similar_threads_select({older, newer, candidate(3, 2, -4)}, 2)), (std::vector<std::int64_t>{3, 2, 1}));
  // 1,800, 1,800, 1,500 and 800 in rank order: the third does not fit what is left.
  EXPECT_EQ(ids(similar_threads_select({candidate(1, 4, -4, 1800), candidate(2, 3, -3, 1800),
                                        candidate(3, 2, -2, 1500), candidate(4, 2, -1, 800)},
                                       4)),
            (std::vector<std::int64_t>{1, 2, 4}));
  // Five equal threads of 100 characters cost 500 in all, far below the 4,400 the case above
  // fitted in, so it is the cap on the number of sources that applies here.
  EXPECT_EQ(similar_threads_select({candidate(1, 2, -1), candidate(2, 2, -1), candidate(3, 2, -1),
                                    candidate(4, 2, -1), candidate(5, 2, -1)},
                                   2)
                .size(),
            kSimilarSourcesMax);
}

// Adds what the search has to tell apart: a second account (2) with its own inbox (folder 4), a
// trash folder (5) in account 1, and a client (7) that `thread` gives to each ticket.
class SimilarDb : public test::AssessDb {
 protected:
  SimilarDb() {
    exec("INSERT INTO accounts (id, name, email, username, imap_host, imap_port, imap_security, smtp_host, smtp_port, "
         "smtp_security) VALUES (2, 'Sklep', 'sklep@firma.example', 's', 'h', 993, 'tls', 'h', 465, 'tls');"
         "INSERT INTO folders (id, account_id, path, name, role) VALUES (4, 2, 'INBOX', 'INBOX', 'inbox'),"
         "(5, 1, 'Trash', 'Trash', 'trash');"
         "INSERT INTO clients (id, name, email, domain) VALUES (7, 'Klient', 'k@klient.example', 'klient.example');");
  }
  // Creates one ticket with a customer question and, unless `answer` is empty, a later outgoing
  // reply. For an account other than 1 both messages go to folder 4 and `answer_folder` is
  // ignored.
  std::int64_t thread(std::string_view status, std::string_view question, std::string_view answer,
                      std::int64_t account = 1, std::int64_t answer_folder = kSent) {
    auto t = add_ticket(3, "ai");
    exec("UPDATE tickets SET status = '" + std::string(status) + "', account_id = " + std::to_string(account) +
         ", client_id = 7 WHERE id = " + std::to_string(t));
    add_message(t, kNow - 500, question, std::nullopt, account == 1 ? kInbox : 4);
    if (!answer.empty())
      add_message(t, kNow - 400, answer, std::nullopt, account == 1 ? answer_folder : 4, true, "pomoc@firma.example");
    return t;
  }
};

TEST_F(SimilarDb, OnlyClosedThreadsOfTheAccountWithAnAnswerAndSharedWords) {
  const std::string question = "Gdzie jest faktura za zamówienie 77?";
  const auto good = thread("closed", question, "Fakturę za zamówienie wysłaliśmy wczoraj.");
  thread("closed", question, "");                                     // never answered
  thread("closed", question, "Faktura poszła.", 1, 5);                // the answer lies in the trash
  thread("open", question, "Fakturę za zamówienie wyślemy.");        // not closed
  thread("closed", question, "Fakturę za zamówienie wysłaliśmy.", 2);  // another account
  thread("closed", "Pytanie o fakturę", "Proszę bardzo.");          // one shared stem of two
  // This thread meets every condition that `good` meets, but it is the ticket being answered, so
  // `target.ticket_id` must keep it out of its own results.
  const auto own = thread("closed", question, "Fakturę za zamówienie wysłaliśmy.");
  ReplyTarget target;
  target.account_id = 1;
  target.ticket_id = own;
  target.client_id = 7;
  // The query gives two stems, "faktu" and "zamów", so two shared stems are required; that is what
  // rules out "Pytanie o fakturę" above.
  auto found = similar_threads_find(conn_, target, "Faktura\nProszę o fakturę za zamówienie.\n");
  ASSERT_TRUE(found.ok()) << error_debug(found.error());
  ASSERT_EQ(ids(*found), std::vector<std::int64_t>{good});
  const SimilarThread& t = found->front();
  EXPECT_EQ(t.question, question);
  EXPECT_EQ(t.answer, "Fakturę za zamówienie wysłaliśmy wczoraj.");
  EXPECT_EQ(t.overlap, 2u);
  EXPECT_TRUE(t.same_client);
  EXPECT_FALSE(t.same_company);
  EXPECT_LT(t.score, 0);
  const auto sources = similar_threads_as_sources(*found);
  ASSERT_EQ(sources.size(), 1u);
  EXPECT_EQ(sources[0].kind, "ticket");
  EXPECT_EQ(sources[0].question, question);
  // The date is neither the question's time (kNow - 500) nor the answer's (kNow - 400).
  EXPECT_EQ(sources[0].date, kNow);
  // This text yields no stems and therefore an empty FTS query; the search has to answer with an
  // empty list and not with an error.
  auto none = similar_threads_find(conn_, target, "Dzień dobry, 123");
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}


TEST_F(SimilarDb, TheSearchRunsTheMatchOnceNotPerCandidateMessage) {
  thread("closed", "Gdzie jest faktura?", "Fakturę wysłaliśmy.");
  // Asks SQLite for the plan of the very statement the search runs, with the same kinds of bound
  // values. The fourth column of each row is the readable detail.
  auto plan = store::query_all<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::string>>(
      conn_, "EXPLAIN QUERY PLAN " + std::string(kSimilarCandidateSql), std::string("\"faktu\"*"), std::int64_t{1},
      std::nullopt, kSimilarCandidatesMax);
  ASSERT_TRUE(plan.ok()) << error_debug(plan.error());
  // Stays empty if no plan row mentions `mail_index`, in which case the first expectation below
  // fails instead of the test passing without having checked anything.
  std::string scan;
  for (const auto& row : *plan)
    if (std::get<3>(row).find("mail_index") != std::string::npos) scan = std::get<3>(row);
  // FTS5 names its constraints after the index number: "M" the match alone, "=M" a rowid lookup
  // with the match repeated for each one.
  EXPECT_NE(scan.find("VIRTUAL TABLE INDEX"), std::string::npos) << scan;
  EXPECT_EQ(scan.find(":="), std::string::npos) << scan;
}

}  // namespace
}  // namespace torvelle::ai
