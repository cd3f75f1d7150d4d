// The ticket detail's outside-systems texts in English, spread into the mail group.
import type { Group } from '../types';

export const ticketDetailMail: Group = {
  externalSystems: "External Systems",
  taskDone: "Done",
  taskOpen: "Open",
  refresh: "Refresh",
  markDone: "Mark as Done",
  noTaskForTicket: "No task for this ticket yet.",
  createTask: "Create Task",
  checkedAt: "Checked {when}",
  neverChecked: "Not checked yet",
  refreshFailed: "Refresh failed",
  markTaskFailed: "Couldn’t mark the task as done",
  createTaskFailed: "Couldn’t create the task",
};
