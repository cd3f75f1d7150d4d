// The Settings view and the pieces other settings pages build on.
export { SettingsView, type SettingsInputs } from './SettingsView';
export { SettingsPage, SettingsCard, SettingRow, SaveAction, Switch, Segmented, SelectSetting, SwitchSetting, useSetting, ErrorLine } from './parts';
export { publishContext, currentContext, subscribeContext, useCurrentContext, type CurrentContext } from './currentContext';
export { kBuiltInModels, type BuiltInModel } from './account/builtInModels';
export { kSettingsPageGroups, type PageId } from './pages';
