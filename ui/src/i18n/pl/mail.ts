// The mail group in Polish; its views add their texts here.
import type { Group } from '../types';

export const mail: Group = {
  payTitle: 'Do zapłaty',
  openUrlFailed: 'Nie udało się otworzyć adresu: {error}',
};
