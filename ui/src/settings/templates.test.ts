// @vitest-environment jsdom
// The reply-template rules: the preview read in an inert document, the shortcut as typed, moving
// within one level, the field list, and what the delete question adds.
import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { fieldList, movedIds, previewOf, removalLines, shortcutTyped, type ReplyTemplate } from './templates/templateModel';

const tpl = (over: Partial<ReplyTemplate>): ReplyTemplate => ({ id: 1, accountId: null, name: 'Received', shortcut: '', body: '', updatedAt: 0, ...over });

describe('reply templates', () => {
  it('previews the text: tags gone, blocks and breaks as spaces, cut at 180', () => {
    expect(previewOf('<p>Hello <b>there</b></p><p>Second&nbsp;line<br>third</p>')).toBe('Hello there Second line third');
    expect(previewOf(`<p>${'a'.repeat(200)}</p>`)).toBe(`${'a'.repeat(180)}…`);
  });

  it('reads a hostile body without running or loading anything', async () => {
    const w = window as unknown as { hit?: number };
    const text = previewOf('<img src="x" onerror="window.hit = 1"><script>window.hit = 2</script><p onclick="window.hit = 3">Hi</p>');
    await new Promise((r) => setTimeout(r, 20));
    expect(text).toBe('Hi');
    expect(w.hit).toBeUndefined();
    expect(document.querySelector('img')).toBeNull();
  });

  it('drops white space from a shortcut as it is typed', () => {
    expect(shortcutTyped(' po  twierdzam ')).toBe('potwierdzam');
    expect(shortcutTyped('x'.repeat(40))).toHaveLength(31);
  });

  it('moves within its level and not past an end', () => {
    const level = [{ id: 4 }, { id: 7 }, { id: 9 }];
    expect(movedIds(level, 7, -1)).toEqual([7, 4, 9]);
    expect(movedIds(level, 7, 1)).toEqual([4, 9, 7]);
    expect(movedIds(level, 4, -1)).toBeNull();
    expect(movedIds(level, 9, 1)).toBeNull();
    expect(movedIds(level, 5, 1)).toBeNull();
  });

  it('lists the fields in the interface language', () => {
    expect(withLanguage('en', fieldList)).toBe('{first name}, {last name}, {client}, {company}, {ticket number}, {subject}, {deadline}, {my name} and {date}');
    expect(withLanguage('pl', fieldList).startsWith('{imię}, {nazwisko}')).toBe(true);
  });

  it('says what a deletion leaves', () => {
    expect(removalLines(tpl({ overrides: 2 }))).toEqual([{ key: 'compose.tplRemoveAll' }, { key: 'compose.tplRemoveKeep', values: { count: 2 } }]);
    expect(removalLines(tpl({ accountId: 3, accountEmail: 'a@x', overrides: 1 }))[0].key).toBe('compose.tplRemoveOverride');
    expect(removalLines(tpl({ accountId: 3, accountEmail: 'a@x' }))[0]).toEqual({ key: 'compose.tplRemoveFrom', values: { email: 'a@x' } });
  });
});
