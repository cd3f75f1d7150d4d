// SyncState, the managed object of mail synchronisation, is defined with the sync code
// (sync/sync_state.h): the sync-now and reschedule signals and the count of runs in progress.
#pragma once

#include "sync/sync_state.h"
