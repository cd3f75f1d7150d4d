// TranslateBeforeSend: for a reply to a customer who writes in another language, the option to
// write in one's own language and send an AI translation, which the user reviews and may edit
// before it goes out. With the option on, the composer hands its send here first.
import type { Editor } from '@tiptap/core';
import { useEffect, useRef, useState } from 'react';
import { core, translations } from '../../api';
import { errorText } from '../../api/errorText';
import { intakeHtml, RichEditor } from '../../editor';
import { localeTag, translate, uiLanguage } from '../../i18n';
import { setTranslateKeepOriginal, translateKeepOriginal } from '../../prefs';
import { ownRange, putHtml, rangeHtml } from './editorOps';
import { customerLanguage, languageName, translationOffer } from './language';
import type { AiSetup } from './AiReplyPanel';
import { translatedBody, translateParts } from './translateParts';

export type BeforeSend = (html: string, sendAt?: number | null) => Promise<string | null>;

export interface TranslateProps {
  editor: Editor;
  setup: AiSetup | null;
  messageId: number;
  quote: string;
  signature: string;
  disabled: boolean;
  onChange: () => void;
  setBeforeSend: (fn: BeforeSend | null) => void;
}

interface Review {
  original: string;
  translation: string;
  images: string[];
  sendAt: number | null;
  done: (html: string | null) => void;
}

// The customer's language: from the quote, else from the replied message itself.
function useCustomerLanguage(messageId: number, quote: string): string | null {
  const [lang, setLang] = useState<string | null>(() => customerLanguage({ quoteHtml: quote }));
  useEffect(() => {
    const fromQuote = customerLanguage({ quoteHtml: quote });
    if (fromQuote) return setLang(fromQuote);
    let gone = false;
    core.messageGet(messageId).then(
      (m: { text?: string; html?: string } | null) => !gone && setLang(customerLanguage({ messageText: m?.text, messageHtml: m?.html })),
      () => !gone && setLang(null),
    );
    return () => {
      gone = true;
    };
  }, [messageId, quote]);
  return lang;
}

export function TranslateBeforeSend(p: TranslateProps) {
  const detected = useCustomerLanguage(p.messageId, p.quote);
  const lang = translationOffer(detected, uiLanguage(), true, !!p.setup?.ready);
  const [on, setOn] = useState(false);
  const [working, setWorking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [review, setReview] = useState<Review | null>(null);
  const [keep, setKeep] = useState(translateKeepOriginal);
  const props = useRef(p);
  props.current = p;
  const edited = useRef('');
  // The review waiting for an answer: a second send while it shows ends the first one.
  const waiting = useRef<Review | null>(null);
  const show = (r: Review | null) => {
    waiting.current = r;
    setReview(r);
  };

  const active = !!lang && on;
  useEffect(() => {
    if (!active || !lang) {
      p.setBeforeSend(null);
      return;
    }
    const before: BeforeSend = async (_html, sendAt) => {
      waiting.current?.done(null);
      show(null);
      const ed = props.current.editor;
      const own = ownRange(ed, props.current.signature, props.current.quote);
      const ownHtml = rangeHtml(ed, 0, own.to);
      const parts = translateParts(ownHtml);
      setError(null);
      setWorking(true);
      let translated: string;
      try {
        translated = intakeHtml(String((await translations.reply(parts.text, lang)) ?? ''));
      } catch (e) {
        setWorking(false);
        setError(translate('compose.translateFailed', { error: errorText(e) }));
        return null;
      }
      setWorking(false);
      edited.current = translated;
      return new Promise<string | null>((resolve) => show({ original: parts.text, translation: translated, images: parts.images, sendAt: sendAt ?? null, done: resolve }));
    };
    p.setBeforeSend(before);
    return () => {
      p.setBeforeSend(null);
      waiting.current?.done(null);
    };
    // setBeforeSend is the composer's stable setter
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, lang]);

  if (!lang) return null;
  const name = languageName(lang, localeTag());
  const mine = languageName(uiLanguage(), localeTag());

  const confirm = () => {
    if (!review) return;
    const ed = props.current.editor;
    const own = ownRange(ed, props.current.signature, props.current.quote);
    putHtml(ed, 0, own.to, translatedBody(edited.current, review.images, keep ? review.original : null));
    props.current.onChange();
    show(null);
    review.done(ed.getHTML());
  };
  const back = () => {
    review?.done(null);
    show(null);
    props.current.editor.commands.focus();
  };

  return (
    <div className="translate-aid">
      <label className="check" title={translate('compose.translateOptionTitle')}>
        <input type="checkbox" checked={on} disabled={p.disabled || !!review} onChange={(e) => (setOn(e.target.checked), p.onChange())} />
        <span>{translate('compose.translateOption', { lang: name })}</span>
      </label>
      {working && (
        <div className="muted" role="status">
          {translate('compose.translating')}
        </div>
      )}
      {error && (
        <div className="err" role="alert">
          {error}
        </div>
      )}
      {review && (
        <section className="translate-review" aria-label={translate('compose.translateReview')}>
          <h3>{translate('compose.translateReview')}</h3>
          <div className="translate-cols">
            <div>
              <div className="muted">{translate('compose.translateYours', { lang: mine })}</div>
              <RichEditor value={review.original} editable={false} minHeight={120} label={translate('compose.translateYours', { lang: mine })} />
            </div>
            <div>
              <div className="muted">{translate('compose.translateTheirs', { lang: name })}</div>
              <RichEditor value={review.translation} onChange={(h) => (edited.current = h)} minHeight={120} label={translate('compose.translateEdit')} />
            </div>
          </div>
          {review.images.length > 0 && <div className="muted">{translate('compose.translateImages')}</div>}
          <label className="check">
            <input
              type="checkbox"
              checked={keep}
              onChange={(e) => {
                setKeep(e.target.checked);
                setTranslateKeepOriginal(e.target.checked);
              }}
            />
            <span>{translate('compose.translateKeepOriginal')}</span>
          </label>
          <div className="translate-foot">
            <button type="button" className="secondary" onClick={back}>
              {translate('compose.translateBack')}
            </button>
            <button type="button" className="primary" onClick={confirm}>
              {review.sendAt ? translate('compose.translateSchedule', { lang: name }) : translate('compose.translateSend', { lang: name })}
            </button>
          </div>
        </section>
      )}
    </div>
  );
}
