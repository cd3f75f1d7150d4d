// The compose group in German; its views add their texts here.
import type { Group } from '../types';

export const compose: Group = {
  newMessage: 'Neue Nachricht',
  editAsNew: 'Als neu bearbeiten',
  editAsNewTitle: 'Diese Nachricht als neue öffnen: gleicher Betreff, Text und Anhänge, ohne Zitat. Bei einer gesendeten Nachricht auch dieselben Empfänger.',
  forward: 'Weiterleiten',
  reply: 'Antworten',
  replyAi: 'Mit KI antworten',
  replyAiAllTitle: 'KI entwirft eine Antwort an den Absender und die weiteren Empfänger',
  replyAiTitle: 'KI entwirft eine Antwort an den Absender',
  replyAllTitle: 'An den Absender und die anderen Empfänger (An und Cc, ohne Ihre Adresse); einzelne Empfänger entfernen Sie im Editor',
  replySenderOnly: 'Nur dem Absender antworten',
};
