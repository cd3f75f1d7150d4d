// The check of links whose text names one domain while the link leads to another: the domain a
// link's text shows, the domain it really leads to, and their registrable domains.

const kFileExtensions = new Set(
  'pdf doc docx xls xlsx ppt pptx odt ods txt csv jpg jpeg png gif zip rar 7z html htm php asp aspx mp3 mp4 mov exe xml json eml ics svg webp'.split(' '),
);

function validHost(host: string): string | null {
  const h = host.toLowerCase().replace(/\.$/, '');
  const labels = h.split('.');
  if (labels.length < 2 || labels.some((l) => !l)) return null;
  if (!labels.every((l) => /^[\p{L}\p{N}-]+$/u.test(l))) return null;
  const top = labels[labels.length - 1];
  if (!(/^[a-z]{2,24}$/.test(top) || /^xn--[a-z0-9-]+$/.test(top))) return null;
  if (kFileExtensions.has(top)) return null;
  if (labels.every((l) => /^\d+$/.test(l))) return null;
  return h;
}

// The domain a link's text shows, or null when the text names none.
export function shownDomain(text: string): string | null {
  let t = text.replace(/[\s\u00a0]+/g, ' ').trim();
  t = t.replace(/^[<([]+/, '').replace(/[>)\].,;:!?]+$/, '');
  if (!t || t.length > 300 || t.includes(' ')) return null;
  const mail = /^(?:mailto:)?[^@/]+@([^@/?#]+)$/i.exec(t);
  if (mail) return validHost(mail[1]);
  const web = /^(?:https?:\/\/)?([^/:?#@]+)(?::\d+)?(?:[/?#].*)?$/i.exec(t);
  return web ? validHost(web[1]) : null;
}

// The domain a link's target leads to: a web link's host or the first address of a mailto link.
export function realDomain(href: string): string | null {
  const h = href.trim();
  if (/^mailto:/i.test(h)) {
    const first = decodeURIComponent(h.slice(7).split('?')[0]).split(',')[0].trim();
    const at = first.lastIndexOf('@');
    return at > 0 ? first.slice(at + 1).toLowerCase().replace(/\.$/, '') || null : null;
  }
  if (!/^https?:/i.test(h)) return null;
  try {
    return new URL(h).hostname.toLowerCase().replace(/\.$/, '') || null;
  } catch {
    return null;
  }
}

const kSecondLevel = new Set(['co', 'com', 'net', 'org', 'gov', 'edu', 'ac', 'biz', 'info', 'or', 'ne', 'go', 'ltd', 'plc', 'mil', 'nom', 'sch', 'gv']);
const kPolishRegional = new Set(
  'waw warszawa krakow wroclaw poznan gda gdansk lodz szczecin lublin katowice bialystok torun olsztyn rzeszow opole kielce slask mazowsze pomorze shop media auto agro nieruchomosci'.split(' '),
);

export function registrableDomain(domain: string): string {
  const labels = domain.toLowerCase().replace(/\.$/, '').split('.');
  if (labels.length <= 2) return labels.join('.');
  const top = labels[labels.length - 1];
  const second = labels[labels.length - 2];
  const three = (top.length === 2 && /^[a-z]+$/.test(top) && kSecondLevel.has(second)) || (top === 'pl' && kPolishRegional.has(second));
  return labels.slice(three ? -3 : -2).join('.');
}

export interface LinkVerdict {
  shown: string;
  real: string;
  suspicious: boolean;
}

export function checkLink(text: string, href: string, trusted: readonly string[] = []): LinkVerdict | null {
  const shown = shownDomain(text);
  const real = realDomain(href);
  if (!shown || !real) return null;
  const realReg = registrableDomain(real);
  const suspicious = registrableDomain(shown) !== realReg && !trusted.map((d) => d.toLowerCase()).includes(realReg);
  return { shown, real, suspicious };
}

export function isSuspiciousLink(text: string, href: string, trusted: readonly string[] = []): boolean {
  return checkLink(text, href, trusted)?.suspicious ?? false;
}

// The links of an HTML body with their texts (inner HTML without tags, entities decoded).
export function linksOf(html: string): { href: string; text: string }[] {
  const out: { href: string; text: string }[] = [];
  const re = /<a\b([^>]*)>([\s\S]*?)<\/a\s*>/gi;
  for (const m of html.matchAll(re)) {
    const href = /\bhref\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+))/i.exec(m[1]);
    if (!href) continue;
    const text = m[2].replace(/<[^>]*>/g, '');
    out.push({ href: decodeHtml(href[1] ?? href[2] ?? href[3] ?? ''), text: decodeHtml(text) });
  }
  return out;
}

function decodeHtml(s: string): string {
  return s.replace(/&(nbsp|amp|lt|gt|quot|apos|#\d+|#x[0-9a-f]+);/gi, (w, n: string) => {
    const k = n.toLowerCase();
    const named: Record<string, string> = { nbsp: '\u00a0', amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };
    if (k in named) return named[k];
    const code = k.startsWith('#x') ? parseInt(k.slice(2), 16) : parseInt(k.slice(1), 10);
    return Number.isFinite(code) && code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : w;
  });
}

// Suspicious links of a body, one per real host.
export function suspiciousLinks(html: string, trusted: readonly string[] = []): LinkVerdict[] {
  const seen = new Set<string>();
  const out: LinkVerdict[] = [];
  for (const l of linksOf(html)) {
    const v = checkLink(l.text, l.href, trusted);
    if (!v || !v.suspicious || seen.has(v.real)) continue;
    seen.add(v.real);
    out.push(v);
  }
  return out;
}
