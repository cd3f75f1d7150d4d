// Following a link clicked in a message.
import { shellOps } from '../api';
import { translate } from '../i18n';
import { ask } from '../shell/ConfirmDialog';
import { checkLink } from './linkCheck';

// What a click on a link in a message does: only web and mailto links act, after the link check.
export async function followLink(href: string, text: string, trusted: readonly string[], open: (url: string) => Promise<unknown> = shellOps.openUrl, question = ask): Promise<'opened' | 'ignored' | 'cancelled'> {
  const h = href.trim();
  if (!/^(https?:|mailto:)/i.test(h)) return 'ignored';
  const verdict = checkLink(text, h, trusted);
  if (verdict?.suspicious) {
    const shownHref = h.length > 300 ? `${h.slice(0, 300)}…` : h;
    const ok = await question(translate('mail.spoofLinkAsk', { shown: verdict.shown, href: shownHref }), {
      title: translate('mail.spoofLinkAskTitle'),
      kind: 'warning',
      okLabel: translate('mail.spoofLinkOpen'),
      cancelLabel: translate('common.cancel'),
    });
    if (!ok) return 'cancelled';
  }
  await open(h).catch(() => undefined);
  return 'opened';
}

