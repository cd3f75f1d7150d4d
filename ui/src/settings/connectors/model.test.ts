import { describe, expect, it } from 'vitest';
import { configFor, connectorInput, employeeIdFrom, hintedAccount, matchStartsChecked, previewText, restDefaults, secretNeeded, splitDoneValues, type EditorState, type MatchSuggestion, type RestConfig } from './model';

describe('a stored configuration laid over the defaults', () => {
  it('keeps the defaults of what the stored one lacks and takes what it has', () => {
    const c = configFor('rest', { baseUrl: 'https://api.example.com', auth: { kind: 'none' }, create: { path: '/tasks' }, doneValues: ['done', 7], priorityMap: { '1': 'urgent' } }) as RestConfig;
    const d = restDefaults();
    expect(c.baseUrl).toBe('https://api.example.com');
    expect(c.auth).toEqual({ kind: 'none', headerName: '', username: '' });
    expect(c.create).toEqual({ method: 'POST', path: '/tasks', body: d.create.body });
    expect(c.complete).toEqual(d.complete);
    expect(c.externalIdPointer).toBe('/id');
    expect(c.doneValues).toEqual(['done']);
    expect(c.priorityMap).toEqual({ '1': 'urgent' });
  });

  it('ignores fields of the wrong type and a configuration that is not an object', () => {
    expect(configFor('rest', { baseUrl: 5, create: 'x' })).toEqual(restDefaults());
    expect(configFor('rest', null)).toEqual(restDefaults());
    expect(configFor('jira', { projectKey: 'OPS' })).toMatchObject({ projectKey: 'OPS', issueType: 'Task', priorityMap: { '3': 'Medium' } });
    expect(configFor('zeltra', { employeeId: 12 })).toMatchObject({ employeeId: 12, defaultSource: 'EMA', defaultType: 'SER' });
  });
});

describe('the secret rule', () => {
  it.each([
    ['rest', { auth: { kind: 'none' } }, '', false, false],
    ['rest', { auth: { kind: 'bearer' } }, '', false, true],
    ['rest', { auth: { kind: 'basic' } }, '  ', true, false],
    ['rest', { auth: { kind: 'header' } }, 'tok', false, false],
    ['jira', {}, '', false, true],
    ['jira', {}, '', true, false],
    ['zeltra', {}, '   ', false, true],
    ['zeltra', {}, 'pw', false, false],
  ] as const)('%s %j typed %j stored %s needs one: %s', (kind, config, typed, stored, need) => {
    expect(secretNeeded(kind, config, typed, stored)).toBe(need);
  });
});

describe('the connector input', () => {
  const base: EditorState = { kind: 'rest', name: '  Tasks  ', accountId: 3, enabled: true, autoComplete: true, config: restDefaults(), secret: '' };
  it('trims the name, leaves out an empty secret and sends a typed one trimmed', () => {
    const input = connectorInput(base);
    expect(input.name).toBe('Tasks');
    expect('secret' in input).toBe(false);
    expect(connectorInput({ ...base, secret: ' abc ' }).secret).toBe('abc');
  });
  it('never asks Zeltra to close tasks', () => {
    expect(connectorInput({ ...base, kind: 'zeltra', config: configFor('zeltra', {}) }).autoComplete).toBe(false);
    expect(connectorInput(base).autoComplete).toBe(true);
  });
});

describe('form readings', () => {
  it('split done values and read the employee number', () => {
    expect(splitDoneValues(' done, ,Closed ,')).toEqual(['done', 'Closed']);
    expect([employeeIdFrom(''), employeeIdFrom('12a'), employeeIdFrom(' 42 '), employeeIdFrom('99999999999999999999')]).toEqual([0, 0, 42, 0]);
  });
  it('find the hinted account ignoring case', () => {
    const accounts = [
      { id: 1, email: 'a@x.example' },
      { id: 2, email: 'Help@Firm.example' },
    ];
    expect(hintedAccount(accounts, 'help@firm.EXAMPLE')?.id).toBe(2);
    expect(hintedAccount(accounts, 'other@x.example')).toBeUndefined();
    expect(hintedAccount(accounts, null)).toBeUndefined();
  });
});

describe('the request preview', () => {
  it('pretty-prints a JSON body and shows any other body as it is', () => {
    expect(previewText({ method: 'POST', url: 'https://api.example.com/tasks', headers: [['Authorization', 'Bearer ••••']], body: '{"title":"A \\"b\\"","n":1}' })).toBe(
      'POST https://api.example.com/tasks\nAuthorization: Bearer ••••\n\n{\n  "title": "A \\"b\\"",\n  "n": 1\n}',
    );
    expect(previewText({ method: 'POST', url: 'u', headers: [], body: 'title={{x' })).toBe('POST u\n\ntitle={{x');
    expect(previewText({ method: 'GET', url: 'u', headers: [], body: null })).toBe('GET u');
  });
});

describe('match suggestions', () => {
  const m = (score: number): MatchSuggestion => ({ ticketId: 1, ticketSubject: 's', companyName: null, task: { number: '5', title: 't', customerName: 'c', status: 'WPR' }, score, reasons: [] });
  it('start checked from a score of 70', () => {
    expect([m(69), m(70), m(100)].map(matchStartsChecked)).toEqual([false, true, true]);
  });
});
