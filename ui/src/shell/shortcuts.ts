// The keyboard shortcut table, the matcher, the rules by which key presses reach the views, and
// the way keys are shown.
import { translate } from '../i18n';

export type SheetGroup = 'mail' | 'tickets' | 'compose' | 'general';
export type Scope = 'mail' | 'tickets' | 'compose' | 'app' | 'list';

export interface Combo {
  key?: string; // compared in lower case
  code?: string; // physical key, when given
  mod?: boolean; // Ctrl, or ⌘ on Apple systems
  alt?: boolean;
  shift?: boolean | 'any';
  only?: 'apple' | 'other';
}

export interface Shortcut {
  id: string;
  groups: SheetGroup[];
  scopes: Scope[];
  combos: Combo[];
  display?: string[][]; // fixed display: alternatives, each a list of key caps
  label: string; // dictionary key
}

const k = (key: string, extra: Partial<Combo> = {}): Combo => ({ key, ...extra });
const digits = (from: number, to: number) =>
  Array.from({ length: to - from + 1 }, (_, i) => ({ code: `Digit${from + i}`, shift: true }) as Combo);

export const ShortcutTable: Shortcut[] = [
  { id: 'mail.reply', groups: ['mail', 'tickets'], scopes: ['mail', 'tickets'], combos: [k('r')], label: 'shell.kReplyAll' },
  { id: 'mail.replySender', groups: ['mail', 'tickets'], scopes: ['mail', 'tickets'], combos: [k('r', { shift: true })], label: 'shell.kReplySender' },
  { id: 'mail.forward', groups: ['mail', 'tickets'], scopes: ['mail', 'tickets'], combos: [k('f')], label: 'shell.kForward' },
  { id: 'mail.makeTicket', groups: ['mail'], scopes: ['mail'], combos: [k('t')], label: 'shell.kMakeTicket' },
  { id: 'mail.flag', groups: ['mail'], scopes: ['mail'], combos: [k('o')], label: 'shell.kFlag' },
  { id: 'mail.read', groups: ['mail'], scopes: ['mail'], combos: [k('m')], label: 'shell.kRead' },
  { id: 'mail.snooze', groups: ['mail', 'tickets'], scopes: ['mail', 'tickets'], combos: [k('h')], label: 'shell.kSnooze' },
  { id: 'mail.label', groups: ['mail', 'tickets'], scopes: ['mail', 'tickets'], combos: digits(1, 5), display: [['Shift', '1–5']], label: 'shell.kLabel' },
  { id: 'mail.noLabel', groups: ['mail', 'tickets'], scopes: ['mail', 'tickets'], combos: [{ code: 'Digit0', shift: true }], display: [['Shift', '0']], label: 'shell.kNoLabel' },
  { id: 'mail.delete', groups: ['mail'], scopes: ['mail'], combos: [k('delete'), k('backspace', { only: 'apple' })], label: 'shell.kDelete' },
  { id: 'ticket.prio1', groups: ['tickets'], scopes: ['mail', 'tickets'], combos: [k('1')], label: 'shell.kPrio1' },
  { id: 'ticket.prio2', groups: ['tickets'], scopes: ['mail', 'tickets'], combos: [k('2')], label: 'shell.kPrio2' },
  { id: 'ticket.prio3', groups: ['tickets'], scopes: ['mail', 'tickets'], combos: [k('3')], label: 'shell.kPrio3' },
  { id: 'ticket.prio4', groups: ['tickets'], scopes: ['mail', 'tickets'], combos: [k('4')], label: 'shell.kPrio4' },
  { id: 'ticket.prio5', groups: ['tickets'], scopes: ['tickets'], combos: [k('5')], label: 'shell.kPrio5' },
  { id: 'ticket.open', groups: ['tickets'], scopes: ['tickets'], combos: [k('w')], label: 'shell.kInProgress' },
  { id: 'ticket.waiting', groups: ['tickets'], scopes: ['mail', 'tickets'], combos: [k('s')], label: 'shell.kWaiting' },
  { id: 'ticket.close', groups: ['tickets'], scopes: ['mail', 'tickets'], combos: [k('e')], label: 'shell.kClose' },
  { id: 'ticket.notTicket', groups: ['tickets'], scopes: ['tickets'], combos: [k('x')], label: 'shell.kNotTicket' },
  { id: 'ticket.note', groups: ['tickets'], scopes: ['tickets'], combos: [k('n', { shift: true })], label: 'shell.kNote' },
  { id: 'ticket.summary', groups: ['tickets'], scopes: ['tickets'], combos: [k('u')], label: 'shell.kSummary' },
  { id: 'compose.send', groups: ['compose'], scopes: ['compose'], combos: [k('enter', { mod: true })], label: 'shell.kSend' },
  { id: 'compose.bold', groups: ['compose'], scopes: ['compose'], combos: [k('b', { mod: true })], label: 'shell.kBold' },
  { id: 'compose.italic', groups: ['compose'], scopes: ['compose'], combos: [k('i', { mod: true })], label: 'shell.kItalic' },
  { id: 'compose.underline', groups: ['compose'], scopes: ['compose'], combos: [k('u', { mod: true })], label: 'shell.kUnderline' },
  { id: 'compose.template', groups: ['compose'], scopes: ['compose'], combos: [], display: [['/']], label: 'shell.kTemplate' },
  { id: 'compose.dictate', groups: ['compose'], scopes: ['compose'], combos: [k('d', { mod: true, shift: true })], label: 'shell.kDictate' },
  { id: 'compose.close', groups: ['compose'], scopes: ['compose'], combos: [k('escape')], label: 'shell.kCloseCompose' },
  { id: 'app.newMessage', groups: ['general'], scopes: ['app'], combos: [k('n')], label: 'shell.newMessage' },
  { id: 'app.search', groups: ['general'], scopes: ['app'], combos: [k('/', { shift: 'any' })], label: 'common.search' },
  { id: 'app.palette', groups: ['general'], scopes: ['app'], combos: [k('k', { mod: true })], label: 'shell.kPalette' },
  { id: 'app.undo', groups: ['general'], scopes: ['app'], combos: [k('z', { mod: true })], label: 'shell.kUndo' },
  { id: 'app.assistant', groups: ['general'], scopes: ['app'], combos: [k('j', { mod: true })], label: 'shell.assistant' },
  { id: 'app.sidebar', groups: ['general'], scopes: ['app'], combos: [k('\\', { mod: true })], label: 'shell.kSidebar' },
  { id: 'app.help', groups: ['general'], scopes: ['app'], combos: [k('?', { shift: 'any' })], label: 'shell.kThisList' },
  { id: 'list.next', groups: ['general'], scopes: ['list'], combos: [k('j')], label: 'shell.kNext' },
  { id: 'list.prev', groups: ['general'], scopes: ['list'], combos: [k('k')], label: 'shell.kPrev' },
  { id: 'list.move', groups: ['general'], scopes: ['list'], combos: [k('arrowup'), k('arrowdown')], display: [['↑'], ['↓']], label: 'shell.kPrevNext' },
  { id: 'list.toDetail', groups: ['general'], scopes: ['list'], combos: [k('enter')], label: 'shell.kToDetail' },
  { id: 'list.detail', groups: ['general'], scopes: ['list'], combos: [k('arrowright')], label: 'shell.kDetail' },
  { id: 'list.back', groups: ['general'], scopes: ['list'], combos: [k('arrowleft')], label: 'shell.kBack' },
  { id: 'list.backClear', groups: ['general'], scopes: ['list'], combos: [k('escape')], label: 'shell.kBackClear' },
  { id: 'list.toggle', groups: ['general'], scopes: ['list'], combos: [k(' ')], label: 'shell.kToggleSel' },
  { id: 'list.selectMany', groups: ['general'], scopes: ['list'], combos: [k('arrowup', { shift: true }), k('arrowdown', { shift: true })], display: [['Shift', '↑ ↓']], label: 'shell.kSelectMany' },
  { id: 'list.selectRange', groups: ['general'], scopes: ['list'], combos: [], display: [['Shift', '{click}']], label: 'shell.kSelectRange' },
  { id: 'list.addToSel', groups: ['general'], scopes: ['list'], combos: [], display: [['{mod}', '{click}']], label: 'shell.kAddToSel' },
  { id: 'list.selectAll', groups: ['general'], scopes: ['list'], combos: [k('a', { mod: true })], label: 'shell.kSelectAll' },
];

export const shortcut = (id: string): Shortcut => ShortcutTable.find((s) => s.id === id)!;

export function isApple(): boolean {
  return typeof navigator !== 'undefined' && /Mac|iPhone|iPad/.test(navigator.platform || navigator.userAgent);
}

export interface KeyLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

export function matchesCombo(e: KeyLike, c: Combo, apple = isApple()): boolean {
  if (c.only === 'apple' && !apple) return false;
  if (c.only === 'other' && apple) return false;
  const mod = e.ctrlKey || e.metaKey;
  if (mod !== !!c.mod) return false;
  if (e.altKey !== !!c.alt) return false;
  if (c.shift !== 'any' && e.shiftKey !== !!c.shift) return false;
  if (c.code) return e.code === c.code;
  return (e.key ?? '').toLowerCase() === c.key;
}

export function matches(e: KeyLike, id: string, apple = isApple()): boolean {
  return shortcut(id).combos.some((c) => matchesCombo(e, c, apple));
}

// --- display ------------------------------------------------------------------------------
const keyNames: Record<string, [string, string]> = {
  enter: ['Enter', '↩'],
  escape: ['Esc', 'Esc'],
  delete: ['Delete', '⌦'],
  backspace: ['Backspace', '⌫'],
  arrowup: ['↑', '↑'],
  arrowdown: ['↓', '↓'],
  arrowleft: ['←', '←'],
  arrowright: ['→', '→'],
};

export function keyCap(key: string, apple = isApple()): string {
  if (key === ' ') return translate('shell.keySpace');
  const named = keyNames[key];
  if (named) return named[apple ? 1 : 0];
  return key.length === 1 ? key.toUpperCase() : key;
}

export function comboCaps(c: Combo, apple = isApple()): string[] {
  const caps: string[] = [];
  if (c.mod) caps.push(apple ? '⌘' : 'Ctrl');
  if (c.alt) caps.push(apple ? '⌥' : 'Alt');
  if (c.shift === true) caps.push(apple ? '⇧' : 'Shift');
  if (c.code) caps.push(c.code.replace(/^Digit/, ''));
  else if (c.key) caps.push(keyCap(c.key, apple));
  return caps;
}

// The alternatives of an entry, each a list of key caps, as the sheet shows them.
export function displayOf(s: Shortcut, apple = isApple()): string[][] {
  const fixed = s.display?.map((alt) =>
    alt.map((cap) => (cap === '{click}' ? translate('shell.keyClick') : cap === '{mod}' ? (apple ? '⌘' : 'Ctrl') : cap === 'Shift' && apple ? '⇧' : cap)),
  );
  if (fixed) return fixed;
  return s.combos.filter((c) => !c.only || (c.only === 'apple') === apple).map((c) => comboCaps(c, apple));
}

// The one-line form: "Ctrl+K", on Apple systems "⌘K".
export function keyLine(id: string, apple = isApple()): string {
  const alt = displayOf(shortcut(id), apple)[0] ?? [];
  return alt.join(apple ? '' : '+');
}

// --- who gets a key press -------------------------------------------------------------------
let overlays = 0;
export const overlayState = {
  composerOpen: false,
  sheetOpen: false,
};

// Modal dialogs, the palette and the sheet count themselves while open.
export function pushOverlay(): () => void {
  overlays++;
  let done = false;
  return () => {
    if (!done) overlays--;
    done = true;
  };
}

export function modalOpen(): boolean {
  return overlays > 0 || overlayState.composerOpen || overlayState.sheetOpen;
}

const kNonText = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color']);

export function isEditable(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el.tagName !== 'string') return false;
  if (el.isContentEditable) return true;
  const tag = el.tagName;
  if (tag === 'TEXTAREA' || tag === 'SELECT') return true;
  if (tag === 'INPUT') return !kNonText.has(((el as HTMLInputElement).type || 'text').toLowerCase());
  return false;
}

// Registers a view's key handler on the window; it is skipped when the press was handled already,
// during text composition, while an overlay is open or in an editable field. A handler that
// returns true used the key: its default action is prevented and the event stops.
export function registerKeys(handler: (e: KeyboardEvent) => boolean | void): () => void {
  const listener = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.isComposing || modalOpen() || isEditable(e.target)) return;
    if (handler(e) === true) {
      e.preventDefault();
      e.stopPropagation();
    }
  };
  window.addEventListener('keydown', listener);
  return () => window.removeEventListener('keydown', listener);
}

// Folding for searches: lower case, no diacritics, "ł" read as "l".
export function fold(text: string): string {
  return text
    .toLocaleLowerCase('pl')
    .replace(/ł/g, 'l')
    .normalize('NFD')
    .replace(/[\u0300-\u036f]/g, '');
}

export function sheetMatches(s: Shortcut, query: string, apple = isApple()): boolean {
  const words = fold(query).split(/\s+/).filter(Boolean);
  if (!words.length) return true;
  const text = fold(`${translate(s.label)} ${displayOf(s, apple).map((a) => a.join(' ')).join(' ')}`);
  return words.every((w) => text.includes(w));
}
