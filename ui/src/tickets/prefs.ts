// The tickets view's per-machine choices: the sort order and the board drawer's width.
import { read, write } from '../prefs';
import { clampDrawer, kDrawer, kSorts, type SortOrder } from './model';

const kSortKey = 'tickets.sort';
const kDrawerKey = 'quillmar.panel.drawer';

export function readSort(): SortOrder {
  const v = read(kSortKey);
  return (kSorts as string[]).includes(v ?? '') ? (v as SortOrder) : 'priority';
}

export function writeSort(s: SortOrder): void {
  write(kSortKey, s);
}

export function readDrawer(windowWidth: number): number {
  const n = Number(read(kDrawerKey));
  return clampDrawer(read(kDrawerKey) === null || !Number.isFinite(n) ? kDrawer.def : n, windowWidth);
}

export function writeDrawer(px: number): void {
  write(kDrawerKey, String(Math.round(px)));
}
