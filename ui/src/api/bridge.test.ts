import { describe, expect, it } from 'vitest';
import { createBridge } from './bridge';

// A window stand-in: postMessage delivers to the listeners with the given source.
function fakeWindow() {
  const listeners: ((e: MessageEvent) => void)[] = [];
  const posted: unknown[] = [];
  const win = {
    addEventListener: (_t: 'message', l: (e: MessageEvent) => void) => listeners.push(l),
    postMessage: (m: unknown) => posted.push(m),
    __torvelleDispatch: undefined as undefined | ((event: string, payload: unknown) => void),
  };
  const deliver = (data: unknown, source: unknown = win) =>
    listeners.forEach((l) => l({ data, source } as unknown as MessageEvent));
  return { win, posted, deliver };
}

describe('bridge', () => {
  it('posts a call and settles it with the first answer of its id only', async () => {
    const { win, posted, deliver } = fakeWindow();
    const bridge = createBridge(win);
    const answer = bridge.invoke('profile_current');
    const call = posted[0] as { torvelle: string; id: number; cmd: string; args: object };
    expect(call).toMatchObject({ torvelle: 'call', cmd: 'profile_current', args: {} });
    deliver({ torvelle: 'reply', id: call.id, ok: true, json: '{"locked":false}' });
    deliver({ torvelle: 'reply', id: call.id, ok: false, json: '"late"' });
    await expect(answer).resolves.toEqual({ locked: false });
  });

  it('rejects with the core message and ignores answers from other frames', async () => {
    const { win, posted, deliver } = fakeWindow();
    const bridge = createBridge(win);
    const answer = bridge.invoke('ticket_get', { id: 7 });
    const { id } = posted[0] as { id: number };
    deliver({ torvelle: 'reply', id, ok: true, json: '"forged"' }, { other: 'frame' });
    deliver({ torvelle: 'reply', id, ok: false, json: '"profile is locked"' });
    await expect(answer).rejects.toBe('profile is locked');
  });

  it('resolves a raw byte answer with its ArrayBuffer unchanged', async () => {
    const { win, posted, deliver } = fakeWindow();
    const bridge = createBridge(win);
    const answer = bridge.invoke<ArrayBuffer>('attachment_preview', { messageId: 1, index: 0 });
    const { id } = posted[0] as { id: number };
    const bytes = new Uint8Array([0x25, 0x50, 0x44, 0x46]).buffer;
    deliver({ torvelle: 'reply', id, ok: true, bytes });
    await expect(answer).resolves.toBe(bytes);
  });

  it('delivers events to their listeners until they unsubscribe', async () => {
    const { win } = fakeWindow();
    const bridge = createBridge(win);
    const seen: unknown[] = [];
    const off = await bridge.listen('folder-progress', (m) => seen.push(m.payload));
    await bridge.listen('mail-changed', () => seen.push('mail'));
    win.__torvelleDispatch!('folder-progress', { folderId: 3 });
    win.__torvelleDispatch!('mail-changed', null);
    win.__torvelleDispatch!('unknown-event', 1);
    off();
    win.__torvelleDispatch!('folder-progress', { folderId: 4 });
    expect(seen).toEqual([{ folderId: 3 }, 'mail']);
  });
});
