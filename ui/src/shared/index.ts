// Modules the mail view uses first and the ticket views reuse.
export { InitialsAvatar, useDarkScheme } from './InitialsAvatar';
export { avatarColors, avatarHue, fnv1a, initials } from './initials';
export { checkboxClick, emptySelection, rowClick, shrinkSelection, useSelection, type ClickMods, type Selection } from './selection';
export { AiStatusBox, BulkBar, BulkReportLine, MoveProgressBar, type AiQueueStatus } from './BulkBar';
export { countLine, itemReport, runBulk, useBulkRunner, type BulkFailure, type BulkReport, type MoveProgress } from './bulk';
export { confirmPermanentDelete, permanentDeleteText, type CloseAccount } from './permanentDelete';
export { SnoozeMenu, presetTime, tomorrowNine, type SnoozeMenuHandle, type SnoozeOption } from './SnoozeMenu';
export { useRowListHandle, type RowListHandle } from './rowFocus';
