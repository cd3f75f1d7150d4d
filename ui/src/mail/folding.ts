// Folding of quoted earlier mail and long signatures in a shown message. The result is the part
// to show and what was folded, or null when the whole message shows. Conservative by design:
// whenever the reply may be mixed with the quote (answers between quoted parts, a forwarded
// message), nothing folds, since hiding the user's own text would be worse than showing a quote.

export type FoldKind = 'quote' | 'signature';
export interface Fold {
  shown: string;
  kind: FoldKind;
}

const hasWords = (s: string) => /[\p{L}\p{N}]/u.test(s);
export const normSpace = (s: string) => s.replace(/[\s\u00a0]+/g, ' ').trim();

const kAttribution = [
  /^(?:w dniu|dnia|on|am|le|el|il giorno|op).{3,300}(?:napisał\(a\)|napisała|napisał|pisze|wrote|schrieb|a écrit|escribió|ha scritto|schreef)\s*:$/iu,
  /^wiadomość napisana przez.{3,300}:$/iu,
  /^użytkownik.{3,300}(?:napisał\(a\)|napisała|napisał|pisze)\s*:$/iu,
];

export function isAttribution(line: string): boolean {
  const t = normSpace(line);
  return t.length <= 400 && kAttribution.some((r) => r.test(t));
}

export function isOriginalMessageLine(line: string): boolean {
  return /^-{2,}\s*(?:original message|wiadomość oryginalna|oryginalna wiadomość|ursprüngliche nachricht|message d'origine)\s*-{2,}$/iu.test(normSpace(line));
}

const kForwardMarkers = [
  'forwarded message',
  'wiadomość przekazana',
  'przekazana wiadomość',
  'weitergeleitete nachricht',
  'message transféré',
  'begin forwarded message',
  'początek przekazywanej wiadomości',
];

export function isForwardMarker(line: string): boolean {
  const t = normSpace(line).toLowerCase();
  return kForwardMarkers.some((m) => t.includes(m));
}

const kFrom = /^(?:from|od|von|de)\s*:\s*\S/iu;
const kSent = /^(?:sent|wysłano|wysłane|date|data|gesendet|envoyé)\s*:\s*\S/iu;
const kSubject = /^(?:subject|temat|betreff|objet)\s*:/iu;

// A "From:" line followed within 7 lines by a date line and a subject line.
export function isHeaderBlock(lines: string[], at: number): boolean {
  if (!kFrom.test(normSpace(lines[at] ?? ''))) return false;
  const next = lines.slice(at + 1, at + 8).map(normSpace);
  return next.some((l) => kSent.test(l)) && next.some((l) => kSubject.test(l));
}

export function isForwardSubject(subject: string | null | undefined): boolean {
  return /^\s*(?:fw|fwd|pd|przek|tr|wg)\s*:/i.test(subject ?? '');
}

const isSeparator = (line: string) => line === '--' || line === '-- ';

function longSignature(parts: string[]): boolean {
  const chars = parts.join('\n').length;
  return chars <= 3000 && (chars > 300 || parts.length > 6);
}

// --- plain text ---------------------------------------------------------------------------

export function foldPlain(text: string, subject?: string | null): Fold | null {
  const lines = text.replace(/\r\n?/g, '\n').split('\n');
  const forwarded = isForwardSubject(subject);
  const quoted = (l: string) => /^\s*>/.test(l);
  const blankish = (l: string) => !quoted(l) && !hasWords(l);
  const restIsQuote = (k: number) => {
    let any = false;
    for (let i = k; i < lines.length; i++) {
      if (quoted(lines[i])) any = true;
      else if (!blankish(lines[i])) return false;
    }
    return any;
  };

  let quoteAt = -1;
  for (let i = 0; i < lines.length; i++) {
    const line = lines[i];
    if (quoted(line)) {
      if (restIsQuote(i)) quoteAt = i;
      break; // otherwise quotes are interleaved with answers: only a signature may fold
    }
    if (isForwardMarker(line)) {
      const t = line.trim();
      if (t.startsWith('--') || t.endsWith('--')) return null;
    }
    if (isAttribution(line) ? restIsQuote(i + 1) : i + 1 < lines.length && isAttribution(`${line} ${lines[i + 1]}`) && restIsQuote(i + 2)) {
      quoteAt = i;
      break;
    }
    if (!forwarded && (isOriginalMessageLine(line) || isHeaderBlock(lines, i))) {
      if (isForwardMarker(line)) return null;
      quoteAt = i;
      break;
    }
  }

  const end = quoteAt >= 0 ? quoteAt : lines.length;
  let signatureAt = -1;
  for (let i = 0; i < end; i++) {
    if (!isSeparator(lines[i])) continue;
    if (!lines.slice(0, i).some(hasWords)) continue;
    const after = lines.slice(i + 1, end).filter((l) => l.trim() !== '');
    if (longSignature(after)) signatureAt = i;
    break;
  }

  const foldAt = signatureAt >= 0 ? signatureAt : quoteAt;
  if (foldAt < 0) return null;
  const shown = lines.slice(0, foldAt).join('\n').trimEnd();
  if (!hasWords(shown)) return null;
  return { shown, kind: signatureAt >= 0 ? 'signature' : 'quote' };
}

// --- HTML ---------------------------------------------------------------------------------

interface Token {
  kind: 'open' | 'close' | 'text';
  name: string; // lower-case tag name; empty for text
  attrs: string;
  text: string; // decoded text of a text token
  start: number;
  end: number;
  match: number; // for an open tag: the index of its closing token (or the last token)
}

const kVoid = new Set(['area', 'base', 'br', 'col', 'embed', 'hr', 'img', 'input', 'link', 'meta', 'param', 'source', 'track', 'wbr']);
const kBlock = new Set([
  'div', 'p', 'br', 'blockquote', 'table', 'tbody', 'thead', 'tr', 'td', 'th', 'li', 'ul', 'ol', 'hr',
  'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'pre', 'center', 'section', 'article', 'header', 'footer',
]);

export function decodeEntities(s: string): string {
  return s.replace(/&(nbsp|amp|lt|gt|quot|apos|#\d+|#x[0-9a-f]+);/gi, (whole, name: string) => {
    const n = name.toLowerCase();
    if (n === 'nbsp') return '\u00a0';
    if (n === 'amp') return '&';
    if (n === 'lt') return '<';
    if (n === 'gt') return '>';
    if (n === 'quot') return '"';
    if (n === 'apos') return "'";
    const code = n.startsWith('#x') ? parseInt(n.slice(2), 16) : parseInt(n.slice(1), 10);
    return Number.isFinite(code) && code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
  });
}

function tokenize(html: string): Token[] {
  const tokens: Token[] = [];
  const tag = /<(\/?)([a-zA-Z][a-zA-Z0-9]*)\b((?:[^>"']|"[^"]*"|'[^']*')*)>/y;
  let i = 0;
  let textStart = 0;
  const flushText = (upTo: number) => {
    if (upTo > textStart) tokens.push({ kind: 'text', name: '', attrs: '', text: decodeEntities(html.slice(textStart, upTo)), start: textStart, end: upTo, match: -1 });
  };
  while (i < html.length) {
    const lt = html.indexOf('<', i);
    if (lt < 0) break;
    if (html.startsWith('<!--', lt)) {
      flushText(lt);
      const close = html.indexOf('-->', lt + 4);
      i = textStart = close < 0 ? html.length : close + 3;
      continue;
    }
    tag.lastIndex = lt;
    const m = tag.exec(html);
    if (!m) {
      i = lt + 1;
      continue;
    }
    flushText(lt);
    const name = m[2].toLowerCase();
    const end = lt + m[0].length;
    tokens.push({ kind: m[1] ? 'close' : 'open', name, attrs: m[3], text: '', start: lt, end, match: -1 });
    i = textStart = end;
    if (!m[1] && (name === 'style' || name === 'script')) {
      // The content of style (and script) elements is no text of the message.
      const closeRe = new RegExp(`</${name}\\s*>`, 'ig');
      closeRe.lastIndex = end;
      const c = closeRe.exec(html);
      const closeAt = c ? c.index : html.length;
      i = textStart = closeAt;
    }
  }
  flushText(html.length);
  // Pair the tags; a stray closing tag is ignored, an unclosed element runs to the end.
  const stack: number[] = [];
  tokens.forEach((t, idx) => {
    if (t.kind === 'open' && !kVoid.has(t.name) && !/\/\s*$/.test(t.attrs)) stack.push(idx);
    else if (t.kind === 'close') {
      const at = stack.map((s) => tokens[s].name).lastIndexOf(t.name);
      if (at < 0) return;
      while (stack.length > at) {
        const open = stack.pop()!;
        tokens[open].match = idx;
      }
    }
  });
  for (const open of stack) tokens[open].match = tokens.length - 1;
  return tokens;
}

const attr = (attrs: string, name: string): string => {
  const m = new RegExp(`(?:^|\\s)${name}\\s*=\\s*(?:"([^"]*)"|'([^']*)'|([^\\s>]+))`, 'i').exec(attrs);
  return m ? (m[1] ?? m[2] ?? m[3] ?? '') : '';
};
const hasClass = (t: Token, cls: string) => attr(t.attrs, 'class').split(/\s+/).includes(cls);
const classContains = (t: Token, cls: string) => attr(t.attrs, 'class').includes(cls);

interface Run {
  text: string;
  first: number; // token index
  last: number;
}

export function foldHtml(html: string, subject?: string | null): Fold | null {
  const tokens = tokenize(html);
  const forwarded = isForwardSubject(subject);
  const n = tokens.length;
  // wordsFrom[i]: a text token at index >= i has words.
  const wordsFrom = new Array<boolean>(n + 1).fill(false);
  for (let i = n - 1; i >= 0; i--) wordsFrom[i] = wordsFrom[i + 1] || (tokens[i].kind === 'text' && hasWords(tokens[i].text));
  const wordsAfter = (idx: number) => wordsFrom[idx + 1];
  const wordsBefore = (idx: number) => {
    for (let i = 0; i < idx; i++) if (tokens[i].kind === 'text' && hasWords(tokens[i].text)) return true;
    return false;
  };

  const runs: Run[] = [];
  let cur: Run | null = null;
  tokens.forEach((t, idx) => {
    if (t.kind === 'text') {
      if (!cur) cur = { text: '', first: idx, last: idx };
      cur.text += t.text;
      cur.last = idx;
    } else if (kBlock.has(t.name) && cur) {
      runs.push(cur);
      cur = null;
    }
  });
  if (cur) runs.push(cur);

  const isQuoteBlock = (t: Token) => t.kind === 'open' && t.name === 'blockquote' && (attr(t.attrs, 'type').toLowerCase() === 'cite' || classContains(t, 'gmail_quote'));

  // Top-level quote blocks; one with words after it means an interleaved reply.
  const topQuotes: number[] = [];
  for (let i = 0; i < n; i++) {
    if (!isQuoteBlock(tokens[i])) continue;
    topQuotes.push(i);
    if (wordsAfter(tokens[i].match)) return null;
    i = tokens[i].match;
  }

  // A blockquote coming before any words from `from` on, with nothing worded after it.
  const quoteFollows = (from: number) => {
    for (let i = from; i < n; i++) {
      const t = tokens[i];
      if (t.kind === 'text' && hasWords(t.text)) return false;
      if (t.kind === 'open' && t.name === 'blockquote') return !wordsAfter(t.match);
    }
    return false;
  };

  const candidates: number[] = [];
  if (topQuotes.length) candidates.push(topQuotes[0]);
  for (let i = 0; i < n; i++) {
    const t = tokens[i];
    if (t.kind !== 'open' || t.name !== 'div') continue;
    if (!forwarded && hasClass(t, 'OutlookMessageHeader')) candidates.push(i);
    if (hasClass(t, 'gmail_quote')) {
      const head = tokens.slice(i, i + 40).filter((x) => x.kind === 'text').map((x) => x.text).join(' ');
      if (isForwardMarker(head)) return null;
      if (!wordsAfter(t.match)) candidates.push(i);
    }
    if (hasClass(t, 'moz-cite-prefix') && quoteFollows(t.match + 1)) candidates.push(i);
  }
  let quoteAt = candidates.length ? Math.min(...candidates) : -1;

  const before = runs.filter((r) => quoteAt < 0 || r.last < quoteAt);
  const runLines = before.map((r) => normSpace(r.text));
  for (let k = 0; k < before.length; k++) {
    const line = runLines[k];
    if (isForwardMarker(line) && line.includes('--')) return null;
    const joined = k + 1 < before.length ? `${line} ${runLines[k + 1]}` : null;
    if (isAttribution(line) ? quoteFollows(before[k].last + 1) : joined !== null && isAttribution(joined) && quoteFollows(before[k + 1].last + 1)) {
      quoteAt = before[k].first;
      break;
    }
    if (!forwarded && (isOriginalMessageLine(line) || isHeaderBlock(runLines, k))) {
      quoteAt = before[k].first;
      break;
    }
  }

  // The signature, before the quote.
  const limit = quoteAt >= 0 ? quoteAt : n;
  let signatureAt = -1;
  const afterRuns = (from: number) =>
    runs.filter((r) => r.first > from && r.last < limit).map((r) => normSpace(r.text)).filter((t) => t && !isSeparator(t) && t !== '--');
  for (let i = 0; i < limit && signatureAt < 0; i++) {
    const t = tokens[i];
    let starts = false;
    let from = i;
    if (t.kind === 'open' && t.name === 'div' && (hasClass(t, 'gmail_signature') || hasClass(t, 'moz-signature'))) starts = true;
    else if (t.kind === 'text' && /^[\s\u00a0]*--[ \u00a0]?[\s\u00a0]*$/.test(t.text) && t.text.includes('--')) {
      const next = tokens[i + 1];
      starts = !next || ((next.kind === 'open' || next.kind === 'close') && kBlock.has(next.name));
    }
    if (!starts || !wordsBefore(i)) continue;
    if (t.kind === 'open') from = i;
    if (longSignature(afterRuns(from))) signatureAt = i;
    else break;
  }

  let cut = signatureAt >= 0 ? signatureAt : quoteAt;
  if (cut < 0) return null;
  // Cut the wrappers' starts too: back over opening tags, line breaks and empty text.
  while (cut > 0) {
    const p = tokens[cut - 1];
    const back = (p.kind === 'open' && (!kVoid.has(p.name) || p.name === 'br' || p.name === 'hr')) || (p.kind === 'text' && !p.text.trim());
    if (!back) break;
    cut--;
  }
  const shown = html.slice(0, tokens[cut].start);
  const shownText = tokens.slice(0, cut).filter((t) => t.kind === 'text').map((t) => t.text).join('');
  if (!hasWords(shownText)) return null;
  return { shown, kind: signatureAt >= 0 ? 'signature' : 'quote' };
}

export function foldBody(body: { html?: string | null; text?: string | null }, subject?: string | null): Fold | null {
  if (body.html) return foldHtml(body.html, subject);
  if (body.text) return foldPlain(body.text, subject);
  return null;
}
