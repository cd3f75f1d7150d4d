// The board's drawer at the right, resizable by its left edge: drag, arrow keys in 20 px steps,
// Home or double-click for the default width. The width is kept per machine.
import { useEffect, useState, type ReactNode } from 'react';
import { translate } from '../i18n';
import { clampDrawer, kDrawer } from './model';
import { readDrawer, writeDrawer } from './prefs';

export function Drawer({ children, onClose }: { children: ReactNode; onClose: () => void }) {
  const [width, setWidth] = useState(() => readDrawer(window.innerWidth));
  useEffect(() => {
    const onResize = () => setWidth((w) => clampDrawer(w, window.innerWidth));
    window.addEventListener('resize', onResize);
    return () => window.removeEventListener('resize', onResize);
  }, []);
  const commit = (px: number) => {
    const w = clampDrawer(px, window.innerWidth);
    setWidth(w);
    writeDrawer(w);
  };
  return (
    <aside className="drawer" data-panel tabIndex={-1} ref={(el) => void (el && (el.style.width = `${width}px`))} aria-label={translate('tickets.drawer')}>
      <div
        className="drawer-edge"
        role="separator"
        aria-orientation="vertical"
        aria-valuenow={width}
        aria-label={translate('tickets.drawerWidth')}
        tabIndex={0}
        onDoubleClick={() => commit(kDrawer.def)}
        onKeyDown={(e) => {
          if (e.key === 'ArrowLeft') commit(width + kDrawer.step);
          else if (e.key === 'ArrowRight') commit(width - kDrawer.step);
          else if (e.key === 'Home') commit(kDrawer.def);
          else return;
          e.preventDefault();
        }}
        onPointerDown={(e) => {
          if (e.button !== 0) return;
          e.preventDefault();
          let last = width;
          const move = (m: PointerEvent) => {
            last = clampDrawer(window.innerWidth - m.clientX, window.innerWidth);
            setWidth(last);
          };
          const up = () => {
            window.removeEventListener('pointermove', move);
            window.removeEventListener('pointerup', up);
            commit(last);
          };
          window.addEventListener('pointermove', move);
          window.addEventListener('pointerup', up);
        }}
      />
      <button type="button" className="icon-btn drawer-x" aria-label={translate('common.close')} title={translate('common.close')} onClick={onClose}>
        ×
      </button>
      {children}
    </aside>
  );
}
