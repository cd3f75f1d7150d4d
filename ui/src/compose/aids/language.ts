// The composer's view of the customer's language: detected from the quote, else from the replied
// message (its text, else its HTML as text), with the composer's stricter decision. Translation
// is offered only for replies, when that language is not the interface's and AI is ready.
import { detectComposerLanguage } from '../../mail/language';
import { htmlText } from './html';

export interface LanguageSources {
  quoteHtml?: string | null;
  messageText?: string | null;
  messageHtml?: string | null;
}

export function customerLanguage(src: LanguageSources): string | null {
  const quote = src.quoteHtml ? htmlText(src.quoteHtml) : '';
  if (quote.trim()) {
    const lang = detectComposerLanguage(quote);
    if (lang) return lang;
  }
  const text = src.messageText?.trim() ? src.messageText : src.messageHtml ? htmlText(src.messageHtml) : '';
  return text.trim() ? detectComposerLanguage(text) : null;
}

export function translationOffer(lang: string | null, uiLang: string, isReply: boolean, aiReady: boolean): string | null {
  return isReply && aiReady && lang && lang !== uiLang ? lang : null;
}

// A language's name in the interface language, else its code in upper case.
export function languageName(code: string, uiLocale: string): string {
  try {
    const name = new Intl.DisplayNames([uiLocale], { type: 'language' }).of(code);
    if (name && name.toLowerCase() !== code.toLowerCase()) return name;
  } catch {
    // no display names for this locale or code
  }
  return code.toUpperCase();
}
