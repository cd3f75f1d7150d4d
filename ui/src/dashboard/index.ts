// The dashboard view and the digest bar the frame mounts, and the figures they format.
export { DashboardView } from './DashboardView';
export { DigestBar } from './DigestBar';
export { axisScale, dayLabel, durationText, metricChange } from './format';
