import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { displayOf, isEditable, keyLine, matches, sheetMatches, shortcut, ShortcutTable } from './shortcuts';

const press = (key: string, m: Partial<{ ctrl: boolean; meta: boolean; alt: boolean; shift: boolean; code: string }> = {}) => ({
  key,
  code: m.code ?? '',
  ctrlKey: !!m.ctrl,
  metaKey: !!m.meta,
  altKey: !!m.alt,
  shiftKey: !!m.shift,
});

describe('shortcuts', () => {
  it('match modifiers exactly, Shift "any" either way, physical codes and the system limits', () => {
    const cases: [ReturnType<typeof press>, string, boolean][] = [
      [press('k', { ctrl: true }), 'app.palette', true],
      [press('K', { meta: true }), 'app.palette', true],
      [press('k', { ctrl: true, shift: true }), 'app.palette', false],
      [press('k', { ctrl: true, alt: true }), 'app.palette', false],
      [press('?', { shift: true }), 'app.help', true],
      [press('?'), 'app.help', true],
      [press('R', { shift: true }), 'mail.reply', false],
      [press('R', { shift: true }), 'mail.replySender', true],
      [press('!', { shift: true, code: 'Digit1' }), 'mail.label', true],
      [press('1'), 'mail.label', false],
      [press('1'), 'ticket.prio1', true],
      [press(')', { shift: true, code: 'Digit0' }), 'mail.noLabel', true],
      [press('\\', { ctrl: true }), 'app.sidebar', true],
      [press('Backspace'), 'mail.delete', false],
    ];
    for (const [e, id, want] of cases) expect(matches(e, id, false), `${JSON.stringify(e)} ${id}`).toBe(want);
    expect(matches(press('Backspace'), 'mail.delete', true)).toBe(true);
  });

  it('show keys for Windows and Apple systems', () => {
    expect(keyLine('app.palette', false)).toBe('Ctrl+K');
    expect(keyLine('app.palette', true)).toBe('⌘K');
    expect(keyLine('compose.send', false)).toBe('Ctrl+Enter');
    expect(displayOf(shortcut('mail.delete'), false)).toEqual([['Delete']]);
    expect(displayOf(shortcut('mail.delete'), true)).toEqual([['⌦'], ['⌫']]);
    expect(withLanguage('en', () => displayOf(shortcut('list.toggle'), false))).toEqual([['Space']]);
    expect(withLanguage('pl', () => displayOf(shortcut('list.addToSel'), false))).toEqual([['Ctrl', 'klik']]);
    expect(displayOf(shortcut('mail.label'), false)).toEqual([['Shift', '1–5']]);
  });

  it('lists every entry of the table once, and the sheet search folds case and diacritics', () => {
    expect(ShortcutTable).toHaveLength(47);
    expect(new Set(ShortcutTable.map((s) => s.id)).size).toBe(47);
    const found = (q: string) => withLanguage('pl', () => ShortcutTable.filter((s) => sheetMatches(s, q, false)).map((s) => s.id));
    expect(found('ZAMKNIJ wykonane')).toEqual(['ticket.close']);
    expect(found('paleta ctrl')).toEqual(['app.palette']);
    expect(found('etykieta shift')).toEqual(['mail.label']);
    expect(found('żółw')).toEqual([]);
    expect(withLanguage('pl', () => ShortcutTable.filter((s) => sheetMatches(s, 'lewy panel', false)).map((s) => s.id))).toEqual(['app.sidebar']);
  });

  it('treat text fields but not check boxes or buttons as editable', () => {
    const el = (tagName: string, type?: string, editable = false) => ({ tagName, type, isContentEditable: editable }) as unknown as EventTarget;
    expect([el('INPUT', 'text'), el('INPUT', 'search'), el('TEXTAREA'), el('SELECT'), el('DIV', undefined, true)].map(isEditable)).toEqual([true, true, true, true, true]);
    expect([el('INPUT', 'checkbox'), el('INPUT', 'button'), el('INPUT', 'range'), el('BUTTON'), null].map(isEditable)).toEqual([false, false, false, false, false]);
  });
});
