import { describe, expect, it } from 'vitest';
import { listKey, type KeyPlace, type ListModel } from './listKeys';

const key = (k: string, mods: Partial<{ ctrl: boolean; shift: boolean }> = {}) => ({
  key: k,
  code: '',
  ctrlKey: !!mods.ctrl,
  metaKey: false,
  altKey: false,
  shiftKey: !!mods.shift,
});
const inList: KeyPlace = { inPane: false, onControl: false, onInput: false, inSearch: false };
const inPane: KeyPlace = { ...inList, inPane: true };

function model(current: number | null = null) {
  const log: string[] = [];
  const m: ListModel<number> = {
    ids: [1, 2, 3],
    current,
    focused: null,
    checkable: true,
    open: (id, o) => {
      m.current = id;
      log.push(`open ${id}${o.scrollOnly ? ' (scroll)' : ''}`);
    },
    focusItem: (id) => log.push(`focus ${id}`),
    focusPane: () => log.push('pane'),
    extendSelection: (a, b) => log.push(`extend ${a}-${b}`),
    toggle: (id) => log.push(`toggle ${id}`),
    selectAll: () => log.push('all'),
    clearSelection: () => log.push('clear'),
  };
  return { m, log };
}

describe('list keyboard', () => {
  it('moves through the list by J/K and arrows, clamped at the ends, from the first when none is current', () => {
    const { m, log } = model();
    for (const k of ['j', 'j', 'j', 'j', 'k']) listKey(key(k), inList, m);
    expect(log).toEqual(['open 1', 'open 2', 'open 3', 'open 3', 'open 2']);
    log.length = 0;
    listKey(key('ArrowDown', { shift: true }), inList, m);
    expect(log).toEqual(['extend 2-3', 'open 3', 'focus 3']);
  });

  it('only scrolls the list from the detail pane and returns focus there', () => {
    const { m, log } = model(1);
    listKey(key('j'), inPane, m);
    expect(log).toEqual(['open 2 (scroll)', 'pane']);
    log.length = 0;
    expect(listKey(key('ArrowDown'), inPane, m)).toBe(false);
    listKey(key('ArrowLeft'), inPane, m);
    expect(log).toEqual(['focus 2']);
  });

  it('selects all, toggles, goes to the pane and clears with Escape in the list', () => {
    const { m, log } = model(2);
    listKey(key('a', { ctrl: true }), inList, m);
    listKey(key(' '), inList, m);
    expect(listKey(key(' '), { ...inList, onControl: true }, m)).toBe(false);
    listKey(key('Enter'), inList, m);
    listKey(key('Escape'), inList, m);
    expect(log).toEqual(['all', 'toggle 2', 'pane', 'clear']);
  });

  it('leaves a search field with Escape for the current item', () => {
    const { m, log } = model(3);
    expect(listKey(key('j'), { ...inList, inSearch: true }, m)).toBe(false);
    expect(listKey(key('Escape'), { ...inList, inSearch: true }, m)).toBe(true);
    expect(listKey(key('Escape'), { ...inList, inSearch: true }, m, true)).toBe(false);
    expect(log).toEqual(['focus 3']);
  });
});
