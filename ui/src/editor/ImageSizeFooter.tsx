// The message's image size under the editor, with the estimated size of the whole message.
import { useEffect, useState } from 'react';
import { localeTag, translate } from '../i18n';
import type { ImageSize } from '../prefs';
import { inlineImages, textLength } from './body';
import { estimateBytes, formatEstimate, imageTarget, kSizeChoices, naturalOf, type ImageChoice } from './imageSizing';

const kLabels: Record<ImageSize, string> = { small: 'compose.imgSmall', medium: 'compose.imgMedium', large: 'compose.imgLarge', original: 'compose.imgOriginal' };

export function messageEstimate(html: string, attachmentBytes: number, size: ImageSize): number {
  const images = inlineImages(html).map((i) => {
    const natural = naturalOf(i.src);
    const t = natural ? imageTarget(natural.w, natural.h, (i.choice as ImageChoice | null) ?? null, i.width, size) : null;
    return { src: i.src, natural, target: t };
  });
  return estimateBytes(textLength(html), attachmentBytes, images);
}

export function ImageSizeFooter(p: { html: string; attachmentBytes: number; size: ImageSize; onChange: (s: ImageSize) => void }) {
  // Natural sizes arrive as images load; a short tick picks them up.
  const [, tick] = useState(0);
  useEffect(() => {
    const t = setTimeout(() => tick((n) => n + 1), 300);
    return () => clearTimeout(t);
  }, [p.html]);
  if (!p.html.includes('data:image/') || !inlineImages(p.html).length) return null;
  const lang = localeTag();
  return (
    <div className="img-size-footer" title={translate('compose.imgSizeHint')}>
      <label>
        {translate('compose.imgSizeLabel')}{' '}
        <select value={p.size} onChange={(e) => p.onChange(e.target.value as ImageSize)}>
          {kSizeChoices.map((c) => (
            <option key={c} value={c}>
              {translate(kLabels[c])}
            </option>
          ))}
        </select>
      </label>
      <span className="img-estimate">{translate('compose.imgEstimate', { size: formatEstimate(messageEstimate(p.html, p.attachmentBytes, p.size), lang) })}</span>
    </div>
  );
}
