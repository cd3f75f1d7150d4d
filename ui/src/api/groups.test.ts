// The API layer against the core's command table, both ways: every method calls a command the
// core has, and every command of the core is reached by exactly one method or single function.
import { describe, expect, it } from 'vitest';
// @ts-expect-error: a plain script without types
import { parseCommandTable, render } from '../../scripts/export-commands.mjs';
import tableSource from '../../../src/app/commands_table.cpp?raw';
import exported from './coreCommands.ts?raw';
import { coreCommands } from './coreCommands';
import { buildGroups, commandOf, groupDefs, singleCommands, snake } from './groups';



function recordingGroups() {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const invoke = <T,>(cmd: string, args: Record<string, unknown> = {}) => {
    calls.push({ cmd, args });
    return Promise.resolve(undefined as T);
  };
  return { groups: buildGroups(invoke), calls };
}

describe('API layer and the core command table', () => {
  it('is built from the table as it is now (the exported list is current)', () => {
    expect(render(parseCommandTable(tableSource))).toBe(exported);
    expect(Object.keys(coreCommands)).toHaveLength(348);
  });

  it('has 345 methods in 54 groups whose commands are exactly the core’s, with the three single functions', () => {
    const used = new Map<string, string>();
    let methods = 0;
    for (const [group, def] of Object.entries(groupDefs)) {
      for (const method of def.methods.split(' ')) {
        methods++;
        const cmd = commandOf(group, method);
        expect(cmd in coreCommands, `${group}.${method} → ${cmd} is not a core command`).toBe(true);
        expect(used.get(cmd), `${cmd} is reached twice`).toBeUndefined();
        used.set(cmd, `${group}.${method}`);
      }
    }
    for (const [fn, cmd] of Object.entries(singleCommands)) {
      expect(cmd in coreCommands, fn).toBe(true);
      used.set(cmd, fn);
    }
    expect(Object.keys(groupDefs)).toHaveLength(54);
    expect(methods).toBe(345);
    const unreached = Object.keys(coreCommands).filter((c) => !used.has(c));
    expect(unreached).toEqual([]);
  });

  it('names methods by the scheme and deletes with "remove"', () => {
    expect(snake('dismissHint')).toBe('dismiss_hint');
    expect(commandOf('updates', 'check')).toBe('update_check');
    expect(commandOf('profiles', 'remove')).toBe('profile_delete');
    expect(commandOf('connectors', 'sendToZeltra')).toBe('ticket_send_to_zeltra');
    for (const [group, def] of Object.entries(groupDefs)) expect(def.methods.split(' '), group).not.toContain('delete_');
  });

  it('builds the argument objects of the table and the defaults', async () => {
    const { groups, calls } = recordingGroups();
    const cases: [() => Promise<unknown>, string, Record<string, unknown>][] = [
      [() => groups.outbox.queue({ to: 'a@b.c' }), 'outbox_queue', { input: { to: 'a@b.c' }, sendAt: null }],
      [() => groups.profiles.unlock(), 'profile_unlock', { auth: null }],
      [() => groups.profiles.switchTo('p0000000a'), 'profile_switch', { id: 'p0000000a', auth: null }],
      [() => groups.core.ticketGet(5), 'ticket_get', { id: 5, allowRemote: false }],
      [() => groups.core.messagesList('inbox', 'x', {}), 'messages_list', { scope: 'inbox', query: 'x', filter: {} }],
      [() => groups.core.messagesList('inbox', '', {}, { before: 9, limit: 50 }), 'messages_list', { scope: 'inbox', query: '', filter: {}, before: 9, limit: 50 }],
      [() => groups.core.messagesList(12, undefined, {}), 'messages_list', { folderId: 12, filter: {} }],
      [() => groups.core.mailSearch('umowa'), 'mail_search', { query: 'umowa', options: {} }],
      [() => groups.stateSync.configure(3, { tickets: true, vip: false }), 'statesync_configure', { accountId: 3, tickets: true, vip: false }],
      [() => groups.ai.proposalsAcceptAll(2), 'ai_proposals_accept_all', { accountId: 2, acceptStale: false }],
      [() => groups.mailOps.ticketsDismissUnassessed(2, null), 'tickets_dismiss_unassessed', { accountId: 2, folderId: null, dryRun: false }],
      [() => groups.categories.create('Faktury'), 'mail_category_create', { name: 'Faktury', color: null }],
      [() => groups.digest.settingsSet({ enabled: true, time: '08:00', extra: 1 }), 'digest_settings_set', { enabled: true, time: '08:00' }],
      [() => groups.vacation.off(), 'vacation_off', { accountId: null }],
      [() => groups.clients.vipImportPreview({ text: 'a' }), 'vip_import_preview', { text: 'a' }],
      [() => groups.core.ruleAdd(1, 'from', '@x', 2, {}, true), 'rule_add', { accountId: 1, field: 'from', pattern: '@x', priority: 2, options: {}, mail: true }],
      [() => groups.mailOps.ticketsBulkUpdate([1, 2], { status: 'open' }), 'tickets_bulk_update', { ticketIds: [1, 2], patch: { status: 'open' } }],
      [() => groups.folderDelete.delete(4, 'X', 10, null), 'folder_delete', { id: 4, confirmName: 'X', expected: 10, moveTo: null }],
    ];
    for (const [call, cmd, args] of cases) {
      calls.length = 0;
      await call();
      expect(calls, cmd).toEqual([{ cmd, args }]);
    }
  });

  it('sends the diagnostics note without waiting and drops its failure', async () => {
    const failing = buildGroups(() => Promise.reject('profile is locked'));
    await expect(failing.diag.note('reload')).resolves.toBeUndefined();
  });
});
