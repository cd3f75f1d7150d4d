// A dictionary entry: a template with {name} placeholders, or a plural record of forms
// (Polish one/few/many, English and German one/other).
export type Entry = string | Record<string, string>;
// One group's entries by name (the key without the group's prefix).
export type Group = Record<string, Entry>;
// One language's entries by full key ("group.name").
export type Dictionary = Record<string, Entry>;
export const groupNames = ['common', 'shell', 'sidebar', 'tickets', 'mail', 'compose', 'settings'] as const;
export type GroupName = (typeof groupNames)[number];
