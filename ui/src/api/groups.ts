// The API layer: one record of functions per group, each a thin wrapper that builds the argument
// object of its core command and returns the invoke result unchanged. A method's name is its
// command's name in camelCase (without the group's prefix where the group stands for one area);
// its parameters are the command's argument keys in the table's order. The few methods whose
// argument object differs, or that have defaults, are written out below.
import { coreCommands, type CoreCommand } from './coreCommands';

// Any result; the views that use a method know its shape.
// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type Method = (...params: any[]) => Promise<any>;
export type Invoke = <T = unknown>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export const snake = (name: string) => name.replace(/[A-Z]/g, (c) => `_${c.toLowerCase()}`);

// name → command for one group: `prefix` + snake_case(name), unless named in `except`.
interface GroupDef {
  prefix: string;
  methods: string;
  except?: Record<string, string>;
  // Methods beginning with this call their own name in snake_case, without the prefix.
  bare?: string;
}

export const groupDefs: Record<string, GroupDef> = {
  core: {
    prefix: '',
    methods:
      'accountsList accountGuess accountAdd accountUpdate accountPasswordSet accountRemove folderSet ticketsList ticketGet ticketUpdate ' +
      'noteAdd noteUpdate noteDelete messagesList messageGet messageLoadImages messageFullSize messageDownloadFull ' +
      'mailSearch attachmentSearchGet attachmentSearchSet rulesList ruleAdd ruleRemove stats uiPrefGet uiPrefSet ' +
      'sidebarCounts syncNow showMain quit',
  },
  stateSync: {
    prefix: 'statesync_',
    methods: 'status configure remove hints dismissHint enableFound',
    except: { dismissHint: 'statesync_hint_dismiss' },
  },
  compose: {
    prefix: '',
    methods: 'sendMessage replyContext draftSave draftContext draftDiscard autosaveGet autosaveSet autoreadGet autoreadSet attachmentInfo',
    except: {
      autosaveGet: 'draft_autosave_get',
      autosaveSet: 'draft_autosave_set',
      autoreadGet: 'mail_autoread_get',
      autoreadSet: 'mail_autoread_set',
    },
  },
  forwarding: { prefix: '', methods: 'forwardSettingsGet forwardSettingsSet ticketSetClient' },
  ai: {
    prefix: 'ai_',
    methods:
      'settingsGet limitSet replySimilarSet modelSave modelRemove modelActivate keySet keyClear modeGet modeSet ' +
      'promoteToShared test analyzeTicket draftReply replySetup replySuggest replyCancel usage ticketState ' +
      'analyzeTickets queueStatus proposalsList proposalsSummary proposalAccept proposalReject proposalsAcceptAll ' +
      'proposalsRejectAll triageList triageAccept triageReject',
  },
  mcp: {
    prefix: 'mcp_',
    methods: 'settingsGet settingsSet status tokenRegenerate clientConfig log pendingList pendingApprove pendingReject',
    except: { log: 'mcp_log_list' },
  },
  connectors: {
    prefix: 'connector_',
    bare: 'zeltra',
    methods:
      'list add update remove test dryRun exportToFile importPick importCreate ticketLinks sendTicket refreshLink ' +
      'completeLink zeltraPrepare zeltraContacts sendToZeltra zeltraStart zeltraFinishPrepare zeltraWorkTime ' +
      'zeltraMatchSuggest zeltraLinkTasks zeltraTicketTasks zeltraLinkTask zeltraFinish zeltraTaskGet ' +
      'zeltraTaskUpdate zeltraFiles zeltraAttachSources zeltraAttach zeltraFileDelete',
    except: {
      exportToFile: 'connector_export',
      ticketLinks: 'ticket_links_list',
      sendTicket: 'ticket_send_to_connector',
      refreshLink: 'ticket_link_refresh',
      completeLink: 'ticket_link_complete',
      sendToZeltra: 'ticket_send_to_zeltra',
    },
  },
  mailOps: {
    prefix: '',
    methods:
      'folderConfigure folderLoadOlder folderProgressList folderLoadAll accountLoadAll accountLoadAllCancel ' +
      'historyEstimate autoHistoryNotes bodiesStatus bodiesSetPaused folderLoadOlderCancel folderCreate storageUsage ' +
      'storageSetLimit messagesMoveCancel messagesMove messagesSetFlags ticketsMove ticketsBulkUpdate ' +
      'ticketFromMessage ticketsDismiss ticketsDismissUnassessed ruleUpdate ruleApplyNow rulesApplyAllNow',
  },
  clients: {
    prefix: '',
    methods:
      'companyOverview companyAddDomain companiesList companyGet companyCreate companyUpdate companyDelete ' +
      'contactsList recipientsSuggest contactUpdate contactSetCompany contactsMerge companiesMerge ' +
      'companyFromContactDomain senderCard senderAdd senderSetVip vipImportPreview vipImportApply',
    except: { senderCard: 'sender_card_get' },
  },
  notify: { prefix: 'notify_', methods: 'levelGet levelSet' },
  updates: { prefix: 'update_', methods: 'status check install restart autoGet autoSet' },
  assistant: { prefix: 'chat_', methods: 'status send decide stop reset' },
  favorites: {
    prefix: 'favorite_',
    methods: 'list create update remove setFolders addFolder removeFolder reorder',
    except: { list: 'favorites_list', remove: 'favorite_delete', reorder: 'favorites_reorder' },
  },
  categories: {
    prefix: 'mail_category_',
    methods: 'list create update remove setOnMessages',
    except: { list: 'mail_categories_list', remove: 'mail_category_delete', setOnMessages: 'messages_set_categories' },
  },
  knowledge: { prefix: 'knowledge_', methods: 'list effective create update remove', except: { remove: 'knowledge_delete' } },
  templates: {
    prefix: 'reply_template_',
    methods: 'list effective create update remove reorder fill',
    except: {
      list: 'reply_templates_list',
      effective: 'reply_templates_effective',
      reorder: 'reply_templates_reorder',
      remove: 'reply_template_delete',
    },
  },
  folderAi: { prefix: 'folder_ai_', methods: 'get set forMessage' },
  folderRoles: {
    prefix: 'folder_roles_',
    methods: 'get set savePending discardPending',
    except: { savePending: 'pending_sent_save', discardPending: 'pending_sent_discard' },
  },
  folderLook: { prefix: 'folder_look_', methods: 'set' },
  folderDelete: { prefix: 'folder_delete', methods: 'check delete', except: { check: 'folder_delete_check', delete: 'folder_delete' } },
  attachments: { prefix: 'attachment_', methods: 'check open save saveAll', except: { saveAll: 'attachments_save_all' } },
  attachmentPreview: { prefix: '', methods: 'load', except: { load: 'attachment_preview' } },
  profiles: {
    prefix: 'profile_',
    methods: 'list current create update setProtection remove switchTo lock unlock touch',
    except: { remove: 'profile_delete', switchTo: 'profile_switch' },
  },
  speech: {
    prefix: 'speech_',
    methods: 'status settingsSet download downloadCancel remove start stop cancel microphones microphoneSet',
  },
  diag: { prefix: 'diag_', methods: 'report text logPath note' },
  followup: { prefix: '', methods: 'set draft', except: { set: 'ticket_followup', draft: 'ticket_followup_draft' } },
  resolvedHint: {
    prefix: 'resolved_hint_',
    methods: 'dismiss enabledGet enabledSet',
    except: { dismiss: 'ticket_resolved_dismiss' },
  },
  digest: { prefix: 'digest_', methods: 'settingsGet settingsSet pending dismiss' },
  outbox: {
    prefix: 'outbox_',
    methods: 'queue status takeBack sendNow remove noticeDismiss undoGet undoSet',
    except: { remove: 'outbox_delete' },
  },
  scheduled: { prefix: 'outbox_', methods: 'options preview reschedule', except: { options: 'outbox_later_options' } },
  trayBadge: { prefix: 'tray_badge_', methods: 'get set' },
  dashboard: { prefix: '', methods: 'stats', except: { stats: 'dashboard_stats' } },
  report: { prefix: 'report_', methods: 'get export' },
  moveUndo: { prefix: '', methods: 'messagesMoveBack', except: { messagesMoveBack: 'messages_move_undo' } },
  ticketTools: { prefix: '', methods: 'ticketsMerge ticketsMergePlan ticketResolve ticketDuplicate ticketDuplicateDismiss' },
  sla: { prefix: 'sla_settings_', methods: 'get set' },
  summary: { prefix: 'ai_thread_summary_', methods: 'get make' },
  statusHint: {
    prefix: 'status_hint_',
    methods: 'suggest enabledGet enabledSet',
    except: { suggest: 'ticket_status_hint' },
  },
  mood: { prefix: 'mood_settings_', methods: 'get set' },
  snooze: {
    prefix: '',
    methods: 'options messages ackMessage ackTicket',
    except: {
      options: 'snooze_options',
      messages: 'messages_snooze',
      ackMessage: 'message_snooze_ack',
      ackTicket: 'ticket_snooze_ack',
    },
  },
  ticketRules: {
    prefix: 'ticket_rule_',
    methods: 'list options create update setEnabled remove reorder preview apply suggestion clearSuggestion',
    except: {
      list: 'ticket_rules_list',
      options: 'ticket_rules_options',
      remove: 'ticket_rule_delete',
      reorder: 'ticket_rules_reorder',
      clearSuggestion: 'ticket_rule_suggestion_clear',
    },
  },
  forwardFiles: { prefix: '', methods: 'prepare', except: { prepare: 'forward_files' } },
  receipts: { prefix: 'mdn_', methods: 'status respond settingsGet settingsSet accountGet accountSet' },
  person: {
    prefix: '',
    methods: 'get setNote setMuted setVip',
    except: { get: 'person_card_get', setNote: 'person_note_set', setMuted: 'person_mute_set', setVip: 'person_vip_set' },
  },
  gallery: { prefix: 'gallery_', methods: 'list thumb saveSelected' },
  invites: { prefix: 'invite_', methods: 'get respond open' },
  unsubscribe: {
    prefix: 'unsubscribe_',
    methods: 'info run senderMessages list forget',
    except: { list: 'unsubscribed_list', forget: 'unsubscribed_forget' },
  },
  remoteImages: { prefix: 'remote_images_', methods: 'settings setDefault setSender' },
  editAsNew: { prefix: '', methods: 'context', except: { context: 'edit_as_new_context' } },
  vacation: { prefix: 'vacation_', methods: 'get set active off' },
  spoof: { prefix: 'spoof_', methods: 'check trust' },
  translations: {
    prefix: '',
    methods: 'get message reply',
    except: { get: 'ai_translation_get', message: 'ai_translate_message', reply: 'ai_translate_reply' },
  },
  savedSearches: {
    prefix: 'saved_search_',
    methods: 'list create update rename setCount remove reorder',
    except: { list: 'saved_searches_list', remove: 'saved_search_delete', reorder: 'saved_searches_reorder' },
  },
  payments: {
    prefix: 'payment_',
    methods: 'list badge forMessage update setStatus addFromMessage settings saveSettings',
    except: {
      list: 'payments_list',
      badge: 'payments_badge',
      settings: 'payments_settings_get',
      saveSettings: 'payments_settings_set',
    },
  },
};

export function commandOf(group: string, method: string): string {
  const def = groupDefs[group];
  if (def.except?.[method]) return def.except[method];
  if (def.bare && method.startsWith(def.bare)) return snake(method);
  return def.prefix + snake(method);
}

type Builder = (...p: any[]) => Record<string, unknown>; // eslint-disable-line @typescript-eslint/no-explicit-any
const orNull = (v: unknown) => (v === undefined ? null : v);

// The methods whose argument object is not their parameters under their names, or with defaults.
const special: Record<string, Builder> = {
  'core.ticketGet': (id, allowRemote = false) => ({ id, allowRemote }),
  'core.messageGet': (id, allowRemote = false) => ({ id, allowRemote }),
  // A folder selection is its id; the core takes a folder as `folderId`, never as a scope.
  'core.messagesList': (scope, query, filter, page) => ({
    ...(typeof scope === 'number' ? { folderId: scope } : { scope }),
    query,
    filter,
    ...(page ? { before: page.before, limit: page.limit } : {}),
  }),
  'core.mailSearch': (query, options = {}) => ({ query, options }),
  'core.ruleAdd': (accountId, field, pattern, priority, options, mail) => ({ accountId, field, pattern, priority, options, mail }),
  'core.uiPrefSet': (key, value) => ({ key, value }),
  'stateSync.configure': (accountId, settings) => ({ accountId, ...settings }),
  'ai.proposalAccept': (ticketIds, edits, acceptStale = false) => ({ ticketIds, edits, acceptStale }),
  'ai.proposalsAcceptAll': (accountId, acceptStale = false) => ({ accountId, acceptStale }),
  'mailOps.ticketsDismissUnassessed': (accountId, folderId, dryRun = false) => ({ accountId, folderId, dryRun }),
  'clients.vipImportPreview': (args) => args,
  'categories.create': (name, color) => ({ name, color: orNull(color) }),
  'profiles.update': (id, patch, auth) => ({ id, patch, auth: orNull(auth) }),
  'profiles.setProtection': (id, input, auth) => ({ id, input, auth: orNull(auth) }),
  'profiles.remove': (id, confirmName, auth) => ({ id, confirmName, auth: orNull(auth) }),
  'profiles.switchTo': (id, auth) => ({ id, auth: orNull(auth) }),
  'profiles.unlock': (auth) => ({ auth: orNull(auth) }),
  'digest.settingsSet': (settings) => ({ enabled: settings.enabled, time: settings.time }),
  'outbox.queue': (input, sendAt) => ({ input, sendAt: orNull(sendAt) }),
  'vacation.off': (accountId) => ({ accountId: orNull(accountId) }),
};

export const specialMethods = Object.keys(special);

function plainArgs(cmd: string, params: unknown[]): Record<string, unknown> {
  const keys = (coreCommands as Record<string, readonly string[]>)[cmd] ?? [];
  const args: Record<string, unknown> = {};
  keys.forEach((key, i) => {
    if (i < params.length && params[i] !== undefined) args[key] = params[i];
  });
  return args;
}

export function buildGroups(invoke: Invoke): Record<string, Record<string, Method>> {
  const groups: Record<string, Record<string, Method>> = {};
  for (const [group, def] of Object.entries(groupDefs)) {
    const record: Record<string, Method> = {};
    for (const method of def.methods.split(' ')) {
      const cmd = commandOf(group, method) as CoreCommand;
      const build = special[`${group}.${method}`];
      record[method] = (...params: unknown[]) => invoke(cmd, build ? build(...params) : plainArgs(cmd, params));
    }
    groups[group] = record;
  }
  // The diagnostics note is fire-and-forget: not awaited, its failure dropped.
  const note = record(groups, 'diag').note;
  groups.diag.note = (kind: string) => {
    note(kind).catch(() => undefined);
    return Promise.resolve(undefined);
  };
  return groups;
}

function record(groups: Record<string, Record<string, Method>>, name: string) {
  return { ...groups[name] };
}

// The three single functions.
export const singleCommands = { setUiZoom: 'ui_zoom_set', applyWindowTheme: 'theme_set', setAppLanguage: 'app_language_set' };
