// The letter folding of the full-text indexes. Every text written to mail_index or
// attachment_index, and every query matched against them, has ł and Ł replaced by l and L:
// the unicode61 tokenizer's remove_diacritics folds the other accented letters itself but not
// these two. The triggers on messages and attachment_texts do the same in SQL.
#pragma once

#include <string>
#include <string_view>

#include "lib/error.h"

namespace torvelle::store {

class Connection;

std::string index_fold(std::string_view text);

// Makes the auxiliary function search_tier(mail_index) known to the connection, done by
// open_store. For the current row of a query over mail_index it gives 1 when every phrase of the
// query has a hit in addrs, 2 when every phrase has one in addrs or subject, and 3 otherwise:
// the rows that "{addrs} : (Q)", "({addrs subject} : (Q)) NOT ({addrs} : (Q))" and
// "(Q) NOT ({addrs subject} : (Q))" find, read from one decoding of Q's position lists.
Status fts_functions_register(Connection& conn);

}  // namespace torvelle::store
