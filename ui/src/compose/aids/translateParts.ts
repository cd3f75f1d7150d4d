// The own text prepared for translation and put back afterwards. Parsing happens in an inert
// document; nothing here reaches a live element.

const parse = (html: string) => new DOMParser().parseFromString(`<!doctype html><body>${html}</body>`, 'text/html').body;

export interface TranslateParts {
  text: string; // the HTML to translate: marks removed, images out, empty paragraphs dropped
  images: string[]; // the images taken out, as HTML
}

export function translateParts(ownHtml: string): TranslateParts {
  const body = parse(ownHtml);
  for (const m of [...body.querySelectorAll('mark[data-tpl-field]')]) m.replaceWith(...m.childNodes);
  const images: string[] = [];
  for (const img of [...body.querySelectorAll('img')]) {
    images.push(img.outerHTML);
    img.remove();
  }
  for (const p of [...body.querySelectorAll('p')]) {
    if (!(p.textContent ?? '').trim() && !p.querySelector('br, a')) p.remove();
  }
  return { text: body.innerHTML, images };
}

// What replaces the own text once the translation is confirmed: the translation, the images in
// one paragraph, the original under a rule when kept, and an empty paragraph.
export function translatedBody(translation: string, images: string[], original: string | null): string {
  let out = translation;
  if (images.length) out += `<p>${images.join('')}</p>`;
  if (original !== null) {
    const body = parse(original);
    for (let last = body.lastElementChild; last && last.tagName === 'P' && !(last.textContent ?? '').trim() && !last.querySelector('img'); last = body.lastElementChild) last.remove();
    out += `<hr>${body.innerHTML}`;
  }
  return `${out}<p></p>`;
}
