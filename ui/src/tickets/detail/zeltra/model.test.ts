import { describe, expect, it } from 'vitest';
import { appendLine, baseName, customerLine, sameFileName, filterCustomers, filterTasks, fromField, taskChanges, taskLine, ticketFrom, toField, workTimeValid, type OpenTask, type TaskEdit } from './model';

describe('the work time', () => {
  it.each([
    ['1:05:00', true],
    ['0:00:00', true],
    ['1234:59:59', true],
    [' 2:30:15 ', true],
    ['1:5:00', false],
    ['12345:00:00', false],
    ['1:60:00', false],
    ['1:00:60', false],
    ['1:00', false],
    ['', false],
  ])('%j is taken: %s', (text, ok) => expect(workTimeValid(text)).toBe(ok));
});

describe('the changes an edit sends', () => {
  const task: TaskEdit = { subject: 'Printer', due: '2026-06-01 12:00', taskType: 'SER', urgent: false, body: 'Body <b>kept</b>', comment: 'Old' };
  it('hold only what differs, texts compared and sent trimmed', () => {
    expect(taskChanges(task, { ...task, body: ' Body <b>kept</b>\n', subject: 'Printer  ' })).toEqual({});
    expect(taskChanges(task, { ...task, subject: ' Printer jam ', urgent: true })).toEqual({ subject: 'Printer jam', urgent: true });
    expect(taskChanges(task, { ...task, due: '2026-06-02 09:30', taskType: 'BLA', comment: '' })).toEqual({ due: '2026-06-02 09:30', taskType: 'BLA', comment: '' });
  });
});

describe('the link list', () => {
  const tasks: OpenTask[] = [
    { task: { number: '4242', title: 'Printer jam', customerName: 'Klient SA' }, score: 85 },
    { task: { number: '77', title: 'Scanner', customerName: 'Other' }, score: null },
  ];
  it('searches number, title and customer ignoring case, and marks scored tasks', () => {
    expect(filterTasks(tasks, 'klient').map((t) => t.task.number)).toEqual(['4242']);
    expect(filterTasks(tasks, '77').map((t) => t.task.number)).toEqual(['77']);
    expect(filterTasks(tasks, 'SCAN').map((t) => t.task.number)).toEqual(['77']);
    expect(filterTasks(tasks, ' ')).toHaveLength(2);
    expect(tasks.map(taskLine)).toEqual(['★85 · 4242 · Klient SA · Printer jam', '77 · Other · Scanner']);
  });
});

describe('times between Zeltra and the date-time fields', () => {
  it('convert both ways, cut to minutes or with seconds', () => {
    expect(toField('2026-05-28 10:05:33', false)).toBe('2026-05-28T10:05');
    expect(toField('2026-05-28 10:05', true)).toBe('2026-05-28T10:05:00');
    expect(toField('0000-00-00', true)).toBe('');
    expect(fromField('2026-05-28T10:05', true)).toBe('2026-05-28 10:05:00');
    expect(fromField('2026-05-28T10:05:33', false)).toBe('2026-05-28 10:05');
    expect(fromField('', false)).toBe('');
  });
  it('append an inserted selection on its own line', () => {
    expect(appendLine('', '  quoted ')).toBe('quoted');
    expect(appendLine('First\n\n', 'second')).toBe('First\nsecond');
  });
});

describe('the create dialog', () => {
  const customers = [
    { id: 1, name: 'Klient SA', phone: '+48 22 100 200' },
    { id: 2, name: 'Other Ltd', phone: '' },
    { id: 3, name: 'Third', phone: '601 700 800' },
  ];
  it('searches customers by name or phone and keeps the chosen one', () => {
    expect(filterCustomers(customers, 'klient', 0).map((c) => c.id)).toEqual([1]);
    expect(filterCustomers(customers, '700', 0).map((c) => c.id)).toEqual([3]);
    expect(filterCustomers(customers, 'klient', 2).map((c) => c.id)).toEqual([1, 2]);
    expect(customers.map(customerLine)).toEqual(['Klient SA · +48 22 100 200', 'Other Ltd', 'Third · 601 700 800']);
  });
  it('names who the ticket is from', () => {
    expect(ticketFrom('Klient SA', 'Jan Nowak', 'jan@klient.example')).toBe('Klient SA · Jan Nowak <jan@klient.example>');
    expect(ticketFrom('', '', 'jan@klient.example')).toBe('<jan@klient.example>');
    expect(ticketFrom('Klient SA', '', '')).toBe('Klient SA');
  });
});

describe('the files dialog', () => {
  it('takes names after the last slash or backslash and compares them as Zeltra does', () => {
    expect(['/home/a/Report 1.pdf', 'C:\\Users\\a\\scan.png', 'plain.txt'].map(baseName)).toEqual(['Report 1.pdf', 'scan.png', 'plain.txt']);
    expect(sameFileName(' Report   1.PDF ', 'report 1.pdf')).toBe(true);
    expect(sameFileName('report-1.pdf', 'report 1.pdf')).toBe(false);
  });
});
