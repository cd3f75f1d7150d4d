// The sidebar's mail side and its preferences, as the frame mounts them.
export { Sidebar } from './Sidebar';
export { SidebarPrefsProvider, useSidebarPrefs } from './SidebarPrefsProvider';
export { MOVE_TYPE, parseMovePayload } from './dropMove';
export { WidthHandle } from './WidthHandle';
export { kListWidth, kSidebarWidth } from './prefs';
