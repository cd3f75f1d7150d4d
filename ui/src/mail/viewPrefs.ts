// The message text size and the light-colours switch: per computer, and every open message view
// follows a change at once (also one made in the other window).
import { useEffect, useState } from 'react';
import { lightBackground, mailZoom, setLightBackground, setMailZoom } from '../prefs';
import { kZoomSteps } from './frameDoc';

const listeners = new Set<() => void>();
const changed = () => listeners.forEach((l) => l());

if (typeof window !== 'undefined')
  window.addEventListener('storage', (e) => {
    if (e.key === null || e.key === 'quillmar.mail.zoom' || e.key === 'quillmar.light.mail') changed();
  });

export function stepZoom(current: number, by: 1 | -1): number {
  const i = (kZoomSteps as readonly number[]).indexOf(current);
  const at = Math.max(0, Math.min(kZoomSteps.length - 1, (i < 0 ? 0 : i) + by));
  return kZoomSteps[at];
}

export function useMailViewPrefs() {
  const [, setTick] = useState(0);
  useEffect(() => {
    const l = () => setTick((t) => t + 1);
    listeners.add(l);
    return () => void listeners.delete(l);
  }, []);
  return {
    zoom: mailZoom(),
    light: lightBackground('mail'),
    setZoom: (v: number) => {
      setMailZoom(v);
      changed();
    },
    setLight: (v: boolean) => {
      setLightBackground('mail', v);
      changed();
    },
  };
}

export function useSystemDark(): boolean {
  const q = () => typeof matchMedia === 'function' && matchMedia('(prefers-color-scheme: dark)').matches;
  const [dark, setDark] = useState(q);
  useEffect(() => {
    if (typeof matchMedia !== 'function') return;
    const mq = matchMedia('(prefers-color-scheme: dark)');
    const l = () => setDark(mq.matches);
    mq.addEventListener('change', l);
    return () => mq.removeEventListener('change', l);
  }, []);
  return dark;
}
