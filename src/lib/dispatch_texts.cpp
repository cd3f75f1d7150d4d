/*
 * Builds each failure sentence by handing i18n::trf a Polish pattern, its English counterpart and
 * the values for the placeholders in braces. The dispatcher either rejects a call with the
 * sentence directly or wraps it in AppError::msg, whose display form adds no label, so the caller
 * reads the wording exactly as it is made here.
 */
#include "lib/dispatch_texts.h"

#include "i18n/i18n.h"

namespace torvelle {

std::string dispatch_not_found(std::string_view command) {
  return i18n::trf("nie ma polecenia {command}", "command {command} not found", {i18n::arg("command", command)});
}

std::string dispatch_not_built(std::string_view command) {
  return i18n::trf("polecenie {command} nie jest dostępne w tej wersji programu",
                   "command {command} is not available in this build", {i18n::arg("command", command)});
}

std::string dispatch_missing_key(std::string_view command, std::string_view key) {
  return i18n::trf("polecenie {command}: brak wymaganego klucza {key}", "command {command} missing required key {key}",
                   {i18n::arg("command", command), i18n::arg("key", key)});
}

// The two patterns mention command and key in opposite order, which works because values are
// matched by name: key id of profile_switch gives "invalid argument id for command profile_switch:
// ..." in English.
std::string dispatch_invalid_arg(std::string_view command, std::string_view key, std::string_view reason) {
  return i18n::trf("polecenie {command}: nieprawidłowy argument {key}: {reason}",
                   "invalid argument {key} for command {command}: {reason}",
                   {i18n::arg("command", command), i18n::arg("key", key), i18n::arg("reason", reason)});
}

std::string dispatch_not_managed(std::string_view command, std::string_view object) {
  return i18n::trf("polecenie {command}: obiekt {object} nie jest zarejestrowany",
                   "command {command}: the managed object {object} is not registered",
                   {i18n::arg("command", command), i18n::arg("object", object)});
}

// For a thrown object that is not a std::exception the dispatcher passes "?" as `what`.
std::string dispatch_body_crashed(std::string_view command, std::string_view what) {
  return i18n::trf("polecenie {command} zakończyło się błędem wewnętrznym: {what}",
                   "command {command} failed internally: {what}",
                   {i18n::arg("command", command), i18n::arg("what", what)});
}

}  // namespace torvelle
