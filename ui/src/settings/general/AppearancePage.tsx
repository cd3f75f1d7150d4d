// Appearance and Language: per-machine values that apply at once in both windows; only the
// language also goes to the core (menus, tray and notifications follow it).
import { useState } from 'react';
import { setAppLanguage } from '../../api';
import { useWindowEvent } from '../../api/windowEvents';
import { currentEffective, languageChoice, languageNames, setLanguageChoice, translate, type LangChoice } from '../../i18n';
import {
  folderBadges,
  kAccents,
  kAccentSwatch,
  kSkins,
  setAccent,
  setDensity,
  setFolderBadges,
  setFontSize,
  setSkin,
  setTheme,
  storedAccent,
  storedDensity,
  storedFontSize,
  storedSkin,
  storedTheme,
  type Accent,
  type Density,
  type FolderBadges,
  type FontSize,
  type Skin,
  type Theme,
} from '../../prefs';
import { SettingRow, SettingsCard, SettingsPage } from '../parts';

const cap = (s: string) => s.charAt(0).toUpperCase() + s.slice(1);
const skinName = (s: Skin) => translate(`common.skin${cap(s)}`);
const accentName = (a: Accent) => translate(`common.accent${cap(a)}`);

export function AppearancePage() {
  const [choice, setChoice] = useState<LangChoice>(languageChoice());
  const [theme, setThemeState] = useState<Theme>(storedTheme());
  const [skin, setSkinState] = useState<Skin>(storedSkin());
  const [accent, setAccentState] = useState<Accent>(storedAccent());
  const [size, setSize] = useState<FontSize>(storedFontSize());
  const [density, setDensityState] = useState<Density>(storedDensity());
  const [badges, setBadges] = useState<FolderBadges>(folderBadges());
  // The palette or the other window may change these meanwhile.
  useWindowEvent('theme', () => setThemeState(storedTheme()));
  useWindowEvent('skin', () => setSkinState(storedSkin()));
  useWindowEvent('folder-badges', () => setBadges(folderBadges()));

  const chooseLanguage = (next: LangChoice) => {
    setChoice(next);
    setLanguageChoice(next, 'appearance', setAppLanguage);
  };
  const badge = (k: keyof FolderBadges, on: boolean) => {
    const next = { ...badges, [k]: on };
    setBadges(next);
    setFolderBadges(next);
  };

  return (
    <SettingsPage page="appearance" title={translate('settings.navAppearance')} intro={translate('settings.appearanceIntro')}>
      <SettingsCard>
        <SettingRow label={translate('common.language')} hint={translate('common.languageTitle')} htmlFor="set-lang">
          <select id="set-lang" value={choice} onChange={(e) => chooseLanguage(e.target.value as LangChoice)}>
            <option value="system">{cap(translate('common.languageSystem'))} ({languageNames[currentEffective('system')]})</option>
            <option value="pl">{cap('polski')}</option>
            <option value="en">English</option>
            <option value="de">Deutsch</option>
          </select>
        </SettingRow>
      </SettingsCard>
      <SettingsCard title={translate('settings.colorsTitle')}>
        <SettingRow label={translate('common.theme')} htmlFor="set-theme">
          <select
            id="set-theme"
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
        </SettingRow>
        <div className="setrow">
          <div className="setrow-label" id="set-skin-label">
            {translate('common.skin')}
          </div>
          <div className="skins" role="radiogroup" aria-labelledby="set-skin-label">
            {kSkins.map((s) => (
              <button
                key={s}
                type="button"
                role="radio"
                aria-checked={s === skin}
                className={s === skin ? 'skin-swatch on' : 'skin-swatch'}
                data-skin-preview={s}
                title={translate('common.skinOption', { name: skinName(s) })}
                onClick={() => {
                  setSkinState(s);
                  setSkin(s);
                }}
              >
                <span className="skin-prev" data-skin={s}>
                  <span className="skin-side" />
                  <span className="skin-card">
                    <span className="skin-line" />
                    <span className="skin-line short" />
                    <span className="skin-dots">
                      <i className="d-accent" />
                      <i className="d-p1" />
                      <i className="d-p2" />
                    </span>
                  </span>
                </span>
                <span className="skin-name">{skinName(s)}</span>
              </button>
            ))}
          </div>
          {skin === 'contrast' && <p className="hint">{translate('common.skinContrastHint')}</p>}
        </div>
        <div className="setrow">
          <div className="setrow-label" id="set-accent-label">
            {translate('common.accent')}
          </div>
          <div className="accents" role="radiogroup" aria-labelledby="set-accent-label">
            {kAccents.map((a) => (
              <button
                key={a}
                type="button"
                role="radio"
                aria-checked={a === accent}
                aria-label={translate('common.accentOption', { name: accentName(a) })}
                title={translate('common.accentOption', { name: accentName(a) })}
                className={a === accent ? 'accent-swatch on' : 'accent-swatch'}
                ref={(el) => el?.style.setProperty('--swatch', kAccentSwatch[a])}
                onClick={() => {
                  setAccentState(a);
                  setAccent(a);
                }}
              />
            ))}
          </div>
        </div>
      </SettingsCard>
      <SettingsCard title={translate('settings.sizeTitle')}>
        <SettingRow label={translate('common.fontSize')} htmlFor="set-size">
          <select
            id="set-size"
            value={size}
            onChange={(e) => {
              const v = e.target.value as FontSize;
              setSize(v);
              setFontSize(v);
            }}
          >
            <option value="small">{translate('common.fontSmall')}</option>
            <option value="normal">{translate('common.fontNormal')}</option>
            <option value="large">{translate('common.fontLarge')}</option>
          </select>
        </SettingRow>
        <SettingRow label={translate('common.density')} htmlFor="set-density">
          <select
            id="set-density"
            value={density}
            onChange={(e) => {
              const v = e.target.value as Density;
              setDensityState(v);
              setDensity(v);
            }}
          >
            <option value="comfortable">{translate('common.densityComfortable')}</option>
            <option value="compact">{translate('common.densityCompact')}</option>
          </select>
        </SettingRow>
        <div className="setrow">
          <div className="setrow-label">{translate('sidebar.badgesSettings')}</div>
          <div className="checks">
            {(['unread', 'all', 'size'] as const).map((k) => (
              <label key={k} className="check">
                <input type="checkbox" checked={badges[k]} onChange={(e) => badge(k, e.target.checked)} /> {translate(`sidebar.badge${cap(k)}`)}
              </label>
            ))}
          </div>
          <p className="hint">{translate('sidebar.badgesSettingsHint')}</p>
        </div>
      </SettingsCard>
    </SettingsPage>
  );
}
