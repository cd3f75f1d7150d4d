// Texts of the mail group that the tickets views use, in Polish.
import type { Group } from '../types';

export const ticketsMail: Group = {
  dismissHint: "Zgłoszenie zostanie usunięte; wiadomości zostają w Poczcie, a wątek nie wróci jako zgłoszenie",
};
