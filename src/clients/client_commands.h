// How the register commands' structured arguments (the company and contact patches) are read by
// the command table. Included by the command table only: it pulls in the JSON library.
#pragma once

#include <string_view>

#include "clients/commands.h"
#include "clients/patches.h"
#include "clients/person/person_card.h"
#include "clients/vip_import/vip_import.h"
#include "lib/commands_bind.h"

namespace torvelle {

template <>
struct CommandArg<clients::CompanyPatch> {
  static JsonResult<clients::CompanyPatch> read(const Json& args, std::string_view key) {
    return command_arg_structured<clients::CompanyPatch>(
        args, key, [](const Json& a, std::string_view k) { return clients::company_patch_from_json(*json_find(a, k)); });
  }
};

template <>
struct CommandArg<clients::ContactPatch> {
  static JsonResult<clients::ContactPatch> read(const Json& args, std::string_view key) {
    return command_arg_structured<clients::ContactPatch>(
        args, key, [](const Json& a, std::string_view k) { return clients::contact_patch_from_json(*json_find(a, k)); });
  }
};

// The VIP import's items: a list whose every element reads as an item, else the whole argument
// is refused before any work.
template <>
struct CommandArg<std::vector<clients::VipItem>> {
  static JsonResult<std::vector<clients::VipItem>> read(const Json& args, std::string_view key) {
    return command_arg_structured<std::vector<clients::VipItem>>(
        args, key, [](const Json& a, std::string_view k) -> Result<std::vector<clients::VipItem>> {
          const Json& list = *json_find(a, k);
          if (!list.is_array()) return AppError::msg("a list of items is expected");
          std::vector<clients::VipItem> items;
          items.reserve(list.size());
          for (const auto& element : list) items.push_back(TV_TRY(clients::vip_item_from_json(element)));
          return items;
        });
  }
};

}  // namespace torvelle
