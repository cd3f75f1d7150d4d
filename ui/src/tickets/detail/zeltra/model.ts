// The task dialogs' rules, apart from their views: the work-time form Zeltra takes, which edited
// fields differ from the task as read, the search of the link list, and Zeltra's local
// "YYYY-MM-DD HH:MM[:SS]" times against the browser's date-time fields.

// One to four digits of hours, then minutes and seconds of two digits each, 00 to 59.
export const workTimeValid = (text: string) => /^\d{1,4}:[0-5]\d:[0-5]\d$/.test(text.trim());

export interface TaskData {
  number: string;
  subject: string;
  due: string;
  taskType: string;
  urgent: boolean;
  body: string;
  comment: string;
  missing: string[];
  types?: [string, string][];
}

export type TaskEdit = Pick<TaskData, 'subject' | 'due' | 'taskType' | 'urgent' | 'body' | 'comment'>;

// Only what changed goes to Zeltra: the texts compared after trimming, the rest as they are, so
// an untouched description keeps its formatting there.
export function taskChanges(before: TaskEdit, after: TaskEdit): Partial<TaskEdit> {
  const out: Partial<TaskEdit> = {};
  for (const k of ['subject', 'body', 'comment'] as const) if (after[k].trim() !== before[k].trim()) out[k] = after[k].trim();
  if (after.due !== before.due) out.due = after.due;
  if (after.taskType !== before.taskType) out.taskType = after.taskType;
  if (after.urgent !== before.urgent) out.urgent = after.urgent;
  return out;
}

export interface OpenTask {
  task: { number: string; title: string; customerName: string };
  score: number | null;
}

export function filterTasks(tasks: OpenTask[], query: string): OpenTask[] {
  const q = query.trim().toLowerCase();
  if (!q) return tasks;
  return tasks.filter((t) => [t.task.number, t.task.title, t.task.customerName].some((f) => (f ?? '').toLowerCase().includes(q)));
}

export const taskLine = (t: OpenTask) => `${t.score !== null && t.score !== undefined ? `★${t.score} · ` : ''}${[t.task.number, t.task.customerName, t.task.title].join(' · ')}`;

// "2026-05-28 10:05:00" ↔ "2026-05-28T10:05:00" (a date-time field); `seconds` false cuts to
// minutes as the field shows them.
export function toField(zeltra: string, seconds: boolean): string {
  const m = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2})(:\d{2})?/.exec(zeltra.trim());
  if (!m) return '';
  return `${m[1]}T${m[2]}${seconds ? (m[3] ?? ':00') : ''}`;
}

export function fromField(field: string, seconds: boolean): string {
  const m = /^(\d{4}-\d{2}-\d{2})T(\d{2}:\d{2})(:\d{2})?/.exec(field);
  if (!m) return '';
  return `${m[1]} ${m[2]}${seconds ? (m[3] ?? ':00') : ''}`;
}

// The comment dialog's Insert Selected Text: the added text on a line of its own.
export const appendLine = (text: string, added: string) => (text.trim() ? `${text.replace(/\s+$/, '')}\n${added.trim()}` : added.trim());

export interface Customer {
  id: number;
  name: string;
  phone: string;
}

// The customer list under its search field: name or phone, the chosen one always kept.
export function filterCustomers(customers: Customer[], query: string, chosen: number): Customer[] {
  const q = query.trim().toLowerCase();
  if (!q) return customers;
  return customers.filter((c) => c.id === chosen || c.name.toLowerCase().includes(q) || (c.phone ?? '').toLowerCase().includes(q));
}

export const customerLine = (c: Customer) => (c.phone ? `${c.name} · ${c.phone}` : c.name);

// "Company · Name <address>", leaving out what the ticket lacks.
export function ticketFrom(company: string, name: string, email: string): string {
  const person = name && email ? `${name} <${email}>` : name || (email ? `<${email}>` : '');
  return [company, person].filter((x) => x).join(' · ');
}

// Names Zeltra would take for the same file: trimmed, runs of white space as one, any case.
export const fileKey = (name: string) => name.trim().replace(/\s+/g, ' ').toLowerCase();
export const sameFileName = (a: string, b: string) => fileKey(a) === fileKey(b);

// A path from the open dialog, named by what follows its last slash or backslash.
export const baseName = (path: string) => path.split(/[\\/]/).pop() ?? path;
