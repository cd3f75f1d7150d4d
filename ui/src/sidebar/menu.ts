// The sidebar context menu's items and its placement, apart from React.

export type MenuItem =
  | { kind: 'item'; label: string; onSelect: () => void; disabled?: boolean; checked?: boolean; radio?: boolean; title?: string; danger?: boolean; muted?: boolean }
  | { kind: 'head'; label: string }
  | { kind: 'sep' };

export const item = (label: string, onSelect: () => void, extra: Partial<Extract<MenuItem, { kind: 'item' }>> = {}): MenuItem => ({ kind: 'item', label, onSelect, ...extra });
export const sep: MenuItem = { kind: 'sep' };
export const head = (label: string): MenuItem => ({ kind: 'head', label });

// Keeps the menu inside the window.
export function menuPlace(x: number, y: number, winW: number, winH: number, menuH: number): { left: number; top: number } {
  return { left: Math.max(4, Math.min(x, winW - 260)), top: Math.max(4, Math.min(y, winH - menuH - 4)) };
}

// The next enabled item from `from` in `direction`, wrapping around; -1 when none.
export function nextEnabled(items: MenuItem[], from: number, direction: 1 | -1): number {
  const n = items.length;
  for (let step = 1; step <= n; step++) {
    const i = (((from + direction * step) % n) + n) % n;
    const it = items[i];
    if (it.kind === 'item' && !it.disabled) return i;
  }
  return -1;
}

// Drops separators at the ends and doubled ones, so optional blocks can leave theirs in.
export function tidy(items: MenuItem[]): MenuItem[] {
  const out: MenuItem[] = [];
  for (const it of items) {
    if (it.kind === 'sep' && (!out.length || out[out.length - 1].kind === 'sep')) continue;
    out.push(it);
  }
  while (out.length && out[out.length - 1].kind === 'sep') out.pop();
  return out;
}
