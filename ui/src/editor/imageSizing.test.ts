// @vitest-environment jsdom
import { Editor } from '@tiptap/core';
import { describe, expect, it } from 'vitest';
import { outgoingHtml, stampedImageSize, unfilledFields } from './body';
import { estimateBytes, formatEstimate, imageTarget } from './imageSizing';
import { editorExtensions } from './schema';
import { fieldRanges } from './templateField';

describe('image targets', () => {
  it('scale the longer side down to the size, never up, and follow a custom width', () => {
    const cases: [number, number, Parameters<typeof imageTarget>[2], number | null, Parameters<typeof imageTarget>[4], { shownWidth: number | null; width: number; height: number }][] = [
      [4000, 3000, null, null, 'large', { shownWidth: null, width: 1600, height: 1200 }],
      [3000, 4000, 'small', null, 'large', { shownWidth: null, width: 480, height: 640 }],
      [800, 600, 'medium', null, 'large', { shownWidth: null, width: 800, height: 600 }],
      [4000, 3000, null, null, 'original', { shownWidth: null, width: 4000, height: 3000 }],
      [4000, 3000, 'custom', 300.4, 'small', { shownWidth: 300, width: 600, height: 450 }],
      [500, 100, 'custom', 400, 'large', { shownWidth: 400, width: 500, height: 100 }],
      [500, 100, 'custom', 900, 'large', { shownWidth: 500, width: 500, height: 100 }],
      [10000, 1, 'small', null, 'large', { shownWidth: null, width: 640, height: 1 }],
      [4000, 3000, 'custom', 0, 'medium', { shownWidth: null, width: 1024, height: 768 }],
    ];
    for (const [w, h, choice, custom, def, want] of cases) expect(imageTarget(w, h, choice, custom, def), `${w}x${h} ${choice} ${custom} ${def}`).toEqual(want);
  });
});

describe('the size estimate', () => {
  const data = 'data:image/png;base64,' + 'A'.repeat(4000);
  const natural = { w: 2000, h: 1000 };

  it('counts two pasted copies of one image once', () => {
    const one = { src: data, natural, target: { width: 2000, height: 1000 } };
    expect(estimateBytes(100, 0, [one, { ...one }])).toBe(estimateBytes(100, 0, [one]));
    expect(estimateBytes(100, 0, [one])).toBeCloseTo(2 * (200 + 2048) + 1.37 * 3000);
    // The same picture at another size is another image.
    expect(estimateBytes(100, 0, [one, { ...one, target: { width: 1000, height: 500 } }])).toBeGreaterThan(estimateBytes(100, 0, [one]));
  });

  it('shrinks a scaled JPEG or PNG, but not other kinds', () => {
    const small = { width: 200, height: 100 };
    const png = estimateBytes(0, 1000, [{ src: data, natural, target: small }]);
    expect(png).toBeCloseTo(2 * 2048 + 1370 + 1.37 * Math.min(3000, 3000 * 0.01, 20000 * 0.45));
    const gif = estimateBytes(0, 0, [{ src: data.replace('png', 'gif'), natural, target: small }]);
    expect(gif).toBeCloseTo(2 * 2048 + 1.37 * 3000);
  });

  it('reads as kilobytes, or megabytes from 0.95 MB on', () => {
    expect([10, 600, 900 * 1024, 0.95 * 1024 * 1024, 5.25 * 1024 * 1024].map((b) => formatEstimate(b, 'en'))).toEqual(['1 KB', '1 KB', '900 KB', '1.0 MB', '5.3 MB']);
    expect(formatEstimate(1.5 * 1024 * 1024, 'pl')).toBe('1,5 MB');
  });
});

describe('outgoing bodies', () => {
  const img = (attrs: string) => `<img src="data:image/png;base64,AAAA" ${attrs}>`;

  it('stamp the message size on images without their own and drop field marks', () => {
    const out = outgoingHtml(`<p>Dear <mark data-tpl-field="Name">Anna</mark></p>${img('')}${img('data-size="small"')}${img('data-size="medium" data-size-auto=""')}<img src="https://x.pl/a.png">`, 'large');
    expect(out).not.toContain('<mark');
    expect(out).toContain('Dear Anna');
    const sizes = [...out.matchAll(/<img[^>]*>/g)].map((m) => m[0]);
    expect(sizes[0]).toMatch(/data-size="large" data-size-auto=""/);
    expect(sizes[1]).toMatch(/data-size="small"/);
    expect(sizes[1]).not.toContain('data-size-auto');
    expect(sizes[2]).toMatch(/data-size="large" data-size-auto=""/);
    expect(sizes[3]).not.toContain('data-size');
  });

  it('give back the message size of a reopened draft and the fields still to fill', () => {
    expect(stampedImageSize(`${img('data-size="small"')}${img('data-size="medium" data-size-auto=""')}`)).toBe('medium');
    expect(stampedImageSize(img('data-size="small"'))).toBeNull();
    expect(unfilledFields('<mark data-tpl-field="Name">[Name]</mark> <mark data-tpl-field="Date">12 May</mark> <mark data-tpl-field="Name">[Name]</mark> <mark data-tpl-field="Nr">[Nr]</mark>')).toEqual(['Name', 'Nr']);
  });
});

describe('template fields in the editor', () => {
  const make = () =>
    new Editor({
      extensions: editorExtensions(),
      content: '<p>Hello <mark data-tpl-field="Name">[Name]</mark>, order <mark data-tpl-field="Nr">[Nr]</mark>.</p>',
    });

  it('Tab and Shift+Tab select the next and previous field, wrapping around', () => {
    const ed = make();
    const press = (shift: boolean) => {
      const ev = new KeyboardEvent('keydown', { key: 'Tab', shiftKey: shift, bubbles: true, cancelable: true });
      ed.view.someProp('handleKeyDown', (f) => f(ed.view, ev));
      return ed.state.doc.textBetween(ed.state.selection.from, ed.state.selection.to);
    };
    ed.commands.setTextSelection(1);
    expect([press(false), press(false), press(false), press(true), press(true)]).toEqual(['[Name]', '[Nr]', '[Name]', '[Nr]', '[Name]']);
    ed.destroy();
  });

  it('lose the mark once the text is no longer a placeholder', () => {
    const ed = make();
    const name = fieldRanges(ed.state.doc)[0];
    ed.chain().setTextSelection({ from: name.from, to: name.to }).insertContent('Anna').run();
    expect(fieldRanges(ed.state.doc).map((r) => r.field)).toEqual(['Nr']);
    expect(ed.getHTML()).toContain('Hello Anna,');
    expect(unfilledFields(ed.getHTML())).toEqual(['Nr']);
    ed.destroy();
  });
});
