// The settings group in English; its views add their texts here.
import type { Group } from '../types';

export const settings: Group = {
  rolesPickSent: 'Choose the Sent folder',
  zeltraLoadingCustomers: "Getting customers from Zeltra…",
  zeltraLoadFailed: "Couldn’t get data from Zeltra: {error}",
  zeltraLoadingTasks: "Getting tasks from Zeltra…",
  zeltraTasksLoadFailed: "Couldn’t get tasks from Zeltra: {error}",
  zeltraLoadingTask: "Getting the task from Zeltra…",
  zeltraTaskLoadFailed: "Couldn’t get the task from Zeltra: {error}",
  zeltraFilesLoading: "Getting the task’s files from Zeltra…",
  zeltraFilesLoadFailed: "Couldn’t get the task’s files from Zeltra: {error}",
};
