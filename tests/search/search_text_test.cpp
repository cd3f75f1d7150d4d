/*
 * Checks how typed search text becomes two kinds of SQL operand: terms quoted for an FTS5 MATCH,
 * and an escaped LIKE pattern. The first tests compare the parser, the quoting and the escaping
 * with fixed results, without a database. The later ones run both operands in an in-memory SQLite,
 * storing text through the index's folding, and compare the parser with the unicode61 tokenizer
 * over the code points beyond ASCII. What matters is that typed and stored words fold and split
 * compatibly; otherwise a search misses words that are there.
 */
#include "search/search_text.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/unicode.h"
#include "store/fts.h"
#include "store/sqlite.h"

namespace torvelle::search {
namespace {

// A plain copy of a parsed term that the tests can write as a braced list, compare and print.
struct T {
  std::vector<std::string> tokens;
  std::string text;
  bool prefix;
  bool phrase;
};

// Runs the parser and copies its terms, so a whole result is compared at once, order and number of
// terms included.
std::vector<T> parsed(std::string_view text, bool prefix_all) {
  std::vector<T> out;
  for (auto& t : parse_search_query(text, prefix_all)) out.push_back({t.tokens, t.text, t.prefix, t.phrase});
  return out;
}

bool operator==(const T& a, const T& b) {
  return a.tokens == b.tokens && a.text == b.text && a.prefix == b.prefix && a.phrase == b.phrase;
}
// GoogleTest finds this by the argument's type and uses it in failure messages, where the struct
// would otherwise print as raw bytes.
void PrintTo(const T& t, std::ostream* os) {
  *os << "{";
  for (auto& k : t.tokens) *os << "[" << k << "]";
  *os << " text=" << t.text << (t.prefix ? " prefix" : "") << (t.phrase ? " phrase" : "") << "}";
}

// With prefix_all each word outside matched quotes is a prefix. Without it only the last word can
// be one, and only if it has at least two letters and nothing follows it: "a bc" marks bc, while
// "a b" and "faktura " mark nothing.
TEST(ParseSearchQuery, CasesOfTheParser) {
  struct Case {
    const char* name;
    std::string text;
    bool prefix_all;
    std::vector<T> want;
  };
  const std::vector<Case> cases = {
      {"empty", "", true, {}},
      {"white space only", " \t\u3000\u00a0 ", true, {}},
      {"punctuation only", "!?-- ...", true, {}},
      {"empty quotes", "\"\"", true, {}},
      {"one word, prefix_all", "Faktura", true, {{{"faktura"}, "Faktura", true, false}}},
      {"hyphen splits into tokens", "ABC-123", true, {{{"abc", "123"}, "ABC-123", true, false}}},
      {"matched phrase never prefix", "a \" Złota  Rybka \"", true,
       {{{"a"}, "a", true, false}, {{"zlota", "rybka"}, "Złota  Rybka", false, true}}},
      {"unmatched quote gives plain words", "x \"ab cd", false,
       {{{"x"}, "x", false, false}, {{"ab"}, "ab", false, false}, {{"cd"}, "cd", true, false}}},
      {"trailing space: no prefix", "faktura ", false, {{{"faktura"}, "faktura", false, false}}},
      {"one letter: no prefix", "a b", false, {{{"a"}, "a", false, false}, {{"b"}, "b", false, false}}},
      {"two letters: prefix", "a bc", false, {{{"a"}, "a", false, false}, {{"bc"}, "bc", true, false}}},
      {"closing quote: no prefix", "\"ab\"", false, {{{"ab"}, "ab", false, true}}},
      {"ł folded, text kept", "Łódź", true, {{{"lódź"}, "Łódź", true, false}}},
      {"combining mark stays in the word", "cafe\u0301s", true, {{{"cafe\u0301s"}, "cafe\u0301s", true, false}}},
      {"numbers beyond digits", "\u00bd\u2167x", true, {{{"\u00bd\u2177x"}, "\u00bd\u2167x", true, false}}},
      {"operators are words", "a OR b NEAR(x y) subject:z ^w", true,
       {{{"a"}, "a", true, false},
        {{"or"}, "OR", true, false},
        {{"b"}, "b", true, false},
        {{"near", "x"}, "NEAR(x", true, false},
        {{"y"}, "y)", true, false},
        {{"subject", "z"}, "subject:z", true, false},
        {{"w"}, "^w", true, false}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.text, c.prefix_all), c.want) << c.name;
}

TEST(ParseSearchQuery, LimitsOfLengthAndCount) {
  // Thirteen words: twelve terms; the twelfth is still typed.
  std::string thirteen;
  // Makes w10 to w22, so the twelfth word is w21 and w22 is dropped.
  for (int i = 0; i < 13; ++i) thirteen += (i ? " w" : "w") + std::to_string(i + 10);
  auto terms = parse_search_query(thirteen, false);
  ASSERT_EQ(terms.size(), 12u);
  EXPECT_EQ(terms.back().tokens, std::vector<std::string>{"w21"});
  EXPECT_TRUE(terms.back().prefix);
  EXPECT_FALSE(terms.front().prefix);

  // A 70-letter word: one token of its first 64 letters, lower-cased.
  auto long_word = parse_search_query(std::string(70, 'Q'), true);
  ASSERT_EQ(long_word.size(), 1u);
  EXPECT_EQ(long_word[0].tokens, std::vector<std::string>{std::string(64, 'q')});

  // Text after 500 characters changes neither the terms nor the prefix marks.
  std::string head = std::string(497, ' ') + "abc";  // 500 characters
  // The cut comes before the prefix is decided: 497 spaces and abc fill the 500 characters, so abc
  // still counts as the last word being typed.
  EXPECT_EQ(parsed(head + " more words", false), parsed(head, false));
  // One letter, 498 spaces and x make 500 characters, so yz is cut off. The last term is then x,
  // too short for a prefix; uncut, xyz would be one.
  EXPECT_EQ(parsed("ą" + std::string(498, ' ') + "x" + "yz", false).back().prefix, false);
}

TEST(QuoteFtsTerms, QuotedPhrasesJoinedByAnd) {
  // No terms give no operand at all, so a caller has to test the optional before using it and
  // leave the MATCH out.
  EXPECT_EQ(quote_fts_terms({}), std::nullopt);
  EXPECT_EQ(quote_fts_terms(parse_search_query("   ", true)), std::nullopt);
  // The tokens of one word form a phrase, and a star after the closing quote makes its last token
  // a prefix: jan followed by a word beginning with kowalski.
  EXPECT_EQ(*quote_fts_terms(parse_search_query("jan-kowalski \"zlota rybka\" ab", true)),
            "\"jan kowalski\"* AND \"zlota rybka\" AND \"ab\"*");
  // Built by hand to get a quote inside a token. FTS5 writes a quote within a string as two.
  SearchTerm odd{{"a\"b"}, "a\"b", false, false};
  EXPECT_EQ(*quote_fts_terms({odd}), "\"a\"\"b\"");
}

TEST(EscapeLike, EscapesWildcardsAndTheEscapeItself) {
  struct Case {
    std::string in, want;
  };
  const std::vector<Case> cases = {
      {"", "%%"},
      {"  50% \u2003", "%50\\%%"},
      {"a_b", "%a\\_b%"},
      {"C:\\x", "%C:\\\\x%"},
      {"\\%_", "%\\\\\\%\\_%"},
      {"\"quoted\"", "%\"quoted\"%"},
  };
  for (const auto& c : cases) EXPECT_EQ(escape_like(c.in), c.want) << c.in;
  // Not cut at 500 characters.
  EXPECT_EQ(escape_like(std::string(600, 'x')).size(), 602u);
}

// The tokens of the parser meet the tokens the index stores: the same words written to an FTS5
// table with the index's tokenizer (after the index's folding) are found by the MATCH operand,
// and a LIKE with the pattern finds the text literally.
TEST(SearchText, TokensMeetTheIndexAndThePatternIsLiteral) {
  auto conn = std::move(store::Connection::open_memory()).value();
  // The tokenizer and its option have to be those of the real index, or the matches below would
  // prove nothing about it.
  ASSERT_TRUE(conn.exec("CREATE VIRTUAL TABLE idx USING fts5(body, tokenize = 'unicode61 remove_diacritics 2');"
                        "CREATE TABLE plain (t TEXT);")
                  .ok());
  struct Case {
    std::string stored, typed;
  };
  // Removing diacritics does not turn ł into l, as ł has no decomposition. So index_fold has to
  // fold it in the stored text and the parser in the typed one; ó and ź can be left to the
  // tokenizer.
  const std::vector<Case> cases = {
      {"Spotkanie w Łodzi", "łodzi"},
      {"Spotkanie w Łodzi", "ŁÓDŹ"},  // prefix "lodz" of "lodzi"
      {"Miasto Łódź", "lodz"},
      {"decomposed cafe\u0301s here", "cafés"},
      {"precomposed cafés here", "cafe\u0301s"},
      {"Order ABC-123 shipped", "abc-123"},
      {"Order ABC-123 shipped", "\"ABC 123\""},
      {"Ⅻ roman", "ⅻ"},
  };
  for (const auto& c : cases) {
    // One row per case, so a count of 1 can only come from this case's text.
    ASSERT_TRUE(store::execute(conn, "DELETE FROM idx").ok());
    ASSERT_TRUE(store::execute(conn, "INSERT INTO idx (rowid, body) VALUES (1, ?1)", store::index_fold(c.stored)).ok());
    auto match = quote_fts_terms(parse_search_query(c.typed, true));
    ASSERT_TRUE(match) << c.typed;
    auto n = store::query_one<std::int64_t>(conn, "SELECT count(*) FROM idx WHERE idx MATCH ?1", *match);
    ASSERT_TRUE(n.ok()) << c.typed << " " << *match << " " << error_debug(n.error());
    EXPECT_EQ(*n, 1) << c.stored << " / " << c.typed << " / " << *match;
  }

  // The length is given for the text with a zero byte, because a string built from the pointer
  // alone would end there.
  const std::vector<std::string> hostile = {"'", "\"", "%", "_", "\\", "NEAR(a b)", "subject:x", "^x", "a OR b",
                                            std::string("a\0b", 3), "a NOT b", "\"a\" OR \"b", "*", "a:*"};
  for (const auto& text : hostile) {
    ASSERT_TRUE(store::execute(conn, "DELETE FROM plain").ok());
    // The second row shows a wildcard that slipped through: an unescaped % would match "other" too
    // and count 2.
    ASSERT_TRUE(store::execute(conn, "INSERT INTO plain VALUES (?1), ('other')", "x" + text + "y").ok());
    auto like = store::query_one<std::int64_t>(conn, "SELECT count(*) FROM plain WHERE t LIKE ?1 ESCAPE '\\'",
                                               escape_like(text));
    ASSERT_TRUE(like.ok());
    EXPECT_EQ(*like, 1) << text;
    // Only the syntax is tested here, so the count is ignored. Texts of punctuation alone give no
    // terms and skip this part.
    if (auto match = quote_fts_terms(parse_search_query(text, true))) {
      auto n = store::query_one<std::int64_t>(conn, "SELECT count(*) FROM idx WHERE idx MATCH ?1", *match);
      EXPECT_TRUE(n.ok()) << text << " -> " << *match;
    }
  }
}

// Over every code point beyond ASCII: where the index's own tokenizer reads "a", the code point
// and "b" as one word, the parser makes them one token as well. (Where the parser keeps a
// character the index splits at, the index's tokenizer splits the quoted token again.)
TEST(SearchText, ParserSplitsAWordOnlyWhereTheIndexDoes) {
  auto conn = std::move(store::Connection::open_memory()).value();
  fts5_api* api = nullptr;
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(conn.raw(), "SELECT fts5(?1)", -1, &st, nullptr), SQLITE_OK);
  // FTS5 hands out its API through a bound pointer with this exact type name; stepping the
  // statement fills api.
  sqlite3_bind_pointer(st, 1, static_cast<void*>(&api), "fts5_api_ptr", nullptr);
  sqlite3_step(st);
  sqlite3_finalize(st);
  ASSERT_NE(api, nullptr);
  void* user = nullptr;
  fts5_tokenizer tokenizer{};
  ASSERT_EQ(api->xFindTokenizer(api, "unicode61", &user, &tokenizer), SQLITE_OK);
  // Options go in as name and value pairs, hence the count of 2 below.
  const char* args[] = {"remove_diacritics", "2"};
  Fts5Tokenizer* tok = nullptr;
  ASSERT_EQ(tokenizer.xCreate(user, args, 2, &tok), SQLITE_OK);
  // Captures nothing, so that it converts to the C callback FTS5 expects; the counter comes in
  // through ctx.
  auto count_token = [](void* ctx, int, const char*, int, int, int) {
    ++*static_cast<int*>(ctx);
    return SQLITE_OK;
  };

  std::vector<std::string> split;
  for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
    // Surrogates are not characters and have no valid UTF-8 form.
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    std::string word = "a";
    unicode::append_utf8(word, c);
    word += 'b';
    int words = 0;
    ASSERT_EQ(tokenizer.xTokenize(tok, &words, FTS5_TOKENIZE_DOCUMENT, word.data(), static_cast<int>(word.size()),
                                  count_token),
              SQLITE_OK);
    // Where the index splits or drops the character, the parser is free to do either.
    if (words != 1) continue;
    const auto terms = parse_search_query(word, false);
    if (terms.size() == 1 && terms[0].tokens.size() == 1) continue;
    // Twenty examples are enough for the message, and a single one already fails the test.
    if (split.size() < 20) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "U+%04X", static_cast<unsigned>(c));
      split.emplace_back(hex);
    }
  }
  tokenizer.xDelete(tok);
  std::string shown;
  for (const auto& s : split) shown += s + " ";
  EXPECT_TRUE(split.empty()) << "the parser splits where the index does not: " << shown;
}

}  // namespace
}  // namespace torvelle::search
