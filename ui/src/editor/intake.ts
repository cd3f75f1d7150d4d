// The one door for HTML that comes from outside this page (quotes of received mail, drafts other
// programs saved, copies of sent mail, templates, AI and translated text) into the editor. It is
// parsed in an inert document by DOMPurify and cut down to what a mail body needs; the editor's
// own schema then drops whatever it cannot represent. Nothing here touches a live element.
import DOMPurify, { type DOMPurify as Purifier } from 'dompurify';

const kTags = [
  'p', 'br', 'div', 'span', 'b', 'strong', 'i', 'em', 'u', 's', 'strike', 'del', 'sub', 'sup', 'small',
  'a', 'ul', 'ol', 'li', 'blockquote', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'pre', 'code', 'hr',
  'img', 'table', 'thead', 'tbody', 'tfoot', 'tr', 'td', 'th', 'caption', 'mark',
];
const kAttrs = ['href', 'src', 'alt', 'title', 'width', 'height', 'colspan', 'rowspan', 'start', 'data-size', 'data-size-auto', 'data-tpl-field'];

// Links: the web and mail addresses only.
const kLink = /^(?:https?:|mailto:)/i;
// Pictures: raster data pictures (never SVG), the message's own parts and the web.
const kImage = /^(?:data:image\/(?:png|jpe?g|gif|webp|bmp);base64,|cid:|https?:)/i;
const kSizes = /^(?:small|medium|large|original|custom)$/;

let purifier: Purifier | null = null;

function instance(): Purifier {
  if (purifier) return purifier;
  const p = DOMPurify(window);
  p.addHook('afterSanitizeAttributes', (node) => {
    const el = node as Element;
    if (typeof el.getAttribute !== 'function') return;
    const tag = el.tagName.toLowerCase();
    const href = el.getAttribute('href');
    if (href !== null && (tag !== 'a' || !kLink.test(href.trim()))) el.removeAttribute('href');
    const src = el.getAttribute('src');
    if (src !== null && (tag !== 'img' || !kImage.test(src.trim()))) el.removeAttribute('src');
    if (tag === 'img' && !el.hasAttribute('src')) el.remove();
    const size = el.getAttribute('data-size');
    if (size !== null && !kSizes.test(size)) el.removeAttribute('data-size');
    for (const a of ['width', 'height']) {
      const v = el.getAttribute(a);
      if (v !== null && !/^\d{1,5}$/.test(v.trim())) el.removeAttribute(a);
    }
  });
  purifier = p;
  return p;
}

export function intakeHtml(html: string): string {
  if (!html) return '';
  return instance().sanitize(html, {
    ALLOWED_TAGS: kTags,
    ALLOWED_ATTR: kAttrs,
    ALLOW_DATA_ATTR: false,
    ALLOW_ARIA_ATTR: false,
    ALLOW_UNKNOWN_PROTOCOLS: false,
    ALLOWED_URI_REGEXP: /^(?:https?:|mailto:|cid:|data:image\/(?:png|jpe?g|gif|webp|bmp);base64,)/i,
    // Plain values, not addresses: without this the address check above would drop them.
    ADD_URI_SAFE_ATTR: ['width', 'height', 'colspan', 'rowspan', 'start', 'data-size', 'data-size-auto', 'data-tpl-field'],
    KEEP_CONTENT: true,
    WHOLE_DOCUMENT: false,
    RETURN_DOM: false,
    RETURN_DOM_FRAGMENT: false,
    FORBID_TAGS: ['style', 'script', 'template', 'svg', 'math', 'iframe', 'frame', 'frameset', 'object', 'embed', 'form', 'input', 'button', 'textarea', 'select', 'link', 'meta', 'base'],
  }) as string;
}
