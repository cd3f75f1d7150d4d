// A width handle: drag updates the width live, release saves; arrows step by 10 px and save;
// Home and double-click restore the default.
import { translate } from '../i18n';

interface Props {
  label: 'sidebar.sidebarWidth' | 'sidebar.listWidth';
  width: number;
  defaultWidth: number;
  // The new width is the pointer's x less this element's parent's left edge.
  onChange: (px: number, commit: boolean) => void;
  list?: boolean;
}

export function WidthHandle({ label, width, defaultWidth, onChange, list }: Props) {
  const text = translate(label);
  return (
    <div
      className={list ? 'sb-resizer list-resizer' : 'sb-resizer'}
      role="separator"
      aria-orientation="vertical"
      aria-valuenow={width}
      tabIndex={0}
      aria-label={translate('sidebar.resizerAria', { label: text })}
      title={translate('sidebar.resizerTitle')}
      onPointerDown={(e) => {
        if (e.button !== 0) return;
        e.preventDefault();
        const parent = (e.currentTarget.parentElement ?? document.body).getBoundingClientRect();
        let last = width;
        const move = (m: PointerEvent) => {
          last = m.clientX - parent.left;
          onChange(last, false);
        };
        const up = () => {
          window.removeEventListener('pointermove', move);
          window.removeEventListener('pointerup', up);
          onChange(last, true);
        };
        window.addEventListener('pointermove', move);
        window.addEventListener('pointerup', up);
      }}
      onDoubleClick={() => onChange(defaultWidth, true)}
      onKeyDown={(e) => {
        if (e.key === 'Home') onChange(defaultWidth, true);
        else if (e.key === 'ArrowLeft') onChange(width - 10, true);
        else if (e.key === 'ArrowRight') onChange(width + 10, true);
        else return;
        e.preventDefault();
      }}
    />
  );
}
