import { describe, expect, it, vi } from 'vitest';

vi.mock('../../api', () => ({ connectors: {}, shellOps: {}, onEvent: {} }));
const { offeredConnectors, webUrl } = await import('./Outside');

const link = (connectorId: number) => ({ connectorId, connectorName: '', connectorKind: 'rest', externalId: '', status: null, done: false, url: null, lastChecked: null, lastError: null });

describe('outside systems', () => {
  it('offer enabled connectors of no account or the ticket’s account that hold no task yet', () => {
    const list = [
      { id: 1, name: 'A', kind: 'rest', enabled: true, accountId: null },
      { id: 2, name: 'B', kind: 'rest', enabled: false, accountId: null },
      { id: 3, name: 'C', kind: 'jira', enabled: true, accountId: 7 },
      { id: 4, name: 'D', kind: 'jira', enabled: true, accountId: 8 },
      { id: 5, name: 'E', kind: 'rest', enabled: true, accountId: 7 },
    ];
    expect(offeredConnectors(list, [link(5)], 7).map((c) => c.id)).toEqual([1, 3]);
    expect(offeredConnectors(null, [], 7)).toEqual([]);
  });

  it.each([
    ['https://jira.example.com/browse/T-1', 'https://jira.example.com/browse/T-1'],
    [' http://x.example/a ', 'http://x.example/a'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['not a url', null],
    [null, null],
  ])('opens %s as %s', (url, opened) => {
    expect(webUrl(url)).toBe(opened);
  });
});
