// Ticket rules as the pages read and write them: the condition kinds and actions offered, a new
// rule, the choices of a select (a stored value no longer among them stays offered), and the
// one-line summary of a rule.
import { translate } from '../../i18n';

export interface Condition {
  kind: string;
  value: string;
}

export interface RuleActions {
  priority: number | null;
  category: string | null;
  status: string | null;
  template: string | null;
  snooze: string | null;
  stop: boolean;
}

export interface TicketRule {
  id: number;
  name: string;
  enabled: boolean;
  matchAll: boolean;
  conditions: Condition[];
  actions: RuleActions;
}

export interface RuleOptions {
  categories: string[];
  companies: string[];
  accounts: string[];
  templates: string[];
}

export const kConditionKinds = ['sender', 'company', 'subject', 'body', 'account', 'attachment', 'mood'] as const;
export const kCondLabel: Record<string, string> = {
  sender: 'settings.trCondSender',
  company: 'settings.trCondCompany',
  subject: 'settings.trCondSubject',
  body: 'settings.trCondBody',
  account: 'settings.trCondAccount',
  attachment: 'settings.trCondAttachment',
  mood: 'settings.trCondMood',
};
export const kMoods = ['calm', 'worried', 'upset'] as const;
export const kStatuses = ['new', 'open', 'waiting', 'closed'] as const;
export const kSnoozes = ['later', 'evening', 'tomorrow', 'monday', 'week'] as const;
export const kPriorityKeys: Record<number, string> = { 1: 'shell.levelCritical', 2: 'shell.levelHigh', 3: 'shell.levelNormal', 4: 'shell.levelLow', 5: 'shell.levelNone' };
export const kMaxConditions = 20;
export const kMaxName = 121;

export const emptyActions = (): RuleActions => ({ priority: null, category: null, status: null, template: null, snooze: null, stop: false });

export function newRule(): Omit<TicketRule, 'id'> {
  return { name: '', enabled: true, matchAll: true, conditions: [{ kind: 'subject', value: '' }], actions: emptyActions() };
}

// The value a condition starts with after its kind changes.
export const valueForKind = (kind: string) => (kind === 'mood' ? 'upset' : '');

// The choices of a select, with a stored value that is no longer among them kept as an extra.
export function choicesWith(choices: readonly string[], stored: string | null | undefined): string[] {
  return stored && !choices.includes(stored) ? [...choices, stored] : [...choices];
}

const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
export const moodLabel = (m: string) => translate(`settings.trMood${cap(m)}`);
export const statusLabel = (s: string) => translate(`settings.trStatus${cap(s)}`);
export const snoozeLabel = (s: string) => translate(`settings.trSnooze${cap(s)}`);

export function conditionText(c: Condition): string {
  const label = translate(kCondLabel[c.kind] ?? c.kind);
  if (c.kind === 'attachment') return label;
  if (c.kind === 'mood') return `${label}: ${moodLabel(c.value)}`;
  return `${label}: „${c.value}”`;
}

export function ruleSummary(r: Pick<TicketRule, 'matchAll' | 'conditions' | 'actions'>): string {
  const joiner = ` ${translate(r.matchAll ? 'settings.trAnd' : 'settings.trOr')} `;
  const conds = r.conditions.map(conditionText).join(joiner);
  const a = r.actions;
  const acts: string[] = [];
  if (a.priority) acts.push(translate('settings.trDoPriority', { name: translate(kPriorityKeys[a.priority]) }));
  if (a.category) acts.push(translate('settings.trDoCategory', { name: a.category }));
  if (a.status) acts.push(translate('settings.trDoStatus', { name: statusLabel(a.status) }));
  if (a.template) acts.push(translate('settings.trDoTemplate', { name: a.template }));
  if (a.snooze) acts.push(translate('settings.trDoSnooze', { when: snoozeLabel(a.snooze) }));
  if (a.stop) acts.push(translate('settings.trStop').toLocaleLowerCase());
  return acts.length ? `${conds} → ${acts.join(', ')}` : conds;
}

// The id list after moving one rule up (-1) or down (+1), or null at an edge.
export function moved(ids: number[], id: number, by: -1 | 1): number[] | null {
  const at = ids.indexOf(id);
  const to = at + by;
  if (at < 0 || to < 0 || to >= ids.length) return null;
  const next = [...ids];
  [next[at], next[to]] = [next[to], next[at]];
  return next;
}

// Lines of a textarea as a list: split at line breaks, commas and semicolons, trimmed, no empties.
export const splitList = (text: string) =>
  text
    .split(/[\n\r,;]+/)
    .map((s) => s.trim())
    .filter(Boolean);
