// The stores' connection to the page: the core's change events and real timers.
import { onEvent } from '../api';
import { holdSubscription } from '../api/subscribe';
import type { ListStoreEnv } from './listStore';

export const browserStoreEnv: ListStoreEnv = {
  subscribeChanges: (handler) => {
    const a = holdSubscription(() => onEvent.mailChanged(handler));
    const b = holdSubscription(() => onEvent.profileChanged(() => handler()));
    return () => {
      a();
      b();
    };
  },
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};
