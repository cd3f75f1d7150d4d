// The message filter of search_messages and mark_messages answered through the indexes: on a
// generated profile every filter of a table gives the answers of the statements that read every
// message row (kept here as the oracle), and the statements run instead read no message row
// beyond those the indexes name.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "mcp/tools/mail_filter.h"
#include "mcp/tools_fixture.h"
#include "search/search_text.h"
#include "support/statement_trace.h"

namespace torvelle::mcp::tools {
namespace {

struct Answer {
  std::int64_t total = 0;
  std::vector<std::int64_t> ids;
  bool operator==(const Answer&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Answer& a) {
  os << "total " << a.total << ", ids";
  for (const std::int64_t id : a.ids) os << ' ' << id;
  return os;
}

class MailFilterIndex : public test::ToolDb {
 protected:
  void SetUp() override {
    generate(100);
    // A category on every seventh message, for the filter's category criterion.
    exec("INSERT INTO mail_categories (id, name, name_key, keyword) VALUES (1, 'Pilne', 'pilne', '$kzr.pilne');"
         "INSERT INTO message_categories (message_id, category_id) SELECT id, 1 FROM messages WHERE id % 7 = 0");
  }

  // What search_messages answered before the indexes: one count over the condition and the
  // newest three times the limit rows, a Message-ID listed once.
  Answer oracle_search(const Json& args) {
    auto g = store::store_lock(store_);
    EXPECT_TRUE(g.ok());
    auto filter = tool_mail_filter_read(g->conn(), args);
    EXPECT_TRUE(filter.ok());
    const auto sql = tool_mail_filter_sql(*filter);
    if (!sql) return {};
    const std::int64_t limit = args.value("limit", 20);
    const std::string from = " FROM messages m JOIN folders f ON f.id = m.folder_id WHERE " + sql->condition;
    Answer out;
    auto count = g->conn().prepare("SELECT count(*)" + from);
    EXPECT_TRUE(count.ok());
    filter_params_bind(*count, sql->params);
    EXPECT_TRUE(count->step().value_or(false));
    out.total = count->column_int64(0);
    auto list = g->conn().prepare("SELECT m.id, m.message_id" + from + " ORDER BY m.date DESC, m.id DESC LIMIT ?" +
                                  std::to_string(sql->params.size() + 1));
    EXPECT_TRUE(list.ok());
    filter_params_bind(*list, sql->params);
    list->bind(static_cast<int>(sql->params.size()) + 1, limit * 3);
    std::unordered_set<std::string> seen;
    while (list->step().value_or(false)) {
      if (static_cast<std::int64_t>(out.ids.size()) >= limit) continue;
      if (!list->column_is_null(1) && !seen.insert(std::string(list->column_text(1))).second) continue;
      out.ids.push_back(list->column_int64(0));
    }
    return out;
  }

  // What the marking plan chose before: every row of the condition that the change alters
  // (matched), the newest 500 of them (the targets).
  Answer oracle_mark(const Json& filter_args) {
    auto g = store::store_lock(store_);
    EXPECT_TRUE(g.ok());
    auto filter = tool_mail_filter_read(g->conn(), filter_args);
    EXPECT_TRUE(filter.ok());
    const auto sql = tool_mail_filter_sql(*filter);
    if (!sql) return {};
    auto st = g->conn().prepare("SELECT m.id FROM messages m JOIN folders f ON f.id = m.folder_id WHERE " +
                                sql->condition + " AND (m.seen <> 1) ORDER BY m.date DESC, m.id DESC");
    EXPECT_TRUE(st.ok());
    filter_params_bind(*st, sql->params);
    Answer out;
    while (st->step().value_or(false)) {
      if (++out.total <= kMarkBatch) out.ids.push_back(st->column_int64(0));
    }
    return out;
  }

  Answer searched(const Json& args) {
    const Json r = ok("search_messages", args);
    Answer out;
    if (r.is_null()) return out;
    out.total = r["total"].get<std::int64_t>();
    for (const auto& m : r["messages"]) out.ids.push_back(m["id"].get<std::int64_t>());
    return out;
  }

  Answer planned(const Json& filter_args) {
    auto g = store::store_lock(store_);
    EXPECT_TRUE(g.ok());
    auto plan = mark_plan_build(g->conn(), Json{{"read", true}, {"filter", filter_args}});
    EXPECT_TRUE(plan.ok()) << filter_args.dump() << (plan.ok() ? "" : error_debug(plan.error()));
    if (!plan.ok()) return {};
    return Answer{plan->matched, plan->targets};
  }
};

// Words of the generated bodies and subjects, prefixes, the middle of a word that only the subject
// holds as written, diacritics folded or typed, sender names and addresses whole and in part, the
// texts too short for the trigrams, and each with the other criteria of the filter.
const Json kFilters[] = {
    {{"query", "faktura"}},
    {{"query", "fak"}},
    {{"query", "zeppelin"}},
    {{"query", "invoice"}},
    {{"query", "nvoic"}},
    {{"query", "eklamac"}},
    {{"query", "ABC-123"}},
    {{"query", "abc"}},
    {{"query", "Łódź"}},
    {{"query", "lodz"}},
    {{"query", "żółć"}},
    {{"query", "ółć"}},
    {{"query", "dostawa paczka"}},
    {{"query", "\"dzien dobry\""}},
    {{"query", "Klient 12"}},
    {{"query", "klient12@x"}},
    {{"query", "ient4"}},
    {{"query", "x.example"}},
    {{"query", "pomoc@firma.example"}},
    {{"query", "100%"}},
    {{"query", "zz"}},
    {{"query", "o"}},
    {{"query", "!!!"}},
    {{"query", "brak takiego slowa"}},
    {{"from", "Klient 3"}},
    {{"from", "klient3"}},
    {{"from", "KLIENT"}},
    {{"from", "x.example"}},
    {{"from", "firma"}},
    {{"from", "k3"}},
    {{"query", "faktura"}, {"from", "klient1"}},
    {{"query", "zz"}, {"from", "Klient 2"}},
    {{"query", "faktura"}, {"folder_role", "inbox"}},
    {{"query", "faktura"}, {"folder_id", 4}},
    {{"query", "faktura"}, {"account_id", 1}},
    {{"query", "faktura"}, {"account_id", 2}},
    {{"query", "faktura"}, {"unread", true}},
    {{"query", "faktura"}, {"unread", false}},
    {{"query", "faktura"}, {"flagged", true}},
    {{"query", "faktura"}, {"flagged", false}},
    {{"query", "faktura"}, {"category", "Pilne"}},
    {{"query", "faktura"}, {"date_from", "2026-04-01"}, {"date_to", "2026-05-01"}},
    {{"query", "nvoic"}, {"folder_role", "sent"}},
    // Criteria of the folder alone, with hits enough that the folders' messages are listed (a
    // common word) and so few that each hit is looked up (a rare one), and folders that hold none.
    {{"query", "faktura"}, {"folder_role", "inbox"}, {"account_id", 1}},
    {{"query", "faktura invoice"}, {"folder_id", 1}},
    {{"query", "faktura"}, {"folder_id", 999}},
    {{"query", "faktura"}, {"folder_role", "archive"}},
    {{"query", "zeppelin"}, {"folder_role", "inbox"}},
    {{"query", "ABC-123"}, {"folder_id", 5}},
    {{"from", "klient"}, {"unread", true}, {"date_from", "2026-03-01"}},
};

TEST_F(MailFilterIndex, AnswersEqualThoseOfTheFullReadForEveryFilter) {
  for (const Json& filter : kFilters) {
    SCOPED_TRACE(filter.dump());
    for (const int limit : {1, 20, 50}) {
      Json args = filter;
      args["limit"] = limit;
      EXPECT_EQ(searched(args), oracle_search(args)) << "limit " << limit;
    }
    EXPECT_EQ(planned(filter), oracle_mark(filter));
  }
  // The table reaches the cases that matter: a word found in many messages, a part of a word that
  // only the subject's text holds, a sender's name.
  EXPECT_GT(oracle_search(Json{{"query", "faktura"}}).total, 60);
  EXPECT_GT(oracle_search(Json{{"query", "nvoic"}}).total, 0);
  EXPECT_GT(oracle_search(Json{{"from", "Klient 3"}}).total, 0);
}

// Read in pieces, with the Store let go between them, the indexes give the rows that one statement
// per index gives: pieces of a word or two, a range of a few ids and a run of a word or two of the
// vocabulary split every prefix down to single words and every word into ranges of ids.
TEST_F(MailFilterIndex, PiecesBetweenYieldsGiveTheRowsOfWholeStatements) {
  const MailIndexPieces tiny[] = {
      MailIndexPieces{},
      MailIndexPieces{.docs = 10, .words = 1, .run = 1, .word_ids = 40, .ids = 60},
      MailIndexPieces{.docs = 5, .words = 3, .run = 2, .word_ids = 17, .ids = 9},
  };
  auto g = store::store_lock(store_);
  ASSERT_TRUE(g.ok());
  store::Connection& c = g->conn();
  int yields = 0;
  const std::function<Status()> between = [&yields] {
    ++yields;
    return Status{};
  };
  auto rows_of = [](const std::optional<FilterRows>& r) {
    std::vector<std::int64_t> out{r ? r->total : -1};
    if (r)
      for (const FilterRow& row : r->first) out.push_back(row.id);
    return out;
  };
  for (const Json& args : kFilters) {
    SCOPED_TRACE(args.dump());
    auto filter = tool_mail_filter_read(c, args);
    ASSERT_TRUE(filter.ok());
    auto whole = tool_mail_filter_rows(c, *filter, 60);
    ASSERT_TRUE(whole.ok());
    for (const MailIndexPieces& pieces : tiny) {
      auto in_pieces = tool_mail_filter_rows(c, *filter, 60, {}, between, pieces);
      ASSERT_TRUE(in_pieces.ok()) << error_debug(in_pieces.error());
      EXPECT_EQ(rows_of(*in_pieces), rows_of(*whole)) << "pieces of " << pieces.docs << " documents";
    }
  }

  // The full-text hits alone, for prefixes that start many words (down to one letter) and a word
  // of two letters, beside a phrase, folded letters and words found nowhere.
  auto one_match = [&](const std::vector<search::SearchTerm>& terms) {
    auto st = c.prepare("SELECT rowid FROM mail_index WHERE mail_index MATCH ?1 ORDER BY rowid");
    EXPECT_TRUE(st.ok());
    st->bind(1, *search::quote_fts_terms(terms));
    std::vector<std::int64_t> out;
    while (st->step().value_or(false)) out.push_back(st->column_int64(0));
    return out;
  };
  // Those read as one statement: a phrase. Folded words are read by the form the index stores.
  const std::set<std::string_view> whole_statements = {"\"dzien dobry\""};
  for (const char* text : {"f", "fa", "fak", "o", "k", "1", "inv", "faktura dostawa", "p d", "\"dzien dobry\"",
                           "łódź", "ŁÓ", "żółć fak", "zzzz", "k zzzz"}) {
    SCOPED_TRACE(text);
    for (const bool prefix : {true, false}) {
      const auto terms = search::parse_search_query(text, prefix);
      const std::vector<std::int64_t> want = one_match(terms);
      if (std::string_view(text).size() == 1 && prefix) {
        EXPECT_GT(want.size(), 20u) << "a prefix of many words";
      }
      for (const MailIndexPieces& pieces : tiny) {
        yields = 0;
        auto got = mail_index_rowids_in_pieces(c, terms, between, pieces);
        ASSERT_TRUE(got.ok()) << error_debug(got.error());
        EXPECT_EQ(*got, want) << "pieces of " << pieces.docs << " documents";
        if (pieces.words == 1 && !whole_statements.contains(text)) {
          EXPECT_GT(yields, 3);
        }
      }
    }
  }

  // A failure between two pieces ends the read with it.
  int left = 3;
  auto cut = mail_index_rowids_in_pieces(c, search::parse_search_query("fak", true), [&left] {
    return --left > 0 ? Status{} : Status(AppError::msg("profile switched"));
  }, tiny[1]);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().text(), "profile switched");
}

// Every statement over the messages looks rows up by id, or walks the date index down for a page
// (the walk stops once the page is full); none reads every message.
TEST_F(MailFilterIndex, StatementsReadNoMessageRowBeyondThoseTheIndexesName) {
  const Json cases[] = {
      {{"query", "faktura"}},
      {{"query", "zeppelin"}},
      {{"query", "nvoic"}, {"folder_role", "inbox"}},
      {{"from", "klient3"}, {"unread", true}},
      {{"query", "faktura"}, {"from", "Klient 1"}, {"category", "Pilne"}},
  };
  for (const Json& filter : cases) {
    SCOPED_TRACE(filter.dump());
    std::vector<std::string> statements;
    {
      auto g = store::store_lock(store_);
      ASSERT_TRUE(g.ok());
      test::StatementTrace trace(g->conn());
      g.value().unlock();
      searched(filter);
      planned(filter);
      trace.stop();
      statements = trace.statements();
    }
    auto g = store::store_lock(store_);
    ASSERT_TRUE(g.ok());
    int of_messages = 0;
    for (const std::string& sql : statements) {
      if (sql.find("FROM messages") == std::string::npos && sql.find("JOIN messages") == std::string::npos) continue;
      ++of_messages;
      auto plan = g->conn().prepare("EXPLAIN QUERY PLAN " + sql);
      ASSERT_TRUE(plan.ok()) << sql;
      while (plan->step().value_or(false)) {
        // "SCAN <table or alias>[ USING ...]": a scan of the messages names them or the alias m.
        const std::string step(plan->column_text(3));
        if (step.rfind("SCAN ", 0) != 0) continue;
        const std::string scanned = step.substr(5, step.find(' ', 5) - 5);
        if (scanned != "m" && scanned != "messages") continue;
        EXPECT_EQ(step, "SCAN messages USING COVERING INDEX messages_date") << sql;
      }
    }
    EXPECT_GE(of_messages, 3) << "the search's rows, its page and the marking plan's rows";
  }
}

}  // namespace
}  // namespace torvelle::mcp::tools
