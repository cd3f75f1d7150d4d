import { describe, expect, it } from 'vitest';
import { avatarHue, fnv1a, initials } from './initials';
import { checkboxClick, emptySelection, rowClick, shrinkSelection } from './selection';
import { permanentDeleteText } from './permanentDelete';
import { runBulk } from './bulk';

describe('initials', () => {
  it.each([
    ['Anna Nowak', 'anna@x.pl', 'AN'],
    ['"Nowak, Anna" <anna@x.pl>', null, 'NA'],
    ['jan.kowalski@x.pl', 'jan.kowalski@x.pl', 'JK'],
    ['', 'mary_ann-smith+news@x.pl', 'MN'],
    ['Zbigniew (Biuro)', null, 'Z'],
    ['Łukasz Żak', null, 'ŁŻ'],
    ['', '', '?'],
    ['!!!', '@x.pl', '?'],
  ])('%s / %s → %s', (name, address, want) => expect(initials(name, address)).toBe(want));

  it('hashes the trimmed lower-cased key with FNV-1a', () => {
    expect(fnv1a('')).toBe(2166136261);
    expect(fnv1a('a')).toBe(0xe40c292c);
    expect(fnv1a('  Anna@X.pl ')).toBe(fnv1a('anna@x.pl'));
    expect(avatarHue('a')).toBe((0xe40c292c % 18) * 20);
  });
});

describe('selection', () => {
  const order = [1, 2, 3, 4, 5];
  it('opens on a plain click and clears the selection', () => {
    const r = rowClick({ checked: [2, 3], anchor: 2 }, 4, { mod: false, shift: false }, order, null);
    expect(r).toEqual({ selection: { checked: [], anchor: 4 }, open: 4 });
  });
  it('adds the open row first on the first Ctrl+click', () => {
    expect(rowClick(emptySelection<number>(), 4, { mod: true, shift: false }, order, 2).selection.checked).toEqual([2, 4]);
  });
  it('toggles off with Ctrl+click', () => {
    expect(rowClick({ checked: [2, 4], anchor: 4 }, 4, { mod: true, shift: false }, order, 2).selection.checked).toEqual([2]);
  });
  it('selects a range from the anchor, adding with Ctrl', () => {
    expect(rowClick({ checked: [1], anchor: 2 }, 4, { mod: false, shift: true }, order, null).selection.checked).toEqual([2, 3, 4]);
    expect(rowClick({ checked: [1], anchor: 4 }, 2, { mod: true, shift: true }, order, null).selection.checked).toEqual([1, 2, 3, 4]);
  });
  it('extends from the anchor with a Shift checkbox click', () => {
    expect(checkboxClick({ checked: [5], anchor: 5 }, 3, true, order).checked).toEqual([5, 3, 4]);
  });
  it('shrinks to the rows still present', () => {
    expect(shrinkSelection({ checked: [1, 3, 9], anchor: 9 }, [1, 2, 3])).toEqual({ checked: [1, 3], anchor: null });
  });
});

describe('permanent deletion question', () => {
  const acc = (email: string, onClose: string, deleteMode: string, keepLocalCopy: boolean) => ({ email, onClose, deleteMode, keepLocalCopy });
  it('asks only for accounts that delete permanently on close', () => {
    expect(permanentDeleteText([acc('a@x.pl', 'delete', 'trash', false), acc('b@x.pl', 'move', 'permanent', false)], 2)).toBeNull();
  });
  it('names the accounts and whether a local copy stays', () => {
    const text = permanentDeleteText([acc('a@x.pl', 'delete', 'permanent', true), acc('b@x.pl', 'delete', 'permanent', false), acc('a@x.pl', 'delete', 'permanent', true)], 1)!;
    expect(text).toContain('a@x.pl, b@x.pl');
    expect(text).not.toContain('a@x.pl, b@x.pl, a@x.pl');
  });
});

describe('bulk runner', () => {
  it('turns a failure of the whole action into one failed item', async () => {
    const r = await runBulk('Moving', async () => {
      throw 'server gone';
    });
    expect(r?.bad).toBe(true);
    expect(r?.failures).toHaveLength(1);
    expect(r?.failures[0].error).toBe('server gone');
  });
});
