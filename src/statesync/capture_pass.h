// The capture pass of a merge: before any incoming field is compared, the record store is brought
// up to date with the local tables of the account's categories (changed fields stamped, objects
// without a key given one, objects gone here marked), and the ticket-rule and reply-deadline
// steps the merge runs around it. Inside the merge's transaction, under the Store lock.
#pragma once

#include "lib/error.h"
#include "statesync/records.h"

namespace torvelle::statesync {

Status capture_local_changes(SyncContext& ctx);
// For tests only: every object captured one at a time, as those that have records already are,
// and none of the never-synced ones keyed a range at once. Reset with false.
void capture_one_at_a_time_set(bool on);

// Reply-deadline settings: changes recorded under "sla", or the account bound to it once its
// settings were changed somewhere.
Status capture_sla_settings(SyncContext& ctx);
// Ticket rules with a key: changed fields recorded; keys of deleted rules marked.
Status capture_ticket_rules(SyncContext& ctx);
// Local ticket rules without a key: their own stored key, a waiting key of the same folded name,
// or a new one.
Status link_unkeyed_ticket_rules(SyncContext& ctx);
// Waiting ticket-rule keys: joined to the local rule of that name, or created as a new rule.
Status create_incoming_ticket_rules(SyncContext& ctx);

}  // namespace torvelle::statesync
