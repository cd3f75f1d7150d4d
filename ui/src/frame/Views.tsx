// The views the frame mounts. Each view's own issue replaces its entry here; until then a view
// loads its main data like the real one will, so a command this build does not answer yet shows
// its failure in place, as every view shows failures.
import { useState } from 'react';
import { ai, assistant, clients, core, dashboard, gallery, outbox, payments, setAppLanguage } from '../api';
import { useDataLoader } from '../api/dataLoader';
import { currentEffective, languageChoice, languageNames, setLanguageChoice, takeLanguageReturn, translate, type LangChoice } from '../i18n';
import { kSkins, setSkin, setTheme, storedSkin, storedTheme, type Skin, type Theme } from '../prefs';
import type { ViewId } from './AppContext';

const kFetch: Partial<Record<ViewId, () => Promise<unknown>>> = {
  pulpit: () => dashboard.stats(),
  zgloszenia: () => core.ticketsList({}),
  klienci: () => clients.companiesList(''),
  propozycje: () => ai.proposalsList(),
  poczta: () => core.messagesList('inbox'),
  zaplanowane: () => outbox.status(),
  zalaczniki: () => gallery.list({ kind: 'all' }),
  platnosci: () => payments.list(),
};

export function ErrorBox({ text, retry }: { text: string; retry?: () => void }) {
  return (
    <div className="err" role="alert">
      <span>{text}</span>
      {retry && (
        <button type="button" className="secondary" onClick={retry}>
          {translate('common.retry')}
        </button>
      )}
    </div>
  );
}

export function ViewPlaceholder({ view }: { view: ViewId }) {
  const fetch = kFetch[view] ?? (() => Promise.resolve(null));
  const data = useDataLoader(fetch, [view]);
  return (
    <section className="view" data-view={view} aria-label={translate(kViewNameKey(view))}>
      <h1 className="view-title">{translate(kViewNameKey(view))}</h1>
      {data.loading && data.data === undefined && <p className="empty-state">{translate('common.loading')}</p>}
      {data.error && <ErrorBox text={translate('common.loadFailed', { error: data.error })} retry={data.reload} />}
      {!data.loading && !data.error && <p className="empty-state">{translate('shell.viewUnavailable')}</p>}
    </section>
  );
}

function kViewNameKey(view: ViewId): string {
  return (
    {
      pulpit: 'shell.navDashboard',
      zgloszenia: 'shell.navTickets',
      klienci: 'shell.navClients',
      propozycje: 'shell.navProposals',
      poczta: 'shell.navMail',
      zaplanowane: 'shell.navScheduled',
      zalaczniki: 'shell.navAttachments',
      platnosci: 'mail.payTitle',
      ustawienia: 'shell.navSettings',
    } as Record<ViewId, string>
  )[view];
}

// The Appearance card of Settings, as far as the frame needs it: language, theme and skin. A
// language switch marks the window's return here, so the re-created frame opens it again.
export function SettingsView() {
  const [page] = useState(() => takeLanguageReturn());
  const [choice, setChoice] = useState<LangChoice>(languageChoice());
  const [theme, setThemeState] = useState<Theme>(storedTheme());
  const [skin, setSkinState] = useState<Skin>(storedSkin());
  return (
    <section className="view settings" data-view="ustawienia" data-page={page ?? 'appearance'} aria-label={translate('shell.navSettings')}>
      <h1 className="view-title">{translate('shell.navSettings')}</h1>
      <div className="card">
        <label className="field">
          <span>{translate('common.language')}</span>
          <select
            value={choice}
            onChange={(e) => {
              const next = e.target.value as LangChoice;
              setChoice(next);
              setLanguageChoice(next, 'appearance', setAppLanguage);
            }}
          >
            <option value="system">{translate('common.languageSystem')} ({languageNames[currentEffective('system')]})</option>
            <option value="pl">{languageNames.pl}</option>
            <option value="en">{languageNames.en}</option>
            <option value="de">{languageNames.de}</option>
          </select>
        </label>
        <label className="field">
          <span>{translate('common.theme')}</span>
          <select
            value={theme}
            onChange={(e) => {
              const t = e.target.value as Theme;
              setThemeState(t);
              setTheme(t);
            }}
          >
            <option value="system">{translate('common.themeSystem')}</option>
            <option value="light">{translate('common.themeLight')}</option>
            <option value="dark">{translate('common.themeDark')}</option>
          </select>
        </label>
        <label className="field">
          <span>{translate('common.skin')}</span>
          <select
            value={skin}
            onChange={(e) => {
              const s = e.target.value as Skin;
              setSkinState(s);
              setSkin(s);
            }}
          >
            {kSkins.map((s) => (
              <option key={s} value={s}>
                {translate(`common.skin${s.charAt(0).toUpperCase()}${s.slice(1)}`)}
              </option>
            ))}
          </select>
        </label>
      </div>
    </section>
  );
}

// The assistant's place beside the content; it is told what the user is looking at.
export function AssistantPlaceholder({ view, ticketId, accountFilter, onClose }: { view: ViewId; ticketId: number | null; accountFilter: number | null; onClose: () => void }) {
  const status = useDataLoader(() => assistant.status(), []);
  return (
    <aside className="asst" aria-label={translate('shell.assistant')} data-view={view} data-ticket={ticketId ?? undefined} data-account={accountFilter ?? undefined}>
      <div className="asst-head">
        <h2>{translate('shell.assistant')}</h2>
        <button type="button" className="icon-btn" aria-label={translate('common.close')} onClick={onClose}>
          ×
        </button>
      </div>
      {status.error && <ErrorBox text={translate('common.loadFailed', { error: status.error })} retry={status.reload} />}
    </aside>
  );
}
