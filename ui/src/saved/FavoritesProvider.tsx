import type { ReactNode } from 'react';
export function FavoritesProvider({ children }: { children?: ReactNode }) {
  return <>{children}</>;
}
export function useFavorites() {
  return null;
}
