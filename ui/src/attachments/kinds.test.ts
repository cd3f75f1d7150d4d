import { describe, expect, it } from 'vitest';
import { attachmentSize, extensionBadge, imageDisplayType, previewKind, previewable } from './kinds';
import { imageFit, keepPointScroll, pdfPixelRatio, pdfZoomStep, wheelZoom } from './zoom';

describe('preview kind', () => {
  it.each([
    ['Report.PDF ', 'application/octet-stream', 'pdf'],
    ['scan.pdf..', '', 'pdf'],
    ['photo.JPEG', 'application/octet-stream', 'image'],
    ['logo.svg', 'image/svg+xml', 'image'],
    ['.png', '', 'image'],
    ['picture', ' Image/PJPEG ', 'image'],
    ['noext', 'application/x-pdf', 'pdf'],
    ['noext', 'image/tiff', null],
    // A known extension decides even against the type: a .docx said to be a PDF is not previewed.
    ['offer.docx', 'application/pdf', null],
    ['archive.tar.gz', 'image/png', null],
  ])('%j (%j) is %s', (name, mime, kind) => {
    expect(previewKind(name, mime)).toBe(kind);
  });

  it('sends a PDF above 30 MiB to its program', () => {
    expect(previewable('big.pdf', 'application/pdf', 40 * 1_048_576)).toBe(false);
    expect(previewable('ok.pdf', 'application/pdf', 31_457_280)).toBe(true);
  });

  it.each([
    ['a.jpg', '', 'image/jpeg'],
    ['a.svg', 'image/png', 'image/svg+xml'],
    ['a', 'image/pjpeg', 'image/jpeg'],
    ['a', 'image/x-ms-bmp', 'image/bmp'],
    ['a', 'text/html', 'application/octet-stream'],
    ['a.exe', 'text/html', 'application/octet-stream'],
  ])('an image %j (%j) is shown as %s', (name, mime, type) => {
    expect(imageDisplayType(name, mime)).toBe(type);
  });
});

describe('attachment sizes and badges', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1_048_575, '1024 KB'],
    [1_048_576, '1.0 MB'],
    [3_500_000, '3.3 MB'],
  ])('%i bytes read %s', (bytes, text) => {
    expect(attachmentSize(bytes)).toBe(text);
  });

  it.each([
    ['a.pdf', 'PDF'],
    ['a.jpeg', 'JPEG'],
    ['a.abcde', null],
    ['a.tar.gz', 'GZ'],
    ['noext', null],
    ['a.', null],
    ['a.x-y', null],
  ])('%s carries badge %s', (name, badge) => {
    expect(extensionBadge(name)).toBe(badge);
  });
});

describe('preview zoom', () => {
  it('fits an image without enlarging it, and takes 800×600 when its size is unknown', () => {
    expect(imageFit(1000, 800, 400, 300)).toBe(1);
    expect(imageFit(432, 1000, 800, 600)).toBe(0.5);
    expect(imageFit(432, 1000, 0, 0)).toBe(0.5);
  });

  it('zooms with the wheel within 1..8 and snaps back to exactly 1', () => {
    expect(wheelZoom(1, -100, 0)).toBe(1.28);
    expect(wheelZoom(1.1, 40, 0)).toBe(1);
    expect(wheelZoom(1.5, 1000, 0)).toBe(1);
    expect(wheelZoom(7, -3000, 0)).toBe(8);
    // Three lines are 90 px.
    expect(wheelZoom(2, 3, 1)).toBe(wheelZoom(2, 90, 0));
  });

  it('keeps the point under the pointer in place', () => {
    // The pointer 100 px into a view scrolled by 50: the content point 150 doubles to 300.
    expect(keepPointScroll(50, 100, 1, 2)).toBe(200);
  });

  it('steps the PDF zoom to the next listed step from any zoom', () => {
    expect(pdfZoomStep(1, 1)).toBe(1.25);
    expect(pdfZoomStep(1.1, -1)).toBe(1);
    expect(pdfZoomStep(0.5, -1)).toBe(0.5);
    expect(pdfZoomStep(3, 1)).toBe(3);
  });

  it('limits a page canvas to the pixel budget but never below a quarter', () => {
    expect(pdfPixelRatio(800, 1000, 2)).toBe(2);
    expect(pdfPixelRatio(4000, 4000, 2)).toBe(1);
    expect(pdfPixelRatio(40000, 40000, 2)).toBe(0.25);
  });
});
