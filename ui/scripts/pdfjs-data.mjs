// A build step: the PDF renderer's data files (character maps, standard fonts, image decoders,
// colour profiles) copied from the pinned package to dist/pdfjs/, served beside the application.
import { cpSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

export const pdfjsDataDirs = ['cmaps', 'standard_fonts', 'wasm', 'iccs'];

export function pdfjsData() {
  return {
    name: 'torvelle-pdfjs-data',
    apply: 'build',
    writeBundle() {
      for (const dir of pdfjsDataDirs) {
        cpSync(fileURLToPath(new URL(`../node_modules/pdfjs-dist/${dir}`, import.meta.url)), fileURLToPath(new URL(`../dist/pdfjs/${dir}`, import.meta.url)), {
          recursive: true,
        });
      }
    },
  };
}
