// The ticket detail's outside-systems texts in German, spread into the mail group.
import type { Group } from '../types';

export const ticketDetailMail: Group = {
  externalSystems: "Externe Systeme",
  taskDone: "Erledigt",
  taskOpen: "Offen",
  refresh: "Aktualisieren",
  markDone: "Als erledigt markieren",
  noTaskForTicket: "Noch keine Aufgabe für dieses Ticket.",
  createTask: "Aufgabe anlegen",
  checkedAt: "Geprüft {when}",
  neverChecked: "Noch nicht geprüft",
  refreshFailed: "Aktualisierung fehlgeschlagen",
  markTaskFailed: "Die Aufgabe konnte nicht als erledigt markiert werden",
  createTaskFailed: "Die Aufgabe konnte nicht angelegt werden",
  start: "Starten",
  zeltraStartTitle: "Die Aufgabe in Zeltra auf „in Bearbeitung“ setzen (Zeltra trägt das Startdatum ein)",
  addComment: "Kommentar hinzufügen",
  attachFiles: "Dateien",
  editTask: "Aufgabe ändern",
  finishTask: "Aufgabe abschließen",
  linkExisting: "Mit bestehender Aufgabe verknüpfen",
  startTaskFailed: "Die Aufgabe konnte nicht gestartet werden",
};
