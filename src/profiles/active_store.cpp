#include "profiles/active_store.h"

#include "profiles/profiles.h"
#include "runtime/clock.h"
#include "store/store.h"

namespace torvelle::profiles {

Status open_active_profile_store(Profiles& profiles, store::Store& store, std::string_view id) {
  TV_TRY(profile_find(profiles, id));
  // Dropped here, after store_take released the lock: the old connection closes outside it.
  (void)store::store_take(store);

  auto path = TV_TRY(profile_db_path(profiles, id));
  auto conn = TV_TRY(store::open_store(path));
  // Jobs that were running when the profile was last closed go back to the queue.
  TV_TRY(store::execute(conn, "UPDATE ai_queue SET state = 'queued' WHERE state = 'running'"));
  store::current_profile_id_set(id);
  store::store_put(store, std::move(conn));

  const std::int64_t now = runtime::clock().unix_seconds();
  profiles.with_registry([&](Registry& r) {
    r.active = std::string(id);
    for (auto& p : r.profiles)
      if (p.id == id) p.last_used_at = now;
  });
  profiles.locked.store(false);
  profiles.last_activity.store(now);
  return registry_write(profiles);
}

}  // namespace torvelle::profiles
