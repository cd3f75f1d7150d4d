// @vitest-environment jsdom
// Two pages as the user meets them, over a fake core: choosing "system" when it already is the
// language in force, a setting row's getter, setter and failure, and the morning digest row.
import { act, createElement, type ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

const calls: [string, unknown[]][] = [];
let failSet = false;
vi.mock('../api', () => {
  const rec = (name: string, answer: (...a: unknown[]) => unknown) => (...a: unknown[]) => {
    calls.push([name, a]);
    return Promise.resolve().then(() => answer(...a));
  };
  return {
    setAppLanguage: rec('app_language_set', () => null),
    applyWindowTheme: () => Promise.resolve(null),
    setUiZoom: () => Promise.resolve(null),
    notify: {
      levelGet: rec('notify_level_get', () => 'critical'),
      levelSet: rec('notify_level_set', (l) => {
        if (failSet) throw new Error('disk full');
        return l;
      }),
    },
    trayBadge: { get: rec('tray_badge_get', () => 'unread'), set: rec('tray_badge_set', (m) => m) },
    digest: {
      settingsGet: rec('digest_settings_get', () => ({ enabled: true, time: '07:30' })),
      settingsSet: rec('digest_settings_set', (v) => ({ ...(v as object), time: '08:00' })),
    },
    onEvent: {},
    diag: { note: () => undefined },
  };
});
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
Object.defineProperty(navigator, 'languages', { value: ['en-US'], configurable: true });
localStorage.setItem('quillmar.lang', 'en');
const { AppearancePage } = await import('./general/AppearancePage');
const { NotificationsPage } = await import('./general/NotificationsPage');
const { applyLanguage, uiLanguage } = await import('../i18n');

const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});

let root: ReturnType<typeof createRoot> | null = null;
async function mount(el: ReactElement) {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  await act(async () => root!.render(el));
  await flush();
  return host;
}
afterEach(() => {
  act(() => root?.unmount());
  document.body.innerHTML = '';
  calls.length = 0;
});

function choose(select: HTMLSelectElement, value: string) {
  act(() => {
    select.value = value;
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

describe('the language choice', () => {
  it('“system” equal to the language in force neither remounts nor marks a return, but tells the core', async () => {
    applyLanguage('en');
    const host = await mount(createElement(AppearancePage));
    let remounts = 0;
    const onLang = () => remounts++;
    window.addEventListener('quillmar:lang', onLang);
    choose(host.querySelector<HTMLSelectElement>('#set-lang')!, 'system');
    await flush();
    window.removeEventListener('quillmar:lang', onLang);
    expect(remounts).toBe(0);
    expect(sessionStorage.getItem('quillmar.langReturn')).toBeNull();
    expect(localStorage.getItem('quillmar.lang')).toBeNull();
    expect(calls).toContainEqual(['app_language_set', ['system', 'en']]);
    expect(uiLanguage()).toBe('en');
  });

  it('another language marks the return to Appearance before the remount', async () => {
    applyLanguage('en');
    const host = await mount(createElement(AppearancePage));
    let marked: string | null = null;
    const onLang = () => (marked = sessionStorage.getItem('quillmar.langReturn'));
    window.addEventListener('quillmar:lang', onLang);
    choose(host.querySelector<HTMLSelectElement>('#set-lang')!, 'de');
    window.removeEventListener('quillmar:lang', onLang);
    expect(marked).toBe('appearance');
    expect(calls).toContainEqual(['app_language_set', ['de', 'de']]);
    applyLanguage('en');
    sessionStorage.clear();
  });
});

describe('the notifications page', () => {
  it('lists when to notify, the morning digest and the app icon, in that order', async () => {
    const host = await mount(createElement(NotificationsPage));
    expect([...host.querySelectorAll('.setrow-label')].map((l) => l.textContent)).toEqual(['When to notify', 'Morning digest', 'App icon']);
  });
});

describe('a setting row', () => {
  it('asks the getter once, stays disabled until it answers, and shows the setter’s answer or failure', async () => {
    failSet = false;
    const host = await mount(createElement(NotificationsPage));
    const select = host.querySelector<HTMLSelectElement>('#set-notify')!;
    expect(calls.filter(([c]) => c === 'notify_level_get')).toHaveLength(1);
    expect(select.disabled).toBe(false);
    expect(select.value).toBe('critical');
    choose(select, 'all');
    await flush();
    expect(calls).toContainEqual(['notify_level_set', ['all']]);
    expect(select.value).toBe('all');
    failSet = true;
    choose(select, 'off');
    await flush();
    expect(host.querySelector('.err')?.textContent).toContain('disk full');
    expect(calls.filter(([c]) => c === 'notify_level_get')).toHaveLength(1);
  });
});

function typeInto(input: HTMLInputElement, text: string) {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  act(() => {
    set.call(input, text);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

describe('the morning digest row', () => {
  it('shows a half-typed time without sending it, sends the completed one, and locks the time while off', async () => {
    const host = await mount(createElement(NotificationsPage));
    const time = host.querySelector<HTMLInputElement>('#set-digest-time')!;
    const on = host.querySelector<HTMLInputElement>('.digest-row input[role="switch"]')!;
    expect(time.value).toBe('07:30');
    typeInto(time, '8:0');
    await flush();
    expect(time.value).toBe('8:0');
    expect(calls.filter(([c]) => c === 'digest_settings_set')).toHaveLength(0);
    typeInto(time, '8:00');
    await flush();
    expect(calls).toContainEqual(['digest_settings_set', [{ enabled: true, time: '8:00' }]]);
    expect(time.value).toBe('08:00'); // the core's answer
    act(() => on.click());
    await flush();
    expect(calls).toContainEqual(['digest_settings_set', [{ enabled: false, time: '08:00' }]]);
    expect(time.disabled).toBe(true);
  });
});
