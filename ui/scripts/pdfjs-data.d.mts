import type { Plugin } from 'vite';
export declare const pdfjsDataDirs: string[];
export declare function pdfjsData(): Plugin;
