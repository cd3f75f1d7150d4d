// TEMPORARY until the i18n module lands: a weak stand-in so the tests link.
#include "i18n/i18n.h"
namespace torvelle::i18n {
__attribute__((weak)) std::uint8_t language_from_code(std::optional<std::string_view> code) {
  if (code == "en") return kEnglish;
  if (code == "de") return kGerman;
  return kPolish;
}
}  // namespace torvelle::i18n
