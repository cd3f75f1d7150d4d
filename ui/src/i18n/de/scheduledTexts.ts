// Die Texte der Gruppe tickets für die Ansicht „Geplant“ auf Deutsch; die Wörterbücher fügen sie
// in die Gruppe tickets ein.
import type { Group } from '../types';

export const scheduledTexts: Group = {
  schedIntro: 'Nachrichten, die später gesendet werden. Torvelle sendet sie, solange es läuft (auch im Hintergrund bei geschlossenem Fenster). Verstreicht der Zeitpunkt, während das Programm aus ist, geht die Nachricht beim nächsten Start hinaus. Fehlgeschlagene Sendungen bleiben hier mit einer Fehlerbeschreibung.',
  schedLocal: 'Geplante Nachrichten sind auf diesem Computer gespeichert und nur er sendet sie (andere Computer mit demselben Konto sehen und senden sie nicht).',
  schedEmpty: 'Keine geplanten Nachrichten. Planen können Sie eine mit dem Pfeil neben „Senden“ im Editor.',
  noSubject: '(kein Betreff)',
  schedFailed: 'Nicht gesendet',
  schedSending: 'Wird gesendet…',
  schedTo: 'An: {to}',
  schedFrom: ' · von {account}',
  schedAttachments: ' · Anhänge: {count}',
  schedTicket: ' · Antwort in einem Ticket',
  schedDue: 'Geplant für: {when}.',
  schedPreview: 'Vorschau',
  schedHidePreview: 'Vorschau ausblenden',
  schedSendNow: 'Jetzt senden',
  schedRetryNow: 'Jetzt erneut versuchen',
  schedReschedule: 'Zeit ändern',
  schedCancelEdit: 'Abbrechen und bearbeiten',
  schedEditTitle: 'Zurück zum Bearbeiten; die Nachricht wird erst gesendet, wenn Sie auf „Senden“ klicken oder sie erneut planen',
  schedCancel: 'Senden abbrechen',
  schedConfirmTitle: 'Senden abbrechen?',
  schedConfirm: 'Senden abbrechen? Die Nachricht wird gelöscht. Um sie zu behalten, wählen Sie „Abbrechen und bearbeiten“: Sie kehrt als Entwurf in den Editor zurück.',
  schedKeep: 'Behalten',
  schedCc: 'Cc: {cc}',
  schedBcc: 'Bcc: {bcc}',
  schedFiles: 'Anhänge: {names}',
};
