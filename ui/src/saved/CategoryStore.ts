// CategoryStore: the mail categories, shared by the sidebar, the mail list, the reader and the
// rules editor.
import { categories } from '../api';
import { browserStoreEnv } from './browserEnv';
import { ListStore, useListStore } from './listStore';

export interface Category {
  id: number;
  name: string;
  color: string;
  unread: number;
  total: number;
  messages: number;
}

export class CategoryStore extends ListStore<Category> {}

export const categoryStore = new CategoryStore(() => categories.list(), browserStoreEnv);

export const useCategories = () => useListStore(categoryStore);
