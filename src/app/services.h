// Seams for the services of later subsystems that start-up registers or starts. Each does nothing
// (or holds nothing) until its subsystem replaces it; the line above each says which one does.
// Main thread for the registering calls; the task starters return at once.
#pragma once

#include "lib/error.h"
#include "lib/shell.h"

namespace torvelle::app {

// Mail synchronisation: the scheduler's shared state with the sync-now signal.
struct SyncState {};
// Desktop services (updater): phase, versions and timing of the self-updater.
struct UpdateState {
  bool supported = false;
};
// AI assistant chat: the running conversation and its stop flag.
struct ChatState {};
// Speech dictation: capture state and the model directory.
struct SpeechState {};
// MCP server: the running server, its status and cached token.
struct McpState {};

// Folder-load progress registry: installs the sink that emits "folder-progress" to every window.
void progress_sink_install(Shell& shell);
// AI providers and configuration: moves the profile's AI settings to their current form.
void ai_settings_migrate();
// Desktop services (updater): registers the updater plug-in.
Status updater_plugin_register(Shell& shell);
// Desktop services (updater): the background update checks.
void update_check_loop_start();
// Desktop services (tray): builds the tray menu and icon and refreshes the badge and tooltip.
Status tray_build(Shell& shell);
void tray_refresh();
// Profiles, outbox: the per-profile tasks of an open profile (indexer, scheduler, pushers, outbox).
void profile_tasks_start();
// MCP server: starts the local endpoint once; it reports its own failures.
void mcp_server_start();
// Reports and digest; ticket intake (reply-time watcher, snooze waker); bills (payment reminders).
void digest_loop_start();
void sla_watch_loop_start();
void snooze_wake_loop_start();
void payment_reminder_loop_start();
// Desktop services (notifications): the action type "quillmar-mail" and its listener.
void notification_actions_register(Shell& shell);
// Profiles: the auto-lock timer.
void auto_lock_loop_start();

}  // namespace torvelle::app
