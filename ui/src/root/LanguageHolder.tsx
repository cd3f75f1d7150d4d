import { useEffect, useState, type ReactNode } from 'react';
import { uiLanguage } from '../i18n';

// Keeps the current language as the identity of everything below it, so a switch re-creates the
// whole interface with its texts drawn anew (without reloading the page).
export function LanguageHolder({ children }: { children: ReactNode }) {
  const [lang, setLang] = useState(uiLanguage());
  useEffect(() => {
    const onLang = () => setLang(uiLanguage());
    window.addEventListener('quillmar:lang', onLang);
    return () => window.removeEventListener('quillmar:lang', onLang);
  }, []);
  return <div key={lang} className="lang-root">{children}</div>;
}
