// @vitest-environment jsdom
// The question before a risky action when the shell cannot show its message box: the page asks
// instead, and only its confirm button lets the action go ahead.
import { act } from 'react';
import { describe, expect, it, vi } from 'vitest';

vi.mock('../api', () => ({ shellOps: { message: () => Promise.reject(new Error('the dialog plug-in is not available')) } }));
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
localStorage.setItem('quillmar.lang', 'en');
const { ask } = await import('./ConfirmDialog');

const flush = () => act(async () => void (await new Promise((r) => setTimeout(r, 0))));
const buttons = () => [...document.querySelectorAll<HTMLButtonElement>('.dlg button')];

describe('ask without the native message box', () => {
  it.each([
    ['its confirm button', { okLabel: 'Remove' }, ['Cancel', 'Remove'], 'Remove', true],
    ['its cancel button', { okLabel: 'Remove' }, ['Cancel', 'Remove'], 'Cancel', false],
    ['No of a yes/no question', {}, ['No', 'Yes'], 'No', false],
    ['Yes of a yes/no question', {}, ['No', 'Yes'], 'Yes', true],
  ])('shows the question in the page and answers by %s', async (_case, labels, shown, press, answer) => {
    const asked = ask('Remove the AI model “Claude”?', { title: 'Remove AI Model', ...labels });
    await flush();
    expect(document.querySelector('.dlg')?.textContent).toContain('Remove the AI model “Claude”?');
    expect(buttons().map((b) => b.textContent)).toEqual(shown);
    await act(async () => buttons().find((b) => b.textContent === press)!.click());
    expect(await asked).toBe(answer);
    await flush();
    expect(document.querySelector('.dlg')).toBeNull();
  });

  it('Escape declines', async () => {
    const asked = ask('Replace the file?', { title: 'Zeltra', okLabel: 'Replace' });
    await flush();
    await act(async () => void window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' })));
    expect(await asked).toBe(false);
  });
});
