import { describe, expect, it } from 'vitest';
import {
  approvalLayout,
  clampWidth,
  dockLayout,
  draftRequest,
  entersSend,
  kEmptyView,
  parseAssistantText,
  storedWidth,
  submitRequest,
  type Draft,
  type FieldUpdate,
  type PendingAction,
} from './logic';

describe('links in the assistant text', () => {
  it.each([
    ['ticket #42 is late', [{ kind: 'text', text: 'ticket ' }, { kind: 'ticket', id: 42 }, { kind: 'text', text: ' is late' }]],
    ['nine digits #123456789.', [{ kind: 'text', text: 'nine digits ' }, { kind: 'ticket', id: 123456789 }, { kind: 'text', text: '.' }]],
    ['ten digits #1234567890 stay text', [{ kind: 'text', text: 'ten digits #1234567890 stay text' }]],
    ['see [wiadomości #12, #15 i 12]', [{ kind: 'text', text: 'see ' }, { kind: 'messages', ids: [12, 15] }]],
    ['[messages 3; 4 and #0]', [{ kind: 'messages', ids: [3, 4] }]],
    ['[message about the price] stays', [{ kind: 'text', text: '[message about the price] stays' }]],
    ['[message 7 oraz 7] and #8', [{ kind: 'messages', ids: [7] }, { kind: 'text', text: ' and ' }, { kind: 'ticket', id: 8 }]],
    ['<b>#5</b>', [{ kind: 'text', text: '<b>' }, { kind: 'ticket', id: 5 }, { kind: 'text', text: '</b>' }]],
  ])('%s', (text, parts) => {
    expect(parseAssistantText(text)).toEqual(parts);
  });
});

describe('panel width and placement', () => {
  it('keeps the width between 320 and the window minus 60', () => {
    expect(clampWidth(100, 1400)).toBe(320);
    expect(clampWidth(2000, 1400)).toBe(1340);
    expect(storedWidth(null)).toBe(420);
    expect(storedWidth('abc')).toBe(420);
    expect(storedWidth('-5')).toBe(420);
    expect(storedWidth('500')).toBe(500);
  });

  it.each([
    [1000, 420, true, { docked: false, toggle: false }],
    [1180, 420, true, { docked: true, toggle: true }],
    [1400, 420, false, { docked: false, toggle: true }],
  ])('window %i with %i px, beside chosen %s', (win, width, beside, want) => {
    expect(dockLayout(true, beside, width, win)).toEqual(want);
  });

  it('a closed panel never docks', () => {
    expect(dockLayout(false, true, 420, 1600).docked).toBe(false);
  });
});

const action = (id: string, more: Partial<PendingAction> = {}): PendingAction => ({ id, label: 'Priority', title: `change ${id}`, details: ['a'], destructive: false, warning: false, ...more });

describe('pending changes', () => {
  it('four give full cards and count the irreversible ones', () => {
    const l = approvalLayout([action('a'), action('b', { destructive: true }), action('c'), action('d')]);
    expect(l).toEqual({ compact: false, openDetails: [], danger: 1 });
  });

  it('six give compact cards with the irreversible and warned ones open', () => {
    const six = ['a', 'b', 'c', 'd', 'e', 'f'].map((id) => action(id, { destructive: id === 'c', warning: id === 'e' }));
    expect(approvalLayout(six)).toEqual({ compact: true, openDetails: ['c', 'e'], danger: 1 });
  });
});

describe('drafts in the composer', () => {
  const draft: Draft = { id: 'd1', accountId: 3, to: ['a@x.pl', 'b@x.pl'], cc: ['c@x.pl'], subject: 'Offer', bodyMarkdown: 'Hi', inReplyToMessageId: null, ticketId: 9 };

  it('without a replied message opens a new message with the recipients', () => {
    expect(draftRequest(draft, '<p>Hi</p>')).toEqual({ accountId: 3, to: 'a@x.pl, b@x.pl', cc: 'c@x.pl', subject: 'Offer', body: '<p>Hi</p>', ticketId: 9 });
  });

  it('with one opens a reply to it', () => {
    expect(draftRequest({ ...draft, inReplyToMessageId: 77 }, '<p>Hi</p>')).toEqual({ source: { messageId: 77, mode: 'reply' }, cc: 'c@x.pl', body: '<p>Hi</p>', ticketId: 9 });
  });
});

describe('sending a request', () => {
  it.each([
    [{ key: 'Enter', shiftKey: false, isComposing: false }, false, true],
    [{ key: 'Enter', shiftKey: true, isComposing: false }, false, false],
    [{ key: 'Enter', shiftKey: false, isComposing: true }, false, false],
    [{ key: 'Enter', shiftKey: false, isComposing: false }, true, false],
    [{ key: 'a', shiftKey: false, isComposing: false }, false, false],
  ])('Enter rule %o dictating %s', (e, dictating, sends) => {
    expect(entersSend(e, dictating)).toBe(sends);
  });

  // The field as the panel holds it, with what the user types into it.
  const field = (start: string) => {
    const f: { text: string; set: FieldUpdate } = { text: start, set: (u) => void (f.text = u(f.text)) };
    return f;
  };

  it('empties the field as it sends the trimmed text, and keeps a follow-up typed during the turn', async () => {
    const sent: string[] = [];
    const f = field('  hello \n');
    let answer: (v: typeof kEmptyView) => void = () => undefined;
    const out = submitRequest(f.text, false, (t) => (sent.push(t), new Promise((r) => (answer = r))), f.set);
    expect(sent).toEqual(['hello']);
    expect(f.text).toBe('');
    f.text = 'and the other one';
    answer(kEmptyView);
    expect(await out).toEqual({ view: kEmptyView });
    expect(f.text).toBe('and the other one');
  });

  it.each([
    ['an empty field', '', 'x'.repeat(20001)],
    ['a follow-up typed meanwhile', 'next', 'next'],
  ])('a refused request comes back into %s only when nothing new was typed', async (_case, typedMeanwhile, after) => {
    const refusal = { message: 'The message is too long (20,000 characters at most).' };
    const f = field('x'.repeat(20001));
    const out = await submitRequest(f.text, false, () => ((f.text = typedMeanwhile), Promise.reject(refusal)), f.set);
    expect(out).toEqual({ error: refusal });
    expect(f.text).toBe(after);
  });

  it('sends nothing when blank or while a turn runs', async () => {
    let calls = 0;
    const send = async () => (calls++, kEmptyView);
    const f = field('hi');
    expect(await submitRequest('   ', false, send, f.set)).toBeNull();
    expect(await submitRequest('hi', true, send, f.set)).toBeNull();
    expect(f.text).toBe('hi');
    expect(calls).toBe(0);
  });
});
