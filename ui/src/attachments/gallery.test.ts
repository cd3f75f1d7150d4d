import { describe, expect, it } from 'vitest';
import { clickSelect, parseScopeValue, scopeValue, tileState, toggleKind, type GalleryItem } from './gallery';

describe('gallery selection', () => {
  const shown = ['1:0', '2:0', '3:0', '4:0', '5:0', '6:0', '7:0'];
  it('selects tiles 2 to 6 with a Shift-click after a click on 2', () => {
    const first = clickSelect(shown, new Set(), null, '2:0', false);
    expect([...clickSelect(shown, first, '2:0', '6:0', true)].sort()).toEqual(['2:0', '3:0', '4:0', '5:0', '6:0']);
  });

  it('selects a range upwards and toggles without Shift', () => {
    expect([...clickSelect(shown, new Set(), '5:0', '3:0', true)].sort()).toEqual(['3:0', '4:0', '5:0']);
    expect([...clickSelect(shown, new Set(['3:0']), '3:0', '3:0', false)]).toEqual([]);
    // Shift with no earlier click (or one no longer shown) only toggles.
    expect([...clickSelect(shown, new Set(), 'gone', '4:0', true)]).toEqual(['4:0']);
  });
});

describe('gallery filters', () => {
  it('treats all five kinds as none', () => {
    expect(toggleKind(['document', 'image', 'sheet', 'archive'], 'other')).toEqual([]);
    expect(toggleKind(['image'], 'document')).toEqual(['document', 'image']);
    expect(toggleKind(['image'], 'image')).toEqual([]);
  });

  it.each([
    [{ kind: 'all' }, 'all'],
    [{ kind: 'account', id: 3 }, 'account:3'],
    [{ kind: 'folder', id: 12 }, 'folder:12'],
    [{ kind: 'person', address: 'ann@x.pl' }, 'person:ann@x.pl'],
  ] as const)('writes %j as %s and reads it back', (scope, value) => {
    expect(scopeValue(scope)).toBe(value);
    expect(parseScopeValue(value)).toEqual(scope);
  });

  it('reads an unknown scope value as all mail', () => {
    expect(parseScopeValue('folder:x')).toEqual({ kind: 'all' });
    expect(parseScopeValue('person: ')).toEqual({ kind: 'all' });
  });
});

describe('tile state', () => {
  const base = { cached: false, available: true } as GalleryItem;
  it.each([
    [{}, false, false, 'remote'],
    [{ available: false }, false, false, 'unavailable'],
    [{ available: false, cached: true }, false, false, 'cached'],
    [{ available: false }, false, true, 'cached'],
    [{ cached: true }, true, false, 'busy'],
  ] as const)('%j busy=%s downloaded=%s is %s', (o, busy, dl, state) => {
    expect(tileState({ ...base, ...o }, busy, dl)).toBe(state);
  });
});
