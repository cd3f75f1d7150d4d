// The knowledge pages' rules that need no page: the row preview, which account entries share a
// profile entry's title, what the delete question adds, and when the editor may save.

export interface KnowledgeEntry {
  id: number;
  accountId: number | null;
  accountEmail?: string | null;
  title: string;
  body: string;
  updatedAt: number;
  overrides?: number;
  scope?: 'profile' | 'account' | 'override';
}

export const kTitleMax = 200;
export const kBodyMax = 20000;
const kPreviewMax = 180;

// One line of the body: white space collapsed, cut with an ellipsis.
export function previewOf(body: string): string {
  const flat = body.replace(/\s+/g, ' ').trim();
  return flat.length > kPreviewMax ? `${flat.slice(0, kPreviewMax)}…` : flat;
}

// Titles match as the core matches them: lower case, white space collapsed.
export const titleKey = (title: string) => title.toLowerCase().replace(/\s+/g, ' ').trim();

// The addresses of the account entries that replace a profile entry on their account.
export function ownVersions(profileEntry: KnowledgeEntry, all: readonly KnowledgeEntry[]): string[] {
  const key = titleKey(profileEntry.title);
  return all.filter((e) => e.accountId !== null && titleKey(e.title) === key).map((e) => e.accountEmail ?? `#${e.accountId}`);
}

// The sentence after the delete question: a profile entry goes from every account (and those with
// their own entry keep theirs), an override gives the account the profile entry back, anything
// else leaves one account only.
export function removalLines(entry: KnowledgeEntry): { key: string; values?: Record<string, string | number> }[] {
  if (entry.accountId === null) {
    const lines: { key: string; values?: Record<string, string | number> }[] = [{ key: 'compose.knRemoveAll' }];
    if ((entry.overrides ?? 0) > 0) lines.push({ key: 'compose.knRemoveKeep', values: { count: entry.overrides ?? 0 } });
    return lines;
  }
  const email = entry.accountEmail ?? `#${entry.accountId}`;
  return [{ key: (entry.overrides ?? 0) > 0 ? 'compose.knRemoveOverride' : 'compose.knRemoveFrom', values: { email } }];
}

export const canSaveEntry = (title: string, body: string) => title.trim() !== '' && body.trim() !== '' && title.length <= kTitleMax && body.length <= kBodyMax;
