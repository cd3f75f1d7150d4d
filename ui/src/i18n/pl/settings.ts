// The settings group in Polish; its views add their texts here.
import type { Group } from '../types';

export const settings: Group = {
  rolesPickSent: 'Wybierz folder Wysłane',
  zeltraLoadingCustomers: "Pobieram klientów z Zeltra…",
  zeltraLoadFailed: "Nie udało się pobrać danych z Zeltra: {error}",
  zeltraLoadingTasks: "Pobieram zadania z Zeltra…",
  zeltraTasksLoadFailed: "Nie udało się pobrać zadań z Zeltra: {error}",
  zeltraLoadingTask: "Pobieram zadanie z Zeltra…",
  zeltraTaskLoadFailed: "Nie udało się pobrać zadania z Zeltra: {error}",
  zeltraFilesLoading: "Pobieram pliki zadania z Zeltra…",
  zeltraFilesLoadFailed: "Nie udało się pobrać plików zadania z Zeltra: {error}",
};
