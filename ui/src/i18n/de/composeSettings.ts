// The composer texts the settings pages show (the default size of pasted images).
import type { Group } from '../types';

export const composeSettings: Group = {
  imgOption: '{name} (bis {px} px)',
};
