import { createElement } from 'react';
import { renderToStaticMarkup } from 'react-dom/server';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../../api', () => ({ core: {}, remoteImages: {}, clients: {}, mailOps: {}, onEvent: {}, diag: { note: () => undefined } }));
const { withLanguage } = await import('../../i18n');
const { ThreadMessage } = await import('./ThreadMessage');
type Msg = import('./logic').DetailMessage;

const msg = (over: Partial<Msg>): Msg => ({ id: 1, date: 1_700_000_000, seen: true, outgoing: false, fromName: 'Ewa', fromAddr: 'ewa@acme.example', to: 'desk@example.com', cc: '', subject: 'S', text: 'Hello', ...over });
const render = (m: Msg) =>
  withLanguage('en', () =>
    renderToStaticMarkup(
      createElement(ThreadMessage, { m, accountId: 3, accountEmail: 'desk@example.com', expanded: true, onExpand: () => undefined, onCollapse: () => undefined, onReply: () => undefined, onFlags: () => undefined, reload: () => undefined }),
    ),
  );
const replies = (html: string) => [...html.slice(html.indexOf('td-msg-replies')).matchAll(/<button[^>]*>(?:<[^>]*>)*\s*([^<]+)<\/button>/g)].map((x) => x[1].trim());

describe('the replies under a thread message', () => {
  it.each([
    ['only to us: a plain reply', msg({}), ['Reply', 'Forward', 'Reply with AI']],
    ['with a colleague in Cc: reply to all, and to the sender alone', msg({ cc: 'Jan <jan@acme.example>' }), ['Reply', 'Reply to Sender', 'Forward', 'Reply with AI (all recipients)']],
    ['our own message to its one recipient: a plain reply', msg({ outgoing: true, fromAddr: 'desk@example.com', to: 'ewa@acme.example' }), ['Reply', 'Forward', 'Reply with AI']],
    ['our own message with a Cc: reply to all', msg({ outgoing: true, fromAddr: 'desk@example.com', to: 'ewa@acme.example', cc: 'jan@acme.example' }), ['Reply', 'Reply to Sender', 'Forward', 'Reply with AI (all recipients)']],
  ])('%s', (_, m, want) => expect(replies(render(m))).toEqual(want));

  it('offers the read state and flag the message has not', () => {
    const html = render(msg({ seen: false, flagged: true }));
    expect(html).toContain('Mark as Read');
    expect(html).toMatch(/aria-pressed="true"[^>]*title="Unflag"|title="Unflag"[^>]*aria-pressed="true"/);
  });
});

describe('a thread message', () => {
  it('lists the message’s attachments as the mail view does, and none when it has none', () => {
    const html = render(msg({ hasAttachments: true, attachments: [{ name: 'invoice.pdf', mime: 'application/pdf', size: 2048 }] }));
    expect(html).toContain('invoice.pdf');
    expect(render(msg({})).includes('invoice.pdf')).toBe(false);
  });
});
