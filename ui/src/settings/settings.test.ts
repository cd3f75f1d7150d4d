// The settings pages' rules without a page: what may open, the add form's ports and lookup, the
// shared account form, the reply deadline's numbers, and the guards of the account cards.
import { describe, expect, it, vi } from 'vitest';

vi.mock('../api', () => ({ core: {}, mailOps: {}, sla: {}, receipts: {}, folderRoles: {}, onEvent: {}, diag: { note: () => undefined } }));
const { withLanguage } = await import('../i18n');
const { advancedOpen, builtGroups, initialSelection } = await import('./pages');
const { clearTextWarning, lookupAllowed, lookupDomain, portAfterSecurity, canSubmit, addInput, kEmptyAdd, missingFields } = await import('./account/addForm');
const { changedFields, dirtyTabs, formPatch, shownFields } = await import('./account/form');
const { clockMinutes, editOf, minutesOf, settingsOf } = await import('./account/sla');
const { followupPatch, sameCleanup } = await import('./account/TicketsTab');
const { aiPatch } = await import('./account/AiTab');
const { startTab, tabKeyTarget } = await import('./account/tabs');
type AccountRecord = import('./account/types').AccountRecord;

const built = new Set(['appearance', 'notifications', 'reading', 'mcp']);

describe('what the settings view opens', () => {
  it('takes a returned or stored page only when it is a page of the column', () => {
    const cases: [string | null, string | null, string][] = [
      ['appearance', 'reading', 'appearance'],
      [null, 'reading', 'reading'],
      ['garbage', 'notifications', 'notifications'],
      [null, 'ai', 'none'], // a page of the table this build lacks
      [null, '__proto__', 'none'],
      [null, 'toString', 'none'],
      [null, ' reading', 'none'],
      [null, null, 'none'],
    ];
    for (const [ret, stored, want] of cases) {
      const got = initialSelection(ret, stored, built);
      expect(got.kind === 'page' ? got.id : got.kind, `${ret} / ${stored}`).toBe(want);
    }
  });

  it('shows Advanced open while one of its pages is open, without it being expanded', () => {
    expect(advancedOpen(false, { kind: 'page', id: 'mcp' })).toBe(true);
    expect(advancedOpen(false, { kind: 'page', id: 'reading' })).toBe(false);
    expect(advancedOpen(false, { kind: 'account', id: 1 })).toBe(false);
    expect(advancedOpen(true, { kind: 'none' })).toBe(true);
  });

  it('lists only the built pages and leaves out a group without any', () => {
    const groups = builtGroups(new Set(['reading', 'appearance']));
    expect(groups.map((g) => g.id)).toEqual(['general']);
    expect(groups[0].pages.map((p) => p.id)).toEqual(['appearance', 'reading']);
  });
});

describe('the add-account form', () => {
  it('replaces the port on a security change only when it was the old default', () => {
    expect(portAfterSecurity('imap', 'tls', 'starttls', 993)).toBe(143);
    expect(portAfterSecurity('imap', 'tls', 'starttls', 10993)).toBe(10993);
    expect(portAfterSecurity('smtp', 'tls', 'starttls', 465)).toBe(587);
    expect(portAfterSecurity('smtp', 'starttls', 'none', 587)).toBe(25);
    expect(portAfterSecurity('imap', 'starttls', 'none', 143)).toBe(143);
  });

  it('looks up only a plausible address, by its lower-case domain', () => {
    expect(lookupDomain('  Ann@Example.COM ')).toBe('example.com');
    for (const bad of ['ann', 'ann@', '@example.com', 'ann@example', 'ann@example.', 'a b@example.com', 'a@b@example.com']) expect(lookupDomain(bad), bad).toBeNull();
  });

  it('repeats a lookup for the same domain only while the servers are untouched', () => {
    expect(lookupAllowed('example.com', null, false)).toBe(true);
    expect(lookupAllowed('example.com', 'example.com', false)).toBe(true);
    expect(lookupAllowed('example.com', 'example.com', true)).toBe(false);
    expect(lookupAllowed('other.com', 'example.com', true)).toBe(true);
  });

  it('warns about clear text for None on any host but this computer', () => {
    expect(clearTextWarning('mail.example.com', 'none')).toBe(true);
    expect(clearTextWarning('localhost', 'none')).toBe(false);
    expect(clearTextWarning(' 127.0.0.1 ', 'none')).toBe(false);
    expect(clearTextWarning('mail.example.com', 'starttls')).toBe(false);
    expect(clearTextWarning('', 'none')).toBe(false);
  });

  it('submits trimmed fields with the password as typed, and only when complete', () => {
    const f = { ...kEmptyAdd, name: ' Office ', email: ' a@b.example ', username: ' a ', password: ' pw ', imapHost: ' imap ', smtpHost: ' smtp ' };
    expect(canSubmit(f)).toBe(true);
    expect(addInput(f)).toMatchObject({ name: 'Office', email: 'a@b.example', username: 'a', password: ' pw ', imapHost: 'imap', smtpHost: 'smtp' });
    expect(canSubmit({ ...f, password: '' })).toBe(false);
    expect(canSubmit({ ...f, smtpHost: '  ' })).toBe(false);
    expect(canSubmit({ ...f, imapPort: 70000 })).toBe(false);
  });

  it.each([
    ['an address that got no lookup: the server box is still empty', { name: 'Test', email: 'tester@localhost', password: 'pw' }, ['username', 'imapHost', 'smtpHost']],
    ['a bad port and no password', { name: 'Test', email: 'a@b.example', username: 'a', imapHost: 'imap', smtpHost: 'smtp', smtpPort: 0 }, ['password', 'smtpPort']],
    ['a complete form', { name: 'Test', email: 'a@b.example', password: 'pw', username: 'a', imapHost: 'imap', smtpHost: 'smtp' }, []],
  ])('names what keeps Add Account disabled: %s', (_case, over, want) => {
    expect(missingFields({ ...kEmptyAdd, ...over })).toEqual(want);
  });
});

const account = (over: Partial<AccountRecord> = {}): AccountRecord =>
  ({
    id: 1,
    name: 'Office',
    email: 'a@b.example',
    syncDays: 30,
    ticketDays: 14,
    syncInterval: 300,
    aiMode: 'auto',
    aiApply: 'review',
    aiSkipReadElsewhere: false,
    onClose: 'nothing',
    onCloseFolderId: null,
    keepLocalCopy: true,
    deleteMode: 'trash',
    includeSent: false,
    instructions: 'old',
    categories: ['A'],
    aiEnabled: true,
    aiModel: '',
    folders: [],
    ...over,
  }) as AccountRecord;

describe('the shared account form', () => {
  it('marks the tab of each edited field, and none for an edit back to the stored value', () => {
    const a = account();
    expect([...dirtyTabs(a, { syncInterval: 60 })]).toEqual(['foldery']);
    expect([...dirtyTabs(a, { syncDays: ' 30 ', aiMode: 'auto' })]).toEqual([]);
    expect([...dirtyTabs(a, { onClose: 'move', aiApply: 'direct' })].sort()).toEqual(['ai', 'zgloszenia']);
  });

  it('sends only the edited fields, so values stored meanwhile elsewhere stay', () => {
    const a = account({ aiMode: 'manual' }); // changed by an agent after the screen opened
    expect(formPatch(a, { syncInterval: 60, syncDays: '45' })).toEqual({ syncInterval: 60, syncDays: 45 });
    expect(shownFields(a, {}).aiMode).toBe('manual');
    expect(changedFields(a, {})).toEqual([]);
  });

  it('refuses days out of range and a move without a folder, naming the field', () => {
    withLanguage('en', () => {
      for (const bad of ['0', '3651', 'abc', '1.5', '']) expect(() => formPatch(account(), { syncDays: bad }), bad).toThrow('Download history: enter a number of days from 1 to 3650.');
      expect(() => formPatch(account(), { ticketDays: '0' })).toThrow('Ticket window:');
      expect(() => formPatch(account(), { onClose: 'move' })).toThrow('Choose the folder for mail from closed tickets.');
    });
    expect(formPatch(account(), { onClose: 'move', onCloseFolderId: 7 })).toEqual({ onClose: 'move', onCloseFolderId: 7 });
    expect(formPatch(account(), { syncDays: '3650' })).toEqual({ syncDays: 3650 });
  });

  it('saves the instruction card’s edited fields only', () => {
    const a = account({ categories: ['A', 'B'] });
    expect(aiPatch(a, { instructions: 'new' })).toEqual({ instructions: 'new' });
    expect(aiPatch(a, { categories: ['A', 'B'], aiModel: ' claude-haiku-5-5 ' })).toEqual({ aiModel: 'claude-haiku-5-5' });
    expect(aiPatch(a, {})).toEqual({});
  });
});

describe('the reply deadline', () => {
  it('turns typed hours into whole minutes of at least one', () => {
    expect(minutesOf('1,5', 1)).toBe(90);
    expect(minutesOf('0.001', 1)).toBe(1);
    expect(minutesOf('  ', 1)).toBeNull();
    withLanguage('en', () => {
      for (const bad of ['-1', '0', 'abc', 'Infinity']) expect(() => minutesOf(bad, 2), bad).toThrow('“High” priority must be a positive number of hours');
    });
  });

  it('reads an end of 00:00 as midnight at the end of the day', () => {
    const loaded = { on: true, first: { '1': 240 }, next: {}, workHours: true, hours: { days: [1, 2], from: 480, to: 960 }, notify: false };
    const e = editOf(loaded);
    expect(e.first['1']).toBe('4');
    expect(settingsOf({ ...e, from: '08:00', to: '00:00' }, loaded).hours).toEqual({ days: [1, 2], from: 480, to: 1440 });
    withLanguage('en', () => {
      expect(() => settingsOf({ ...e, from: '16:00', to: '08:00' }, loaded)).toThrow('Choose at least one working day');
      expect(() => settingsOf({ ...e, days: [] }, loaded)).toThrow('Choose at least one working day');
    });
    // Around the clock keeps the stored hours as they were.
    expect(settingsOf({ ...e, workHours: false, from: 'x' }, loaded).hours).toBe(loaded.hours);
    expect(clockMinutes('24:00')).toBeNull();
  });

  it('stores a switched-off reminder as 0 whatever the field holds, and refuses 0 or 61 when on', () => {
    expect(followupPatch(false, 'abc', true)).toEqual({ followupDays: 0, followupWorkdays: true });
    expect(followupPatch(true, '60', false)).toEqual({ followupDays: 60, followupWorkdays: false });
    withLanguage('en', () => {
      for (const bad of ['0', '61', '2.5', '']) expect(() => followupPatch(true, bad, false), bad).toThrow('Enter a number of days from 1 to 60.');
    });
  });
});

describe('the ticket cleanup', () => {
  it('dismisses only when the second check finds exactly the tickets shown', () => {
    const a = { count: 2, tickets: [{ ticketId: 1 }, { ticketId: 2 }] } as never;
    expect(sameCleanup(a, { count: 2, tickets: [{ ticketId: 1 }, { ticketId: 2 }] } as never)).toBe(true);
    expect(sameCleanup(a, { count: 3, tickets: [{ ticketId: 1 }, { ticketId: 2 }, { ticketId: 3 }] } as never)).toBe(false);
    expect(sameCleanup(a, { count: 2, tickets: [{ ticketId: 1 }, { ticketId: 9 }] } as never)).toBe(false);
  });
});

describe('the account tab strip', () => {
  const shown = ['konto', 'foldery', 'reguly', 'zgloszenia', 'ai'];
  it('opens the requested, else the stored tab, when shown', () => {
    expect(startTab('ai', shown, 'foldery')).toBe('ai');
    expect(startTab('sync', shown, 'foldery')).toBe('foldery');
    expect(startTab(undefined, shown, 'nonsense')).toBe('konto');
  });
  it('moves cyclically with the arrows and jumps with Home and End', () => {
    expect(tabKeyTarget('ArrowRight', 4, 5)).toBe(0);
    expect(tabKeyTarget('ArrowLeft', 0, 5)).toBe(4);
    expect(tabKeyTarget('Home', 3, 5)).toBe(0);
    expect(tabKeyTarget('End', 0, 5)).toBe(4);
    expect(tabKeyTarget('a', 0, 5)).toBeNull();
  });
});
