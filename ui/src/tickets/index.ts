// The tickets view the frame mounts, and the pieces other views reuse (the row, the vocabulary).
export { TicketsView, type ScopeRequest } from './TicketsView';
export { TicketRowView, ticketPills, PillLine } from './TicketRow';
export { kLevelNames, kStatusNames, priorityTone, statusName, type TicketRow } from './model';
export { pendingRemoval, usePendingRemoval } from './pendingRemoval';
