// The editor's extensions, and the HTML form of its schema used to compare pieces of a body
// (signatures, quotes) the way the editor itself writes them.
import { generateHTML, generateJSON, type Extensions } from '@tiptap/core';
import StarterKit from '@tiptap/starter-kit';
import { SizedImage } from './image';
import { intakeHtml } from './intake';
import { TemplateField } from './templateField';

const kLink = /^(?:https?:|mailto:)/i;

export function editorExtensions(): Extensions {
  return [
    StarterKit.configure({
      heading: { levels: [1, 2, 3] },
      codeBlock: false,
      link: {
        openOnClick: false,
        autolink: true,
        linkOnPaste: true,
        defaultProtocol: 'https',
        protocols: ['http', 'https', 'mailto'],
        isAllowedUri: (url) => kLink.test(url.trim()),
        HTMLAttributes: { rel: 'noopener noreferrer nofollow', target: null },
      },
    }),
    SizedImage,
    TemplateField,
  ];
}

let shared: Extensions | null = null;

// Outside HTML as the editor would hold it: through the intake, then the schema.
export function normaliseHtml(html: string): string {
  const clean = intakeHtml(html);
  if (!clean.replace(/<[^>]*>|&nbsp;|\s/g, '') && !/<img\b/i.test(clean)) return '';
  shared ??= editorExtensions();
  return generateHTML(generateJSON(clean, shared), shared);
}
