// The sandboxed body frame: same-origin only, so the page can read its height and take its link
// clicks, and never scripts, forms or navigation. Rebuilt only when its document changes; the
// height follows a resize observer.
import { useEffect, useMemo, useRef } from 'react';
import { translate } from '../i18n';
import { frameDocument } from './frameDoc';
import { followLink } from './linkOpen';

interface Props {
  html?: string | null;
  text?: string | null;
  light: boolean;
  zoom: number;
  allowRemote: boolean;
  trustedLinks: readonly string[];
}

export function BodyFrame({ html, text, light, zoom, allowRemote, trustedLinks }: Props) {
  const frame = useRef<HTMLIFrameElement>(null);
  const doc = useMemo(() => frameDocument({ html, text, light, zoom, allowRemote }), [html, text, light, zoom, allowRemote]);
  const trusted = useRef(trustedLinks);
  trusted.current = trustedLinks;

  useEffect(() => {
    const el = frame.current;
    if (!el) return;
    el.style.height = '80px';
    let ro: ResizeObserver | null = null;
    const onLoad = () => {
      const d = el.contentDocument;
      if (!d) return;
      const measure = () => {
        el.style.height = `${Math.max(40, d.documentElement.scrollHeight)}px`;
      };
      measure();
      ro?.disconnect();
      ro = typeof ResizeObserver === 'function' ? new ResizeObserver(measure) : null;
      if (d.body) ro?.observe(d.body);
      // Pictures that arrive later change the height too; not every engine reports a frame's
      // body to an observer of the page, so their load events measure as well.
      d.addEventListener('load', measure, true);
      d.addEventListener('error', measure, true);
      d.addEventListener('click', (e) => {
        const a = (e.target as Element | null)?.closest?.('a');
        if (!a) return;
        e.preventDefault();
        const href = a.getAttribute('href') ?? '';
        void followLink(href, a.textContent ?? '', trusted.current);
      });
      d.addEventListener('submit', (e) => e.preventDefault());
    };
    el.addEventListener('load', onLoad);
    // A small document (a data: picture, no remote loads) can finish before this effect runs, and
    // its load event is then gone: measure it now.
    const current = el.contentDocument;
    if (current?.readyState === 'complete' && current.location.href === 'about:srcdoc') onLoad();
    return () => {
      el.removeEventListener('load', onLoad);
      ro?.disconnect();
    };
  }, [doc]);

  return <iframe ref={frame} key={doc} className={light ? 'mailframe' : 'mailframe dim'} title={translate('mail.bodyFrame')} sandbox="allow-same-origin" srcDoc={doc} />;
}
