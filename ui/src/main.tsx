import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { diag, onEvent, setAppLanguage, windowLabel } from './api';
import { languageChoice, startLanguage, uiLanguage } from './i18n';
import { startAppearance } from './prefs';
import { CrashScreen } from './root/CrashScreen';
import { LanguageHolder } from './root/LanguageHolder';
import { MainFrame } from './frame/MainFrame';
import { SidebarPrefsProvider } from './sidebar';
import { PanelInterface } from './panel';
import { ProfileGate } from './root/ProfileGate';
import { menuUndo } from './shell/undo';
import './styles/skins.css';
import './styles.css';

// Start steps, in order, before anything is drawn; each catches its own failures.
startAppearance();
onEvent.mailChanged(() => diag.note('mail-changed')).catch(() => undefined);
onEvent.appUndo(() => menuUndo()).catch(() => undefined);
startLanguage();
setAppLanguage(languageChoice(), uiLanguage()).catch(() => undefined);
const compact = windowLabel() === 'panel';

createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <CrashScreen>
      <LanguageHolder>
        <ProfileGate compact={compact}>
          {(current) =>
            compact ? (
              <PanelInterface current={current} />
            ) : (
              <SidebarPrefsProvider>
                <MainFrame current={current} />
              </SidebarPrefsProvider>
            )
          }
        </ProfileGate>
      </LanguageHolder>
    </CrashScreen>
  </StrictMode>,
);
