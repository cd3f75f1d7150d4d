// The letter folding of the full-text indexes. Every text written to mail_index or
// attachment_index, and every query matched against them, has ł and Ł replaced by l and L:
// the unicode61 tokenizer's remove_diacritics folds the other accented letters itself but not
// these two. The triggers on messages and attachment_texts do the same in SQL.
//
// Each commit that wrote to one of the full-text tables adds a segment to it, and FTS5 by default
// also merges segments at that commit, a cost that grows with the index and that a commit of the
// sync or of the backfill cannot bound. Every table therefore has its 'automerge' set to 0 when
// the profile is opened, so a commit writes only its own segment, and the index task
// (search/mail_index.h) does the merging in bounded steps with fts_merge.
// A merge joins the segments of one level into one segment of the next, so every entry is
// rewritten once per level it climbs. Joining kMergeFanIn segments at a time instead of FTS5's 4
// halves the levels and the merging: 100,000 messages stored in commits of 20 took 14.1 s of
// merge steps against 27.9 s, their backfill 34.4 s against 43.0 s, while the searches of
// bench/search_notmuch kept their time (a query reads a few more segments per level).
// 'crisismerge' is set above the fan-in: should the merging fall behind, a commit still merges a
// level once it holds kCrisisMerge segments, so a read never faces an unbounded number of them,
// yet a level the index task is about to merge is not merged inside a commit's hold. The settings
// live in the table's own configuration, which every version reads the same way; a version that
// never merges on its own still gets those crisis merges.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::store {

class Connection;

std::string index_fold(std::string_view text);

// Whether the indexes' tokenizer (unicode61) keeps `c` in a word and lets it start one: what its
// built-in tables, made from Unicode 6.1, call a letter, a number or a private-use character,
// and every code point those tables do not know, assigned later or not at all, which it reads as
// a letter too. So a private-use character, a bidi isolate (U+2066..U+2069), the ruble sign or
// an emoji of Unicode 7 or later is part of the word it touches, not a break; the query parser
// must not split there either, or the word as written is never found. A diacritic inside a word
// is kept as well (and then dropped); a combining mark is no start of a word. Told from ICU's
// categories and the version of Unicode that assigned the character, which the test of the
// parser holds against the tokenizer itself over every code point.
bool index_token_char(char32_t c);

// The full-text tables, the only names fts_merge accepts.
inline constexpr std::array<std::string_view, 4> kFtsTables = {"mail_index", "attachment_index", "address_index",
                                                               "subject_index"};

inline constexpr int kMergeFanIn = 16;  // 'usermerge', the most FTS5 allows
inline constexpr int kCrisisMerge = 32;

// Sets 'automerge' to 0, 'usermerge' to kMergeFanIn and 'crisismerge' to kCrisisMerge on every
// table of kFtsTables that exists and still has another value; run at open, after the tables were
// made. Writes nothing when all are set.
Status fts_merge_settings_ensure(Connection& conn);

// One 'merge' command on `table`: merges segments of its fullest level (kMergeFanIn or more) until
// about `pages` leaf pages were written, finishing the term it is in. True when it merged anything,
// false when no level had enough segments. The caller holds the Store lock and owns the transaction.
Result<bool> fts_merge(Connection& conn, std::string_view table, int pages);

// Makes the auxiliary function search_tier(mail_index) known to the connection, done by
// open_store. For the current row of a query over mail_index it gives 1 when every phrase of the
// query has a hit in addrs, 2 when every phrase has one in addrs or subject, and 3 otherwise:
// the rows that "{addrs} : (Q)", "({addrs subject} : (Q)) NOT ({addrs} : (Q))" and
// "(Q) NOT ({addrs subject} : (Q))" find, read from one decoding of Q's position lists.
Status fts_functions_register(Connection& conn);

}  // namespace torvelle::store
