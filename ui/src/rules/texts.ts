// The field and priority names of mail rules.
import { translate } from '../i18n';

const kFieldKeys: Record<string, string> = {
  from: 'mail.ruleFieldFrom',
  domain: 'mail.ruleFieldDomain',
  name: 'mail.ruleFieldName',
  subject: 'mail.ruleFieldSubject',
  to: 'mail.ruleFieldTo',
  list: 'mail.ruleFieldList',
};

// An unknown field (from a newer computer by rule sync) shows by its own name.
export const fieldLabel = (field: string) => (kFieldKeys[field] ? translate(kFieldKeys[field]) : field);

const kPlaceholderKeys: Record<string, string> = {
  from: 'mail.rulePhFrom',
  domain: 'mail.rulePhDomain',
  name: 'mail.rulePhName',
  subject: 'mail.ruleFieldSubject',
  to: 'mail.rulePhTo',
};

export const patternPlaceholder = (field: string) => (kPlaceholderKeys[field] ? translate(kPlaceholderKeys[field]) : '');

const kPriorityKeys = ['', 'shell.levelCritical', 'shell.levelHigh', 'shell.levelNormal', 'shell.levelLow', 'shell.levelNone'];

export const priorityName = (p: number) => (p >= 1 && p <= 5 ? translate(kPriorityKeys[p]) : '');

// Folder names each in the language's quotes, joined by commas.
export const quotedList = (names: string[]) => names.map((name) => translate('mail.quoted', { name })).join(', ');
