// @vitest-environment jsdom
// The files dialog's sending: a name the task already has is sent only after the replace
// question (with overwrite), a refusal is reported as skipped and sends nothing, and every
// other file goes on; a file just sent is in the task's list, so sending it again asks too.
import { act, createElement } from 'react';
import { createRoot } from 'react-dom/client';
import { describe, expect, it, vi } from 'vitest';

const attach = vi.fn();
const answers = [false, true, true];
const asked: string[] = [];
const held = [' Report.PDF', 'scan.png'];
vi.mock('../../../api', () => ({
  connectors: {
    zeltraAttachSources: () =>
      Promise.resolve([
        { messageId: 1, index: 0, name: 'report.pdf', size: 1200, from: 'Jan', date: 1779962400, outgoing: false, tooLarge: false },
        { messageId: 1, index: 1, name: 'scan.png', size: 800, from: 'Jan', date: 1779962400, outgoing: false, tooLarge: false },
        { messageId: 2, index: 0, name: 'new.txt', size: 10, from: '', date: 1780048800, outgoing: true, tooLarge: false },
        { messageId: 2, index: 1, name: 'huge.iso', size: 30e6, from: '', date: 1780048800, outgoing: true, tooLarge: true },
      ]),
    // The task's list after each upload, as the core reads it again.
    zeltraAttach: (...args: unknown[]) => {
      attach(...args);
      const name = (args[2] as { index: number }).index === 1 ? 'scan.png' : 'new.txt';
      held.push(name);
      return Promise.resolve({ name, files: { number: '4242', files: [...new Set(held)].map((n) => ({ name: n, url: null })), unreadable: null } });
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
    // The message's date (Unix seconds) shows as a date, not as the number.
    const first = host.querySelector('.zeltra-files li:not(:has(button))')?.textContent ?? '';
    expect(first).toContain('Jan · ');
    expect(first).not.toContain('1779962400');
    expect(first).toMatch(/28/);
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
    // The list shows the sent file, and sending it again asks first.
    const listed = () => [...host.querySelectorAll('.zeltra-files')][0].textContent;
    expect(listed()).toContain('new.txt');
    await act(async () => host.querySelectorAll<HTMLInputElement>('input[type="checkbox"]')[2].click());
    await act(async () => send.click());
    expect(asked).toHaveLength(3);
    expect(attach.mock.calls.at(-1)).toEqual([7, 3, { messageId: 2, index: 0 }, true]);
    act(() => root.unmount());
  });
});
