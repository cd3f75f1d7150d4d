// The settings group in German; its views add their texts here.
import type { Group } from '../types';

export const settings: Group = {
  rolesPickSent: 'Gesendet-Ordner wählen',
  zeltraLoadingCustomers: "Kunden werden aus Zeltra geholt…",
  zeltraLoadFailed: "Daten aus Zeltra konnten nicht geholt werden: {error}",
  zeltraLoadingTasks: "Aufgaben werden aus Zeltra geholt…",
  zeltraTasksLoadFailed: "Aufgaben aus Zeltra konnten nicht geholt werden: {error}",
  zeltraLoadingTask: "Die Aufgabe wird aus Zeltra geholt…",
  zeltraTaskLoadFailed: "Die Aufgabe konnte nicht aus Zeltra geholt werden: {error}",
  zeltraFilesLoading: "Die Dateien der Aufgabe werden aus Zeltra geholt…",
  zeltraFilesLoadFailed: "Die Dateien der Aufgabe konnten nicht aus Zeltra geholt werden: {error}",
};
