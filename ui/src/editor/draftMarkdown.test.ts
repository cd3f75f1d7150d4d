// Drafts' Markdown as the composer's HTML: blocks, lists, emphasis and escaping.
import { describe, expect, it } from 'vitest';
import { draftMarkdownToHtml } from './draftMarkdown';

describe('draftMarkdownToHtml', () => {
  it('turns blocks into paragraphs with line breaks and lists', () => {
    const cases: [string, string][] = [
      ['Hello\r\nthere\n\n\nBye', '<p>Hello<br>there</p><p>Bye</p>'],
      ['- one\n* two\n• three', '<ul><li><p>one</p></li><li><p>two</p></li><li><p>three</p></li></ul>'],
      ['1. first\n2) second', '<ol><li><p>first</p></li><li><p>second</p></li></ol>'],
      ['- one\nnot a list', '<p>- one<br>not a list</p>'],
      ['', ''],
    ];
    for (const [md, html] of cases) expect(draftMarkdownToHtml(md), JSON.stringify(md)).toBe(html);
  });

  it('makes bold and italic, but not from a lone or spaced star', () => {
    const cases: [string, string][] = [
      ['**Total** due', '<p><strong>Total</strong> due</p>'],
      ['an *important* note', '<p>an <em>important</em> note</p>'],
      ['**bold** and *it*', '<p><strong>bold</strong> and <em>it</em></p>'],
      ['2 * 3 * 4', '<p>2 * 3 * 4</p>'],
    ];
    for (const [md, html] of cases) expect(draftMarkdownToHtml(md), md).toBe(html);
  });

  it('escapes the text so the draft cannot bring its own markup', () => {
    expect(draftMarkdownToHtml('<img src=x onerror="alert(1)"> & **<b>x</b>**')).toBe('<p>&lt;img src=x onerror=&quot;alert(1)&quot;&gt; &amp; <strong>&lt;b&gt;x&lt;/b&gt;</strong></p>');
  });
});
