// A composer placed inside another view (the ticket detail's reply), without the host's dialog.
import { useEffect, useRef, useState } from 'react';
import { useApp } from '../frame/AppContext';
import { translate } from '../i18n';
import { Composer, type ComposerHandle } from './Composer';
import { loadCompose, type LoadResult } from './loader';
import type { ComposeRequest, Finish } from './types';

export function InlineComposer(p: { request: ComposeRequest; onFinish?: (f: Finish) => void; handle?: React.MutableRefObject<ComposerHandle | null> }) {
  const app = useApp();
  const [load, setLoad] = useState<LoadResult | null>(null);
  const own = useRef<ComposerHandle | null>(null);
  const key = JSON.stringify(p.request);
  useEffect(() => {
    let live = true;
    setLoad(null);
    void loadCompose(p.request, app.accounts).then((r) => live && setLoad(r));
    return () => void (live = false);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [key]);
  if (!load) return <p className="compose-wait" role="status">{translate('compose.preparing')}</p>;
  if ('error' in load) return <div className="err" role="alert">{load.error}</div>;
  if ('noAccount' in load) return <p className="compose-wait">{translate('compose.noAccount')}</p>;
  return <Composer key={key} ready={load.ready} accounts={app.accounts} allowDiscard handle={p.handle ?? own} onDirty={() => undefined} onFinish={(f) => p.onFinish?.(f)} />;
}
