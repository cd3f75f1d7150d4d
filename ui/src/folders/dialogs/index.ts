// The folder dialogs and the folder checklist, shared by the sidebar and the settings pages.
export { NewFolderDialog } from './NewFolderDialog';
export { DeleteFolderDialog, deleteDoneText, deleteReady, type DeleteCheck } from './DeleteFolderDialog';
export { LookDialog } from './LookDialog';
export { AiInstructionsDialog, AiBadge, inheritedPreview } from './AiInstructionsDialog';
export { FolderChecklist, checklistRows } from './FolderChecklist';
export { defaultParent, deletionBlocked, newFolderError, newFolderFullName, accountDelimiter, roleLabel } from './rules';
