// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { frameDocument, mailFrameCsp } from './frameDoc';

// The core's own test pins its frame policy; the page's must be the same strings.
const coreTest = Object.values(import.meta.glob('../../../tests/html/mail_sanitize_test.cpp', { query: '?raw', import: 'default', eager: true }))[0] as string;

describe('mail frame document', () => {
  it('carries the same policy as the core, with and without remote images', () => {
    for (const allow of [false, true]) {
      const m = new RegExp(`mail_frame_csp\\(${allow}\\), "([^"]+)"`).exec(coreTest);
      expect(m, `core expectation for ${allow}`).not.toBeNull();
      expect(mailFrameCsp(allow)).toBe(m![1]);
    }
  });

  it('allows remote pictures only when this message may show them', () => {
    expect(frameDocument({ html: '<p>x</p>', light: true, zoom: 100, allowRemote: false })).not.toContain('http:');
    expect(frameDocument({ html: '<p>x</p>', light: true, zoom: 100, allowRemote: true })).toContain('img-src data: cid: http: https:');
  });

  it('escapes a plain-text body and keeps no script', () => {
    const doc = frameDocument({ text: '<script>alert(1)</script> & co', light: false, zoom: 130, allowRemote: false });
    expect(doc).toContain('&lt;script&gt;alert(1)&lt;/script&gt; &amp; co');
    expect(doc).not.toContain('<script>');
    expect(doc).toContain('zoom:1.3');
  });

  it('gives the root, which paints the canvas, the colour scheme of the chosen colours', () => {
    for (const light of [false, true]) {
      const scheme = light ? 'light' : 'dark';
      const doc = new DOMParser().parseFromString(
        frameDocument({ text: 'x', light, zoom: 100, allowRemote: false }),
        'text/html',
      );
      expect(doc.querySelector('meta[name="color-scheme"]')?.getAttribute('content')).toBe(scheme);
      expect(doc.querySelector('style')!.textContent).toMatch(new RegExp(`^html\\{color-scheme:${scheme};\\}`));
    }
  });

  it('falls back to 100 % for an unknown zoom', () => {
    expect(frameDocument({ text: '', light: true, zoom: 333, allowRemote: false })).toContain('zoom:1;');
  });
});
