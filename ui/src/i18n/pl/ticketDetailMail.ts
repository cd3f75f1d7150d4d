// The ticket detail's outside-systems texts in Polish, spread into the mail group.
import type { Group } from '../types';

export const ticketDetailMail: Group = {
  externalSystems: "Zewnętrzne systemy",
  taskDone: "Zrobione",
  taskOpen: "Otwarte",
  refresh: "Odśwież",
  markDone: "Oznacz jako zrobione",
  noTaskForTicket: "Brak zadania dla tego zgłoszenia.",
  createTask: "Utwórz zadanie",
  checkedAt: "Sprawdzono {when}",
  neverChecked: "Jeszcze nie sprawdzono",
  refreshFailed: "Odświeżenie nie powiodło się",
  markTaskFailed: "Nie udało się oznaczyć zadania jako zrobione",
  createTaskFailed: "Nie udało się utworzyć zadania",
  start: "Rozpocznij",
  zeltraStartTitle: "Ustaw zadanie w Zeltra jako „w realizacji” (Zeltra wpisze datę rozpoczęcia)",
  addComment: "Dodaj komentarz",
  attachFiles: "Pliki",
  editTask: "Zmień zadanie",
  finishTask: "Zakończ zadanie",
  linkExisting: "Połącz z istniejącym zadaniem",
  startTaskFailed: "Nie udało się rozpocząć zadania",
};
