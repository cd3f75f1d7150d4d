import { beforeEach, describe, expect, it, vi } from 'vitest';

const calls: { cmd: string; args: unknown[] }[] = [];
vi.mock('../../api', () => {
  const answer = (cmd: string) => (...args: unknown[]) => {
    calls.push({ cmd, args });
    return Promise.resolve(null);
  };
  return {
    core: { ticketUpdate: answer('update') },
    mailOps: { ticketsBulkUpdate: answer('bulk'), messagesSetFlags: answer('flags') },
    moveUndo: {},
    ticketTools: {},
    shellOps: {},
    onEvent: {},
  };
});

const { withLanguage } = await import('../../i18n');
const L = await import('./logic');
type Msg = import('./logic').DetailMessage;

const msg = (id: number, date: number, over: Partial<Msg> = {}): Msg => ({
  id,
  date,
  seen: true,
  outgoing: false,
  fromName: '',
  fromAddr: 'cust@example.com',
  to: 'desk@example.com',
  cc: '',
  subject: 'S',
  ...over,
});
const note = (id: number, at: number, author = 'user') => ({ id, at, text: `n${id}`, author, origin: '', edited: null });

describe('the thread', () => {
  it('merges messages and notes newest first', () => {
    const items = L.threadItems([msg(1, 100), msg(2, 300)], [note(7, 200), note(8, 300)]);
    expect(items.map((i) => (i.kind === 'message' ? `m${i.message.id}` : `n${i.note.id}`))).toEqual(['n8', 'm2', 'n7', 'm1']);
  });

  it('expands the newest and the unread messages, and later only unread arrivals', () => {
    const first = [msg(1, 100, { seen: false }), msg(2, 200), msg(3, 300)];
    const open = L.initialExpanded(first);
    expect([...open].sort()).toEqual([1, 3]);
    // The user collapsed 3; a read arrival stays collapsed, an unread one opens, a gone one leaves.
    const after = L.expandArrivals(new Set([1]), new Set([1, 2, 3]), [msg(1, 100), msg(3, 300), msg(4, 400), msg(5, 500, { seen: false })]);
    expect([...after].sort()).toEqual([1, 5]);
    expect(L.initialExpanded([]).size).toBe(0);
  });

  it('answers the newest customer message by default, else the newest', () => {
    expect(L.defaultReplyMessage([msg(1, 100), msg(2, 300, { outgoing: true }), msg(3, 200)])?.id).toBe(3);
    expect(L.defaultReplyMessage([msg(2, 300, { outgoing: true }), msg(4, 400, { outgoing: true })])?.id).toBe(4);
    expect(L.defaultReplyMessage([])).toBeNull();
  });
});

describe('whom a reply reaches', () => {
  const own = 'Desk@Example.com';
  it.each([
    ['received, only to us', msg(1, 1), false],
    ['received, sender also in Cc', msg(1, 1, { cc: 'Cust <CUST@example.com>' }), false],
    ['received, a colleague of the customer in Cc', msg(1, 1, { cc: '"Ann, Billing" <ann@example.com>' }), true],
    ['received, two in To', msg(1, 1, { to: 'desk@example.com, boss@example.com' }), true],
    ['ours, to one person', msg(1, 1, { outgoing: true, fromAddr: 'desk@example.com', to: 'cust@example.com' }), false],
    ['ours, to two people', msg(1, 1, { outgoing: true, fromAddr: 'desk@example.com', to: 'cust@example.com, b@example.com' }), false],
    ['ours, someone in Cc', msg(1, 1, { outgoing: true, fromAddr: 'desk@example.com', to: 'cust@example.com', cc: 'c@example.com' }), true],
  ])('%s', (_name, m, more) => {
    expect(L.replyAllReachesMore(m, own)).toBe(more);
  });

  it.each([
    ['Printer broken', 'Re: Printer broken'],
    ['RE: Printer', 'RE: Printer'],
    ['re:x', 're:x'],
    ['', 'Re: '],
  ])('a new message on "%s" is titled "%s"', (subject, title) => {
    expect(L.replySubject(subject)).toBe(title);
  });
});

describe('header and field texts', () => {
  it.each([
    ['Ann Smith', 'ann@example.com', 'Ann Smith <ann@example.com>'],
    ['ANN@example.com', 'ann@example.com', 'ann@example.com'],
    ['', 'ann@example.com', 'ann@example.com'],
    [null, 'ann@example.com', 'ann@example.com'],
  ])('forwarded by %s / %s', (name, addr, who) => {
    expect(L.forwardedWho(name, addr)).toBe(who);
  });

  it('labels actors and leaves unknown ones as they are', () => {
    withLanguage('en', () => {
      expect(['user', 'trule', 'mcp', 'sync', 'robot'].map(L.actorLabel)).toEqual(['You', 'Rule', 'MCP', 'Other computer', 'robot']);
      expect(L.setByLabel('')).toBeNull();
    });
  });

  it('tells the reply deadline by its state', () => {
    withLanguage('en', () => {
      const date = () => 'D';
      const base = { left: 5400, due: 0, workHours: false };
      expect(L.deadlineText(null, 'open', 3, date)).toEqual({ text: 'No reply deadline.', tone: 'plain', explain: null });
      expect(L.deadlineText({ ...base, level: 'over', left: -120 }, 'open', 3, date).tone).toBe('late');
      expect(L.deadlineText({ ...base, level: 'over', left: -120 }, 'open', 3, date).text).toMatch(/^Overdue by /);
      expect(L.deadlineText({ ...base, level: 'paused' }, 'waiting', 3, date).text).toMatch(/^Paused because the ticket is waiting/);
      expect(L.deadlineText({ ...base, level: 'paused' }, 'open', 3, date).text).toMatch(/^Paused while snoozed/);
      const warn = L.deadlineText({ ...base, level: 'warn', due: 99, total: 7200, first: false, workHours: true }, 'open', 2, date);
      expect(warn.tone).toBe('warn');
      expect(warn.text).toMatch(/^Reply in .* · by D$/);
      expect(warn.explain).toMatch(/^Next reply, high priority: .* in working hours\. /);
    });
  });

  it.each([
    [1200, false, true, false, false],
    [899, false, false, false, false],
    [640, true, true, false, false],
    [639, true, false, false, false],
    [559, false, false, true, false],
    [360, false, false, true, false],
    [359, false, false, true, true],
  ])('a pane %i px wide (card collapsed: %s) has two columns: %s, small grid: %s, stacked fields: %s', (w, collapsed, two, mini, stacked) => {
    expect(L.detailLayout(w, collapsed)).toEqual({ twoColumns: two, miniGrid: mini, stacked });
  });
});

describe('changing the ticket', () => {
  const deleting = { email: 'del@example.com', onClose: 'delete', deleteMode: 'permanent', keepLocalCopy: false };
  const toasts: import('../../shell/toasts').ToastInput[] = [];
  const updates: [number, unknown][] = [];
  let answer = false;
  const deps = {
    confirm: vi.fn(() => Promise.resolve(answer)),
    update: (id: number, p: unknown) => (updates.push([id, p]), Promise.resolve(null)),
    toast: (t: (typeof toasts)[number]) => void toasts.push(t),
    dateText: () => 'tomorrow 9:00',
  };
  const open = { id: 5, status: 'open', priority: 3, snoozedUntil: null };
  beforeEach(() => {
    calls.length = 0;
    toasts.length = 0;
    updates.length = 0;
    deps.confirm.mockClear();
    answer = false;
  });

  it('asks before closing with a deleting account and changes nothing when declined', async () => {
    expect(await L.changeTicket(open, deleting, { status: 'closed' }, true, deps)).toBe('declined');
    expect(deps.confirm).toHaveBeenCalledWith([deleting], 1);
    expect(updates).toEqual([]);
    answer = true;
    expect(await L.changeTicket(open, deleting, { status: 'closed' }, true, deps)).toBe('done');
    expect(updates).toEqual([[5, { status: 'closed' }]]);
    expect(toasts).toHaveLength(1);
  });

  it('does not ask when the mail action was chosen, nor for a ticket already closed', async () => {
    await L.changeTicket(open, deleting, { status: 'closed', onClose: 'nothing' }, false, deps);
    await L.changeTicket({ ...open, status: 'closed' }, deleting, { status: 'closed' }, false, deps);
    expect(deps.confirm).not.toHaveBeenCalled();
    expect(updates.map((u) => u[1])).toEqual([{ status: 'closed', onClose: 'nothing' }, { status: 'closed' }]);
  });

  it('undoes a reopen by W without running the close action again', async () => {
    await L.changeTicket({ ...open, status: 'closed' }, deleting, { status: 'open' }, true, deps);
    expect(toasts).toHaveLength(1);
    await toasts[0].undo!();
    expect(calls).toEqual([{ cmd: 'update', args: [5, { status: 'closed', onClose: 'nothing' }] }]);
  });

  it('offers undo for keyboard priority changes and snoozes, restoring the previous value', async () => {
    await L.changeTicket(open, null, { priority: 1 }, false, deps);
    expect(toasts).toHaveLength(0);
    await L.changeTicket(open, null, { priority: 3 }, true, deps);
    expect(toasts).toHaveLength(0);
    await L.changeTicket(open, null, { priority: 1 }, true, deps);
    await toasts[0].undo!();
    expect(calls).toEqual([{ cmd: 'bulk', args: [[5], { priority: 3 }] }]);
    calls.length = 0;
    await L.changeTicket({ ...open, snoozedUntil: 1000 }, null, { snoozedUntil: 5000 }, false, deps);
    expect(toasts[1].text).toContain('tomorrow 9:00');
    await toasts[1].undo!();
    expect(calls).toEqual([{ cmd: 'update', args: [5, { snoozedUntil: 1000 }] }]);
  });

  it('reports a failed update and shows no toast', async () => {
    const failing = { ...deps, update: () => Promise.reject('database is locked') };
    expect(await L.changeTicket(open, null, { status: 'waiting' }, true, failing)).toEqual({ error: 'database is locked' });
    expect(toasts).toEqual([]);
  });
});

describe('the rule suggestion preview', () => {
  it.each([
    ['<p>Hello&nbsp;<b>Ann</b>,</p><p>thanks &amp; regards</p>', 'Hello Ann, thanks & regards'],
    ['<style>p{color:red}</style><p>a&lt;b</p>', 'a<b'],
    ['', ''],
  ])('%s reads as "%s"', (html, text) => {
    expect(L.templatePreview(html)).toBe(text);
  });

  it('cuts at 240 characters, counting a character outside the BMP once', () => {
    const long = `<p>${'😀'.repeat(239)}ab</p>`;
    const out = L.templatePreview(long);
    expect([...out]).toHaveLength(241);
    expect(out.endsWith('a…')).toBe(true);
    expect(L.templatePreview('x'.repeat(240))).toBe('x'.repeat(240));
  });
});

describe('a message flag change as the core answers it', () => {
  it.each([
    ['all fine', [{ messageId: 1, ok: true, labelLocal: false, error: null }], { error: null, labelLocal: false }],
    ['a label kept only here', [{ messageId: 1, ok: true, labelLocal: true, error: null }], { error: null, labelLocal: true }],
    [
      'failures joined once each',
      [
        { messageId: 1, ok: false, error: 'gone' },
        { messageId: 2, ok: false, error: 'gone' },
        { messageId: 3, ok: false, error: null },
      ],
      { error: 'gone; unknown error', labelLocal: false },
    ],
    ['no list at all', null, { error: null, labelLocal: false }],
  ])('%s', (_, answer, want) => expect(withLanguage('en', () => L.flagOutcome(answer))).toEqual(want));
});
