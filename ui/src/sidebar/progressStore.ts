// The page's one FolderProgressStore, fed by "folder-progress" and folder_progress_list.
import { useSyncExternalStore } from 'react';
import { mailOps, onEvent } from '../api';
import { holdSubscription } from '../api/subscribe';
import { FolderProgressStore } from './progress';

export const folderProgress = new FolderProgressStore({
  subscribe: (h) => holdSubscription(() => onEvent.folderProgress(h)),
  list: () => mailOps.folderProgressList(),
});

let version = 0;
const subscribe = (fn: () => void) =>
  folderProgress.subscribe(() => {
    version++;
    fn();
  });

// Re-renders the caller on every change of the store.
export function useFolderProgress(): FolderProgressStore {
  useSyncExternalStore(subscribe, () => version, () => version);
  return folderProgress;
}
