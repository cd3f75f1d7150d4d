// Mail rules in a merge: local rules without a key matched to another computer's rule of the same
// content (or given a new key), waiting rule keys created as local rules with the folders and
// categories found here, rules waiting for folders completed as the folders appear, and the rule
// part of the run report. Inside the merge's transaction, under the Store lock.
#pragma once

#include <vector>

#include "lib/error.h"
#include "statesync/records.h"
#include "statesync/status.h"
#include "statesync/sync_entry.h"

namespace torvelle::statesync {

Status link_unkeyed_mail_rules(SyncContext& ctx);
// Creates the waiting rules the checks accept (refusals go to the context's pending problems),
// then retries the missing folders of every waiting rule.
Status create_incoming_mail_rules(SyncContext& ctx);
// The reader's refusals of this merge added to the stored problem list (newest first, one per
// key, at most 20, none older than 30 days); the report gets the run's own problems followed by
// the stored ones, the linked count and the rules still waiting for folders.
Status rules_sync_diagnostics(SyncContext& ctx, const std::vector<SyncEntry>& entries, Diagnostics& report);

}  // namespace torvelle::statesync
