// Internal notes: the editor (add or edit) and one note in the thread with its inline delete
// question. Only the user's own notes can be edited; a note by the AI or a rule can be deleted.
import { useEffect, useRef, useState } from 'react';
import { core } from '../../api';
import { errorText } from '../../api/errorText';
import { translate } from '../../i18n';
import { pastRelativeTime } from '../../i18n/format';
import { actorLabel, type Note } from './logic';

export function NoteEditor({ ticketId, note, onDone }: { ticketId: number; note: Note | null; onDone: (saved: boolean) => void }) {
  const [text, setText] = useState(note?.text ?? '');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const area = useRef<HTMLTextAreaElement>(null);
  useEffect(() => area.current?.focus(), []);
  const trimmed = text.trim();
  const unchanged = note !== null && trimmed === note.text.trim();
  const canSave = !busy && trimmed !== '' && !unchanged;

  const save = async () => {
    if (!canSave) return;
    setBusy(true);
    setError(null);
    try {
      if (note) await core.noteUpdate(note.id, trimmed);
      else await core.noteAdd(ticketId, trimmed);
      onDone(true);
    } catch (e) {
      setError(translate(note ? 'tickets.noteSaveFailed' : 'tickets.noteFailed', { error: errorText(e) }));
      setBusy(false);
    }
  };

  return (
    <div className="inote editing" data-note-editor>
      <div className="inote-head">
        {translate('tickets.noteInternal')} · {translate('tickets.noteHidden')}
      </div>
      <textarea
        ref={area}
        value={text}
        placeholder={translate('tickets.notePlaceholder')}
        aria-label={translate('tickets.noteInternal')}
        rows={4}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && (e.ctrlKey || e.metaKey)) {
            e.preventDefault();
            void save();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            onDone(false);
          }
        }}
      />
      {error && (
        <div className="err" role="alert">
          {error}
        </div>
      )}
      <div className="row">
        <button type="button" className="primary" disabled={!canSave} onClick={() => void save()}>
          {translate(note ? 'common.save' : 'common.add')}
        </button>
        <button type="button" onClick={() => onDone(false)}>
          {translate('common.cancel')}
        </button>
      </div>
    </div>
  );
}

export function NoteItem({ note, onEdit, onDeleted }: { note: Note; onEdit: () => void; onDeleted: () => void }) {
  const [asking, setAsking] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const remove = async () => {
    setError(null);
    try {
      await core.noteDelete(note.id);
      onDeleted();
    } catch (e) {
      setError(translate('tickets.noteDeleteFailed', { error: errorText(e) }));
    }
  };
  const head = [translate('tickets.noteInternal'), actorLabel(note.author)];
  if (note.origin) head.push(translate('tickets.noteOn', { name: note.origin }));
  head.push(pastRelativeTime(note.at));
  if (note.edited) head.push(translate('tickets.noteEdited'));
  return (
    <div className="inote" data-note={note.id}>
      <div className="inote-head">{head.join(' · ')}</div>
      <div className="inote-text">{note.text}</div>
      <div className="hint">{translate('tickets.noteHidden')}</div>
      {asking ? (
        <div className="row" role="alert">
          <span>{translate('tickets.noteDeleteAsk')}</span>
          <button type="button" className="danger" onClick={() => void remove()}>
            {translate('common.delete')}
          </button>
          <button type="button" onClick={() => setAsking(false)}>
            {translate('common.cancel')}
          </button>
        </div>
      ) : (
        <div className="row">
          {note.author === 'user' && (
            <button type="button" className="link" onClick={onEdit}>
              {translate('common.edit')}
            </button>
          )}
          <button type="button" className="link" onClick={() => setAsking(true)}>
            {translate('common.delete')}
          </button>
        </div>
      )}
      {error && (
        <div className="err" role="alert">
          {error}
        </div>
      )}
    </div>
  );
}
