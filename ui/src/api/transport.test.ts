import { describe, expect, it } from 'vitest';
import { createHttpTransport, tokenOf, transportKind, windowLabelOf } from './transport';

const place = (href: string) => {
  const u = new URL(href);
  return { protocol: u.protocol, hostname: u.hostname, search: u.search, hash: u.hash };
};

describe('transport', () => {
  it('is chosen by the page’s origin', () => {
    expect(transportKind(place('torvelle://app/index.html'))).toBe('relay');
    expect(transportKind(place('http://127.0.0.1:5173/?window=panel#token=ab'))).toBe('http');
    expect(transportKind(place('http://example.com/'))).toBe('none');
    expect(transportKind(place('https://127.0.0.1/'))).toBe('none');
    const p = place('http://127.0.0.1:9/?window=panel#token=c0ffee');
    expect([windowLabelOf(p, undefined), tokenOf(p)]).toEqual(['panel', 'c0ffee']);
    expect(windowLabelOf(place('http://127.0.0.1:9/?window=evil'), undefined)).toBe('main');
    expect(windowLabelOf(p, 'main')).toBe('main');
  });

  it('hands a raw bytes answer over as an ArrayBuffer, as the desktop bridge does', async () => {
    const bytes = new Uint8Array([0, 255, 10, 13]).buffer;
    const t = createHttpTransport(
      'tok',
      'main',
      () =>
        Promise.resolve({
          json: () => Promise.reject(new Error('not JSON')),
          arrayBuffer: () => Promise.resolve(bytes),
          headers: { get: (n: string) => (n === 'Content-Type' ? 'application/octet-stream' : null) },
        }),
      (url) => ({ onmessage: null, url }),
    );
    await expect(t.invoke('attachment_preview')).resolves.toBe(bytes);
  });

  it('posts calls with the token and window, and delivers the stream’s events', async () => {
    const sent: { url: string; init: { headers: Record<string, string>; body: string } }[] = [];
    const answers = [{ ok: true, value: { locked: false } }, { ok: false, value: 'command stats is not available in this build' }];
    let stream: { onmessage: ((e: { data: string }) => void) | null; url: string } | null = null;
    const t = createHttpTransport(
      'tok',
      'panel',
      (url, init) => {
        sent.push({ url, init });
        const a = answers.shift();
        return Promise.resolve({ json: () => Promise.resolve(a) });
      },
      (url) => (stream = { onmessage: null, url }),
    );
    await expect(t.invoke('profile_current')).resolves.toEqual({ locked: false });
    await expect(t.invoke('stats', { a: 1 })).rejects.toBe('command stats is not available in this build');
    expect(sent[0].init.headers.Authorization).toBe('Bearer tok');
    expect(JSON.parse(sent[1].init.body)).toEqual({ cmd: 'stats', args: { a: 1 }, window: 'panel' });

    const got: unknown[] = [];
    const off = await t.listen('mail-changed', (m) => got.push(m));
    expect(stream!.url).toBe('/events?window=panel&token=tok');
    stream!.onmessage!({ data: JSON.stringify({ event: 'mail-changed', payload: null }) });
    stream!.onmessage!({ data: 'not json' });
    off();
    stream!.onmessage!({ data: JSON.stringify({ event: 'mail-changed', payload: null }) });
    expect(got).toEqual([{ event: 'mail-changed', id: 1, payload: undefined }]);
  });
});
