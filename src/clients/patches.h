// Partial changes of company and contact cards, as the front end and the agent tools send them.
// A field that is absent leaves the card unchanged; JSON null also leaves texts, lists and flags
// unchanged but clears the default priority and a company's reply-time map, so those two have
// three states (absent, cleared, a value). Keys outside the record are ignored; a value of the
// wrong JSON type fails the reading. Ranges (the priority 1 to 5) are the store functions' test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clients/clients.h"
#include "lib/error.h"
#include "lib/json_fwd.h"

namespace torvelle::clients {

// absent (no outer value), cleared (outer value holding none), or a value.
template <class T>
using Clearable = std::optional<std::optional<T>>;

struct CompanyPatch {
  std::optional<std::string> name;
  std::optional<std::vector<std::string>> domains;
  std::optional<std::string> phone;
  std::optional<std::string> address;
  std::optional<std::string> tax_id;
  std::optional<std::string> website;
  std::optional<std::string> notes;
  Clearable<std::int64_t> default_priority;
  Clearable<SlaMap> sla;
  std::optional<bool> ignored;
};

struct ContactPatch {
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<std::string> phone;
  std::optional<std::string> notes;
  Clearable<std::int64_t> default_priority;
  std::optional<bool> vip;
  std::optional<bool> ignored;
};

// From a JSON object with camelCase keys; a value that is not an object fails.
Result<CompanyPatch> company_patch_from_json(const Json& value);
Result<ContactPatch> contact_patch_from_json(const Json& value);

// Whether a default priority the patch holds lies outside 1 to 5 (cleared and absent pass).
bool priority_out_of_range(const Clearable<std::int64_t>& p);
// "the default priority must be 1 to 5".
AppError priority_range_error();

}  // namespace torvelle::clients
