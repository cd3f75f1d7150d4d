import { Fragment, type ReactNode } from 'react';
import { translate } from './index';

// The translated text cut at its placeholders, each replaced by the given part (a link, a button,
// a bold word); never HTML. A placeholder without a part stays visible as "{name}".
export function richText(key: string, parts: Record<string, ReactNode>): ReactNode[] {
  const text = translate(key);
  const out: ReactNode[] = [];
  const re = /\{([A-Za-z0-9_]+)\}/g;
  let last = 0;
  let n = 0;
  for (const m of text.matchAll(re)) {
    const at = m.index ?? 0;
    if (at > last) out.push(text.slice(last, at));
    const name = m[1];
    out.push(name in parts ? <Fragment key={`p${n++}`}>{parts[name]}</Fragment> : m[0]);
    last = at + m[0].length;
  }
  if (last < text.length) out.push(text.slice(last));
  return out;
}
