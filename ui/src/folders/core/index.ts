// Folder helpers shared by the sidebar, the mail view, the dialogs and the settings pages.
export { FolderIcon, folderLook, kLookColors, kLookIcons } from './FolderIcon';
export { FolderPicker, pickerOptions, type FolderPickerProps } from './FolderPicker';
export {
  buildFolderTree,
  compareFolders,
  flattenFolderTree,
  folderBreadcrumbs,
  folderDisplayName,
  pruneFolderTree,
  roleFolder,
  roleRank,
  sortFolderTree,
  type AccountInfo,
  type FolderInfo,
  type FolderNode,
} from './tree';
