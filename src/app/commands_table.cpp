// The 348 commands of the front end, by owning subsystem, and the lookup by name.
// Keep each subsystem's rows together under its heading, and its body headers under its line in
// the include list below, so that subsystems landing side by side touch separate lines.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>

#include "lib/commands.h"
#include "lib/commands_bind.h"

// Bodies, by owning subsystem.
// 1. Profiles and database
#include "profiles/command_args.h"
#include "profiles/autolock.h"
#include "profiles/lifecycle.h"
#include "profiles/profile_view.h"
// 2. Application shell and command dispatch
#include "app/shell_commands.h"
#include "desktop/update/update_state.h"
#include "lib/dispatch.h"
#include "progress/progress.h"
// 4. Mail synchronisation
#include "sync/rule_moves.h"
#include "sync/sync_state.h"
// 5. Folders and server-side jobs
#include "folder_roles/folder_ai.h"
#include "api/folder_delete.h"
#include "folder_roles/folder_look.h"
#include "api/pending_sent.h"
#include "folder_roles/role_commands.h"
// 6. Core mail and ticket commands
#include "api/account_commands.h"
#include "api/account_guess.h"
#include "api/core_command_args.h"
#include "api/history_commands.h"
#include "api/message_view.h"
#include "api/notes.h"
#include "api/storage.h"
#include "api/ticket_detail.h"
#include "api/api_commands.h"
#include "api/ticket_list.h"
#include "api/stats.h"
#include "api/ticket_bulk.h"
#include "api/ticket_dismiss.h"
#include "api/ticket_followup.h"
// 7. Ticket intake, rules and SLA
#include "tickets/sla/sla_settings.h"
#include "tickets/resolved_commands.h"
#include "tickets/snooze_commands.h"
#include "tickets/ticket_merge.h"
#include "tickets/tickets_commands.h"
// 8. Outbox and SMTP sending
#include "outbox/command_args.h"
// 9. Composing, replies and receipts
#include "compose/compose_commands.h"
// 10. Message inspection
// 11. Attachments and text extraction
#include "attachments/command_args.h"
#include "attachments/commands.h"
#include "attachment_text/search_settings.h"
#include "attachments/gallery.h"
// 12. Clients and companies
#include "clients/client_commands.h"
// 13. Search and navigation
#include "search/favorites.h"
#include "search/saved_searches/saved_searches.h"
#include "search/mail_search.h"
#include "search/sidebar/sidebar_counts.h"
#include "search/sidebar/ui_prefs.h"
// 14. AI providers, configuration and knowledge
#include "ai/key_commands.h"
#include "ai/model_commands.h"
#include "ai/settings.h"
#include "knowledge/knowledge_commands.h"
#include "api/category_commands.h"
// 15. AI ticket analysis and proposals
#include "ai/reply/draft.h"
#include "ai/reply/suggest.h"
#include "ai/review/command_args.h"
#include "ai/review/commands.h"
// 18. AI assistant chat
#include "ai/chat/command_args.h"
#include "ai/chat/commands.h"
// 19. MCP server
#include "mcp/server/command_args.h"
#include "mcp/server/commands.h"
#include "mcp/server/host.h"
#include "mcp/server/pending.h"
// 20. AI text services and bills
#include "ai/nudge/nudge.h"
#include "ai/status_hint/status_hint.h"
#include "ai/summary/summary.h"
#include "ai/translate/translate.h"
#include "bills/command_args.h"
#include "bills/payments.h"
// 21. Connector framework
#include "connectors/command_args.h"
#include "connectors/zeltra/command_args.h"
// 22. Zeltra connector
// 23. State sync records
#include "statesync/status.h"
#include "statesync/transport/remove.h"
// 25. Reports, dashboard and digest
#include "reports/commands.h"
// 26. Invitations and vacation replies
#include "invites/invite_answer.h"
#include "invites/invite_store.h"
#include "invites/invite_view.h"
#include "invites/vacation_command_args.h"
// 27. Speech dictation
#include "speech/commands.h"
// 28. Desktop services
#include "diag/report.h"
#include "desktop/notify.h"
#include "desktop/notify_actions.h"
#include "desktop/tray/tray.h"
#include "desktop/update/update_commands.h"
#include "inspection/duplicates.h"
#include "inspection/inspection_commands.h"
#include "inspection/spoof/spoof_check.h"
#include "inspection/unsubscribe/options.h"
#include "api/unsubscribe_run.h"
#include "inspection/unsubscribe/senders.h"

namespace torvelle {
namespace {

// The usual kind for a row. unsubscribe_run shows the sort of body that belongs here: by the
// system guard its name lookup and its one-click request may take up to 20 s each, so a single
// call can last about 40 s before it answers. Check how long a body may wait before moving its row
// to another kind.
constexpr CommandKind kSpawned = CommandKind::Spawned;
// Used by rows in three groups: many under Shell, four under Speech, and update_auto_get under
// Desktop. That last one is the reading half of a pair whose writing half, update_auto_set, sits
// in the Shell group. Both halves carry this kind, so a change to the kind of one should be
// weighed against the other, although the two rows stand far apart.
constexpr CommandKind kMain = CommandKind::MainThread;
// Four rows use it: account_load_all_cancel, folder_load_older_cancel, quit and show_main. All
// four are declared with kNone, so no inline row names a managed object. A similar name does not
// mean the same kind: messages_move_cancel is a kMain row.
constexpr CommandKind kInline = CommandKind::Inline;
// Says that the row names no managed object, which is separate from taking no arguments.
// profile_switch has kNone and still takes "id auth", while profile_list has kProfiles and an
// empty key list. Within the profiles group only profile_lock, profile_switch and profile_unlock
// are declared this way; their neighbours name kProfiles.
constexpr ManagedSet kNone = kManagedNone;
// How a row lines up with its body can be seen in unsubscribe_run(App&, Store&, message_id,
// method). kStore stands for the Store parameter, the keys "messageId method" stand for the last
// two parameters in the same order, and App appears in neither column. Swapping two keys of one
// row would hand the values to the wrong parameters, so a reordered signature needs its key string
// reordered with it.
constexpr ManagedSet kStore = kManagedStore;
// Stands alone in the profile rows that need it, and in app_language_set and update_auto_set.
// Elsewhere it is joined to the store with |, as in attachment_open, ai_key_set or zeltra_attach,
// because a ManagedSet can hold several objects at once.
constexpr ManagedSet kProfiles = kManagedProfiles;
// sync_now is the only row that names this object by itself. The others join it to kStore, for
// example account_add, folder_set, draft_save and statesync_configure. When a body gains or loses
// its use of this object, the row's set has to change along with it.
constexpr ManagedSet kSync = kManagedSync;
// update_status is the only row with this object. The other update commands do not name it:
// update_auto_set uses kProfiles, while update_restart, update_auto_get, update_check and
// update_install use kNone.
constexpr ManagedSet kUpdate = kManagedUpdate;
// Named by all five chat rows and by no others. Four of them name nothing else, so they do not
// list the store; chat_status is the exception with kStore | kChat.
constexpr ManagedSet kChat = kManagedChat;
// Covers the speech rows for downloads, removal, settings, microphone choice and status. The rows
// that cancel, start and stop dictation and the one that lists microphones are kNone, so the group
// is split and a new speech row has to choose deliberately.
constexpr ManagedSet kSpeech = kManagedSpeech;
// Three rows use it: mcp_status and mcp_token_regenerate alone, and mcp_client_config together
// with kStore. The settings, log and pending rows of the same group name only the store.
constexpr ManagedSet kMcp = kManagedMcp;

// name, dispatch kind, owner, managed objects, argument keys in the body's order.
constexpr CommandDef kTable[] = {
    // 1. Profiles and database
    bound<&profiles::profile_create>("profile_create", kSpawned, Owner::Profiles, kProfiles, "input"),
    bound<&profiles::profile_current>("profile_current", kSpawned, Owner::Profiles, kProfiles, ""),
    bound<&profiles::profile_delete>("profile_delete", kSpawned, Owner::Profiles, kProfiles, "id confirmName auth"),
    bound<&profiles::profile_list>("profile_list", kSpawned, Owner::Profiles, kProfiles, ""),
    bound<&profiles::profile_lock>("profile_lock", kSpawned, Owner::Profiles, kNone, ""),
    bound<&profiles::profile_set_protection>("profile_set_protection", kSpawned, Owner::Profiles, kProfiles,
                                             "id input auth"),
    bound<&profiles::profile_switch>("profile_switch", kSpawned, Owner::Profiles, kNone, "id auth"),
    bound<&profiles::profile_touch>("profile_touch", kSpawned, Owner::Profiles, kProfiles, ""),
    bound<&profiles::profile_unlock>("profile_unlock", kSpawned, Owner::Profiles, kNone, "auth"),
    bound<&profiles::profile_update>("profile_update", kSpawned, Owner::Profiles, kProfiles, "id patch auth"),

    // 2. Application shell and command dispatch
    bound<&progress::account_load_all_cancel>("account_load_all_cancel", kInline, Owner::Shell, kNone, "accountId"),
    bound<&app::app_language_set>("app_language_set", kMain, Owner::Shell, kProfiles, "choice lang"),
    bound<&progress::auto_history_notes>("auto_history_notes", kMain, Owner::Shell, kNone, ""),
    bound<&progress::folder_load_older_cancel>("folder_load_older_cancel", kInline, Owner::Shell, kNone, "id"),
    bound<&progress::folder_progress_list>("folder_progress_list", kMain, Owner::Shell, kNone, ""),
    bound<&app::message_full_size>("message_full_size", kMain, Owner::Shell, kStore, "messageId"),
    bound<&progress::messages_move_cancel>("messages_move_cancel", kMain, Owner::Shell, kNone, ""),
    bound<&app::sync_now>("sync_now", kMain, Owner::Shell, kSync, ""),
    bound<&app::theme_set>("theme_set", kMain, Owner::Shell, kNone, "theme"),
    bound<&app::ui_zoom_set>("ui_zoom_set", kMain, Owner::Shell, kNone, "scale"),
    bound<&update::update_auto_set>("update_auto_set", kMain, Owner::Shell, kProfiles, "enabled"),
    bound<&app::update_restart>("update_restart", kMain, Owner::Shell, kNone, ""),
    bound<&app::update_status>("update_status", kMain, Owner::Shell, kUpdate, ""),

    // 4. Mail synchronisation
    bound<&sync::rules_apply_all_now>("rules_apply_all_now", kSpawned, Owner::Sync, kStore, "accountId"),

    // 5. Folders and server-side jobs
    bound<&folder_roles::folder_ai_for_message>("folder_ai_for_message", kSpawned, Owner::Folders, kStore, "messageId"),
    bound<&folder_roles::folder_ai_get>("folder_ai_get", kSpawned, Owner::Folders, kStore, "id"),
    bound<&folder_roles::folder_ai_set>("folder_ai_set", kSpawned, Owner::Folders, kStore, "id text"),
    bound<&api::folder_delete>("folder_delete", kSpawned, Owner::Folders, kStore, "id confirmName expected moveTo"),
    bound<&api::folder_delete_check>("folder_delete_check", kSpawned, Owner::Folders, kStore, "id"),
    bound<&folder_roles::folder_look_set>("folder_look_set", kSpawned, Owner::Folders, kStore, "id icon color"),
    bound<&folder_roles::folder_roles_get>("folder_roles_get", kSpawned, Owner::Folders, kStore, "accountId"),
    bound<&folder_roles::folder_roles_set>("folder_roles_set", kSpawned, Owner::Folders, kStore, "accountId role choice"),
    bound<&api::pending_sent_discard>("pending_sent_discard", kSpawned, Owner::Folders, kStore, "accountId"),
    bound<&api::pending_sent_save>("pending_sent_save", kSpawned, Owner::Folders, kStore | kSync, "accountId"),

    // 6. Core mail and ticket commands
    bound<&api::account_add>("account_add", kSpawned, Owner::Api, kStore | kSync, "input"),
    bound<&api::account_guess>("account_guess", kSpawned, Owner::Api, kNone, "email"),
    bound<&api::account_load_all>("account_load_all", kSpawned, Owner::Api, kStore, "accountId"),
    bound<&api::account_password_set>("account_password_set", kSpawned, Owner::Api, kStore | kSync, "id password"),
    bound<&api::account_remove>("account_remove", kSpawned, Owner::Api, kStore, "id"),
    bound<&api::account_update>("account_update", kSpawned, Owner::Api, kStore, "id patch"),
    bound<&api::accounts_list>("accounts_list", kSpawned, Owner::Api, kStore, ""),
    bound<&api::bodies_set_paused>("bodies_set_paused", kSpawned, Owner::Api, kStore, "paused"),
    bound<&api::bodies_status>("bodies_status", kSpawned, Owner::Api, kStore, ""),
    bound<&api::folder_configure>("folder_configure", kSpawned, Owner::Api, kStore | kSync, "id patch"),
    bound<&api::folder_create>("folder_create", kSpawned, Owner::Api, kStore, "accountId path"),
    bound<&api::folder_load_all>("folder_load_all", kSpawned, Owner::Api, kStore, "id"),
    bound<&api::folder_load_older>("folder_load_older", kSpawned, Owner::Api, kStore, "id"),
    bound<&api::folder_set>("folder_set", kSpawned, Owner::Api, kStore | kSync, "id watch analyze"),
    bound<&api::history_estimate>("history_estimate", kSpawned, Owner::Api, kStore, "folderIds"),
    bound<&api::message_get>("message_get", kSpawned, Owner::Api, kStore, "id allowRemote"),
    bound<&search::messages_list>("messages_list", kSpawned, Owner::Api, kStore, "scope folderId query filter before limit"),
    bound<&api::messages_move>("messages_move", kSpawned, Owner::Api, kStore, "messageIds targetFolderId"),
    bound<&api::messages_move_undo>("messages_move_undo", kSpawned, Owner::Api, kStore, "messageIds targetFolderId"),
    bound<&api::messages_set_flags>("messages_set_flags", kSpawned, Owner::Api, kStore, "messageIds change"),
    bound<&api::note_add>("note_add", kSpawned, Owner::Api, kStore, "ticketId text"),
    bound<&api::note_delete>("note_delete", kSpawned, Owner::Api, kStore, "id"),
    bound<&api::note_update>("note_update", kSpawned, Owner::Api, kStore, "id text"),
    bound<&api::rule_add>("rule_add", kSpawned, Owner::Api, kStore, "accountId field pattern priority options mail"),
    bound<&api::rule_apply_now>("rule_apply_now", kSpawned, Owner::Api, kStore, "id"),
    bound<&api::rule_remove>("rule_remove", kSpawned, Owner::Api, kStore, "id"),
    bound<&api::rule_update>("rule_update", kSpawned, Owner::Api, kStore, "id patch"),
    bound<&api::rules_list>("rules_list", kSpawned, Owner::Api, kStore, "accountId"),
    bound<&api::stats>("stats", kSpawned, Owner::Api, kStore | kSync, ""),
    bound<&api::storage_set_limit>("storage_set_limit", kSpawned, Owner::Api, kStore, "bytes"),
    bound<&api::storage_usage>("storage_usage", kSpawned, Owner::Api, kStore, ""),
    bound<&api::ticket_followup>("ticket_followup", kSpawned, Owner::Api, kStore, "id action days"),
    bound<&api::ticket_from_message>("ticket_from_message", kSpawned, Owner::Api, kStore, "messageId"),
    bound<&api::ticket_get>("ticket_get", kSpawned, Owner::Api, kStore, "id allowRemote"),
    bound<&api::ticket_set_client>("ticket_set_client", kSpawned, Owner::Api, kStore, "id email name"),
    bound<&api::ticket_update>("ticket_update", kSpawned, Owner::Api, kStore, "id patch"),
    bound<&api::tickets_bulk_update>("tickets_bulk_update", kSpawned, Owner::Api, kStore, "ticketIds patch"),
    bound<&api::tickets_dismiss>("tickets_dismiss", kSpawned, Owner::Api, kStore, "ticketIds"),
    bound<&api::tickets_dismiss_unassessed>("tickets_dismiss_unassessed", kSpawned, Owner::Api, kStore, "accountId folderId dryRun"),
    bound<&api::tickets_list>("tickets_list", kSpawned, Owner::Api, kStore, "filter"),
    bound<&api::tickets_move>("tickets_move", kSpawned, Owner::Api, kStore, "ticketIds targetFolderId"),

    // 7. Ticket intake, rules and SLA
    bound<&tickets::message_snooze_ack>("message_snooze_ack", kSpawned, Owner::Tickets, kStore, "messageId"),
    bound<&tickets::messages_snooze>("messages_snooze", kSpawned, Owner::Tickets, kStore, "messageIds until"),
    bound<&tickets::resolved_hint_enabled_get>("resolved_hint_enabled_get", kSpawned, Owner::Tickets, kStore, ""),
    bound<&tickets::resolved_hint_enabled_set>("resolved_hint_enabled_set", kSpawned, Owner::Tickets, kStore, "enabled"),
    bound<&sla::sla_settings_get>("sla_settings_get", kSpawned, Owner::Tickets, kStore, "accountId"),
    bound<&sla::sla_settings_set>("sla_settings_set", kSpawned, Owner::Tickets, kStore, "accountId settings"),
    bound<&tickets::snooze_options>("snooze_options", kSpawned, Owner::Tickets, kNone, ""),
    bound<&tickets::ticket_resolve>("ticket_resolve", kSpawned, Owner::Tickets, kStore, "id"),
    bound<&tickets::ticket_resolved_dismiss>("ticket_resolved_dismiss", kSpawned, Owner::Tickets, kStore, "id"),
    bound<&tickets::ticket_rule_apply>("ticket_rule_apply", kSpawned, Owner::Tickets, kStore, "id ticketIds"),
    bound<&tickets::ticket_rule_create>("ticket_rule_create", kSpawned, Owner::Tickets, kStore, "rule"),
    bound<&tickets::ticket_rule_delete>("ticket_rule_delete", kSpawned, Owner::Tickets, kStore, "id"),
    bound<&tickets::ticket_rule_preview>("ticket_rule_preview", kSpawned, Owner::Tickets, kStore, "id"),
    bound<&tickets::ticket_rule_set_enabled>("ticket_rule_set_enabled", kSpawned, Owner::Tickets, kStore, "id enabled"),
    bound<&tickets::ticket_rule_suggestion>("ticket_rule_suggestion", kSpawned, Owner::Tickets, kStore, "ticketId"),
    bound<&tickets::ticket_rule_suggestion_clear>("ticket_rule_suggestion_clear", kSpawned, Owner::Tickets, kStore, "ticketId"),
    bound<&tickets::ticket_rule_update>("ticket_rule_update", kSpawned, Owner::Tickets, kStore, "id rule"),
    bound<&tickets::ticket_rules_list>("ticket_rules_list", kSpawned, Owner::Tickets, kStore, ""),
    bound<&tickets::ticket_rules_options>("ticket_rules_options", kSpawned, Owner::Tickets, kStore, ""),
    bound<&tickets::ticket_rules_reorder>("ticket_rules_reorder", kSpawned, Owner::Tickets, kStore, "ids"),
    bound<&tickets::ticket_snooze_ack>("ticket_snooze_ack", kSpawned, Owner::Tickets, kStore, "ticketId"),
    bound<&tickets::tickets_merge>("tickets_merge", kSpawned, Owner::Tickets, kStore, "ticketIds keepId"),
    bound<&tickets::tickets_merge_plan>("tickets_merge_plan", kSpawned, Owner::Tickets, kStore, "ticketIds keepId"),

    // 8. Outbox and SMTP sending
    bound<&outbox::attachment_info>("attachment_info", kSpawned, Owner::Outbox, kNone, "paths"),
    bound<&outbox::draft_autosave_get>("draft_autosave_get", kSpawned, Owner::Outbox, kStore, ""),
    bound<&outbox::draft_autosave_set>("draft_autosave_set", kSpawned, Owner::Outbox, kStore, "enabled"),
    bound<&outbox::draft_context>("draft_context", kSpawned, Owner::Outbox, kStore, "messageId"),
    bound<&outbox::draft_discard>("draft_discard", kSpawned, Owner::Outbox, kStore, "accountId draft"),
    bound<&outbox::draft_save>("draft_save", kSpawned, Owner::Outbox, kStore | kSync, "input"),
    bound<&outbox::outbox_delete>("outbox_delete", kSpawned, Owner::Outbox, kStore, "id"),
    bound<&outbox::outbox_later_options>("outbox_later_options", kSpawned, Owner::Outbox, kNone, ""),
    bound<&outbox::outbox_notice_dismiss>("outbox_notice_dismiss", kSpawned, Owner::Outbox, kNone, "id"),
    bound<&outbox::outbox_preview>("outbox_preview", kSpawned, Owner::Outbox, kStore, "id"),
    bound<&outbox::outbox_queue>("outbox_queue", kSpawned, Owner::Outbox, kStore, "input sendAt"),
    bound<&outbox::outbox_reschedule>("outbox_reschedule", kSpawned, Owner::Outbox, kStore, "id sendAt"),
    bound<&outbox::outbox_send_now>("outbox_send_now", kSpawned, Owner::Outbox, kStore, "id"),
    bound<&outbox::outbox_status>("outbox_status", kSpawned, Owner::Outbox, kStore, ""),
    bound<&outbox::outbox_take_back>("outbox_take_back", kSpawned, Owner::Outbox, kStore, "id"),
    bound<&outbox::outbox_undo_get>("outbox_undo_get", kSpawned, Owner::Outbox, kStore, ""),
    bound<&outbox::outbox_undo_set>("outbox_undo_set", kSpawned, Owner::Outbox, kStore, "seconds"),
    bound<&outbox::reply_context>("reply_context", kSpawned, Owner::Outbox, kStore, "messageId mode"),
    bound<&outbox::send_message>("send_message", kSpawned, Owner::Outbox, kStore | kSync, "input"),

    // 9. Composing, replies and receipts
    bound<&compose::edit_as_new_context>("edit_as_new_context", kSpawned, Owner::Compose, kStore, "messageId"),
    bound<&compose::forward_files>("forward_files", kSpawned, Owner::Compose, kStore | kProfiles, "messageId"),
    bound<&tickets::forward_settings_get>("forward_settings_get", kSpawned, Owner::Compose, kStore, ""),
    bound<&tickets::forward_settings_set>("forward_settings_set", kSpawned, Owner::Compose, kStore, "settings"),
    bound<&compose::mdn_account_get>("mdn_account_get", kSpawned, Owner::Compose, kStore, "accountId"),
    bound<&compose::mdn_account_set>("mdn_account_set", kSpawned, Owner::Compose, kStore, "accountId policy"),
    bound<&compose::mdn_respond>("mdn_respond", kSpawned, Owner::Compose, kStore, "messageId send"),
    bound<&compose::mdn_settings_get>("mdn_settings_get", kSpawned, Owner::Compose, kStore, ""),
    bound<&compose::mdn_settings_set>("mdn_settings_set", kSpawned, Owner::Compose, kStore, "settings"),
    bound<&compose::mdn_status>("mdn_status", kSpawned, Owner::Compose, kStore, "messageId"),
    bound<&knowledge::reply_template_create>("reply_template_create", kSpawned, Owner::Compose, kStore, "accountId name body shortcut"),
    bound<&knowledge::reply_template_delete>("reply_template_delete", kSpawned, Owner::Compose, kStore, "id"),
    bound<&compose::reply_template_fill>("reply_template_fill", kSpawned, Owner::Compose, kStore, "id context"),
    bound<&knowledge::reply_template_update>("reply_template_update", kSpawned, Owner::Compose, kStore, "id name body shortcut"),
    bound<&knowledge::reply_templates_effective>("reply_templates_effective", kSpawned, Owner::Compose, kStore, "accountId"),
    bound<&knowledge::reply_templates_list>("reply_templates_list", kSpawned, Owner::Compose, kStore, ""),
    bound<&knowledge::reply_templates_reorder>("reply_templates_reorder", kSpawned, Owner::Compose, kStore, "accountId ids"),

    // 10. Message inspection
    bound<&inspection::mail_autoread_get>("mail_autoread_get", kSpawned, Owner::Inspection, kStore, ""),
    bound<&inspection::mail_autoread_set>("mail_autoread_set", kSpawned, Owner::Inspection, kStore, "enabled"),
    bound<&inspection::mood_settings_get>("mood_settings_get", kSpawned, Owner::Inspection, kStore, ""),
    bound<&inspection::mood_settings_set>("mood_settings_set", kSpawned, Owner::Inspection, kStore, "settings"),
    bound<&inspection::remote_images_set_default>("remote_images_set_default", kSpawned, Owner::Inspection, kStore,
                                                  "allow"),
    bound<&inspection::remote_images_set_sender>("remote_images_set_sender", kSpawned, Owner::Inspection, kStore,
                                                 "addr allow"),
    bound<&inspection::remote_images_settings>("remote_images_settings", kSpawned, Owner::Inspection, kStore, ""),
    bound<&spoof::spoof_check>("spoof_check", kSpawned, Owner::Inspection, kStore, "messageId"),
    bound<&spoof::spoof_trust>("spoof_trust", kSpawned, Owner::Inspection, kStore, "sender items"),
    bound<&inspection::ticket_duplicate>("ticket_duplicate", kSpawned, Owner::Inspection, kStore, "id"),
    bound<&inspection::ticket_duplicate_dismiss>("ticket_duplicate_dismiss", kSpawned, Owner::Inspection, kStore,
                                                 "id otherId"),
    bound<&unsubscribe::unsubscribe_info>("unsubscribe_info", kSpawned, Owner::Inspection, kStore, "messageId"),
    bound<&unsubscribe::unsubscribe_run>("unsubscribe_run", kSpawned, Owner::Inspection, kStore, "messageId method"),
    bound<&unsubscribe::unsubscribe_sender_messages>("unsubscribe_sender_messages", kSpawned, Owner::Inspection,
                                                    kStore, "messageId"),
    bound<&unsubscribe::unsubscribed_forget>("unsubscribed_forget", kSpawned, Owner::Inspection, kStore, "sender"),
    bound<&unsubscribe::unsubscribed_list>("unsubscribed_list", kSpawned, Owner::Inspection, kStore, ""),

    // 11. Attachments and text extraction
    bound<&attachments::attachment_check>("attachment_check", kSpawned, Owner::Attachments, kStore, "messageId index"),
    bound<&attachments::attachment_open>("attachment_open", kSpawned, Owner::Attachments, kStore | kProfiles,
                                         "messageId index allowLarge allowRisky"),
    bound<&attachments::attachment_preview>("attachment_preview", kSpawned, Owner::Attachments, kStore | kProfiles,
                                            "messageId index"),
    bound<&attachments::attachment_save>("attachment_save", kSpawned, Owner::Attachments, kStore,
                                         "messageId index path allowLarge"),
    bound<&attachment_text::attachment_search_get>("attachment_search_get", kSpawned, Owner::Attachments, kStore, ""),
    bound<&attachment_text::attachment_search_set>("attachment_search_set", kSpawned, Owner::Attachments, kStore,
                                                   "enabled"),
    bound<&attachments::attachments_save_all>("attachments_save_all", kSpawned, Owner::Attachments, kStore,
                                              "messageId dir allowLarge"),
    bound<&gallery::gallery_list>("gallery_list", kSpawned, Owner::Attachments, kStore | kProfiles, "query"),
    bound<&attachments::gallery_save_selected>("gallery_save_selected", kSpawned, Owner::Attachments, kStore,
                                               "items dir allowLarge"),
    bound<&gallery::gallery_thumb>("gallery_thumb", kSpawned, Owner::Attachments, kStore | kProfiles,
                                   "messageId index"),
    bound<&attachments::message_download_full>("message_download_full", kSpawned, Owner::Attachments, kStore,
                                               "messageId"),
    bound<&attachments::message_load_images>("message_load_images", kSpawned, Owner::Attachments, kStore, "messageId"),

    // 12. Clients and companies
    bound<&clients::companies_list>("companies_list", kSpawned, Owner::Clients, kStore, "query"),
    bound<&clients::companies_merge>("companies_merge", kSpawned, Owner::Clients, kStore, "keepId mergeId"),
    bound<&clients::company_add_domain>("company_add_domain", kSpawned, Owner::Clients, kStore, "id domain"),
    bound<&clients::company_create>("company_create", kSpawned, Owner::Clients, kStore, "patch"),
    bound<&clients::company_delete>("company_delete", kSpawned, Owner::Clients, kStore, "id"),
    bound<&clients::company_from_contact_domain>("company_from_contact_domain", kSpawned, Owner::Clients,
                                                      kStore, "contactId"),
    bound<&clients::company_get>("company_get", kSpawned, Owner::Clients, kStore, "id"),
    bound<&clients::company_overview>("company_overview", kSpawned, Owner::Clients, kStore, "id"),
    bound<&clients::company_update>("company_update", kSpawned, Owner::Clients, kStore, "id patch"),
    bound<&clients::contact_set_company>("contact_set_company", kSpawned, Owner::Clients, kStore,
                                              "contactId companyId"),
    bound<&clients::contact_update>("contact_update", kSpawned, Owner::Clients, kStore, "id patch"),
    bound<&clients::contacts_list>("contacts_list", kSpawned, Owner::Clients, kStore, "companyId query"),
    bound<&clients::contacts_merge>("contacts_merge", kSpawned, Owner::Clients, kStore, "keepId mergeId"),
    bound<&clients::person_card_get>("person_card_get", kSpawned, Owner::Clients, kStore, "email name"),
    bound<&clients::person_mute_set>("person_mute_set", kSpawned, Owner::Clients, kStore, "email muted"),
    bound<&clients::person_note_set>("person_note_set", kSpawned, Owner::Clients, kStore, "email note"),
    bound<&clients::person_vip_set>("person_vip_set", kSpawned, Owner::Clients, kStore, "email name vip"),
    bound<&clients::recipients_suggest>("recipients_suggest", kSpawned, Owner::Clients, kStore, "query"),
    bound<&clients::sender_add>("sender_add", kSpawned, Owner::Clients, kStore, "messageId"),
    bound<&clients::sender_card_get>("sender_card_get", kSpawned, Owner::Clients, kStore, "messageId"),
    bound<&clients::sender_set_vip>("sender_set_vip", kSpawned, Owner::Clients, kStore, "messageId vip"),
    bound<&clients::vip_import_apply>("vip_import_apply", kSpawned, Owner::Clients, kStore, "items"),
    bound<&clients::vip_import_preview>("vip_import_preview", kSpawned, Owner::Clients, kStore, "text path"),

    // 13. Search and navigation
    bound<&favorites::favorite_add_folder>("favorite_add_folder", kSpawned, Owner::Search, kStore, "id folderId"),
    bound<&favorites::favorite_create>("favorite_create", kSpawned, Owner::Search, kStore, "input"),
    bound<&favorites::favorite_delete>("favorite_delete", kSpawned, Owner::Search, kStore, "id"),
    bound<&favorites::favorite_remove_folder>("favorite_remove_folder", kSpawned, Owner::Search, kStore, "id folderId"),
    bound<&favorites::favorite_set_folders>("favorite_set_folders", kSpawned, Owner::Search, kStore, "id folderIds"),
    bound<&favorites::favorite_update>("favorite_update", kSpawned, Owner::Search, kStore, "id patch"),
    bound<&favorites::favorites_list>("favorites_list", kSpawned, Owner::Search, kStore, ""),
    bound<&favorites::favorites_reorder>("favorites_reorder", kSpawned, Owner::Search, kStore, "ids"),
    bound<&search::mail_search>("mail_search", kSpawned, Owner::Search, kStore, "query options"),
    bound<&saved_searches::saved_search_create>("saved_search_create", kSpawned, Owner::Search, kStore, "input"),
    bound<&saved_searches::saved_search_delete>("saved_search_delete", kSpawned, Owner::Search, kStore, "id"),
    bound<&saved_searches::saved_search_rename>("saved_search_rename", kSpawned, Owner::Search, kStore, "id name"),
    bound<&saved_searches::saved_search_set_count>("saved_search_set_count", kSpawned, Owner::Search, kStore, "id count"),
    bound<&saved_searches::saved_search_update>("saved_search_update", kSpawned, Owner::Search, kStore, "id input"),
    bound<&saved_searches::saved_searches_list>("saved_searches_list", kSpawned, Owner::Search, kStore, ""),
    bound<&saved_searches::saved_searches_reorder>("saved_searches_reorder", kSpawned, Owner::Search, kStore, "ids"),
    bound<&sidebar::sidebar_counts>("sidebar_counts", kSpawned, Owner::Search, kStore, ""),
    bound<&sidebar::ui_pref_get>("ui_pref_get", kSpawned, Owner::Search, kStore, "key"),
    bound<&sidebar::ui_pref_set>("ui_pref_set", kSpawned, Owner::Search, kStore, "key value"),

    // 14. AI providers, configuration and knowledge
    bound<&ai::ai_key_clear>("ai_key_clear", kSpawned, Owner::AiConfig, kStore, "modelId"),
    bound<&ai::ai_key_set>("ai_key_set", kSpawned, Owner::AiConfig, kStore | kProfiles, "modelId key"),
    bound<&ai::ai_limit_set>("ai_limit_set", kSpawned, Owner::AiConfig, kStore, "dailyLimit"),
    bound<&ai::ai_mode_get>("ai_mode_get", kSpawned, Owner::AiConfig, kStore, ""),
    bound<&ai::ai_mode_set>("ai_mode_set", kSpawned, Owner::AiConfig, kStore, "mode"),
    bound<&ai::ai_model_activate>("ai_model_activate", kSpawned, Owner::AiConfig, kStore | kProfiles, "id"),
    bound<&ai::ai_model_remove>("ai_model_remove", kSpawned, Owner::AiConfig, kStore | kProfiles, "id"),
    bound<&ai::ai_model_save>("ai_model_save", kSpawned, Owner::AiConfig, kStore | kProfiles, "input"),
    bound<&ai::ai_promote_to_shared>("ai_promote_to_shared", kSpawned, Owner::AiConfig, kStore | kProfiles,
                                     ""),
    bound<&ai::ai_settings_get>("ai_settings_get", kSpawned, Owner::AiConfig, kStore, ""),
    bound<&ai::ai_test>("ai_test", kSpawned, Owner::AiConfig, kStore, "modelId"),
    bound<&knowledge::knowledge_create>("knowledge_create", kSpawned, Owner::AiConfig, kStore, "accountId title body"),
    bound<&knowledge::knowledge_delete>("knowledge_delete", kSpawned, Owner::AiConfig, kStore, "id"),
    bound<&knowledge::knowledge_effective>("knowledge_effective", kSpawned, Owner::AiConfig, kStore, "accountId"),
    bound<&knowledge::knowledge_list>("knowledge_list", kSpawned, Owner::AiConfig, kStore, ""),
    bound<&knowledge::knowledge_update>("knowledge_update", kSpawned, Owner::AiConfig, kStore, "id title body"),
    bound<&mail_categories::mail_categories_list>("mail_categories_list", kSpawned, Owner::AiConfig, kStore, ""),
    bound<&mail_categories::mail_category_create>("mail_category_create", kSpawned, Owner::AiConfig, kStore, "name color"),
    bound<&mail_categories::mail_category_delete>("mail_category_delete", kSpawned, Owner::AiConfig, kStore, "id"),
    bound<&mail_categories::mail_category_update>("mail_category_update", kSpawned, Owner::AiConfig, kStore, "id patch"),
    bound<&mail_categories::messages_set_categories>("messages_set_categories", kSpawned, Owner::AiConfig, kStore, "messageIds add remove"),

    // 15. AI ticket analysis and proposals
    bound<&ai::ai_analyze_ticket>("ai_analyze_ticket", kSpawned, Owner::AiAnalysis, kStore, "ticketId"),
    bound<&ai::ai_analyze_tickets>("ai_analyze_tickets", kSpawned, Owner::AiAnalysis, kStore, "ticketIds"),
    bound<&ai::ai_draft_reply>("ai_draft_reply", kSpawned, Owner::AiAnalysis, kStore, "ticketId hint"),
    bound<&ai::ai_proposal_accept>("ai_proposal_accept", kSpawned, Owner::AiAnalysis, kStore, "ticketIds edits acceptStale"),
    bound<&ai::ai_proposal_reject>("ai_proposal_reject", kSpawned, Owner::AiAnalysis, kStore, "ticketIds"),
    bound<&ai::ai_proposals_accept_all>("ai_proposals_accept_all", kSpawned, Owner::AiAnalysis, kStore, "accountId acceptStale"),
    bound<&ai::ai_proposals_list>("ai_proposals_list", kSpawned, Owner::AiAnalysis, kStore, "accountId since"),
    bound<&ai::ai_proposals_reject_all>("ai_proposals_reject_all", kSpawned, Owner::AiAnalysis, kStore, "accountId"),
    bound<&ai::ai_proposals_summary>("ai_proposals_summary", kSpawned, Owner::AiAnalysis, kStore, ""),
    bound<&ai::ai_queue_status>("ai_queue_status", kSpawned, Owner::AiAnalysis, kStore, ""),
    bound<&ai::ai_reply_cancel>("ai_reply_cancel", kSpawned, Owner::AiAnalysis, kNone, "requestId"),
    bound<&ai::ai_reply_setup>("ai_reply_setup", kSpawned, Owner::AiAnalysis, kStore, ""),
    bound<&ai::ai_reply_similar_set>("ai_reply_similar_set", kSpawned, Owner::AiAnalysis, kStore, "enabled"),
    bound<&ai::ai_reply_suggest>("ai_reply_suggest", kSpawned, Owner::AiAnalysis, kStore, "requestId messageId mode hint current"),
    bound<&ai::ai_ticket_state>("ai_ticket_state", kSpawned, Owner::AiAnalysis, kStore, "ticketId"),
    bound<&ai::ai_triage_accept>("ai_triage_accept", kSpawned, Owner::AiAnalysis, kStore, "messageIds edits"),
    bound<&ai::ai_triage_list>("ai_triage_list", kSpawned, Owner::AiAnalysis, kStore, "accountId"),
    bound<&ai::ai_triage_reject>("ai_triage_reject", kSpawned, Owner::AiAnalysis, kStore, "messageIds"),
    bound<&ai::ai_usage>("ai_usage", kSpawned, Owner::AiAnalysis, kStore, ""),

    // 18. AI assistant chat
    bound<&chat::chat_decide>("chat_decide", kSpawned, Owner::Chat, kChat, "decisions"),
    bound<&chat::chat_reset>("chat_reset", kSpawned, Owner::Chat, kChat, ""),
    bound<&chat::chat_send>("chat_send", kSpawned, Owner::Chat, kChat, "text context"),
    bound<&chat::chat_status>("chat_status", kSpawned, Owner::Chat, kStore | kChat, ""),
    bound<&chat::chat_stop>("chat_stop", kSpawned, Owner::Chat, kChat, ""),

    // 19. MCP server
    bound<&mcp::server::mcp_client_config>("mcp_client_config", kSpawned, Owner::Mcp, kStore | kMcp, ""),
    bound<&mcp::server::mcp_log_list>("mcp_log_list", kSpawned, Owner::Mcp, kStore, "limit"),
    bound<&mcp::server::mcp_pending_approve>("mcp_pending_approve", kSpawned, Owner::Mcp, kStore, "id"),
    bound<&mcp::server::mcp_pending_list>("mcp_pending_list", kSpawned, Owner::Mcp, kStore, "status"),
    bound<&mcp::server::mcp_pending_reject>("mcp_pending_reject", kSpawned, Owner::Mcp, kStore, "id"),
    bound<&mcp::server::mcp_settings_get>("mcp_settings_get", kSpawned, Owner::Mcp, kStore, ""),
    bound<&mcp::server::mcp_settings_set>("mcp_settings_set", kSpawned, Owner::Mcp, kStore, "settings"),
    bound<&mcp::server::mcp_status>("mcp_status", kSpawned, Owner::Mcp, kMcp, ""),
    bound<&mcp::server::mcp_token_regenerate>("mcp_token_regenerate", kSpawned, Owner::Mcp, kMcp, ""),

    // 20. AI text services and bills
    bound<&ai::ai_thread_summary_get>("ai_thread_summary_get", kSpawned, Owner::AiText, kStore, "ticketId"),
    bound<&ai::ai_thread_summary_make>("ai_thread_summary_make", kSpawned, Owner::AiText, kStore, "ticketId"),
    bound<&ai::ai_translate_message>("ai_translate_message", kSpawned, Owner::AiText, kStore, "messageId lang"),
    bound<&ai::ai_translate_reply>("ai_translate_reply", kSpawned, Owner::AiText, kStore, "html lang"),
    bound<&ai::ai_translation_get>("ai_translation_get", kSpawned, Owner::AiText, kStore, "messageId lang"),
    bound<&bills::payment_add_from_message>("payment_add_from_message", kSpawned, Owner::AiText, kStore, "messageId"),
    bound<&bills::payment_for_message>("payment_for_message", kSpawned, Owner::AiText, kStore, "messageId"),
    bound<&bills::payment_set_status>("payment_set_status", kSpawned, Owner::AiText, kStore, "id status"),
    bound<&bills::payment_update>("payment_update", kSpawned, Owner::AiText, kStore, "id edit"),
    bound<&bills::payments_badge>("payments_badge", kSpawned, Owner::AiText, kStore, ""),
    bound<&bills::payments_list>("payments_list", kSpawned, Owner::AiText, kStore, ""),
    bound<&bills::payments_settings_get>("payments_settings_get", kSpawned, Owner::AiText, kStore, ""),
    bound<&bills::payments_settings_set>("payments_settings_set", kSpawned, Owner::AiText, kStore, "settings"),
    bound<&ai::status_hint_enabled_get>("status_hint_enabled_get", kSpawned, Owner::AiText, kStore, ""),
    bound<&ai::status_hint_enabled_set>("status_hint_enabled_set", kSpawned, Owner::AiText, kStore, "enabled"),
    bound<&ai::ticket_followup_draft>("ticket_followup_draft", kSpawned, Owner::AiText, kStore, "id"),
    bound<&ai::ticket_status_hint>("ticket_status_hint", kSpawned, Owner::AiText, kStore, "ticketId html"),

    // 21. Connector framework
    bound<&connectors::connector_add>("connector_add", kSpawned, Owner::Connectors, kStore, "input"),
    bound<&connectors::connector_dry_run>("connector_dry_run", kSpawned, Owner::Connectors, kNone, "input operation"),
    bound<&connectors::connector_export>("connector_export", kSpawned, Owner::Connectors, kStore, "id"),
    bound<&connectors::connector_import_create>("connector_import_create", kSpawned, Owner::Connectors, kStore, "file accountId"),
    bound<&connectors::connector_import_pick>("connector_import_pick", kSpawned, Owner::Connectors, kNone, ""),
    bound<&connectors::connector_list>("connector_list", kSpawned, Owner::Connectors, kStore, ""),
    bound<&connectors::connector_remove>("connector_remove", kSpawned, Owner::Connectors, kStore, "id"),
    bound<&connectors::connector_test>("connector_test", kSpawned, Owner::Connectors, kNone, "id input"),
    bound<&connectors::connector_update>("connector_update", kSpawned, Owner::Connectors, kStore, "id input"),
    bound<&connectors::ticket_link_complete>("ticket_link_complete", kSpawned, Owner::Connectors, kStore, "ticketId connectorId"),
    bound<&connectors::ticket_link_refresh>("ticket_link_refresh", kSpawned, Owner::Connectors, kStore, "ticketId connectorId"),
    bound<&connectors::ticket_links_list>("ticket_links_list", kSpawned, Owner::Connectors, kStore, "ticketId"),
    bound<&connectors::ticket_send_to_connector>("ticket_send_to_connector", kSpawned, Owner::Connectors, kStore, "ticketId connectorId"),

    // 22. Zeltra connector
    bound<&connectors::ticket_send_to_zeltra>("ticket_send_to_zeltra", kSpawned, Owner::Zeltra, kStore, "ticketId connectorId form"),
    bound<&connectors::zeltra_attach>("zeltra_attach", kSpawned, Owner::Zeltra, kStore | kProfiles, "ticketId connectorId source overwrite"),
    bound<&connectors::zeltra_attach_sources>("zeltra_attach_sources", kSpawned, Owner::Zeltra, kStore, "ticketId"),
    bound<&connectors::zeltra_contacts>("zeltra_contacts", kSpawned, Owner::Zeltra, kStore, "ticketId connectorId customerId"),
    bound<&connectors::zeltra_file_delete>("zeltra_file_delete", kSpawned, Owner::Zeltra, kStore, "ticketId connectorId name"),
    bound<&connectors::zeltra_files>("zeltra_files", kSpawned, Owner::Zeltra, kStore, "ticketId connectorId"),
    bound<&connectors::zeltra_finish>("zeltra_finish", kSpawned, Owner::Zeltra, kStore, "ticketId connectorId finish"),
    bound<&connectors::zeltra_finish_prepare>("zeltra_finish_prepare", kSpawned, Owner::Zeltra, kStore, "ticketId connectorId"),
    bound<&connectors::zeltra_link_task>("zeltra_link_task", kSpawned, Owner::Zeltra, kStore, "ticketId connectorId taskNumber"),
    bound<&connectors::zeltra_link_tasks>("zeltra_link_tasks", kSpawned, Owner::Zeltra, kStore, "connectorId pairs"),
    bound<&connectors::zeltra_match_suggest>("zeltra_match_suggest", kSpawned, Owner::Zeltra, kStore, "connectorId"),
    bound<&connectors::zeltra_prepare>("zeltra_prepare", kSpawned, Owner::Zeltra, kStore, "ticketId connectorId"),
    bound<&connectors::zeltra_start>("zeltra_start", kSpawned, Owner::Zeltra, kStore, "ticketId connectorId"),
    bound<&connectors::zeltra_task_get>("zeltra_task_get", kSpawned, Owner::Zeltra, kStore, "ticketId connectorId"),
    bound<&connectors::zeltra_task_update>("zeltra_task_update", kSpawned, Owner::Zeltra, kStore, "ticketId connectorId change"),
    bound<&connectors::zeltra_ticket_tasks>("zeltra_ticket_tasks", kSpawned, Owner::Zeltra, kStore, "ticketId connectorId"),
    bound<&connectors::zeltra_work_time>("zeltra_work_time", kSpawned, Owner::Zeltra, kStore, "connectorId started finished"),

    // 23. State sync records
    bound<&statesync::statesync_configure>("statesync_configure", kSpawned, Owner::StateSync, kStore | kSync,
                                           "accountId enabled limitBytes syncVip syncTickets syncRules syncKnowledge"),
    bound<&statesync::statesync_enable_found>("statesync_enable_found", kSpawned, Owner::StateSync, kStore | kSync,
                                              "accountId"),
    bound<&statesync::statesync_hint_dismiss>("statesync_hint_dismiss", kSpawned, Owner::StateSync, kStore,
                                              "accountId"),
    bound<&statesync::statesync_hints>("statesync_hints", kSpawned, Owner::StateSync, kStore, ""),
    bound<&statesync::statesync_remove>("statesync_remove", kSpawned, Owner::StateSync, kStore, "accountId"),
    bound<&statesync::statesync_status>("statesync_status", kSpawned, Owner::StateSync, kStore, "accountId"),

    // 25. Reports, dashboard and digest
    bound<&reports::dashboard_stats>("dashboard_stats", kSpawned, Owner::Reports, kStore, "days"),
    bound<&reports::digest_dismiss>("digest_dismiss", kSpawned, Owner::Reports, kStore, ""),
    bound<&reports::digest_pending>("digest_pending", kSpawned, Owner::Reports, kStore, ""),
    bound<&reports::digest_settings_get>("digest_settings_get", kSpawned, Owner::Reports, kStore, ""),
    bound<&reports::digest_settings_set>("digest_settings_set", kSpawned, Owner::Reports, kStore,
                                              "enabled time"),
    bound<&reports::report_export>("report_export", kSpawned, Owner::Reports, kStore, "period accountId format"),
    bound<&reports::report_get>("report_get", kSpawned, Owner::Reports, kStore, "period accountId"),

    // 26. Invitations and vacation replies
    bound<&invites::invite_get>("invite_get", kSpawned, Owner::Invites, kStore, "messageId"),
    bound<&invites::invite_open>("invite_open", kSpawned, Owner::Invites, kStore | kProfiles, "messageId"),
    bound<&invites::invite_respond>("invite_respond", kSpawned, Owner::Invites, kStore, "messageId partstat comment"),
    bound<&invites::vacation_active>("vacation_active", kSpawned, Owner::Invites, kStore, ""),
    bound<&invites::vacation_get>("vacation_get", kSpawned, Owner::Invites, kStore, "accountId"),
    bound<&invites::vacation_off>("vacation_off", kSpawned, Owner::Invites, kStore, "accountId"),
    bound<&invites::vacation_set>("vacation_set", kSpawned, Owner::Invites, kStore, "accountId settings"),

    // 27. Speech dictation
    bound<&speech::speech_cancel>("speech_cancel", kSpawned, Owner::Speech, kNone, ""),
    bound<&speech::speech_download>("speech_download", kMain, Owner::Speech, kSpeech, "model"),
    bound<&speech::speech_download_cancel>("speech_download_cancel", kMain, Owner::Speech, kSpeech, ""),
    bound<&speech::speech_microphone_set>("speech_microphone_set", kMain, Owner::Speech, kSpeech, "id name"),
    bound<&speech::speech_microphones>("speech_microphones", kSpawned, Owner::Speech, kNone, ""),
    bound<&speech::speech_remove>("speech_remove", kSpawned, Owner::Speech, kSpeech, "model"),
    bound<&speech::speech_settings_set>("speech_settings_set", kSpawned, Owner::Speech, kSpeech, "model language"),
    bound<&speech::speech_start>("speech_start", kSpawned, Owner::Speech, kNone, ""),
    bound<&speech::speech_status>("speech_status", kMain, Owner::Speech, kSpeech, ""),
    bound<&speech::speech_stop>("speech_stop", kSpawned, Owner::Speech, kNone, ""),

    // 28. Desktop services
    bound<&diag::diag_log_path>("diag_log_path", kSpawned, Owner::Desktop, kNone, ""),
    bound<&diag::diag_note>("diag_note", kSpawned, Owner::Desktop, kNone, "kind"),
    bound<&diag::diag_report>("diag_report", kSpawned, Owner::Desktop, kNone, ""),
    bound<&diag::diag_text>("diag_text", kSpawned, Owner::Desktop, kNone, ""),
    bound<&notify::notify_level_get>("notify_level_get", kSpawned, Owner::Desktop, kStore, ""),
    bound<&notify::notify_level_set>("notify_level_set", kSpawned, Owner::Desktop, kStore, "level"),
    bound<&dispatch_quit>("quit", kInline, Owner::Desktop, kNone, ""),
    bound<&notify_actions::show_main>("show_main", kInline, Owner::Desktop, kNone, ""),
    bound<&tray::tray_badge_get>("tray_badge_get", kSpawned, Owner::Desktop, kStore, ""),
    bound<&tray::tray_badge_set>("tray_badge_set", kSpawned, Owner::Desktop, kStore, "mode"),
    bound<&update::update_auto_get>("update_auto_get", kMain, Owner::Desktop, kNone, ""),
    bound<&update::update_check_command>("update_check", kSpawned, Owner::Desktop, kNone, ""),
    bound<&update::update_install_command>("update_install", kSpawned, Owner::Desktop, kNone, ""),
};

// Follows the table by itself, so adding a row needs no count to be edited, and it sizes the index
// below. The index stores row numbers and positions as 16-bit values. Row numbers run to kCount -
// 1, but a position may equal kCount, so the table can hold at most 65535 rows; beyond that the
// explicit casts in build_index would wrap silently.
constexpr std::size_t kCount = std::size(kTable);

// Row numbers ordered by name length, then by name, with the first position of each length: a
// lookup compares only names of its own length.
struct NameIndex {
  // A permutation of the row numbers: each row of kTable appears exactly once. Sorting these small
  // numbers instead of the rows lets kTable keep its grouping by subsystem while lookups still get
  // a sorted sequence. An entry is therefore an index into kTable, never a position in this array,
  // and the two must not be mixed.
  std::array<std::uint16_t, kCount> order{};
  // Names of length L occupy the positions start[L] up to, but not including, start[L + 1].
  // Lengths 0 to kCommandNameMax need one entry each, and one more closes the range of the longest
  // length, hence the + 2. With the present rows "quit" is at position 0, "stats" at 1, "ai_test"
  // at 2 and the four names of eight letters at 3 to 6, so start[8] is 3 and start[9] is 7.
  std::array<std::uint16_t, kCommandNameMax + 2> start{};
};

// The order that the whole index rests on. It is constexpr because the sort in build_index runs in
// the compiler. command_find never calls it but relies on both halves separately: length through
// the start array, bytes through memcmp. Changing the order here without changing the lookup would
// make existing commands impossible to find.
constexpr bool name_less(std::string_view a, std::string_view b) {
  // The length decides first, so "stats" (5) comes before "ai_test" (7) although it is later in
  // the alphabet. Only names of equal length are compared by content: "note_add" comes before
  // "sync_now". Two equal names are not less than each other in either direction, which std::sort
  // requires of its comparison.
  return a.size() != b.size() ? a.size() < b.size() : a < b;
}

// Four steps that depend on their order: number the rows, sort the numbers, look for duplicates,
// then record where each length begins. The last two are right only on sorted data. Being
// consteval, the function can run only during compilation, so neither the sort nor the check costs
// anything when the program starts, and everything it reads, kTable above all, must be a constant
// expression.
consteval NameIndex build_index() {
  // Both arrays start as zeros through the braces in NameIndex. Every element of order and of
  // start is overwritten before the return, so no zero is left over by accident; those that
  // remain, such as start[0], are computed values.
  NameIndex index;
  // Begins with the identity, where position i holds row i. The sort only moves these numbers
  // about, which is what guarantees that no row is lost or listed twice. Filling anything else
  // here would break that guarantee for every later step.
  for (std::size_t i = 0; i < kCount; ++i) index.order[i] = static_cast<std::uint16_t>(i);
  // The lambda receives row numbers, not positions, and fetches the names through kTable, so the
  // rows themselves stay where they are. std::sort may reorder equal elements freely, but that
  // matters only for equal names, and the next loop looks for exactly those. A constexpr std::sort
  // needs C++20.
  std::sort(index.order.begin(), index.order.end(),
            [](std::uint16_t a, std::uint16_t b) { return name_less(kTable[a].name, kTable[b].name); });
  // After sorting, equal names are neighbours, so comparing each entry with the one before it
  // finds every duplicate in a single pass of kCount - 1 comparisons. It starts at 1 because
  // position 0 has no predecessor.
  for (std::size_t i = 1; i < kCount; ++i) {
    // Two rows with one name would leave one of them out of reach: the lookup returns the first
    // match in index order, and as std::sort is not stable, nothing fixes which of the two rows
    // that would be. Rows of different subsystems stand far apart in the table, so a clash is easy
    // to overlook when reading it. The check runs while the compiler evaluates the index.
    if (kTable[index.order[i - 1]].name == kTable[index.order[i]].name) bind_detail::row_is_wrong("duplicate name");
  }
  // Declared outside the loop so that it keeps its place from one length to the next. It only
  // moves forward, so filling the whole start array takes one walk over the sorted rows, and the
  // recorded positions can never decrease.
  std::size_t pos = 0;
  // The upper bound is inclusive and one above the longest permitted name, which fills the last of
  // the kCommandNameMax + 2 entries. For that final length the inner loop steps past every name of
  // permitted length, giving the end of the longest group. Stopping one earlier would leave that
  // entry at zero, and lookups of the longest names would then get an end that lies before their
  // beginning.
  for (std::size_t len = 0; len <= kCommandNameMax + 1; ++len) {
    while (pos < kCount && kTable[index.order[pos]].name.size() < len) ++pos;
    // The position of the first name that has at least len letters. With the present rows, lengths
    // 0 to 4 get 0, length 5 gets 1, and lengths 6 and 7 both get 2, because no command has six
    // letters. A length without names thus receives the same start as the next one, which makes
    // its range empty without a special case.
    index.start[len] = static_cast<std::uint16_t>(pos);
  }
  // From here on two facts hold that command_find depends on: inside one length group the names
  // rise strictly by bytes, and start[len] is never greater than start[len + 1], so each pair of
  // neighbouring entries is a valid range.
  return index;
}

// Constant data, complete before any code of the program runs. A lookup made from another file's
// static initialiser therefore already works, and concurrent lookups need no lock. It has to stand
// below kTable and build_index, since the compiler needs both to compute it. Adding, renaming or
// removing a row rebuilds it on the next compilation with nothing to maintain by hand.
constexpr NameIndex kIndex = build_index();

}  // namespace

// Hands out a view of the static array without copying, so the span and pointers to its rows stay
// valid for as long as the program runs. The rows come in the written order, grouped by subsystem;
// the sorted order exists only in kIndex. A caller that wants one command by name should use
// command_find rather than walk this span.
std::span<const CommandDef> command_table() { return kTable; }

// Finds a row in two steps: the length picks a group through kIndex.start, then a binary search by
// bytes runs inside that group. The match is exact, so case and surrounding spaces count. An
// unknown name gives null, which the caller must test before using the result. The name need not
// end in a zero byte and is not kept after the call, while the returned pointer stays valid for
// the life of the program. Nothing is allocated or changed, so any thread may call it.
const CommandDef* command_find(std::string_view name) {
  // Serves three purposes below: it selects the group, it is the byte count of both memcmp calls,
  // and it is checked first so that neither use can run out of bounds.
  const std::size_t len = name.size();
  // Must come before the index is touched. With len at most kCommandNameMax, len + 1 is at most
  // kCommandNameMax + 1, the last entry of start; a longer name would read beyond the array. An
  // empty name also ends in null: if the lower limit lets it through, start[0] and start[1] are
  // both 0, and the empty range is handled below without reading a row.
  if (len < kCommandNameMin || len > kCommandNameMax) return nullptr;
  // A pointer into the order array, so it points at row numbers and not at rows. For "note_add",
  // which has eight letters, it is position 3, where "ai_usage" stands, the first of that length.
  const std::uint16_t* first = kIndex.order.data() + kIndex.start[len];
  // One past the group, as the standard algorithms expect, so it must not be read through. For
  // eight letters it is position 7, leaving "ai_usage", "note_add", "rule_add" and "sync_now" to
  // search. For six letters both pointers are at position 2 and there is nothing to search.
  const std::uint16_t* last = kIndex.order.data() + kIndex.start[len + 1];
  // Same length, so comparing the bytes orders them as the index does.
  const std::uint16_t* it = std::lower_bound(first, last, name, [len](std::uint16_t row, std::string_view n) {
    // std::lower_bound passes the array element first and the searched value second, so only the
    // left side goes through kTable. Reading len bytes from each side stays within bounds because
    // every row in this range has a name of exactly that length. memcmp compares bytes as unsigned
    // values, as string_view does in name_less; a comparison of plain signed chars could disagree
    // with the index for bytes above 127.
    return std::memcmp(kTable[row].name.data(), n.data(), len) < 0;
  });
  // lower_bound gives the first name not less than the searched one, which need not be equal:
  // "rule_del" lands on "sync_now", and the byte comparison rejects it. The test for last must
  // come first. "ai_tes" has an empty range whose end is the position of "ai_test"; comparing only
  // six bytes there would succeed and return the wrong command. For the longest names, last may
  // even lie at the end of the whole array.
  if (it == last || std::memcmp(kTable[*it].name.data(), name.data(), len) != 0) return nullptr;
  // Two steps of indirection: it points at an entry of order, and the value of that entry is the
  // row number. Using the position itself, it - kIndex.order.data(), would pick an unrelated row,
  // because kTable is not sorted.
  return &kTable[*it];
}

// Takes one member of a ManagedSet, not a whole set. A caller holding a union such as kStore |
// kSync has to go through its members and ask for each, since the switch compares the complete
// value and no label stands for a combination. The returned views refer to string literals and so
// never expire.
std::string_view managed_name(ManagedSet bit) {
  switch (bit) {
    // The text does not always equal the constant's ending. Here and for Profiles it does; the
    // remaining five labels add "State", so the text cannot be derived from the constant's name by
    // a fixed rule.
    case kManagedStore: return "Store";
    case kManagedProfiles: return "Profiles";
    // "SyncState" and not "Sync": code that compares or searches for these names must use the
    // exact spelling returned here.
    case kManagedSync: return "SyncState";
    case kManagedUpdate: return "UpdateState";
    case kManagedChat: return "ChatState";
    case kManagedSpeech: return "SpeechState";
    case kManagedMcp: return "McpState";
    // Reached by kManagedNone, by unions and by any constant without a label of its own. A new
    // managed object therefore needs a case above as well as its short name at the top; because of
    // this default the compiler will not warn when the case is forgotten, and the object would
    // simply be reported as "?".
    default: return "?";
  }
}

}  // namespace torvelle
