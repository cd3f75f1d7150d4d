// The speech model download's bar and line, shown by the dictation dialog and the dictation
// settings alike.
import { translate } from '../../i18n';
import { formatSize } from '../../i18n/format';
import { downloadPercent } from './dictation';
import './aids.css';

export function DownloadProgress({ download: d, name }: { download: { model: string; received: number; total: number; preparing: boolean }; name?: string }) {
  const pct = downloadPercent(d.received, d.total, d.preparing);
  const label = name ?? d.model;
  return (
    <div className="dict-progress" data-field="dict-progress">
      <div className="bar" role="progressbar" aria-valuemin={0} aria-valuemax={100} aria-valuenow={pct}>
        <span style={{ width: `${pct}%` }} />
      </div>
      <div className="muted">{d.preparing ? translate('compose.dictPreparing', { name: label }) : translate('compose.dictProgress', { name: label, pct, received: formatSize(d.received), total: formatSize(d.total) })}</div>
    </div>
  );
}
