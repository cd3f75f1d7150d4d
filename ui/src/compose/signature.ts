// The initial body, and swapping the signature when the sender changes. Pieces are compared in
// the editor's own HTML form, so the normaliser is that of the editor.
export type Normalise = (html: string) => string;

const kEmpty = '<p></p>';

// The quote goes in as it came: the editor's intake and schema take it in once, and a long
// quote is the costly part of opening a reply.
export function initialBody(given: string, signature: string, quote: string, normalise: Normalise): string {
  const body = normalise(given);
  const sig = normalise(signature);
  let out = body ? body + kEmpty : kEmpty;
  if (sig) out += sig;
  if (quote) out += kEmpty + quote;
  return out;
}

export type SwapResult = { body: string; kept: boolean };

export function swapSignature(body: string, oldSig: string, newSig: string, quote: string, normalise: Normalise): SwapResult {
  const o = normalise(oldSig);
  const n = normalise(newSig);
  if (o === n) return { body, kept: false };
  if (o) {
    const at = body.indexOf(o);
    if (at < 0) return { body, kept: true };
    return { body: body.slice(0, at) + n + body.slice(at + o.length), kept: false };
  }
  const q = quote ? normalise(quote) : '';
  const qAt = q ? body.lastIndexOf(q) : -1;
  if (qAt >= 0) return { body: body.slice(0, qAt) + n + kEmpty + body.slice(qAt), kept: false };
  return { body: body + n, kept: false };
}
