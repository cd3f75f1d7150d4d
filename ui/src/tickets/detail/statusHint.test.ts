import { describe, expect, it } from 'vitest';
import { StatusHintAsker, type StatusHint } from './statusHint';

// A suggest stub whose answers the test releases one by one, in any order.
function harness() {
  const pending: { ticketId: number; html: string; resolve: (v: unknown) => void; reject: (e: unknown) => void }[] = [];
  const shown: (StatusHint | null)[] = [];
  const asker = new StatusHintAsker(
    (ticketId, html) => new Promise((resolve, reject) => pending.push({ ticketId, html, resolve, reject })),
    (h) => shown.push(h),
  );
  const last = () => shown[shown.length - 1] ?? null;
  return { pending, shown, asker, last };
}

const reply = (html: string) => ({ html, forward: false, scheduled: false });

describe('the status suggestion after a sent reply', () => {
  it('asks with the sent text and shows a status that differs from the ticket’s', async () => {
    const h = harness();
    const done = h.asker.afterSend(7, reply('<p>Fixed it.</p>'), () => 'waiting');
    expect(h.pending.map((p) => [p.ticketId, p.html])).toEqual([[7, '<p>Fixed it.</p>']]);
    h.pending[0].resolve({ status: 'closed', reason: 'The reply says it is solved.', source: 'ai' });
    await done;
    expect(h.last()).toEqual({ status: 'closed', reason: 'The reply says it is solved.', source: 'ai' });
  });

  it.each([
    ['the status the ticket has', { status: 'waiting', reason: 'r', source: null }],
    ['nothing (suggestions are off)', null],
    ['an answer without a status', { reason: 'r' }],
  ])('shows no bar for %s', async (_, answer) => {
    const h = harness();
    const done = h.asker.afterSend(7, reply('x'), () => 'waiting');
    h.pending[0].resolve(answer);
    await done;
    expect(h.last()).toBeNull();
  });

  it('compares with the status read when the answer came, which the send may have changed', async () => {
    const h = harness();
    let status = 'open';
    const done = h.asker.afterSend(7, reply('x'), async () => status);
    status = 'waiting';
    h.pending[0].resolve({ status: 'waiting', reason: 'r', source: null });
    await done;
    expect(h.last()).toBeNull();
  });

  it('uses only the answer to the latest send', async () => {
    const h = harness();
    const first = h.asker.afterSend(7, reply('first'), () => 'open');
    const second = h.asker.afterSend(7, reply('second'), () => 'open');
    h.pending[1].resolve({ status: 'waiting', reason: 'second', source: null });
    await second;
    h.pending[0].resolve({ status: 'closed', reason: 'first', source: 'ai' });
    await first;
    expect(h.last()?.reason).toBe('second');
  });

  it('drops an answer that comes after the ticket changed or the bar was answered', async () => {
    const h = harness();
    const done = h.asker.afterSend(7, reply('x'), () => 'open');
    h.asker.reset();
    h.pending[0].resolve({ status: 'closed', reason: 'r', source: null });
    await done;
    expect(h.last()).toBeNull();
  });

  it.each([
    ['a forward', { html: 'x', forward: true, scheduled: false }],
    ['a send at a later time', { html: 'x', forward: false, scheduled: true }],
  ])('does not ask after %s', async (_, sent) => {
    const h = harness();
    await h.asker.afterSend(7, sent, () => 'open');
    expect(h.pending).toEqual([]);
  });

  it('shows nothing when the command fails (it is not built in every version)', async () => {
    const h = harness();
    const done = h.asker.afterSend(7, reply('x'), () => 'open');
    h.pending[0].reject('ticket_status_hint is not available in this build');
    await done;
    expect(h.shown.every((x) => x === null)).toBe(true);
  });
});
