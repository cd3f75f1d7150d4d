/*
 * Reads a JSON object into a patch struct, one field at a time. patch_object makes sure the value
 * is an object, then a helper for each kind of field writes its result into the struct by
 * reference. The first field that fails ends the reading through TV_TRY, and the partly filled
 * patch is dropped. The priority's range test stands apart: the readers do not call it, so a patch
 * they return can still hold a priority such as 9.
 */
#include "clients/patches.h"

#include <nlohmann/json.hpp>

#include "lib/json.h"
#include "tickets/sla/sla_times.h"

namespace torvelle::clients {

namespace {

// The value is put under a key because json_get_object looks up a member of an object. The result
// is returned as a copy, since the pointer leads into holder, which ends with this function.
Result<Json> patch_object(const Json& value) {
  Json holder = Json::object();
  holder["patch"] = value;
  auto obj = json_get_object(holder, "patch");
  if (!obj.ok()) return obj.error().to_error();
  return **obj;
}

Status read_text(const Json& o, std::string_view key, std::optional<std::string>& out) {
  out = TV_TRY(JsonResult<std::optional<std::string>>(json_get_opt_string(o, key)));
  return {};
}

Status read_flag(const Json& o, std::string_view key, std::optional<bool>& out) {
  out = TV_TRY(JsonResult<std::optional<bool>>(json_get_opt_bool(o, key)));
  return {};
}

// A missing key returns with `out` untouched, which is how absent stays different from cleared.
Status read_priority(const Json& o, std::string_view key, Clearable<std::int64_t>& out) {
  const Json* v = json_find(o, key);
  if (!v) return {};
  if (v->is_null()) {
    // emplace fills the outer optional with an empty inner one. Assigning std::nullopt would empty
    // the outer one, and the patch would read as absent instead of cleared.
    out.emplace(std::nullopt);
    return {};
  }
  out.emplace(TV_TRY(JsonResult<std::int64_t>(json_as<std::int64_t>(*v, key))));
  return {};
}

}  // namespace

// Both levels are tested before the value is read. 1 and 5 are in range, 0 and 6 are out.
bool priority_out_of_range(const Clearable<std::int64_t>& p) { return p && *p && (**p < 1 || **p > 5); }

AppError priority_range_error() {
  return msg_error("domyślny priorytet musi być od 1 do 5", "the default priority must be 1 to 5");
}

Result<CompanyPatch> company_patch_from_json(const Json& value) {
  const Json o = TV_TRY(patch_object(value));
  CompanyPatch p;
  TV_TRY(read_text(o, "name", p.name));
  p.domains = TV_TRY(JsonResult<std::optional<std::vector<std::string>>>(
      json_get_opt<std::vector<std::string>>(o, "domains")));
  TV_TRY(read_text(o, "phone", p.phone));
  TV_TRY(read_text(o, "address", p.address));
  TV_TRY(read_text(o, "taxId", p.tax_id));
  TV_TRY(read_text(o, "website", p.website));
  TV_TRY(read_text(o, "notes", p.notes));
  TV_TRY(read_priority(o, "defaultPriority", p.default_priority));
  if (const Json* sla = json_find(o, "sla")) {
    if (sla->is_null()) {
      // Cleared, by the same emplace as in read_priority; without the key p.sla stays absent.
      p.sla.emplace(std::nullopt);
    } else {
      p.sla.emplace(TV_TRY(sla::sla_times_from_json(*sla, "sla")));
    }
  }
  TV_TRY(read_flag(o, "ignored", p.ignored));
  return p;
}

Result<ContactPatch> contact_patch_from_json(const Json& value) {
  const Json o = TV_TRY(patch_object(value));
  ContactPatch p;
  TV_TRY(read_text(o, "name", p.name));
  TV_TRY(read_text(o, "role", p.role));
  TV_TRY(read_text(o, "phone", p.phone));
  TV_TRY(read_text(o, "notes", p.notes));
  TV_TRY(read_priority(o, "defaultPriority", p.default_priority));
  TV_TRY(read_flag(o, "vip", p.vip));
  TV_TRY(read_flag(o, "ignored", p.ignored));
  return p;
}

}  // namespace torvelle::clients
