// The inline image node: data pictures with an own size choice (`data-size`, a `width` for a
// custom one, `data-size-auto` once stamped with the message's size), and its view with the size
// toolbar and the width handles.
import Image from '@tiptap/extension-image';
import { NodeViewWrapper, ReactNodeViewRenderer, type ReactNodeViewProps } from '@tiptap/react';
import { createContext, useContext, useEffect, useRef, useState, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { translate } from '../i18n';
import type { ImageSize } from '../prefs';
import { imageTarget, kSizeChoices, learnNatural, naturalOf, type ImageChoice } from './imageSizing';

export const ImageDefaultContext = createContext<ImageSize>('large');

const kSizeLabel: Record<ImageSize, string> = { small: 'compose.imgSmall', medium: 'compose.imgMedium', large: 'compose.imgLarge', original: 'compose.imgOriginal' };

export const SizedImage = Image.extend({
  addAttributes() {
    return {
      ...this.parent?.(),
      dataSize: {
        default: null,
        parseHTML: (el: HTMLElement) => {
          const v = el.getAttribute('data-size');
          return v && /^(small|medium|large|original|custom)$/.test(v) ? v : null;
        },
        renderHTML: (a: Record<string, unknown>) => (a.dataSize ? { 'data-size': a.dataSize } : {}),
      },
      dataSizeAuto: {
        default: false,
        parseHTML: (el: HTMLElement) => el.hasAttribute('data-size-auto'),
        renderHTML: (a: Record<string, unknown>) => (a.dataSizeAuto ? { 'data-size-auto': '' } : {}),
      },
      width: {
        default: null,
        parseHTML: (el: HTMLElement) => {
          const n = Number(el.getAttribute('width'));
          return Number.isFinite(n) && n > 0 ? Math.round(n) : null;
        },
        renderHTML: (a: Record<string, unknown>) => (a.width ? { width: String(a.width) } : {}),
      },
      height: { default: null, parseHTML: () => null, renderHTML: () => ({}) },
    };
  },
  addNodeView() {
    return ReactNodeViewRenderer(ImageView);
  },
}).configure({ inline: true, allowBase64: true });

export function editorWidth(dom: HTMLElement | null): number {
  const w = dom?.clientWidth ?? 0;
  return w > 0 ? Math.max(48, w) : 600;
}

function ImageView(p: ReactNodeViewProps) {
  const messageDefault = useContext(ImageDefaultContext);
  const src = String(p.node.attrs.src ?? '');
  const own = (p.node.attrs.dataSize as ImageChoice | null) ?? null;
  const width = (p.node.attrs.width as number | null) ?? null;
  const [natural, setNatural] = useState(() => naturalOf(src));
  const bar = useRef<HTMLDivElement>(null);
  const editable = p.editor.isEditable;
  const showBar = p.selected && editable;

  useEffect(() => setNatural(naturalOf(src)), [src]);

  const maxWidth = () => Math.min(natural?.w ?? 10_000, editorWidth(p.editor.view.dom as HTMLElement));
  const minWidth = () => Math.min(48, natural?.w ?? 48);
  const setCustom = (n: number) => p.updateAttributes({ dataSize: 'custom', width: Math.round(Math.max(minWidth(), Math.min(maxWidth(), n))), dataSizeAuto: false });
  const setChoice = (c: ImageSize | null) => p.updateAttributes({ dataSize: c, width: null, dataSizeAuto: false });
  const shownWidth = own === 'custom' && width ? width : null;
  const target = natural ? imageTarget(natural.w, natural.h, own, width, messageDefault) : null;
  const back = () => p.editor.commands.focus();

  const barKeys = (e: ReactKeyboardEvent<HTMLDivElement>) => {
    if (e.key === 'Escape' || (e.key === 'Enter' && (e.target as HTMLElement).getAttribute('role') === 'slider')) {
      e.preventDefault();
      back();
      return;
    }
    if ((e.key === 'ArrowLeft' || e.key === 'ArrowRight') && (e.target as HTMLElement).tagName === 'BUTTON') {
      const items = [...(bar.current?.querySelectorAll<HTMLElement>('button') ?? [])];
      const i = items.indexOf(e.target as HTMLElement);
      if (i >= 0 && items.length) {
        e.preventDefault();
        items[(i + (e.key === 'ArrowRight' ? 1 : items.length - 1)) % items.length].focus();
      }
    }
  };

  const sliderKeys = (e: ReactKeyboardEvent<HTMLSpanElement>) => {
    const current = shownWidth ?? Math.min(natural?.w ?? maxWidth(), maxWidth());
    const step = e.shiftKey ? 50 : 10;
    const next =
      e.key === 'ArrowLeft' || e.key === 'ArrowDown' ? current - step
      : e.key === 'ArrowRight' || e.key === 'ArrowUp' ? current + step
      : e.key === 'Home' ? 48
      : e.key === 'End' ? maxWidth()
      : null;
    if (next === null) return;
    e.preventDefault();
    e.stopPropagation();
    setCustom(next);
  };

  const drag = (side: 'left' | 'right') => (e: React.PointerEvent<HTMLSpanElement>) => {
    e.preventDefault();
    const img = (e.currentTarget.parentElement?.querySelector('img') ?? null) as HTMLImageElement | null;
    const start = e.clientX;
    const startWidth = img?.getBoundingClientRect().width ?? shownWidth ?? 300;
    const move = (ev: PointerEvent) => setCustom(startWidth + (side === 'right' ? ev.clientX - start : start - ev.clientX));
    const up = () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };

  const slider = (side: 'left' | 'right') => (
    <span
      className={`img-handle ${side}`}
      role="slider"
      tabIndex={0}
      aria-label={translate('compose.imgWidth')}
      title={translate('compose.imgWidthHint')}
      aria-valuemin={minWidth()}
      aria-valuemax={maxWidth()}
      aria-valuenow={shownWidth ?? Math.min(natural?.w ?? maxWidth(), maxWidth())}
      onKeyDown={sliderKeys}
      onPointerDown={drag(side)}
    />
  );

  return (
    <NodeViewWrapper as="span" className={showBar ? 'img-node selected' : 'img-node'} data-drag-handle="">
      {showBar && (
        <div className="img-size-bar" role="toolbar" aria-label={translate('compose.imgSizeLabel')} ref={bar} onKeyDown={barKeys} contentEditable={false}>
          {kSizeChoices.map((c) => {
            const active = own === c || (!own && c === messageDefault);
            return (
              <button key={c} type="button" aria-pressed={active} className={active ? 'on' : undefined} onMouseDown={(e) => e.preventDefault()} onClick={() => setChoice(c)}>
                {translate(kSizeLabel[c])}
              </button>
            );
          })}
          <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => setCustom(editorWidth(p.editor.view.dom as HTMLElement))}>
            {translate('compose.imgFit')}
          </button>
          {own && (
            <button type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => setChoice(null)}>
              {translate('compose.imgAuto')}
            </button>
          )}
          {target && <span className="img-dims">{translate('compose.imgDims', { w: target.width, h: target.height })}</span>}
        </div>
      )}
      {showBar && slider('left')}
      <img
        src={src}
        alt={String(p.node.attrs.alt ?? '')}
        title={p.node.attrs.title ? String(p.node.attrs.title) : undefined}
        width={shownWidth ?? undefined}
        draggable={false}
        onLoad={(e) => {
          const el = e.currentTarget;
          learnNatural(src, el.naturalWidth, el.naturalHeight);
          setNatural(naturalOf(src));
        }}
      />
      {showBar && slider('right')}
    </NodeViewWrapper>
  );
}

// Moves the focus into the selected image's size toolbar (Tab on a selected image).
export function focusImageBar(root: HTMLElement | null): boolean {
  const b = root?.querySelector<HTMLElement>('.img-node.selected .img-size-bar button');
  if (!b) return false;
  b.focus();
  return true;
}
