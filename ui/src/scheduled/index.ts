// The Scheduled view.
export { ScheduledView } from './ScheduledView';
