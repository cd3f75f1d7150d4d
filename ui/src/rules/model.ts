// A mail rule as the editor holds it: the form's draft, whether it may be submitted, what an edit
// sends (only what changed of the folders, so a folder that exists only on another computer
// stays in the rule), and the texts of the application reports.
import { translate } from '../i18n';

export type RuleField = 'from' | 'domain' | 'name' | 'subject' | 'to' | 'list';
export const kRuleFields: RuleField[] = ['from', 'domain', 'name', 'subject', 'to', 'list'];

export interface Rule {
  id: number;
  field: RuleField | string;
  pattern: string;
  priority: number | null;
  moveToFolderId: number | null;
  sourceFolderIds: number[];
  createTicket: boolean;
  setFlag: boolean;
  setLabel: number | null;
  setCategories: number[];
  fromOther?: boolean;
  missingFolders?: string[];
  lastError?: string | null;
  lastErrorAt?: number | null;
}

export interface RuleDraft {
  field: RuleField | string;
  pattern: string;
  priority: number | null;
  moveToFolderId: number | null;
  sourceFolderIds: number[];
  watchOther: boolean;
  createTicket: boolean;
  setFlag: boolean;
  setLabel: number;
  setCategories: number[];
  moveChanged: boolean;
  sourcesChanged: boolean;
}

export function newDraft(): RuleDraft {
  return {
    field: 'from',
    pattern: '',
    priority: 2,
    moveToFolderId: null,
    sourceFolderIds: [],
    watchOther: false,
    createTicket: false,
    setFlag: false,
    setLabel: 0,
    setCategories: [],
    moveChanged: false,
    sourcesChanged: false,
  };
}

export function draftOf(rule: Rule): RuleDraft {
  return {
    field: rule.field,
    pattern: rule.pattern ?? '',
    priority: rule.priority ?? null,
    moveToFolderId: rule.moveToFolderId ?? null,
    sourceFolderIds: [...(rule.sourceFolderIds ?? [])],
    watchOther: (rule.sourceFolderIds ?? []).length > 0,
    createTicket: !!rule.createTicket,
    setFlag: !!rule.setFlag,
    setLabel: rule.setLabel ?? 0,
    setCategories: [...(rule.setCategories ?? [])],
    moveChanged: false,
    sourcesChanged: false,
  };
}

export const isIncomplete = (r: Pick<Rule, 'missingFolders'>) => (r.missingFolders ?? []).length > 0;

export interface DraftCheck {
  patternOk: boolean;
  hasAction: boolean;
}

// `original` is the rule being edited (none for a new one).
export function checkDraft(d: RuleDraft, original?: Rule | null): DraftCheck {
  const patternOk = d.field === 'list' || d.pattern.trim() !== '';
  const keptMissingMove = !!original && isIncomplete(original) && original.moveToFolderId == null && !d.moveChanged;
  const hasAction =
    d.priority != null ||
    d.moveToFolderId != null ||
    keptMissingMove ||
    d.createTicket ||
    d.setFlag ||
    (d.setLabel >= 1 && d.setLabel <= 5) ||
    d.setCategories.length > 0;
  return { patternOk, hasAction };
}

export const canSubmit = (c: DraftCheck) => c.patternOk && c.hasAction;

const patternOf = (d: RuleDraft) => (d.field === 'list' ? '' : d.pattern.trim());
// The form's "no label" is 0; the core knows labels 1 to 5 and takes null for none (and clears one).
const labelOf = (d: RuleDraft) => (d.setLabel >= 1 && d.setLabel <= 5 ? d.setLabel : null);

// The arguments of `rule_add` after the account id.
export function addArgs(d: RuleDraft) {
  return {
    field: d.field,
    pattern: patternOf(d),
    priority: d.priority,
    options: { moveToFolderId: d.moveToFolderId, sourceFolderIds: d.sourceFolderIds, createTicket: d.createTicket },
    mail: { setFlag: d.setFlag, setLabel: labelOf(d), setCategories: d.setCategories },
  };
}

// The patch of `rule_update`.
export function updatePatch(d: RuleDraft): Record<string, unknown> {
  const patch: Record<string, unknown> = {
    field: d.field,
    pattern: patternOf(d),
    priority: d.priority,
    createTicket: d.createTicket,
    setFlag: d.setFlag,
    setLabel: labelOf(d),
    setCategories: d.setCategories,
  };
  if (d.moveChanged) patch.moveToFolderId = d.moveToFolderId;
  if (d.sourcesChanged) patch.sourceFolderIds = d.sourceFolderIds;
  return patch;
}

export interface ApplyResult {
  matched?: number;
  moved?: number;
  movedTo?: Record<string, number>;
  failed?: number;
  prioritized?: number;
  flagged?: number;
}

export interface ApplyAllResult extends ApplyResult {
  rules?: number;
  errors?: string[];
}

export interface Report {
  text: string;
  good: boolean;
}

function parts(r: ApplyResult): string {
  const out = [translate('mail.repMatched', { n: r.matched ?? 0 })];
  const moved = r.moved ?? 0;
  const failed = r.failed ?? 0;
  if (moved > 0 || failed > 0) {
    const where = Object.entries(r.movedTo ?? {})
      .map(([name, n]) => `${name}: ${n}`)
      .join(', ');
    out.push(where ? translate('mail.repMovedWhere', { n: moved, where }) : translate('mail.repMoved', { n: moved }));
  }
  if (failed > 0) out.push(translate('mail.repFailed', { n: failed }));
  if ((r.prioritized ?? 0) > 0) out.push(translate('mail.repPrioritized', { n: r.prioritized! }));
  if ((r.flagged ?? 0) > 0) out.push(translate('mail.repFlagged', { n: r.flagged! }));
  return out.join(', ');
}

export function ruleReport(r: ApplyResult): Report {
  const good = (r.failed ?? 0) === 0;
  if (!(r.matched ?? 0)) return { text: translate('mail.repNoneMatchRule'), good };
  return { text: translate('mail.repDone', { parts: parts(r) }), good };
}

export function allRulesReport(r: ApplyAllResult): Report {
  const errors = r.errors ?? [];
  const good = (r.failed ?? 0) === 0 && errors.length === 0;
  let text: string;
  if (!(r.rules ?? 0)) text = translate('mail.repNoRules');
  else {
    text = translate('mail.repRulesApplied', { n: r.rules! });
    text += ` ${(r.matched ?? 0) ? `${parts(r)}.` : translate('mail.repNoneMatchRules')}`;
  }
  if (errors.length) text += ` ${translate('mail.repErrors', { errors: errors.join('; ') })}`;
  return { text, good };
}
