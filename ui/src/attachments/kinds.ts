// What the preview can show of a file, judged by its name first and its type only when the name
// has no extension; and the type an image is shown with. Nothing here reads the file's bytes.

export type PreviewKind = 'pdf' | 'image' | null;

// A preview holds the whole file in the page; bigger files go to their program instead.
export const kPreviewMaxBytes = 31_457_280;
// Saving several files at once asks first above this total.
export const kLargeTotalBytes = 52_428_800;

const kImageExt: Record<string, string> = {
  jpg: 'image/jpeg',
  jpeg: 'image/jpeg',
  png: 'image/png',
  gif: 'image/gif',
  webp: 'image/webp',
  bmp: 'image/bmp',
  svg: 'image/svg+xml',
};

const kImageMime: Record<string, string> = {
  'image/jpeg': 'image/jpeg',
  'image/jpg': 'image/jpeg',
  'image/pjpeg': 'image/jpeg',
  'image/png': 'image/png',
  'image/gif': 'image/gif',
  'image/webp': 'image/webp',
  'image/bmp': 'image/bmp',
  'image/x-ms-bmp': 'image/bmp',
  'image/svg+xml': 'image/svg+xml',
};

// The extension in lower case, or null. Trailing dots and spaces are not part of the name a
// system shows, so "Report.PDF " is a PDF; ".png" alone is a PNG too.
export function fileExtension(name: string): string | null {
  const trimmed = name.replace(/[. ]+$/, '');
  const dot = trimmed.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = trimmed.slice(dot + 1).toLowerCase();
  return ext || null;
}

const cleanMime = (mime: string | null | undefined) => (mime ?? '').trim().toLowerCase();

export function previewKind(name: string, mime: string | null | undefined): PreviewKind {
  const ext = fileExtension(name);
  if (ext !== null) {
    if (ext === 'pdf') return 'pdf';
    return ext in kImageExt ? 'image' : null;
  }
  const m = cleanMime(mime);
  if (m === 'application/pdf' || m === 'application/x-pdf') return 'pdf';
  return m in kImageMime ? 'image' : null;
}

// Previewable and small enough to hold in the page.
export function previewable(name: string, mime: string | null | undefined, size: number): boolean {
  return previewKind(name, mime) !== null && size <= kPreviewMaxBytes;
}

// The type an image's blob carries, so the browser decodes it as what it claims to be and
// nothing else; an unknown one is opaque bytes.
export function imageDisplayType(name: string, mime: string | null | undefined): string {
  const ext = fileExtension(name);
  if (ext !== null && ext in kImageExt) return kImageExt[ext];
  return kImageMime[cleanMime(mime)] ?? 'application/octet-stream';
}

// Size of one file in the attachment list and gallery.
export function attachmentSize(bytes: number): string {
  if (bytes < 1024) return `${bytes} B`;
  if (bytes < 1_048_576) return `${Math.round(bytes / 1024)} KB`;
  return `${(bytes / 1_048_576).toFixed(1)} MB`;
}

// The badge on a tile without a thumbnail: the extension in upper case, 1 to 4 letters or digits.
export function extensionBadge(name: string): string | null {
  const dot = name.lastIndexOf('.');
  if (dot < 0) return null;
  const ext = name.slice(dot + 1);
  return /^[A-Za-z0-9]{1,4}$/.test(ext) ? ext.toUpperCase() : null;
}
