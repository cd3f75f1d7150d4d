export interface MessageAttachment {
  name: string;
  mime: string;
  size: number;
}

export interface AttachmentListProps {
  accountId: number;
  messageId: number;
  attachments: MessageAttachment[];
  onPreview?: (items: import('./PreviewDialog').PreviewItem[], start: number) => void;
}

export function AttachmentList(_: AttachmentListProps) {
  return null;
}
