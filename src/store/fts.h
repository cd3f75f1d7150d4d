// The letter folding of the full-text indexes. Every text written to mail_index or
// attachment_index, and every query matched against them, has ł and Ł replaced by l and L:
// the unicode61 tokenizer's remove_diacritics folds the other accented letters itself but not
// these two. The triggers on messages and attachment_texts do the same in SQL.
#pragma once

#include <string>
#include <string_view>

namespace torvelle::store {

std::string index_fold(std::string_view text);

}  // namespace torvelle::store
