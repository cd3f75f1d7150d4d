// The folder icon: the folder's own look, else its role's, else a plain (or open) folder; tinted
// by the `data-fc` colour the stylesheet maps to the theme's tones.
import type { ReactNode } from 'react';
import type { FolderInfo } from './tree';

export const kLookIcons = [
  'person', 'building', 'invoice', 'money', 'cart', 'truck', 'wrench', 'star', 'heart', 'flag', 'clock', 'calendar',
  'phone', 'chat', 'warning', 'lock', 'cloud', 'home', 'briefcase', 'tag', 'box', 'pencil', 'gift', 'globe',
] as const;
export const kLookColors = ['accent', 'red', 'orange', 'yellow', 'green', 'teal', 'violet', 'gray'] as const;

const kRoleLook: Record<string, { icon: string; color: string }> = {
  inbox: { icon: 'inbox', color: 'accent' },
  drafts: { icon: 'drafts', color: 'violet' },
  sent: { icon: 'sent', color: 'green' },
  archive: { icon: 'archive', color: 'yellow' },
  junk: { icon: 'junk', color: 'orange' },
  trash: { icon: 'trash', color: 'gray' },
};

const drawings: Record<string, ReactNode> = {
  folder: <path d="M2.5 5.5a1 1 0 0 1 1-1H8l2 2h6.5a1 1 0 0 1 1 1V15a1 1 0 0 1-1 1h-13a1 1 0 0 1-1-1z" />,
  folderOpen: <path d="M2.5 15V5.5a1 1 0 0 1 1-1H8l2 2h5.5a1 1 0 0 1 1 1V9M2.5 15l2.3-5.3a1 1 0 0 1 .9-.7h11.8l-2.6 6.3a1 1 0 0 1-.9.7H3.5a1 1 0 0 1-1-1z" />,
  inbox: <path d="M2.5 11h4l1.5 2.5h4L13.5 11h4M4.5 4h11l2 7v4.5a1 1 0 0 1-1 1h-13a1 1 0 0 1-1-1V11z" />,
  drafts: <path d="M11 4H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h9a2 2 0 0 0 2-2V9M14.5 2.5a2 2 0 0 1 3 3L10 13l-4 1 1-4z" />,
  sent: <path d="M18 2 9 11M18 2l-5.5 16L9 11 2 7.5z" />,
  archive: <><rect x="2.5" y="3.5" width="15" height="4" rx="1" /><path d="M4 7.5V16a1 1 0 0 0 1 1h10a1 1 0 0 0 1-1V7.5M8 11h4" /></>,
  junk: <><circle cx="10" cy="10" r="7.5" /><path d="m4.7 4.7 10.6 10.6" /></>,
  trash: <path d="M3 5h14M8 5V3h4v2M5 5l1 12h8l1-12M8.5 8.5v5M11.5 8.5v5" />,
  person: <><circle cx="10" cy="7" r="3.5" /><path d="M3.5 17.5a6.5 6.5 0 0 1 13 0" /></>,
  building: <path d="M3 17.5V4a1 1 0 0 1 1-1h7a1 1 0 0 1 1 1v13.5M12 8h4a1 1 0 0 1 1 1v8.5M1.5 17.5h17M6 6.5h3M6 9.5h3M6 12.5h3" />,
  invoice: <path d="M5 2.5h10v15l-2-1.5-2 1.5-2-1.5-2 1.5-2-1.5zM8 7h4M8 10h4M8 13h2" />,
  money: <><rect x="2" y="5" width="16" height="10" rx="1.5" /><circle cx="10" cy="10" r="2.5" /></>,
  cart: <><path d="M2 3h2.5l2 10h9l1.5-7H5.5" /><circle cx="8" cy="16.5" r="1" /><circle cx="14.5" cy="16.5" r="1" /></>,
  truck: <><path d="M2 5h10v8H2zM12 8h3.5l2.5 3v2h-6" /><circle cx="5.5" cy="14.5" r="1.5" /><circle cx="14.5" cy="14.5" r="1.5" /></>,
  wrench: <path d="M12.5 3a4 4 0 0 0-3.7 5.4L3 14.2 5.8 17l5.8-5.8A4 4 0 0 0 17 7.5l-2.5 2.5-2.5-2.5L14.5 5A4 4 0 0 0 12.5 3z" />,
  star: <path d="m10 2.5 2.3 4.8 5.2.7-3.8 3.6.9 5.2-4.6-2.5-4.6 2.5.9-5.2L2.5 8l5.2-.7z" />,
  heart: <path d="M10 17s-7-4.3-7-9a3.8 3.8 0 0 1 7-2 3.8 3.8 0 0 1 7 2c0 4.7-7 9-7 9z" />,
  flag: <path d="M4 18V3M4 3h10l-2 4 2 4H4" />,
  clock: <><circle cx="10" cy="10" r="7.5" /><path d="M10 5.5V10l3 2" /></>,
  calendar: <><rect x="3" y="4" width="14" height="13" rx="2" /><path d="M3 8h14M7 2.5v3M13 2.5v3" /></>,
  phone: <path d="M5 2.5h3l1.5 4-2 1.5a9 9 0 0 0 4.5 4.5l1.5-2 4 1.5v3a1.5 1.5 0 0 1-1.5 1.5A14.5 14.5 0 0 1 3.5 4 1.5 1.5 0 0 1 5 2.5z" />,
  chat: <path d="M3 4.5h14v9H8l-4 3v-3H3z" />,
  warning: <path d="M10 3 2 17h16zM10 8v4M10 14.5h.01" />,
  lock: <><rect x="4" y="9" width="12" height="8.5" rx="1.5" /><path d="M6.5 9V6.5a3.5 3.5 0 0 1 7 0V9" /></>,
  cloud: <path d="M6 16a4 4 0 0 1-.5-8 5 5 0 0 1 9.6 1.2A3.5 3.5 0 0 1 14.5 16z" />,
  home: <path d="M3 9.5 10 3l7 6.5M5 8v9h10V8" />,
  briefcase: <><rect x="2.5" y="6" width="15" height="10.5" rx="1.5" /><path d="M7 6V4h6v2M2.5 10.5h15" /></>,
  tag: <><path d="M3 3h7l7 7-7 7-7-7z" /><circle cx="7" cy="7" r="1" /></>,
  box: <path d="M2.5 6 10 2.5 17.5 6v8L10 17.5 2.5 14zM2.5 6 10 9.5 17.5 6M10 9.5v8" />,
  pencil: <path d="M13.5 3.5a2 2 0 0 1 3 3L7 16l-4 1 1-4z" />,
  gift: <path d="M3 8h14v3H3zM4.5 11h11v6h-11zM10 8v9M10 8S8.5 3.5 6.5 4.5 7.5 8 10 8zM10 8s1.5-4.5 3.5-3.5S12.5 8 10 8z" />,
  globe: <><circle cx="10" cy="10" r="7.5" /><path d="M2.5 10h15M10 2.5c2 2 3 4.6 3 7.5s-1 5.5-3 7.5c-2-2-3-4.6-3-7.5s1-5.5 3-7.5z" /></>,
};

const validIcon = (v: string | null | undefined): v is string => !!v && (kLookIcons as readonly string[]).includes(v);
const validColor = (v: string | null | undefined): v is string => !!v && (kLookColors as readonly string[]).includes(v);

// The icon and colour a folder shows.
export function folderLook(f: Pick<FolderInfo, 'icon' | 'color' | 'role'>, expanded = false): { icon: string; color: string | null } {
  const own = validIcon(f.icon) ? f.icon : null;
  const role = f.role ? kRoleLook[f.role] : undefined;
  const icon = own ?? role?.icon ?? (expanded ? 'folderOpen' : 'folder');
  const color = validColor(f.color) ? f.color : !own && role ? role.color : null;
  return { icon, color };
}

export function FolderIcon({ folder, expanded = false, size = 20 }: { folder: Pick<FolderInfo, 'icon' | 'color' | 'role'>; expanded?: boolean; size?: number }) {
  const look = folderLook(folder, expanded);
  return (
    <svg
      className="icon folder-icon"
      data-fc={look.color ?? undefined}
      data-icon={look.icon}
      width={size}
      height={size}
      viewBox="0 0 20 20"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {drawings[look.icon] ?? drawings.folder}
    </svg>
  );
}
