// Folder helpers every folder list shares: the display name, breadcrumbs, the tree built from the
// flat folder list of an account, its order and the pruning of branches nobody may choose. Pure.

export interface FolderInfo {
  id: number;
  name: string; // the full path name
  path?: string;
  parentPath?: string | null;
  delimiter: string | null;
  role: string | null;
  selectable: boolean;
  watch?: boolean;
  mode?: string;
  icon?: string | null;
  color?: string | null;
  roleUsed?: boolean;
  keywords?: boolean | null;
  total?: number;
  unread?: number;
  serverTotal?: number | null;
  historyComplete?: boolean;
}

export interface AccountInfo {
  id: number;
  email: string;
  folders: FolderInfo[];
}

export interface FolderNode<F extends FolderInfo = FolderInfo> {
  folder: F;
  level: number;
  children: FolderNode<F>[];
}

function segments(f: Pick<FolderInfo, 'name' | 'delimiter'>): string[] {
  return f.delimiter ? f.name.split(f.delimiter) : [f.name];
}

// The last segment of the name, or the whole name when there is no delimiter or it ends empty.
export function folderDisplayName(f: Pick<FolderInfo, 'name' | 'delimiter'>): string {
  const parts = segments(f);
  const last = parts[parts.length - 1];
  return parts.length > 1 && last ? last : f.name;
}

// The segments above the folder, joined by " › " (empty at the top level).
export function folderBreadcrumbs(f: Pick<FolderInfo, 'name' | 'delimiter'>): string {
  const parts = segments(f);
  if (parts.length < 2 || !parts[parts.length - 1]) return '';
  return parts.slice(0, -1).join(' › ');
}

const kRoleRank: Record<string, number> = { inbox: 0, drafts: 1, sent: 2, archive: 3, junk: 4, trash: 5 };
export const roleRank = (role: string | null | undefined): number => (role && role in kRoleRank ? kRoleRank[role] : 9);

const collator = new Intl.Collator('pl', { sensitivity: 'base', numeric: true });

export function compareFolders(a: FolderInfo, b: FolderInfo): number {
  return roleRank(a.role) - roleRank(b.role) || collator.compare(folderDisplayName(a), folderDisplayName(b)) || collator.compare(a.name, b.name);
}

const pathOf = (f: FolderInfo) => f.path ?? f.name;

// The parent's path: the given one, else the name without its last segment.
function parentOf(f: FolderInfo): string | null {
  if (f.parentPath !== undefined) return f.parentPath || null;
  if (!f.delimiter) return null;
  const at = pathOf(f).lastIndexOf(f.delimiter);
  return at > 0 ? pathOf(f).slice(0, at) : null;
}

// The forest of one account's folders. A folder whose parent is not in the list stands at the top,
// so a server that lists a child without its parent still shows it.
export function buildFolderTree<F extends FolderInfo>(folders: F[]): FolderNode<F>[] {
  const byPath = new Map<string, FolderNode<F>>();
  for (const f of folders) byPath.set(pathOf(f), { folder: f, level: 0, children: [] });
  const roots: FolderNode<F>[] = [];
  for (const f of folders) {
    const node = byPath.get(pathOf(f))!;
    const parentPath = parentOf(f);
    const parent = parentPath !== null ? byPath.get(parentPath) : undefined;
    if (parent && parent !== node && !isBelow(parent, node)) parent.children.push(node);
    else roots.push(node);
  }
  setLevels(roots, 0);
  return sortFolderTree(roots);
}

// Guards against a cycle in bad parent data (a folder named its own ancestor's parent).
function isBelow<F extends FolderInfo>(candidate: FolderNode<F>, node: FolderNode<F>): boolean {
  const stack = [...node.children];
  while (stack.length) {
    const n = stack.pop()!;
    if (n === candidate) return true;
    stack.push(...n.children);
  }
  return false;
}

function setLevels<F extends FolderInfo>(nodes: FolderNode<F>[], level: number): void {
  for (const n of nodes) {
    n.level = level;
    setLevels(n.children, level + 1);
  }
}

export function sortFolderTree<F extends FolderInfo>(nodes: FolderNode<F>[]): FolderNode<F>[] {
  const sorted = [...nodes].sort((a, b) => compareFolders(a.folder, b.folder));
  for (const n of sorted) n.children = sortFolderTree(n.children);
  return sorted;
}

// Keeps the nodes for which `keep` holds and every ancestor of one (so the path to a kept folder
// stays visible); whole branches without a kept folder go.
export function pruneFolderTree<F extends FolderInfo>(nodes: FolderNode<F>[], keep: (f: F) => boolean): FolderNode<F>[] {
  const out: FolderNode<F>[] = [];
  for (const n of nodes) {
    const children = pruneFolderTree(n.children, keep);
    if (keep(n.folder) || children.length) out.push({ ...n, children });
  }
  return out;
}

// The tree in display order, depth first.
export function flattenFolderTree<F extends FolderInfo>(nodes: FolderNode<F>[]): FolderNode<F>[] {
  const out: FolderNode<F>[] = [];
  const walk = (list: FolderNode<F>[]) => {
    for (const n of list) {
      out.push(n);
      walk(n.children);
    }
  };
  walk(nodes);
  return out;
}

// An account's selectable folder of a role, preferring the one marked as the role's folder in use.
export function roleFolder<F extends FolderInfo>(folders: F[], role: string): F | undefined {
  const all = folders.filter((f) => f.role === role && f.selectable);
  return all.find((f) => f.roleUsed) ?? all[0];
}
