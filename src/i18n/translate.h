// translate_format against a given table, so the carrying of placeholder texts into German can be
// checked with tables other than the compiled-in one. Pure, safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "i18n/german_table.h"
#include "i18n/i18n.h"

namespace torvelle::i18n {

std::string translate_format_in(const GermanTable& table, std::string_view english_tpl, FmtArgs args);

}  // namespace torvelle::i18n
