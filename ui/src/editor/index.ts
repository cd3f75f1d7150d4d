// The rich-text editor and the single intake for outside HTML.
export { RichEditor, linkTarget, type RichEditorProps } from './RichEditor';
export { intakeHtml } from './intake';
export { normaliseHtml, editorExtensions } from './schema';
export { ImageSizeFooter, messageEstimate } from './ImageSizeFooter';
export { outgoingHtml, unfilledFields, stampedImageSize, inlineImages, isEmptyHtml } from './body';
export { imageTarget, estimateBytes, formatEstimate, type ImageChoice } from './imageSizing';
export { fieldRanges, nextField } from './templateField';
export type { Editor } from '@tiptap/core';
export { draftMarkdownToHtml } from './draftMarkdown';
