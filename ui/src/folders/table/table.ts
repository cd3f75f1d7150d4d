// The folder table's rules apart from React: size texts, the quota's state, the patch a change
// sends, which rows show under a filter, and the summary of a finished load.
import { translate, translatePlural, uiLanguage } from '../../i18n';
import type { LoadResult } from '../../sidebar/progress';

// Sizes in the table: GB from 1024 MB (one decimal below 10240 MB), whole MB from 10 MB, one
// decimal from 0.1 MB, then "< 0.1 MB"; 0 is "0 MB".
export function tableSize(bytes: number, lang: string = uiLanguage()): string {
  const mb = bytes / 1_048_576;
  const mark = (t: string) => (lang === 'en' ? t : t.replace('.', ','));
  if (mb >= 1024) return `${mark(mb < 10240 ? (mb / 1024).toFixed(1) : String(Math.round(mb / 1024)))} GB`;
  if (mb >= 10) return `${Math.round(mb)} MB`;
  if (mb >= 0.1) return `${mark(mb.toFixed(1))} MB`;
  if (bytes > 0) return `< ${mark('0.1')} MB`;
  return '0 MB';
}

export interface QuotaState {
  pct: number;
  fill: number;
  tone: 'p1' | 'p2' | 'p3';
  full: boolean;
}

export function quotaState(used: number, limit: number): QuotaState {
  const share = (used / limit) * 100;
  return { pct: Math.round(share), fill: Math.min(100, share), tone: share >= 90 ? 'p1' : share >= 75 ? 'p2' : 'p3', full: share >= 90 };
}

export interface TableFolder {
  id: number;
  name: string;
  path: string;
  parentPath: string | null;
  explicit?: boolean;
  applyToChildren?: boolean;
}

// A change of mode, analysis or tickets policy. On a folder with subfolders it covers them too,
// unless the folder already has its own setting for itself only.
export function configurePatch(f: TableFolder, hasChildren: boolean, field: 'mode' | 'analyze' | 'ticketPolicy', value: string | boolean): Record<string, unknown> {
  const patch: Record<string, unknown> = { [field]: value };
  if (hasChildren && !(f.explicit && !f.applyToChildren)) patch.applyToChildren = true;
  return patch;
}

// The rows a filter leaves: a node shows when it or a descendant matches.
export function filterMatches<T extends { folder: { name: string }; children: T[] }>(nodes: T[], filter: string): Set<T> {
  const q = filter.trim().toLocaleLowerCase();
  const out = new Set<T>();
  const walk = (n: T): boolean => {
    let any = n.folder.name.toLocaleLowerCase().includes(q);
    for (const c of n.children) if (walk(c)) any = true;
    if (any) out.add(n);
    return any;
  };
  nodes.forEach(walk);
  return out;
}

export function loadSummary(r: LoadResult): string {
  const parts = [translate('sidebar.sumLoaded', { count: r.loaded ?? 0 })];
  if ((r.moved ?? 0) > 0) {
    const to = Object.entries(r.movedTo ?? {});
    parts.push(to.length ? translate('sidebar.sumMovedTo', { count: r.moved!, to: to.map(([n, c]) => `${n} ${c}`).join(', ') }) : translate('sidebar.sumMoved', { count: r.moved! }));
  }
  if ((r.flagged ?? 0) > 0) parts.push(translate('sidebar.sumFlagged', { count: r.flagged! }));
  if ((r.failedMoves ?? 0) > 0) parts.push(translate('sidebar.sumFailedMoves', { count: r.failedMoves! }));
  let text = `${parts.join(', ')}.`;
  if ((r.headersOnly ?? 0) > 0) text += ` ${translate('sidebar.sumHeadersOnly')}`;
  if (r.cancelled) text += ` ${translate('sidebar.sumCancelled')}`;
  return text;
}

export function estimateText(e: { remaining: number; bodiesFit: number; folders?: number }, account: boolean): string {
  const main = e.remaining <= 0 ? translate('sidebar.estimateUnknown') : translate('sidebar.estimate', { count: e.remaining, fit: e.bodiesFit });
  return account && typeof e.folders === 'number' ? `${translatePlural('sidebar.estimateFolders', e.folders)} ${main}` : main;
}
