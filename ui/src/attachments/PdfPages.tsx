// The pages of a PDF one below the other; each is drawn only when it comes within 800 px of
// view (60 ms later), into a canvas kept within the pixel budget, and its drawing is cancelled
// when it leaves.
import { useEffect, useRef, useState } from 'react';
import type { PDFDocumentProxy, PDFPageProxy, RenderTask } from './pdf';
import { pdfPageWidth, pdfPixelRatio } from './zoom';

const kAheadPx = 800;
const kRenderDelayMs = 60;

export function PdfPages({ doc, zoom, onZoomStep }: { doc: PDFDocumentProxy; zoom: number; onZoomStep: (d: 1 | -1) => void }) {
  const stage = useRef<HTMLDivElement>(null);
  const [sizes, setSizes] = useState<{ w: number; h: number }[] | null>(null);
  const [stageW, setStageW] = useState(800);

  useEffect(() => {
    let gone = false;
    (async () => {
      const out: { w: number; h: number }[] = [];
      for (let i = 1; i <= doc.numPages; i++) {
        const page = await doc.getPage(i);
        const v = page.getViewport({ scale: 1 });
        out.push({ w: v.width, h: v.height });
      }
      if (!gone) setSizes(out);
    })().catch(() => !gone && setSizes([]));
    return () => {
      gone = true;
    };
  }, [doc]);

  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const measure = () => setStageW(el.clientWidth);
    measure();
    const ro = typeof ResizeObserver !== 'undefined' ? new ResizeObserver(measure) : null;
    ro?.observe(el);
    return () => ro?.disconnect();
  }, []);

  const width = pdfPageWidth(stageW, zoom);
  return (
    <div
      className="pv-stage pv-pdf"
      ref={stage}
      onWheel={(e) => {
        if (!e.ctrlKey && !e.metaKey) return;
        e.preventDefault();
        onZoomStep(e.deltaY < 0 ? 1 : -1);
      }}
    >
      {sizes?.map((s, i) => <PdfPage key={i} doc={doc} number={i + 1} width={width} height={(width * s.h) / s.w} root={stage} />)}
    </div>
  );
}

function PdfPage({ doc, number, width, height, root }: { doc: PDFDocumentProxy; number: number; width: number; height: number; root: React.RefObject<HTMLDivElement | null> }) {
  const box = useRef<HTMLDivElement>(null);
  const canvas = useRef<HTMLCanvasElement>(null);
  const [near, setNear] = useState(false);

  useEffect(() => {
    if (box.current) {
      box.current.style.width = `${width}px`;
      box.current.style.height = `${height}px`;
    }
  }, [width, height]);

  useEffect(() => {
    const el = box.current;
    if (!el || typeof IntersectionObserver === 'undefined') {
      setNear(true);
      return;
    }
    const io = new IntersectionObserver((entries) => setNear(entries.some((e) => e.isIntersecting)), { root: root.current, rootMargin: `${kAheadPx}px 0px` });
    io.observe(el);
    return () => io.disconnect();
  }, [root]);

  useEffect(() => {
    if (!near) return;
    let task: RenderTask | null = null;
    let gone = false;
    const timer = setTimeout(async () => {
      try {
        const page: PDFPageProxy = await doc.getPage(number);
        if (gone || !canvas.current) return;
        const base = page.getViewport({ scale: 1 });
        const display = width / base.width;
        const ratio = pdfPixelRatio(width, height, window.devicePixelRatio);
        const viewport = page.getViewport({ scale: display * ratio });
        const c = canvas.current;
        c.width = Math.floor(viewport.width);
        c.height = Math.floor(viewport.height);
        c.style.width = `${width}px`;
        c.style.height = `${height}px`;
        task = page.render({ canvas: c, viewport });
        await task.promise;
        box.current?.classList.add('rendered');
      } catch {
        // A cancelled or failed page stays blank; the others still draw.
      }
    }, kRenderDelayMs);
    return () => {
      gone = true;
      clearTimeout(timer);
      task?.cancel();
    };
  }, [near, doc, number, width, height]);

  return (
    <div className="pv-page" ref={box}>
      <canvas ref={canvas} />
    </div>
  );
}
