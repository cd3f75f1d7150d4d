// The attachment views other modules mount: the list under a message, the preview dialog and the
// Attachments view (gallery).
export { AttachmentList, type AttachmentListProps, type MessageAttachment } from './AttachmentList';
export { AttachmentPreviewDialog, type PreviewItem } from './PreviewDialog';
export { Gallery } from './Gallery';
export { previewKind, previewable, attachmentSize } from './kinds';
