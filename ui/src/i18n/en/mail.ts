// The mail group in English; its views add their texts here.
import type { Group } from '../types';

export const mail: Group = {
  payTitle: 'To Pay',
  openUrlFailed: 'Couldn’t open the address: {error}',
};
