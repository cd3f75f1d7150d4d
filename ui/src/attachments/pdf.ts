// The PDF renderer, loaded only when a PDF is first previewed (its own chunk). Documents open
// from bytes with script evaluation off, XFA forms off and rendering past damaged parts; its
// worker is a module worker of this page and its data files come from the page's own /pdfjs/.
import { GlobalWorkerOptions, getDocument, type PDFDocumentLoadingTask } from 'pdfjs-dist';
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';

GlobalWorkerOptions.workerSrc = workerUrl;

export function openPdf(bytes: ArrayBuffer): PDFDocumentLoadingTask {
  const base = new URL('/pdfjs/', window.location.href).href;
  return getDocument({
    data: new Uint8Array(bytes),
    cMapUrl: `${base}cmaps/`,
    cMapPacked: true,
    standardFontDataUrl: `${base}standard_fonts/`,
    wasmUrl: `${base}wasm/`,
    iccUrl: `${base}iccs/`,
    enableXfa: false,
    stopAtErrors: false,
    isEvalSupported: false,
  });
}

export type { PDFDocumentLoadingTask, PDFDocumentProxy, PDFPageProxy, RenderTask } from 'pdfjs-dist';
