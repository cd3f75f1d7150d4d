// The user's own sidebar lists, as page-wide stores other views share, and the saved-search editor.
export { FavoritesProvider, useFavorites, type FavoriteGroup } from './FavoritesProvider';
export { CategoryStore, categoryStore, useCategories, type Category } from './CategoryStore';
export { SavedSearchStore, savedSearchStore, useSavedSearches } from './SavedSearchStore';
export { SavedSearchEditorHost, openSavedSearchEditor } from './SavedSearchEditor';
export { criteriaFromView, summaryText, type MailViewState, type SavedSearch, type SavedSearchCriteria } from './savedSearch';
