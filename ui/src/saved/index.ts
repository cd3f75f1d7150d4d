// The user's own sidebar lists, as page-wide stores other views share.
export { FavoritesProvider, useFavorites } from './FavoritesProvider';
export { CategoryStore, categoryStore, useCategories } from './CategoryStore';
export { SavedSearchStore, savedSearchStore, useSavedSearches } from './SavedSearchStore';
