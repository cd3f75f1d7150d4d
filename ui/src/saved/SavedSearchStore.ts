// SavedSearchStore: the saved searches of the profile, shared by the sidebar and the mail view.
import { savedSearches } from '../api';
import { browserStoreEnv } from './browserEnv';
import { ListStore, useListStore } from './listStore';
import type { SavedSearch } from './savedSearch';

export class SavedSearchStore extends ListStore<SavedSearch> {}

export const savedSearchStore = new SavedSearchStore(() => savedSearches.list(), browserStoreEnv);

export const useSavedSearches = () => useListStore(savedSearchStore);
