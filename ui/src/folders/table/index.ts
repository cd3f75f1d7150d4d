// The account folder table with its history controls and quota block (the account settings
// host it), and the history controls the message list footers show.
export { FolderTable } from './FolderTable';
export { LoadAll, ProgressBlock } from './HistoryControls';
export { QuotaBlock } from './QuotaBlock';
export { tableSize, quotaState, loadSummary } from './table';
export { AccountHistory } from './AccountHistory';
