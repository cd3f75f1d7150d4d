// The mail categories manager, opened from the sidebar and the mail list's categories menu.
export { CategoriesManager, CategoriesManagerHost, openCategoriesManager, kCategoryColors } from './CategoriesManager';
