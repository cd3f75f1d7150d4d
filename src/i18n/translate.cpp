#include <charconv>
#include <system_error>

#include "i18n/format.h"
#include "i18n/i18n.h"
#include "i18n/translate.h"

namespace torvelle::i18n {
namespace {

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool is_positional(std::string_view fmt_spec) { return fmt_spec.empty() || fmt_spec[0] == ':'; }

// The English placeholder that German placeholder `k` stands for, or none.
std::optional<std::size_t> designated(const SplitTemplate& en, const SplitTemplate& de, std::size_t k) {
  std::string_view fmt_spec = de.fmt_specs[k];
  bool english_has_spec = false;
  for (std::string_view s : en.fmt_specs) english_has_spec = english_has_spec || s == fmt_spec;

  if (all_digits(fmt_spec) && !english_has_spec) {
    // A bare number picks the English positional placeholders by order: "{1}" is the second.
    std::size_t index = 0;
    auto [end, ec] = std::from_chars(fmt_spec.data(), fmt_spec.data() + fmt_spec.size(), index);
    if (ec != std::errc() || end != fmt_spec.data() + fmt_spec.size()) return std::nullopt;
    for (std::size_t i = 0; i < en.fmt_specs.size(); ++i) {
      if (is_positional(en.fmt_specs[i]) && index-- == 0) return i;
    }
    return std::nullopt;
  }

  // The n-th German use of a directive takes the n-th English one; extra uses the last.
  std::size_t occurrence = 0;
  for (std::size_t j = 0; j < k; ++j) occurrence += de.fmt_specs[j] == fmt_spec;
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < en.fmt_specs.size(); ++i) {
    if (en.fmt_specs[i] != fmt_spec) continue;
    found = i;
    if (occurrence-- == 0) break;
  }
  return found;
}

// The German message in pieces, so its placeholders' texts join its sentences as the English
// ones do (message_text).
std::optional<Formatted> build_german(const SplitTemplate& en, const std::vector<std::string>& texts,
                                      std::string_view german) {
  auto de = split_template(german);
  if (!de) return std::nullopt;
  Formatted out;
  auto append = [&out](std::string_view part, bool literal) {
    if (literal && part.empty()) return;
    const std::size_t begin = out.text.size();
    out.text += part;
    out.pieces.push_back({begin, out.text.size(), literal});
  };
  append(de->segments[0], true);
  for (std::size_t k = 0; k < de->fmt_specs.size(); ++k) {
    auto target = designated(en, *de, k);
    if (!target) return std::nullopt;
    // The English formatting already applied widths and precisions; the German side's own
    // directive is not applied again.
    append(texts[*target], false);
    append(de->segments[k + 1], true);
  }
  return out;
}

}  // namespace

std::string translate_format_in(const GermanTable& table, std::string_view english_tpl, FmtArgs args) {
  auto en = split_template(english_tpl);
  if (!en) return {};
  auto english = format_split(*en, args);
  if (!english) return {};

  auto german = table.find(english_tpl);
  if (!german) return message_text(*english);

  auto texts = placeholder_texts_by_pieces(*en, *english);
  if (!texts) texts = placeholder_texts_by_search(*en, english->text);
  if (!texts) return message_text(*english);

  auto result = build_german(*en, *texts, *german);
  if (!result) return message_text(*english);
  return message_text(*result);
}

std::string translate_format(std::string_view english_tpl, FmtArgs args) {
  return translate_format_in(german_table(), english_tpl, args);
}

std::string tr(std::string_view pl, std::string_view en) {
  switch (ui_language()) {
    case kEnglish: return std::string(en);
    case kGerman: return std::string(german_text(en).value_or(en));
    default: return std::string(pl);
  }
}

std::string trf(std::string_view pl_tpl, std::string_view en_tpl, FmtArgs args) {
  switch (ui_language()) {
    case kEnglish: return format_template(en_tpl, args).value_or(std::string());
    case kGerman: return translate_format(en_tpl, args);
    default: return format_template(pl_tpl, args).value_or(std::string());
  }
}

}  // namespace torvelle::i18n
