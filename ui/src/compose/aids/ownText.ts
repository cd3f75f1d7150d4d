// OwnTextRange: the part of the body the user wrote, that is everything before the signature.
// The signature is looked up in the body's HTML; without it, the last occurrence of the quote
// marks the end; with neither the whole body counts, and when a signature was expected its end
// is unknown (the user may have typed below where it was). The range is given as a number of
// top-level blocks, which maps onto the editor's document without parsing positions from HTML.
import { topLevelBlocks } from './html';

export interface OwnTextRange {
  // Top-level blocks of the document that hold the own text; null: the whole document.
  blocks: number | null;
  // Whether the end of the own text is known (false only when a signature was looked for and
  // neither it nor the quote was found).
  endKnown: boolean;
}

export function ownTextRange(bodyHtml: string, signatureHtml: string, quoteHtml: string, normalise: (html: string) => string = (h) => h): OwnTextRange {
  const signature = signatureHtml.trim() ? normalise(signatureHtml).trim() : '';
  const quote = quoteHtml.trim() ? normalise(quoteHtml).trim() : '';
  let at = signature ? bodyHtml.indexOf(signature) : -1;
  if (at < 0 && quote) at = bodyHtml.lastIndexOf(quote);
  if (at < 0) return { blocks: null, endKnown: !signature };
  return { blocks: topLevelBlocks(bodyHtml.slice(0, at)), endKnown: true };
}
