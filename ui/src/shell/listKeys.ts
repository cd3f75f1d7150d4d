// The keyboard of the ticket and message lists. The list element carries `data-list`, the detail
// pane `data-panel`; the view supplies the model (its items in keyboard order, the current item,
// the selection) and this decides what a key press does.
import { matches, type KeyLike } from './shortcuts';

export interface ListModel<Id> {
  ids: Id[]; // in keyboard order
  current: Id | null;
  focused: Id | null; // the item whose row has the focus, if any
  checkable: boolean;
  open(id: Id, opts: { focusPane: boolean; scrollOnly: boolean }): void;
  focusItem(id: Id): void;
  focusPane(): void;
  extendSelection(from: Id, to: Id): void;
  toggle(id: Id): void;
  selectAll(): void;
  clearSelection(): void;
}

export interface KeyPlace {
  inPane: boolean; // the target is inside the detail pane
  onControl: boolean; // a button or link
  onInput: boolean;
  inSearch: boolean; // a field with the class "search"
}

const step = <Id,>(m: ListModel<Id>, by: number): Id | null => {
  if (!m.ids.length) return null;
  const at = m.current === null ? -1 : m.ids.indexOf(m.current);
  if (at < 0) return m.ids[0];
  return m.ids[Math.max(0, Math.min(m.ids.length - 1, at + by))];
};

// Returns true when the key was used.
export function listKey<Id>(e: KeyLike, place: KeyPlace, m: ListModel<Id>, overlaysOpen = false): boolean {
  if (place.inSearch) {
    if (e.key === 'Escape' && !overlaysOpen && m.current !== null) {
      m.focusItem(m.current);
      return true;
    }
    return false;
  }
  if (matches(e, 'list.selectAll') && !place.inPane) {
    m.selectAll();
    return true;
  }
  if (matches(e, 'list.next') || matches(e, 'list.prev')) {
    const id = step(m, matches(e, 'list.next') ? 1 : -1);
    if (id === null) return false;
    m.open(id, { focusPane: false, scrollOnly: place.inPane });
    if (place.inPane) m.focusPane();
    return true;
  }
  const up = e.key === 'ArrowUp';
  const down = e.key === 'ArrowDown';
  if ((up || down) && !place.inPane && !e.ctrlKey && !e.metaKey && !e.altKey) {
    const from = m.current;
    const id = step(m, down ? 1 : -1);
    if (id === null) return false;
    if (e.shiftKey && from !== null) m.extendSelection(from, id);
    m.open(id, { focusPane: false, scrollOnly: false });
    m.focusItem(id);
    return true;
  }
  if (matches(e, 'list.toggle') && !place.inPane && !place.onControl && !place.onInput && m.checkable) {
    const id = m.focused ?? m.current;
    if (id === null) return false;
    m.toggle(id);
    return true;
  }
  if (matches(e, 'list.toDetail') && !place.inPane && !place.onControl) {
    const id = m.focused ?? m.current;
    if (id === null) return false;
    if (id !== m.current) m.open(id, { focusPane: true, scrollOnly: false });
    m.focusPane();
    return true;
  }
  if (matches(e, 'list.detail') && !place.inPane && m.current !== null) {
    m.focusPane();
    return true;
  }
  if ((matches(e, 'list.back') || matches(e, 'list.backClear')) && place.inPane && m.current !== null) {
    m.focusItem(m.current);
    return true;
  }
  if (matches(e, 'list.backClear') && !place.inPane) {
    m.clearSelection();
    return true;
  }
  return false;
}

// Where a key press happened, read from the DOM.
export function keyPlace(target: EventTarget | null): KeyPlace {
  const el = target as HTMLElement | null;
  const closest = (sel: string) => !!el && typeof el.closest === 'function' && !!el.closest(sel);
  const tag = el?.tagName ?? '';
  return {
    inPane: closest('[data-panel]'),
    onControl: tag === 'BUTTON' || tag === 'A',
    onInput: tag === 'INPUT' || tag === 'TEXTAREA' || tag === 'SELECT',
    inSearch: tag === 'INPUT' && !!el?.classList?.contains('search'),
  };
}
