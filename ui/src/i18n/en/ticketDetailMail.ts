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
  start: "Start",
  zeltraStartTitle: "Set the task in Zeltra to “in progress” (Zeltra sets its start date)",
  addComment: "Add Comment",
  attachFiles: "Files",
  editTask: "Change Task",
  finishTask: "Finish Task",
  linkExisting: "Link Existing Task",
  startTaskFailed: "Couldn’t start the task",
};
