// The selection of several rows of a list: a set of checked ids and the anchor of range
// selections, over the ids in keyboard order. Pure functions; the hook keeps the state.
import { useCallback, useState } from 'react';

export interface Selection<Id> {
  checked: Id[];
  anchor: Id | null;
}

export const emptySelection = <Id,>(): Selection<Id> => ({ checked: [], anchor: null });

export interface ClickMods {
  mod: boolean; // Ctrl, or ⌘ on Apple systems
  shift: boolean;
}

export interface ClickResult<Id> {
  selection: Selection<Id>;
  open: Id | null; // the row to open, when the click opens one
}

function range<Id>(order: Id[], from: Id, to: Id): Id[] {
  const a = order.indexOf(from);
  const b = order.indexOf(to);
  if (a < 0 || b < 0) return [to];
  return order.slice(Math.min(a, b), Math.max(a, b) + 1);
}

const union = <Id,>(a: Id[], b: Id[]): Id[] => [...a, ...b.filter((x) => !a.includes(x))];

// A click on a row (not its checkbox).
export function rowClick<Id>(sel: Selection<Id>, id: Id, mods: ClickMods, order: Id[], openId: Id | null): ClickResult<Id> {
  if (mods.shift) {
    const anchor = sel.anchor ?? openId ?? id;
    const span = range(order, anchor, id);
    return { selection: { checked: mods.mod ? union(sel.checked, span) : span, anchor }, open: null };
  }
  if (mods.mod) {
    // The open row joins first, so Ctrl+click on a second row selects both.
    const base = sel.checked.length === 0 && openId !== null && openId !== id ? [openId] : sel.checked;
    const checked = base.includes(id) ? base.filter((x) => x !== id) : [...base, id];
    return { selection: { checked, anchor: id }, open: null };
  }
  return { selection: { checked: [], anchor: id }, open: id };
}

// A click on a row's checkbox: toggles, or with Shift checks the range from the anchor.
export function checkboxClick<Id>(sel: Selection<Id>, id: Id, shift: boolean, order: Id[]): Selection<Id> {
  if (shift && sel.anchor !== null) return { checked: union(sel.checked, range(order, sel.anchor, id)), anchor: sel.anchor };
  const checked = sel.checked.includes(id) ? sel.checked.filter((x) => x !== id) : [...sel.checked, id];
  return { checked, anchor: id };
}

// After a reload: only rows still present stay checked.
export function shrinkSelection<Id>(sel: Selection<Id>, present: Iterable<Id>): Selection<Id> {
  const keep = new Set(present);
  const checked = sel.checked.filter((x) => keep.has(x));
  if (checked.length === sel.checked.length && (sel.anchor === null || keep.has(sel.anchor))) return sel;
  return { checked, anchor: sel.anchor !== null && keep.has(sel.anchor) ? sel.anchor : null };
}

export function useSelection<Id>() {
  const [selection, setSelection] = useState<Selection<Id>>(emptySelection);
  const clear = useCallback(() => setSelection(emptySelection()), []);
  const selectAll = useCallback((order: Id[]) => setSelection({ checked: [...order], anchor: order[0] ?? null }), []);
  return { selection, setSelection, clear, selectAll, checked: selection.checked };
}
