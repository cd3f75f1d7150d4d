// How the structured arguments of the mail, folder, rule and account commands are read by the
// command table: scopes, filters and cursors of the message list, flag changes, folder, rule and
// account patches. Included by the command table only: it pulls in the JSON library.
#pragma once

#include <optional>
#include <string_view>

#include "api/account_update.h"
#include "api/folder_commands.h"
#include "api/message_commands.h"
#include "api/rule_commands.h"
#include "lib/commands_bind.h"
#include "search/message_list.h"

namespace torvelle {

namespace api_args {

// An optional structured argument: missing or null is none; anything else goes to `reader`.
template <class T, class Reader>
JsonResult<std::optional<T>> optional_structured(const Json& args, std::string_view key, Reader&& reader) {
  // json_find gives a null pointer for an absent key, so the pointer is tested before the value.
  // No type check happens here: a number or a string reaches the reader too, which has to refuse
  // it itself.
  const Json* v = json_find(args, key);
  if (!v || v->is_null()) return std::optional<T>();
  Result<T> read = reader(*v);
  // The reader's error is tied to the key, so the caller learns which argument was wrong.
  if (!read.ok()) return command_arg_invalid(key, error_display(read.error()));
  return std::optional<T>(std::move(read).value());
}

// A required JSON object read by `reader`.
template <class T, class Reader>
JsonResult<T> object_structured(const Json& args, std::string_view key, Reader&& reader) {
  const Json* v = json_find(args, key);
  // An absent key and a wrong type are reported apart: {} gives the missing error, while
  // {"patch":null} or {"patch":5} gives "expected an object", since JSON null is no object. The
  // reader can therefore rely on getting an object.
  if (!v) return command_arg_missing(key);
  if (!v->is_object()) return command_arg_invalid(key, "expected an object");
  Result<T> read = reader(*v);
  if (!read.ok()) return command_arg_invalid(key, error_display(read.error()));
  return std::move(read).value();
}

}  // namespace api_args

template <>
struct CommandArg<std::optional<search::MailScope>> {
  static JsonResult<std::optional<search::MailScope>> read(const Json& args, std::string_view key) {
    return api_args::optional_structured<search::MailScope>(args, key, search::mail_scope_from_json);
  }
};

template <>
struct CommandArg<std::optional<search::MailFilter>> {
  static JsonResult<std::optional<search::MailFilter>> read(const Json& args, std::string_view key) {
    return api_args::optional_structured<search::MailFilter>(args, key, search::mail_filter_arg_from_json);
  }
};

// A present cursor that list_cursor_from_json refuses fails the command; it is not treated as
// none.
template <>
struct CommandArg<std::optional<search::ListCursor>> {
  static JsonResult<std::optional<search::ListCursor>> read(const Json& args, std::string_view key) {
    return api_args::optional_structured<search::ListCursor>(args, key, search::list_cursor_from_json);
  }
};

// Does not use object_structured, because flag_change_from_json takes the key and returns the
// argument's result itself. Only an absent key is handled here, so null reaches that reader.
template <>
struct CommandArg<sync::FlagChange> {
  static JsonResult<sync::FlagChange> read(const Json& args, std::string_view key) {
    const Json* v = json_find(args, key);
    if (!v) return command_arg_missing(key);
    return api::flag_change_from_json(*v, key);
  }
};

// folder_patch_from_json gives a JsonResult; the lambda's return type turns it into the Result
// that object_structured works with.
template <>
struct CommandArg<sync::FolderPatch> {
  static JsonResult<sync::FolderPatch> read(const Json& args, std::string_view key) {
    return api_args::object_structured<sync::FolderPatch>(
        args, key, [](const Json& v) -> Result<sync::FolderPatch> { return api::folder_patch_from_json(v); });
  }
};

template <>
struct CommandArg<mail::RulePatch> {
  static JsonResult<mail::RulePatch> read(const Json& args, std::string_view key) {
    return api_args::object_structured<mail::RulePatch>(
        args, key, [](const Json& v) -> Result<mail::RulePatch> { return api::rule_patch_from_json(v); });
  }
};

// Missing or null becomes a default RuleTargets, so the command gets a plain value and need not
// test for none.
template <>
struct CommandArg<api::RuleOptionsArg> {
  static JsonResult<api::RuleOptionsArg> read(const Json& args, std::string_view key) {
    auto v = TV_TRY(api_args::optional_structured<mail::RuleTargets>(
        args, key, [](const Json& o) -> Result<mail::RuleTargets> {
          // optional_structured lets each non-null type through, so arrays and strings are refused
          // here before rule_targets_from_json looks for keys.
          if (!o.is_object()) return AppError::msg("expected an object");
          return mail::rule_targets_from_json(o);
        }));
    return api::RuleOptionsArg{v.value_or(mail::RuleTargets{})};
  }
};

// Built like the rule options: default marks when nothing is given, and the object test sits in
// the reader.
template <>
struct CommandArg<api::RuleMailArg> {
  static JsonResult<api::RuleMailArg> read(const Json& args, std::string_view key) {
    auto v = TV_TRY(api_args::optional_structured<mail::RuleMarks>(
        args, key, [](const Json& o) -> Result<mail::RuleMarks> {
          if (!o.is_object()) return AppError::msg("expected an object");
          return api::rule_mail_from_json(o);
        }));
    return api::RuleMailArg{v.value_or(mail::RuleMarks{})};
  }
};

// account_patch_from_json already has the signature of a reader, so it is passed without a lambda.
// The object itself is required, though it may be empty.
template <>
struct CommandArg<api::AccountPatch> {
  static JsonResult<api::AccountPatch> read(const Json& args, std::string_view key) {
    return api_args::object_structured<api::AccountPatch>(args, key, api::account_patch_from_json);
  }
};

}  // namespace torvelle
