// The document of the sandboxed mail frame. The frame never runs script (the sandbox grants
// same-origin only, so the page can measure it and take its link clicks); its own policy allows
// inline styles and inline pictures, and remote pictures only when this message's remote images
// are allowed. The core's sanitiser produced the HTML; this policy is the second line.

export function mailFrameCsp(allowRemote: boolean): string {
  return `default-src 'none'; style-src 'unsafe-inline'; img-src data: cid:${allowRemote ? ' http: https:' : ''}`;
}

export const kZoomSteps = [100, 115, 130, 150, 175] as const;

export function escapeHtml(s: string): string {
  return s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;');
}

const escapeAttr = (s: string) => escapeHtml(s).replace(/"/g, '&quot;');

export interface FrameInput {
  html?: string | null;
  text?: string | null;
  light: boolean;
  zoom: number;
  allowRemote: boolean;
}

export function frameDocument({ html, text, light, zoom, allowRemote }: FrameInput): string {
  const colors = light ? 'background:#fff;color:#16181d;' : 'background:transparent;color:#f2f3f5;';
  const link = light ? '#1556c4' : '#a9c8ff';
  // The frame's canvas takes the root element's colour scheme, not the body's: a dark scheme
  // on the body alone leaves a light canvas behind the transparent body, light text on white.
  const scheme = light ? 'light' : 'dark';
  const z = (kZoomSteps as readonly number[]).includes(zoom) ? zoom : 100;
  const style =
    `html{color-scheme:${scheme};}html,body{margin:0;}body{${colors}font:14px/1.5 system-ui,sans-serif;padding:12px 14px;overflow-wrap:anywhere;word-break:break-word;zoom:${z / 100};}` +
    `a{color:${link};}img{max-width:100%;height:auto;}table{max-width:100%;}` +
    'pre.plain{white-space:pre-wrap;font:inherit;margin:0;}';
  const body = html ? html : `<pre class="plain">${escapeHtml(text ?? '')}</pre>`;
  return (
    '<!DOCTYPE html><html><head><meta charset="utf-8">' +
    `<meta name="color-scheme" content="${scheme}">` +
    `<meta http-equiv="Content-Security-Policy" content="${escapeAttr(mailFrameCsp(allowRemote))}">` +
    `<style>${style}</style></head><body>${body}</body></html>`
  );
}
