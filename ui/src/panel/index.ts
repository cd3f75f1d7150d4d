// The tray panel window's interface, chosen by the page when its window label is `panel`.
export { PanelInterface } from './PanelView';
export { replyAmount, replyPill, urgentTickets, type PanelTicket, type ReplyDeadline } from './urgent';
