// The composer: its host, the page-wide `openCompose`, the send-later menu and the inline form.
export { ComposeHost, titleOf } from './ComposeHost';
export { openCompose, composeEditing } from './host';
export { SendLaterMenu, checkLaterTime } from './SendLaterMenu';
export { InlineComposer } from './InlineComposer';
export { Composer, type ComposerHandle } from './Composer';
export type { ComposeRequest, ComposeReady, SendInput, ReplyMode, Finish, FileRef, Sent } from './types';
