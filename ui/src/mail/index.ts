// The mail view the frame mounts for a mail selection, and the modules other views reuse.
export { MailView } from './MailView';
export { detectLanguage, detectReaderLanguage, detectComposerLanguage } from './language';
export { MessageView } from './MessageView';
export { MessageLine, summaryLine } from './MessageLine';
