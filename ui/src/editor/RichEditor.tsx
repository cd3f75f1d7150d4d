// The rich-text editor of the composer, the signature card and the template editor. Content is
// HTML; whatever arrives from outside goes through the intake before the editor's schema.
import type { Editor } from '@tiptap/core';
import { NodeSelection } from '@tiptap/pm/state';
import type { EditorView } from '@tiptap/pm/view';
import { EditorContent, useEditor, useEditorState } from '@tiptap/react';
import { useEffect, useRef, useState, type FormEvent, type ReactNode } from 'react';
import { translate } from '../i18n';
import { useSystemDark } from '../mail/viewPrefs';
import { composeImageSize, lightBackground, setLightBackground, type ImageSize } from '../prefs';
import { Icon } from '../shell/Icon';
import { focusImageBar, ImageDefaultContext } from './image';
import { intakeHtml } from './intake';
import './editor.css';
import { editorExtensions } from './schema';

export interface RichEditorProps {
  // HTML from outside; it passes the intake. A later value replaces the content only when it
  // differs from what the editor last reported.
  value: string;
  onChange?: (html: string) => void;
  onReady?: (editor: Editor) => void;
  extraTools?: ReactNode;
  // The owner's key handler runs before the editor's; true means the key was used.
  onKeyDown?: (e: KeyboardEvent) => boolean;
  minHeight?: number;
  editable?: boolean;
  imageDefault?: ImageSize;
  label?: string;
  children?: ReactNode;
}

// A link target as typed: a value without a scheme is a web address.
export function linkTarget(typed: string): string {
  const v = typed.trim();
  if (!v) return '';
  return /^[a-z][a-z0-9+.-]*:/i.test(v) ? v : `https://${v}`;
}

const readFile = (f: File) =>
  new Promise<string>((resolve, reject) => {
    const r = new FileReader();
    r.onload = () => resolve(String(r.result ?? ''));
    r.onerror = () => reject(r.error);
    r.readAsDataURL(f);
  });

function imageFiles(list: FileList | null | undefined): File[] {
  return [...(list ?? [])].filter((f) => f.type.startsWith('image/') && f.type !== 'image/svg+xml');
}

async function insertImages(editor: Editor, files: File[], at?: number) {
  const nodes = [];
  for (const f of files) {
    try {
      const src = await readFile(f);
      if (src.startsWith('data:image/')) nodes.push({ type: 'image', attrs: { src, alt: f.name } });
    } catch {
      // an unreadable file is left out
    }
  }
  if (!nodes.length || editor.isDestroyed) return;
  const chain = editor.chain().focus();
  (at === undefined ? chain : chain.setTextSelection(at)).insertContent(nodes).run();
}

const lightListeners = new Set<() => void>();

export function RichEditor(p: RichEditorProps) {
  const reported = useRef<string | null>(null);
  // The value the content was last taken from: a new one replaces the content, a re-render with
  // the same one does not (the editor's own form of it differs from the text it came as).
  const applied = useRef(p.value);
  // Built once: options rebuilt on every render would be handed to the editor again each time.
  const [extensions] = useState(editorExtensions);
  const [initial] = useState(() => intakeHtml(p.value));
  const props = useRef(p);
  props.current = p;
  const [linkOpen, setLinkOpen] = useState(false);
  const [linkValue, setLinkValue] = useState('');
  const [light, setLight] = useState(() => lightBackground('editor'));
  const dark = useSystemDark();
  const fileInput = useRef<HTMLInputElement>(null);
  const holder = useRef<HTMLDivElement>(null);

  const editor = useEditor({
    extensions,
    content: initial,
    editable: p.editable !== false,
    immediatelyRender: true,
    shouldRerenderOnTransaction: false,
    editorProps: {
      attributes: { class: 'rich-body', ...(p.label ? { 'aria-label': p.label } : {}), role: 'textbox', 'aria-multiline': 'true' },
      handleKeyDown: (view: EditorView, e: KeyboardEvent) => {
        if (props.current.onKeyDown?.(e)) return true;
        if (e.key === 'Tab' && !e.shiftKey && view.state.selection instanceof NodeSelection && view.state.selection.node.type.name === 'image') {
          if (focusImageBar(holder.current)) {
            e.preventDefault();
            return true;
          }
        }
        return false;
      },
      handlePaste: (_view: EditorView, e: ClipboardEvent) => {
        const files = imageFiles(e.clipboardData?.files);
        if (!files.length || !editorRef.current) return false;
        e.preventDefault();
        void insertImages(editorRef.current, files);
        return true;
      },
      handleDrop: (view: EditorView, e: DragEvent) => {
        const files = imageFiles(e.dataTransfer?.files);
        if (!files.length || !editorRef.current) return false;
        e.preventDefault();
        const at = view.posAtCoords({ left: e.clientX, top: e.clientY })?.pos;
        void insertImages(editorRef.current, files, at);
        return true;
      },
      // Outside HTML pasted as text/html passes the same intake as everything else.
      transformPastedHTML: (html: string) => intakeHtml(html),
    },
    onUpdate: ({ editor: ed, transaction }) => {
      // Only a change someone made: not a plugin tidying the document on a mere selection change.
      if (!transaction.docChanged) return;
      const html = ed.getHTML();
      reported.current = html;
      props.current.onChange?.(html);
    },
  });
  const editorRef = useRef<Editor | null>(null);
  editorRef.current = editor;

  useEffect(() => {
    if (editor) props.current.onReady?.(editor);
  }, [editor]);

  useEffect(() => {
    if (!editor || editor.isDestroyed) return;
    if (p.value === applied.current) return;
    applied.current = p.value;
    if (p.value === reported.current) return;
    const clean = intakeHtml(p.value);
    if (clean === reported.current) return;
    editor.commands.setContent(clean, { emitUpdate: false });
    reported.current = editor.getHTML();
  }, [editor, p.value]);

  useEffect(() => {
    // Switching editability is no edit: without `false` the editor reports it as a change.
    if (editor && editor.isEditable !== (p.editable !== false)) editor.setEditable(p.editable !== false, false);
  }, [editor, p.editable]);

  useEffect(() => {
    const l = () => setLight(lightBackground('editor'));
    lightListeners.add(l);
    const onStorage = (e: StorageEvent) => (e.key === null || e.key === 'quillmar.light.editor') && l();
    window.addEventListener('storage', onStorage);
    return () => {
      lightListeners.delete(l);
      window.removeEventListener('storage', onStorage);
    };
  }, []);

  const active = useEditorState({
    editor,
    selector: ({ editor: ed }) => ({
      bold: ed?.isActive('bold') ?? false,
      italic: ed?.isActive('italic') ?? false,
      underline: ed?.isActive('underline') ?? false,
      bullet: ed?.isActive('bulletList') ?? false,
      ordered: ed?.isActive('orderedList') ?? false,
      quote: ed?.isActive('blockquote') ?? false,
      link: ed?.isActive('link') ?? false,
    }),
  });

  const editable = p.editable !== false;
  const keep = (e: React.MouseEvent) => e.preventDefault();
  const tool = (label: string, on: boolean, run: () => void, content: ReactNode) => (
    <button type="button" className={on ? 'tool on' : 'tool'} aria-pressed={on} title={label} aria-label={label} disabled={!editable} onMouseDown={keep} onClick={run}>
      {content}
    </button>
  );

  const openLink = () => {
    setLinkValue(String(editor?.getAttributes('link').href ?? ''));
    setLinkOpen((o) => !o);
  };
  const applyLink = (e: FormEvent) => {
    e.preventDefault();
    if (!editor) return;
    const href = linkTarget(linkValue);
    if (!href) editor.chain().focus().extendMarkRange('link').unsetLink().run();
    else if (/^(?:https?:|mailto:)/i.test(href)) {
      if (editor.state.selection.empty && !editor.isActive('link')) editor.chain().focus().insertContent({ type: 'text', text: href, marks: [{ type: 'link', attrs: { href } }] }).run();
      else editor.chain().focus().extendMarkRange('link').setLink({ href }).run();
    }
    setLinkOpen(false);
  };

  const minHeight = p.minHeight ?? 150;
  return (
    <ImageDefaultContext.Provider value={p.imageDefault ?? composeImageSize()}>
      <div className={dark && light ? 'rich-editor light' : 'rich-editor'} ref={holder}>
        <div className="rich-tools" role="toolbar" aria-label={translate('compose.formatting')}>
          {tool(translate('compose.bold'), active?.bold ?? false, () => editor?.chain().focus().toggleBold().run(), <b>B</b>)}
          {tool(translate('compose.italic'), active?.italic ?? false, () => editor?.chain().focus().toggleItalic().run(), <i>I</i>)}
          {tool(translate('compose.underline'), active?.underline ?? false, () => editor?.chain().focus().toggleUnderline().run(), <u>U</u>)}
          <span className="tool-sep" />
          {tool(translate('compose.bulletList'), active?.bullet ?? false, () => editor?.chain().focus().toggleBulletList().run(), <Icon name="listBullet" />)}
          {tool(translate('compose.numberList'), active?.ordered ?? false, () => editor?.chain().focus().toggleOrderedList().run(), <Icon name="listNumber" />)}
          {tool(translate('compose.quote'), active?.quote ?? false, () => editor?.chain().focus().toggleBlockquote().run(), <Icon name="quote" />)}
          <span className="tool-sep" />
          {tool(translate('compose.link'), active?.link ?? false, openLink, <Icon name="link" />)}
          {tool(translate('compose.insertImage'), false, () => fileInput.current?.click(), <Icon name="image" />)}
          <input
            ref={fileInput}
            type="file"
            accept="image/png,image/jpeg,image/gif,image/webp"
            multiple
            hidden
            onChange={(e) => {
              const files = imageFiles(e.currentTarget.files);
              e.currentTarget.value = '';
              if (editor && files.length) void insertImages(editor, files);
            }}
          />
          {p.extraTools}
          {dark && (
            <button
              type="button"
              className={light ? 'tool on' : 'tool'}
              aria-pressed={light}
              title={translate('compose.lightColors')}
              aria-label={translate('compose.lightColors')}
              onMouseDown={keep}
              onClick={() => {
                setLightBackground('editor', !light);
                lightListeners.forEach((l) => l());
              }}
            >
              <Icon name="sun" />
            </button>
          )}
        </div>
        {linkOpen && (
          <form className="link-form" onSubmit={applyLink}>
            <input
              type="text"
              autoFocus
              value={linkValue}
              placeholder={translate('compose.linkPlaceholder')}
              aria-label={translate('compose.link')}
              onChange={(e) => setLinkValue(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape') {
                  e.preventDefault();
                  e.stopPropagation();
                  setLinkOpen(false);
                  editor?.commands.focus();
                }
              }}
            />
            <button type="submit" className="secondary">
              {linkValue.trim() ? translate('compose.insertLink') : translate('compose.removeLink')}
            </button>
          </form>
        )}
        <EditorContent
          editor={editor}
          className="rich-content"
          ref={(el: HTMLDivElement | null) => {
            if (el) el.style.minHeight = `${minHeight}px`;
          }}
        />
        {p.children}
      </div>
    </ImageDefaultContext.Provider>
  );
}
