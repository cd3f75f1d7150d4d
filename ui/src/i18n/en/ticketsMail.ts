// Texts of the mail group that the tickets views use, in English.
import type { Group } from '../types';

export const ticketsMail: Group = {
  dismissHint: "The ticket is removed; its messages stay in Mail and the thread won’t come back as a ticket",
};
