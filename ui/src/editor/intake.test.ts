// @vitest-environment jsdom
import { JSDOM } from 'jsdom';
import { describe, expect, it } from 'vitest';
import { intakeHtml } from './intake';
import { normaliseHtml } from './schema';

// Hostile pieces of outside HTML: none may keep anything that runs, navigates or restyles.
const hostile: [string, string][] = [
  ['script', '<p>a</p><script>window.__ran = 1</script>'],
  ['event attribute', '<p onclick="window.__ran=1">a</p><img src="data:image/png;base64,AAAA" onerror="window.__ran=1">'],
  ['broken image with handler', '<img src=x onerror="window.__ran=1">'],
  ['javascript link', '<a href="javascript:window.__ran=1">x</a><a href=" JaVaScRiPt:alert(1)">y</a>'],
  ['entity-encoded javascript link', '<a href="&#106;avascript:window.__ran=1">x</a>'],
  ['data link', '<a href="data:text/html;base64,PHNjcmlwdD5hbGVydCgxKTwvc2NyaXB0Pg==">x</a>'],
  ['svg with script', '<svg><script>window.__ran=1</script><circle onload="window.__ran=1"/></svg>'],
  ['svg image', '<img src="data:image/svg+xml;base64,PHN2ZyBvbmxvYWQ9ImFsZXJ0KDEpIi8+">'],
  ['form', '<form action="https://evil.example/"><input name="p"><button formaction="javascript:1">go</button></form>'],
  ['frames', '<iframe src="https://evil.example/"></iframe><frameset><frame src="x"></frameset><object data="x"></object><embed src="x">'],
  ['style tricks', '<style>body{display:none}</style><div style="position:fixed;inset:0;background:url(https://evil.example/t)">a</div><p class="dlg-overlay">b</p>'],
  ['meta and base', '<meta http-equiv="refresh" content="0;url=https://evil.example/"><base href="https://evil.example/"><link rel="stylesheet" href="https://evil.example/s.css">'],
  ['template and noscript', '<template><img src=x onerror="window.__ran=1"></template><noscript><p title="</noscript><img src=x onerror=window.__ran=1>"></p></noscript>'],
  ['mutation through math', '<math><mtext><table><mglyph><style><img src=x onerror="window.__ran=1">'],
];

const bad = /<(?:script|style|svg|math|iframe|frame|object|embed|form|input|button|meta|base|link|template)\b|\son\w+=|javascript:|data:text|svg\+xml|style=|class="dlg|formaction/i;

describe('the HTML intake', () => {
  it('lets nothing hostile through, before or after the editor schema', () => {
    for (const [name, html] of hostile) {
      const clean = intakeHtml(html);
      expect(clean, name).not.toMatch(bad);
      expect(normaliseHtml(html), name).not.toMatch(bad);
    }
  });

  it('runs nothing when its output is a page that runs scripts', async () => {
    const run = async (html: string) => {
      const dom = new JSDOM(`<!doctype html><body>${html}</body>`, { runScripts: 'dangerously' });
      const w = dom.window as unknown as { __ran?: number; document: Document };
      for (const el of w.document.querySelectorAll('*')) el.dispatchEvent(new dom.window.MouseEvent('click', { bubbles: true }));
      await new Promise((r) => setTimeout(r, 10));
      const ran = w.__ran;
      dom.window.close();
      return ran;
    };
    // The harness itself sees a script run.
    expect(await run(hostile[0][1])).toBe(1);
    expect(await run(hostile[1][1])).toBe(1);
    for (const [name, html] of hostile) expect(await run(intakeHtml(html)), name).toBeUndefined();
  });

  it('keeps what a mail body needs', () => {
    const html =
      '<p><b>Hello</b> <i>there</i> <u>u</u></p><blockquote><p>quoted</p></blockquote><ul><li>one</li></ul>' +
      '<a href="https://example.com/a">web</a> <a href="mailto:a@b.pl">mail</a> <a href="http://x.pl">plain</a>' +
      '<img src="data:image/png;base64,iVBORw0KGgo=" alt="p" data-size="custom" width="300" data-size-auto="">' +
      '<mark data-tpl-field="Name">[Name]</mark>';
    const clean = intakeHtml(html);
    for (const piece of ['<b>Hello</b>', '<blockquote>', '<li>one</li>', 'href="https://example.com/a"', 'href="mailto:a@b.pl"', 'href="http://x.pl"', 'data-size="custom"', 'width="300"', 'data-size-auto=""', 'data-tpl-field="Name"'])
      expect(clean).toContain(piece);
    const inEditor = normaliseHtml(html);
    for (const piece of ['<strong>Hello</strong>', '<blockquote>', 'href="mailto:a@b.pl"', 'data-size="custom"', 'width="300"', 'data-tpl-field="Name"']) expect(inEditor).toContain(piece);
  });

  it('drops links to anything but the web and mail, keeping their text', () => {
    for (const href of ['ftp://x.pl/f', 'file:///etc/passwd', '#top', '/relative', 'tel:123', 'vbscript:x']) {
      const clean = intakeHtml(`<a href="${href}">text</a>`);
      expect(clean, href).not.toContain('href');
      expect(clean, href).toContain('text');
    }
  });
});
