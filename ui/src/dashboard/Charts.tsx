// The two bar charts as plain SVG: the incoming tickets per day and the report's new and closed
// tickets per day, with the shared axis scale and the day labels of the current language.
import { useEffect, useRef, useState, type RefObject } from 'react';
import { localeTag, translate, translatePlural } from '../i18n';
import { axisScale, dayLabel } from './format';
import { inflowLabelEvery, labelledDays, reportLabelEvery } from './lists';

function useWidth(min: number): [RefObject<HTMLDivElement | null>, number] {
  const ref = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(520);
  useEffect(() => {
    const el = ref.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => setWidth(Math.max(min, Math.floor(el.clientWidth))));
    ro.observe(el);
    setWidth(Math.max(min, Math.floor(el.clientWidth)));
    return () => ro.disconnect();
  }, [min]);
  return [ref, width];
}

const longDate = (day: string) => {
  const [y, m, d] = day.split('-').map(Number);
  return new Date(y, m - 1, d).toLocaleDateString(localeTag(), { weekday: 'long', day: 'numeric', month: 'long' });
};

function Grid({ ticks, x0, x1, y }: { ticks: number[]; x0: number; x1: number; y: (v: number) => number }) {
  return (
    <g className="inflow-grid">
      {ticks.map((t) => (
        <g key={t}>
          <line x1={x0} x2={x1} y1={y(t)} y2={y(t)} />
          <text className="inflow-axis" x={x0 - 6} y={y(t) + 4} textAnchor="end">
            {t}
          </text>
        </g>
      ))}
    </g>
  );
}

export function InflowChart({ days, period }: { days: { day: string; count: number }[]; period: number }) {
  const [ref, width] = useWidth(260);
  const [hover, setHover] = useState<number | null>(null);
  useEffect(() => setHover(null), [period]);
  const H = 170, L = 34, R = 8, T = 14, B = 26;
  const plotW = width - L - R;
  const slot = days.length ? plotW / days.length : plotW;
  const scale = axisScale(Math.max(0, ...days.map((d) => d.count)));
  const y = (v: number) => T + (H - T - B) * (1 - v / scale.top);
  const barW = Math.max(2, slot * (period <= 7 ? 0.56 : 0.68));
  const labels = labelledDays(days.length, inflowLabelEvery(days.length, slot));
  const tip = hover !== null ? days[hover] : null;
  return (
    <div className="inflow-plot" ref={ref}>
      <svg width={width} height={H} role="img" aria-label={translate('shell.chartAria', { days: period })}>
        <Grid ticks={scale.ticks} x0={L} x1={width - R} y={y} />
        {days.map((d, i) => {
          const cx = L + slot * i + slot / 2;
          return (
            <g key={d.day} aria-label={`${longDate(d.day)}: ${d.count} ${translatePlural('shell.newTicketsWord', d.count)}`} onMouseEnter={() => setHover(i)} onMouseLeave={() => setHover(null)}>
              <rect className="inflow-slot" x={L + slot * i} y={T} width={slot} height={H - T - B} />
              {d.count > 0 && <rect className={hover === i ? 'inflow-bar on' : 'inflow-bar'} x={cx - barW / 2} y={y(d.count)} width={barW} height={y(0) - y(d.count)} rx={Math.min(3, barW / 2)} />}
              {labels.has(i) && (
                <text className="inflow-axis" x={cx} y={H - 8} textAnchor="middle">
                  {dayLabel(d.day)}
                </text>
              )}
            </g>
          );
        })}
      </svg>
      {tip && (
        <div className="inflow-tip" role="status">
          <b>{tip.count}</b> {translatePlural('shell.newTicketsWord', tip.count)} · {longDate(tip.day)}
        </div>
      )}
    </div>
  );
}

export function ReportChart({ days }: { days: { day: string; newTickets: number; closed: number }[] }) {
  const [ref, width] = useWidth(260);
  const [hover, setHover] = useState<number | null>(null);
  const H = 150, L = 34, R = 8, T = 12, B = 24;
  const plotW = width - L - R;
  const slot = days.length ? plotW / days.length : plotW;
  const scale = axisScale(Math.max(0, ...days.map((d) => Math.max(d.newTickets, d.closed))));
  const y = (v: number) => T + (H - T - B) * (1 - v / scale.top);
  const barW = Math.max(1, slot * 0.36);
  const labels = labelledDays(days.length, reportLabelEvery(days.length, plotW));
  const tip = hover !== null ? days[hover] : null;
  return (
    <div className="inflow-plot" ref={ref}>
      <div className="report-legend">
        <span className="report-key new" /> {translate('shell.reportNew')} <span className="report-key closed" /> {translate('shell.reportClosed')}
      </div>
      <svg width={width} height={H} role="img" aria-label={translate('shell.reportChartAria')}>
        <Grid ticks={scale.ticks} x0={L} x1={width - R} y={y} />
        {days.map((d, i) => {
          const cx = L + slot * i + slot / 2;
          return (
            <g key={d.day} aria-label={translate('shell.reportDayAria', { day: longDate(d.day), created: d.newTickets, closed: d.closed })} onMouseEnter={() => setHover(i)} onMouseLeave={() => setHover(null)}>
              <rect className="inflow-slot" x={L + slot * i} y={T} width={slot} height={H - T - B} />
              {d.newTickets > 0 && <rect className="inflow-bar" x={cx - barW} y={y(d.newTickets)} width={barW} height={y(0) - y(d.newTickets)} />}
              {d.closed > 0 && <rect className="report-bar-closed" x={cx} y={y(d.closed)} width={barW} height={y(0) - y(d.closed)} />}
              {labels.has(i) && (
                <text className="inflow-axis" x={cx} y={H - 7} textAnchor="middle">
                  {dayLabel(d.day)}
                </text>
              )}
            </g>
          );
        })}
      </svg>
      {tip && (
        <div className="inflow-tip" role="status">
          {translate('shell.reportDayTip', { created: tip.newTickets, closed: tip.closed })} · {longDate(tip.day)}
        </div>
      )}
    </div>
  );
}
