export interface PreviewItem {
  messageId: number;
  index: number;
  name: string;
  mime: string;
  size: number;
}

export function AttachmentPreviewDialog(_: { items: PreviewItem[]; start: number; onClose: () => void; onLoaded?: (item: PreviewItem) => void }) {
  return null;
}
