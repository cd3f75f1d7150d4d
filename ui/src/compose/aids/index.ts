// The composer's aids (reply templates, the AI reply suggestion, translation before sending and
// dictation) and the pure pieces they are built on.
export { ComposerAids, type ComposerAidsProps, type BeforeSend } from './ComposerAids';
export { DictationControl, type DictationControlProps, type DictationPhase } from './DictationControl';
export { DictationModelDialog } from './DictationModelDialog';
export { ownTextRange, type OwnTextRange } from './ownText';
export { searchTemplates, slashMatch, slashSuggestions, fieldList, type ReplyTemplate } from './templateSearch';
export { insertDictated, isCancelledText } from './dictation';
export { customerLanguage, translationOffer, languageName } from './language';
