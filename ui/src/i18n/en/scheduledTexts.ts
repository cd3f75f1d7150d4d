// The tickets group's texts of the Scheduled view in English; the dictionaries merge them into
// the tickets group.
import type { Group } from '../types';

export const scheduledTexts: Group = {
  schedIntro: 'Messages to send later. Torvelle sends them while it’s running (also in the background with the window closed). If the time passes while the app is off, the message goes out the next time it starts. Failed sends stay here with an error description.',
  schedLocal: 'Scheduled messages are stored on this computer and only this computer sends them (other computers with the same account don’t see or send them).',
  schedEmpty: 'No scheduled messages. To schedule one, use the arrow next to “Send” in the editor.',
  noSubject: '(no subject)',
  schedFailed: 'Not Sent',
  schedSending: 'Sending…',
  schedTo: 'To: {to}',
  schedFrom: ' · from {account}',
  schedAttachments: ' · attachments: {count}',
  schedTicket: ' · reply in a ticket',
  schedDue: 'Scheduled for: {when}.',
  schedPreview: 'Preview',
  schedHidePreview: 'Hide Preview',
  schedSendNow: 'Send Now',
  schedRetryNow: 'Retry Now',
  schedReschedule: 'Change Time',
  schedCancelEdit: 'Cancel and Edit',
  schedEditTitle: 'Back to editing; the message is sent only after you click “Send” or schedule it again',
  schedCancel: 'Cancel Sending',
  schedConfirmTitle: 'Cancel Sending?',
  schedConfirm: 'Cancel sending? The message will be deleted. To keep it, choose “Cancel and Edit”: it goes back to the editor as a draft.',
  schedKeep: 'Keep',
  schedCc: 'Cc: {cc}',
  schedBcc: 'Bcc: {bcc}',
  schedFiles: 'Attachments: {names}',
};
