// @vitest-environment jsdom
// Where the settings say a secret is kept: with a keychain the page names it, while secrets live
// only until the program closes every such sentence says that instead, in all three languages.
// Also the add form's missing-fields line, whose field names follow each language's case.
import { act, createElement, type ReactElement } from 'react';
import { createRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';

const asked: string[] = [];
vi.mock('../api', () => {
  const none = () => Promise.resolve(null);
  return {
    core: { accountGuess: () => Promise.reject('no lookup'), accountAdd: none, accountRemove: none },
    connectors: { list: () => Promise.resolve([]) },
    ai: { keySet: none, keyClear: none, modelSave: none, modelRemove: none, test: none },
    profiles: { update: none, setProtection: none, remove: none },
    diag: { note: () => undefined },
    onEvent: { mailChanged: () => Promise.resolve(() => undefined) },
    shellOps: {},
  };
});
vi.mock('../shell/ConfirmDialog', async (original) => ({
  ...(await original<typeof import('../shell/ConfirmDialog')>()),
  ask: (question: string) => (asked.push(question), Promise.resolve(false)),
}));
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;
localStorage.setItem('quillmar.lang', 'en');
const { applyLanguage, de, en, pl, translate } = await import('../i18n');
const { AppContext } = await import('../frame/AppContext');
const { kInMemoryTexts } = await import('./parts');
const { AccountAddForm } = await import('./account/AccountAddForm');
const { RemoveAccount } = await import('./account/AccountTab');
const { AiModelEditor } = await import('./ai/AiSettingsPage');
const { ProfileCard } = await import('./app/ProfilesPage');
const { ConnectorsPage } = await import('./connectors/ConnectorsPage');
const { SecretField } = await import('./connectors/ConnectorEditor');

type Lang = 'pl' | 'en' | 'de';
const kLangs: Lang[] = ['pl', 'en', 'de'];
const kKeychainWord: Record<Lang, RegExp> = { pl: /pęk\w* kluczy/i, en: /keychain/i, de: /Schlüsselbund/i };
const kMemoryWord: Record<Lang, string> = { pl: 'do zamknięcia torvelle', en: 'until torvelle closes', de: 'bis zum beenden von torvelle' };

const flush = () => act(async () => {
  await new Promise((r) => setTimeout(r, 0));
});
let root: ReturnType<typeof createRoot> | null = null;
async function mount(el: ReactElement, secretsInMemory: boolean) {
  const host = document.createElement('div');
  document.body.append(host);
  root = createRoot(host);
  const app = { accounts: [], stats: { accounts: 0, syncing: false, open: [], overdue: 0, secretsInMemory } } as unknown as import('../frame/AppContext').AppContextValue;
  await act(async () => root!.render(createElement(AppContext.Provider, { value: app }, el)));
  await flush();
  return host;
}
afterEach(() => {
  act(() => root?.unmount());
  root = null;
  document.body.innerHTML = '';
  asked.length = 0;
  applyLanguage('en');
});
const click = async (el: Element) => {
  await act(async () => void (el as HTMLElement).click());
  await flush();
};
const type = async (input: HTMLInputElement, value: string) => {
  const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!;
  await act(async () => {
    set.call(input, value);
    input.dispatchEvent(new Event('input', { bubbles: true }));
  });
};

const claude = { id: 'm1', name: 'Claude', kind: 'anthropic' as const, baseUrl: '', model: '', defaultBaseUrl: 'https://api.anthropic.com', defaultModel: 'claude', keySet: false };
const local = { ...claude, id: 'm2', name: 'Local', kind: 'openai' as const };
const aiSettings = (mode: 'own' | 'shared') => ({ mode, models: [claude, local], active: 'm1', dailyLimit: 0, sharedSet: true, replySimilar: false });
const editor = (keySet: boolean, mode: 'own' | 'shared' = 'own') =>
  createElement(AiModelEditor, { entry: { ...claude, keySet }, settings: aiSettings(mode), reload: () => Promise.resolve(), onSaved: () => undefined, onCancel: () => undefined });
const account = { id: 4, email: 'office@example.com' } as unknown as import('./account/types').AccountRecord;
const profile = { id: 'p2', name: 'Work', emoji: '', color: '#2563eb', protected: false, hasPassword: false, askAtStart: false, autoLockMinutes: 0 };
const text = (host: Element, selector: string) => host.querySelector(selector)?.textContent ?? null;
const keyHint = (host: Element) => host.querySelector('label[for="ai-key"]')?.closest('.setrow')?.querySelector('.hint')?.textContent ?? null;
// The removal question names the address in bold; the sentence is what follows it.
const afterAddress = (host: Element) => {
  const address = [...host.querySelectorAll('b')].find((b) => b.textContent === account.email);
  return address ? (address.parentElement?.textContent ?? '').slice((address.parentElement?.textContent ?? '').indexOf(account.email) + account.email.length) : null;
};

// Each place a secret's home is said: the element to render, how to read the sentence from it,
// and the dictionary key of its keychain form.
const kPlaces: { name: string; key: string; values?: Record<string, string>; removal?: true; read: (secretsInMemory: boolean) => Promise<string | null> }[] = [
  { name: 'the add form’s password hint', key: 'settings.passwordHint', read: async (m) => text(await mount(createElement(AccountAddForm, { onCancel: () => undefined, onDone: () => undefined }), m), '.addacc label + p.hint') },
  { name: 'the account removal question', key: 'settings.accRemoveAskAfter', removal: true, read: async (m) => afterAddress(await mount(createElement(RemoveAccount, { account, onClose: () => undefined, onRemoved: () => undefined }), m)) },
  { name: 'the Claude key hint', key: 'settings.aiKeyClaudeHint', read: async (m) => keyHint(await mount(editor(false), m)) },
  { name: 'the saved-key pill', key: 'settings.aiKeySaved', read: async (m) => text(await mount(editor(true), m), '[data-field="key-saved"]') },
  {
    name: 'the AI model removal question',
    key: 'settings.aiRemoveAsk',
    removal: true,
    values: { name: 'Claude' },
    read: async (m) => {
      await click((await mount(editor(true), m)).querySelector('[data-action="ai-remove"]')!);
      return asked[0] ?? null;
    },
  },
  {
    name: 'the shared AI model removal question',
    key: 'settings.aiRemoveAskShared',
    removal: true,
    values: { name: 'Claude' },
    read: async (m) => {
      await click((await mount(editor(true, 'shared'), m)).querySelector('[data-action="ai-remove"]')!);
      return asked[0] ?? null;
    },
  },
  { name: 'the profile deletion warning', key: 'settings.deleteWarn', removal: true, read: async (m) => text(await mount(createElement(ProfileCard, { profile, active: false, count: 2, systemAuth: null, onDeleted: () => undefined }), m), 'p.warn:last-of-type') },
  { name: 'the Connectors intro', key: 'settings.connIntro', read: async (m) => text(await mount(createElement(ConnectorsPage), m), '.setpage-head .hint') },
  { name: 'a stored connector secret', key: 'settings.connSecretSaved', read: async (m) => text(await mount(createElement(SecretField, { label: 'Token', value: '', stored: true, onChange: () => undefined }), m), '.conn-field > .hint') },
  { name: 'a new connector secret', key: 'settings.connSecretNew', read: async (m) => text(await mount(createElement(SecretField, { label: 'Token', value: '', stored: false, onChange: () => undefined }), m), '.conn-field > .hint') },
];

describe('where a secret is said to be kept', () => {
  for (const place of kPlaces) {
    it(`${place.name} names the keychain only while there is one`, async () => {
      for (const lang of kLangs) {
        applyLanguage(lang);
        const kept = await place.read(false);
        expect(kept, lang).toBe(translate(place.key, place.values));
        expect(kept, lang).toMatch(kKeychainWord[lang]);
        act(() => root?.unmount());
        document.body.innerHTML = '';
        asked.length = 0;

        const inMemory = await place.read(true);
        expect(inMemory, lang).not.toMatch(kKeychainWord[lang]);
        expect(inMemory, lang).toBe(translate(kInMemoryTexts[place.key], place.values));
        // A sentence that says where the secret is kept says how long instead; a removal just
        // leaves the keychain out.
        if (!place.removal) expect(inMemory?.toLowerCase(), lang).toContain(kMemoryWord[lang]);
        act(() => root?.unmount());
        document.body.innerHTML = '';
        asked.length = 0;
      }
    });
  }

  it('every sentence that places a secret in the keychain has its form for secrets in memory', () => {
    // The notices that no keychain answers are the memory-only sentences themselves.
    const notices = new Set(['settings.secretsInMemory', 'settings.secretsInMemoryHere']);
    const shownInMemory = new Set(Object.values(kInMemoryTexts));
    for (const [lang, dict] of [['pl', pl], ['en', en], ['de', de]] as const) {
      const placing = Object.keys(dict).filter((k) => k.startsWith('settings.') && !notices.has(k) && !shownInMemory.has(k) && kKeychainWord[lang].test(String(dict[k])));
      expect(placing.filter((k) => !(k in kInMemoryTexts)), lang).toEqual([]);
      for (const memoryKey of shownInMemory) {
        expect(typeof dict[memoryKey], `${lang} ${memoryKey}`).toBe('string');
        expect(String(dict[memoryKey]), `${lang} ${memoryKey}`).not.toMatch(kKeychainWord[lang]);
      }
    }
  });
});

describe('the add form’s missing fields', () => {
  const cases: [Lang, string][] = [
    ['pl', 'Poczta przychodząca (IMAP): serwer, Poczta przychodząca (IMAP): port, Poczta wychodząca (SMTP): serwer'],
    ['en', 'Incoming mail (IMAP): server, Incoming mail (IMAP): port, Outgoing mail (SMTP): server'],
    ['de', 'Posteingang (IMAP): Server, Posteingang (IMAP): Port, Postausgang (SMTP): Server'],
  ];
  for (const [lang, fields] of cases) {
    it(`${lang}: name the server box’s fields in the language’s own case`, async () => {
      applyLanguage(lang);
      const host = await mount(createElement(AccountAddForm, { onCancel: () => undefined, onDone: () => undefined }), false);
      await type(host.querySelector<HTMLInputElement>('.addacc input')!, 'Office');
      await type(host.querySelector<HTMLInputElement>('[data-server="imap"] input[type="number"]')!, '');
      const line = text(host, '[data-missing]') ?? '';
      expect(line).toContain(fields);
    });
  }
});
