// The five mail labels and the "no ticket" reasons with their pills.
import { translate } from '../i18n';

export const kLabelKeys = ['', 'mail.label1', 'mail.label2', 'mail.label3', 'mail.label4', 'mail.label5'];
export const labelName = (n: number) => (n >= 1 && n <= 5 ? translate(kLabelKeys[n]) : '');

export const kNoTicket: Record<string, { pill: string; tone: string; title: string }> = {
  policy: { pill: 'mail.ntPolicy', tone: 'muted', title: 'mail.ntPolicyTitle' },
  manual: { pill: 'mail.ntManual', tone: 'muted', title: 'mail.ntManualTitle' },
  triage: { pill: 'mail.ntTriage', tone: 'violet', title: 'mail.ntTriageTitle' },
  proposed: { pill: 'mail.ntProposed', tone: 'violet', title: 'mail.ntProposedTitle' },
  ai: { pill: 'mail.ntAi', tone: 'muted', title: 'mail.ntAiTitle' },
  history: { pill: 'mail.ntHistory', tone: 'muted', title: 'mail.ntHistoryTitle' },
  dismissed: { pill: 'mail.ntDismissed', tone: 'muted', title: 'mail.ntDismissedTitle' },
};

export function noTicketTitle(reason: string, note?: string | null): string {
  const r = kNoTicket[reason];
  if (!r) return '';
  let t = translate(r.title);
  if (reason === 'ai' && note) t += ` ${translate('mail.ntReason', { note })}`;
  return `${t} ${translate('mail.ntKeyHint')}`;
}
