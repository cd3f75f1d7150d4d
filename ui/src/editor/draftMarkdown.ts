// Markdown of a prepared draft (from the assistant or an MCP client) as HTML for the composer.
// Only what those drafts use: paragraphs, bulleted and numbered lists, bold and italic. The text
// is escaped before any tag is made, so the draft's own markup never becomes markup.

const escape = (s: string) => s.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');

function inline(text: string): string {
  return escape(text)
    .replace(/\*\*(.+?)\*\*/g, '<strong>$1</strong>')
    .replace(/(^|[^*])\*(?!\s)([^*]+?)\*(?!\*)/g, '$1<em>$2</em>');
}

const kBullet = /^[-*•] /;
const kNumber = /^\d+[.)] /;

export function draftMarkdownToHtml(markdown: string): string {
  const blocks = markdown
    .replace(/\r\n?/g, '\n')
    .split(/\n\s*\n/)
    .map((b) => b.split('\n').filter((l) => l.trim() !== ''))
    .filter((lines) => lines.length > 0);
  return blocks
    .map((lines) => {
      const list = (tag: 'ul' | 'ol', marker: RegExp) => `<${tag}>${lines.map((l) => `<li><p>${inline(l.replace(marker, ''))}</p></li>`).join('')}</${tag}>`;
      if (lines.every((l) => kBullet.test(l))) return list('ul', kBullet);
      if (lines.every((l) => kNumber.test(l))) return list('ol', kNumber);
      return `<p>${lines.map(inline).join('<br>')}</p>`;
    })
    .join('');
}
