// Local objects for keys that arrived from other computers and have none here yet, and keys for
// local objects that have none: notes, snoozes, reply templates and knowledge entries. Each key's
// step runs under its own savepoint (see isolate.h). Inside the merge's transaction, under the
// Store lock.
#pragma once

#include "lib/error.h"
#include "statesync/records.h"

namespace torvelle::statesync {

// Notes whose ticket is here; snoozes that are still set.
Status create_incoming_notes(SyncContext& ctx);
Status create_incoming_mail_snoozes(SyncContext& ctx);
// Templates and knowledge entries without a key: their own stored key, a waiting key of the same
// name, or a new one.
Status link_unkeyed_entries(SyncContext& ctx);
// Waiting template and knowledge keys: joined to the local entry of that name, or created.
Status create_incoming_entries(SyncContext& ctx);

}  // namespace torvelle::statesync
