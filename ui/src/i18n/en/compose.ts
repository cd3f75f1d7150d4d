// The compose group in English; its views add their texts here.
import type { Group } from '../types';

export const compose: Group = {
  newMessage: 'New Message',
  editAsNew: 'Edit as New',
  editAsNewTitle: 'Open this message as a new one: same subject, text and attachments, no quote. For a sent message, also the same recipients.',
  forward: 'Forward',
  reply: 'Reply',
  replyAi: 'Reply with AI',
  replyAiAllTitle: 'AI drafts a reply to the sender and the other recipients',
  replyAiTitle: 'AI drafts a reply to the sender',
  replyAllTitle: 'To the sender and other recipients (To and Cc, without your address); remove individual recipients in the editor',
  replySenderOnly: 'Reply to Sender',
};
