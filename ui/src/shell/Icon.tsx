// Line icons in the current text colour (no fill, round caps and joins), hidden from assistive
// technology and never focusable. The navigation set is drawn on a 24-unit grid with stroke 2,
// the toolbar and empty-state sets on a 20-unit grid with stroke 1.5.
import type { ReactNode } from 'react';

const nav: Record<string, ReactNode> = {
  mail: <><rect x="3" y="5" width="18" height="14" rx="2" /><path d="m3 7 9 6 9-6" /></>,
  board: <><rect x="3" y="3" width="7" height="9" rx="1" /><rect x="14" y="3" width="7" height="5" rx="1" /><rect x="14" y="12" width="7" height="9" rx="1" /><rect x="3" y="16" width="7" height="5" rx="1" /></>,
  list: <path d="M8 6h13M8 12h13M8 18h13M3 6h.01M3 12h.01M3 18h.01" />,
  clip: <path d="m21 11-8.5 8.5a5 5 0 0 1-7-7L14 4a3.5 3.5 0 0 1 5 5l-8.5 8.5a2 2 0 0 1-3-3L15 7" />,
  people: <><circle cx="9" cy="8" r="4" /><path d="M2 21a7 7 0 0 1 14 0M16 4a4 4 0 0 1 0 8M22 21a7 7 0 0 0-4-6.3" /></>,
  gear: <><circle cx="12" cy="12" r="3" /><path d="M19.4 15a1.7 1.7 0 0 0 .3 1.8l.1.1a2 2 0 1 1-2.8 2.8l-.1-.1a1.7 1.7 0 0 0-1.8-.3 1.7 1.7 0 0 0-1 1.5V21a2 2 0 1 1-4 0v-.1a1.7 1.7 0 0 0-1.1-1.5 1.7 1.7 0 0 0-1.8.3l-.1.1a2 2 0 1 1-2.8-2.8l.1-.1a1.7 1.7 0 0 0 .3-1.8 1.7 1.7 0 0 0-1.5-1H3a2 2 0 1 1 0-4h.1a1.7 1.7 0 0 0 1.5-1.1 1.7 1.7 0 0 0-.3-1.8l-.1-.1a2 2 0 1 1 2.8-2.8l.1.1a1.7 1.7 0 0 0 1.8.3H9a1.7 1.7 0 0 0 1-1.5V3a2 2 0 1 1 4 0v.1a1.7 1.7 0 0 0 1 1.5 1.7 1.7 0 0 0 1.8-.3l.1-.1a2 2 0 1 1 2.8 2.8l-.1.1a1.7 1.7 0 0 0-.3 1.8V9a1.7 1.7 0 0 0 1.5 1H21a2 2 0 1 1 0 4h-.1a1.7 1.7 0 0 0-1.5 1z" /></>,
  sync: <path d="M21 12a9 9 0 0 1-15.5 6.2M3 12A9 9 0 0 1 18.5 5.8M18 2v4h-4M6 22v-4h4" />,
};

const toolbar: Record<string, ReactNode> = {
  listBullet: <path d="M7 5h10M7 10h10M7 15h10M3.5 5h.01M3.5 10h.01M3.5 15h.01" />,
  listNumber: <path d="M8 5h9M8 10h9M8 15h9M3 4l1-1v4M3 13.5a1 1 0 0 1 2 0L3 16h2" />,
  template: <><rect x="3" y="3" width="14" height="14" rx="2" /><path d="M7 7h6M7 10h6M7 13h3" /></>,
  quote: <path d="M4 14c0-4 1-6 4-7M11 14c0-4 1-6 4-7M4 14h3v3H4zM11 14h3v3h-3z" />,
  link: <path d="M8.5 11.5a3.5 3.5 0 0 0 5 0l2.5-2.5a3.5 3.5 0 0 0-5-5l-1 1M11.5 8.5a3.5 3.5 0 0 0-5 0L4 11a3.5 3.5 0 0 0 5 5l1-1" />,
  image: <><rect x="3" y="4" width="14" height="12" rx="2" /><circle cx="7.5" cy="8.5" r="1.5" /><path d="m17 13-4-4-7 7" /></>,
  filter: <path d="M3 4h14l-5.5 6.5V16l-3 1.5v-7z" />,
  more: <path d="M5 10h.01M10 10h.01M15 10h.01" />,
  compose: <path d="M11 4H5a2 2 0 0 0-2 2v9a2 2 0 0 0 2 2h9a2 2 0 0 0 2-2V9M14.5 2.5a2 2 0 0 1 3 3L10 13l-4 1 1-4z" />,
  reply: <path d="M8 5 3 10l5 5M3 10h9a5 5 0 0 1 5 5v1" />,
  replyAll: <path d="M10 5 5 10l5 5M6 5l-5 5 5 5M5 10h8a5 5 0 0 1 5 5v1" />,
  forward: <path d="m12 5 5 5-5 5M17 10H8a5 5 0 0 0-5 5v1" />,
  archive: <><rect x="2.5" y="3.5" width="15" height="4" rx="1" /><path d="M4 7.5V16a1 1 0 0 0 1 1h10a1 1 0 0 0 1-1V7.5M8 11h4" /></>,
  trash: <path d="M3 5h14M8 5V3h4v2M5 5l1 12h8l1-12M8.5 8.5v5M11.5 8.5v5" />,
  folderMove: <path d="M2.5 5.5a1 1 0 0 1 1-1H8l2 2h6.5a1 1 0 0 1 1 1V15a1 1 0 0 1-1 1h-13a1 1 0 0 1-1-1zM8 11h5M11 9l2 2-2 2" />,
  flag: <path d="M4 18V3M4 3h10l-2 4 2 4H4" />,
  flagFilled: <path d="M4 18V3M4 3h10l-2 4 2 4H4z" />,
  chevronDown: <path d="m5 8 5 5 5-5" />,
  paperclip: <path d="m16.5 9.5-6.8 6.8a4 4 0 0 1-5.7-5.7L10.8 4a2.7 2.7 0 0 1 3.8 3.8l-6.6 6.7a1.4 1.4 0 0 1-2-2l6-6" />,
  important: <path d="M10 3v9M10 16h.01" />,
  low: <path d="M10 4v12M5 11l5 5 5-5" />,
  envelope: <><rect x="2.5" y="4.5" width="15" height="11" rx="1.5" /><path d="m3 5.5 7 5 7-5" /></>,
  envelopeOpen: <path d="M2.5 8.5 10 3l7.5 5.5V16a1 1 0 0 1-1 1h-13a1 1 0 0 1-1-1zM3 9l7 5 7-5" />,
  tag: <><path d="M3 3h7l7 7-7 7-7-7z" /><circle cx="7" cy="7" r="1" /></>,
  answered: <path d="M8 6 4 10l4 4M4 10h8a4 4 0 0 1 4 4" />,
  check: <path d="m4 10.5 4 4 8-9" />,
  inbox: <path d="M2.5 11h4l1.5 2.5h4L13.5 11h4M4.5 4h11l2 7v4.5a1 1 0 0 1-1 1h-13a1 1 0 0 1-1-1V11z" />,
  send: <path d="M18 2 9 11M18 2l-5.5 16L9 11 2 7.5z" />,
  search: <><circle cx="8.5" cy="8.5" r="5.5" /><path d="m17 17-4.2-4.2" /></>,
  star: <path d="m10 2.5 2.3 4.8 5.2.7-3.8 3.6.9 5.2-4.6-2.5-4.6 2.5.9-5.2L2.5 8l5.2-.7z" />,
  starFilled: <path d="m10 2.5 2.3 4.8 5.2.7-3.8 3.6.9 5.2-4.6-2.5-4.6 2.5.9-5.2L2.5 8l5.2-.7z" />,
  vip: <path d="M3 6l3.5 3L10 4l3.5 5L17 6l-1.5 9h-11z" />,
  vipFilled: <path d="M3 6l3.5 3L10 4l3.5 5L17 6l-1.5 9h-11z" />,
  calendar: <><rect x="3" y="4" width="14" height="13" rx="2" /><path d="M3 8h14M7 2.5v3M13 2.5v3" /></>,
  ai: <path d="M10 2.5 11.6 8 17 10l-5.4 2-1.6 5.5L8.4 12 3 10l5.4-2zM16 2v3M14.5 3.5h3" />,
  mic: <><rect x="7.5" y="2.5" width="5" height="9" rx="2.5" /><path d="M4.5 9.5a5.5 5.5 0 0 0 11 0M10 15v3" /></>,
  sun: <><circle cx="10" cy="10" r="3.5" /><path d="M10 2v1.5M10 16.5V18M2 10h1.5M16.5 10H18M4.3 4.3l1 1M14.7 14.7l1 1M4.3 15.7l1-1M14.7 5.3l1-1" /></>,
};

const second: Record<string, ReactNode> = {
  done: <><circle cx="10" cy="10" r="7.5" /><path d="m6.5 10.5 2.5 2.5 4.5-5" /></>,
  person: <><circle cx="10" cy="7" r="3.5" /><path d="M3.5 17.5a6.5 6.5 0 0 1 13 0" /></>,
  company: <path d="M3 17.5V4a1 1 0 0 1 1-1h7a1 1 0 0 1 1 1v13.5M12 8h4a1 1 0 0 1 1 1v8.5M1.5 17.5h17M6 6.5h3M6 9.5h3M6 12.5h3" />,
  folder: <path d="M2.5 5.5a1 1 0 0 1 1-1H8l2 2h6.5a1 1 0 0 1 1 1V15a1 1 0 0 1-1 1h-13a1 1 0 0 1-1-1z" />,
  gear: <><circle cx="10" cy="10" r="2.5" /><path d="M10 2.5v2M10 15.5v2M2.5 10h2M15.5 10h2M4.7 4.7l1.4 1.4M13.9 13.9l1.4 1.4M4.7 15.3l1.4-1.4M13.9 6.1l1.4-1.4" /></>,
  arrow: <path d="M4 10h12M11 5l5 5-5 5" />,
  moon: <path d="M16.5 12A7 7 0 0 1 8 3.5a7 7 0 1 0 8.5 8.5z" />,
  keyboard: <><rect x="2" y="5" width="16" height="10" rx="2" /><path d="M5 8h.01M8 8h.01M11 8h.01M14 8h.01M6 12h8" /></>,
  searchOff: <><circle cx="8.5" cy="8.5" r="5.5" /><path d="m17 17-4.2-4.2M6.5 6.5l4 4M10.5 6.5l-4 4" /></>,
  addAccount: <><circle cx="8" cy="7" r="3.5" /><path d="M1.5 17.5a6.5 6.5 0 0 1 11.5-4M15.5 11v6M12.5 14h6" /></>,
  sync: <path d="M17 10a7 7 0 0 1-12 4.9M3 10a7 7 0 0 1 12-4.9M15 2v3.5h-3.5M5 18v-3.5h3.5" />,
  panel: <><rect x="2.5" y="3.5" width="15" height="13" rx="2" /><path d="M7.5 3.5v13" /></>,
};

const filled = new Set(['flagFilled', 'starFilled', 'vipFilled']);

export type IconSet = 'nav' | 'toolbar';

export function Icon({ name, size, set = 'toolbar' }: { name: string; size?: number; set?: IconSet }) {
  const isNav = set === 'nav' && name in nav;
  const body = isNav ? nav[name] : (second[name] ?? toolbar[name] ?? null);
  const px = size ?? (isNav ? 20 : 18);
  return (
    <svg
      className="icon"
      width={px}
      height={px}
      viewBox={isNav ? '0 0 24 24' : '0 0 20 20'}
      fill={filled.has(name) ? 'currentColor' : 'none'}
      stroke="currentColor"
      strokeWidth={isNav ? 2 : 1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {body}
    </svg>
  );
}

export const iconNames = { nav: Object.keys(nav), toolbar: Object.keys(toolbar), second: Object.keys(second) };
