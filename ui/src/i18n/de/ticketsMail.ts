// Texts of the mail group that the tickets views use, in German.
import type { Group } from '../types';

export const ticketsMail: Group = {
  dismissHint: "Das Ticket wird entfernt; die Nachrichten bleiben in der Post, und der Thread kommt nicht als Ticket zurück",
};
