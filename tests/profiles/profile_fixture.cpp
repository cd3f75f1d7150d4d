/*
 * Builds registries with predictable ids and puts a Profiles over a temporary directory, with a
 * fake verifier and a recording sink that stays the process event sink until the fixture is
 * destroyed.
 */
#include "profile_fixture.h"

#include <cstdio>
#include <nlohmann/json.hpp>

namespace torvelle::test {

void RecordingSink::emit(std::string_view event, const Json& payload) {
  std::lock_guard lock(mutex_);
  events_.emplace_back(event);
  // One non-null payload clears the flag for good; later null payloads don't set it again.
  if (!payload.is_null()) payloads_null_ = false;
}

profiles::ProfileMeta make_profile(std::string id, std::string name) {
  profiles::ProfileMeta p;
  p.id = std::move(id);
  p.name = std::move(name);
  p.color = "#2563eb";
  p.created_at = 1700000000;
  return p;
}

profiles::Registry registry_of(const std::vector<std::string>& names) {
  profiles::Registry r;
  for (std::size_t i = 0; i < names.size(); ++i) {
    char id[32];
    // The number is the list position, so names[2] becomes p00000002; position 0 is replaced by
    // "default".
    std::snprintf(id, sizeof id, "p%08zx", i);
    r.profiles.push_back(make_profile(i == 0 ? "default" : id, names[i]));
  }
  r.active = "default";
  return r;
}

ProfilesFixture::ProfilesFixture(profiles::Registry registry) : dir("torvelle-profiles") {
  profiles =
      std::make_unique<profiles::Profiles>(dir.path(), std::make_unique<FakeSystemAuth>(auth), std::move(registry));
  set_event_sink(&sink);
}

ProfilesFixture::~ProfilesFixture() { set_event_sink(nullptr); }

}  // namespace torvelle::test
