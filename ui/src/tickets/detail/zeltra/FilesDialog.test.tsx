// @vitest-environment jsdom
// The files dialog's sending: a name the task already has is sent only after the replace
// question (with overwrite), a refusal is reported as skipped and sends nothing, and every
// other file goes on.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';

const attach = vi.fn();
const answers = [false, true];
const asked: string[] = [];
vi.mock('../../../api', () => ({
  connectors: {
    zeltraAttachSources: () =>
      Promise.resolve([
        { messageId: 1, index: 0, name: 'report.pdf', size: 1200, from: 'Jan', date: '2026-05-28', outgoing: false, tooLarge: false },
        { messageId: 1, index: 1, name: 'scan.png', size: 800, from: 'Jan', date: '2026-05-28', outgoing: false, tooLarge: false },
        { messageId: 2, index: 0, name: 'new.txt', size: 10, from: '', date: '2026-05-29', outgoing: true, tooLarge: false },
        { messageId: 2, index: 1, name: 'huge.iso', size: 30e6, from: '', date: '2026-05-29', outgoing: true, tooLarge: true },
      ]),
    zeltraAttach: (...args: unknown[]) => {
      attach(...args);
      return Promise.resolve({ name: (args[2] as { index: number }).index === 1 ? 'scan.png' : 'new.txt', files: [] });
    },
  },
  shellOps: { openUrl: () => Promise.resolve(null), openDialog: () => Promise.resolve(null) },
}));
vi.mock('../../../shell/ConfirmDialog', () => ({
  ask: (message: string) => {
    asked.push(message);
    return Promise.resolve(answers.shift() ?? false);
  },
}));
const { ZeltraTaskFiles } = await import('./FilesDialog');
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

describe('sending files to a task', () => {
  it('asks before replacing, skips a refusal and sends the rest', async () => {
    const host = document.createElement('div');
    document.body.append(host);
    const root = createRoot(host);
    const data = { number: '4242', files: [{ name: ' Report.PDF', url: null }, { name: 'scan.png', url: null }], unreadable: null };
    await act(async () => root.render(createElement(ZeltraTaskFiles, { ticketId: 7, connectorId: 3, data, onClose: () => undefined })));
    const boxes = [...host.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')];
    expect(boxes).toHaveLength(4);
    expect(boxes[3].disabled).toBe(true);
    for (const b of boxes.slice(0, 3)) await act(async () => b.click());
    const send = host.querySelector<HTMLButtonElement>('[data-action="send-files"]')!;
    expect(send.textContent).toContain('(3)');
    await act(async () => send.click());
    expect(asked).toHaveLength(2);
    expect(attach.mock.calls).toEqual([
      [7, 3, { messageId: 1, index: 1 }, true],
      [7, 3, { messageId: 2, index: 0 }, false],
    ]);
    const lines = [...host.querySelectorAll('.zeltra-results li')].map((l) => l.textContent);
    expect(lines).toEqual(['✗ report.pdf skipped', '✓ scan.png added', '✓ new.txt added']);
    act(() => root.unmount());
  });
});
