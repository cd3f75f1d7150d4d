// The To Pay view and the reader's bar.
export { PaymentsView } from './PaymentsView';
export { PayBar } from './PayBar';
