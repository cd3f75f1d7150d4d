// The mail rules editor, placed by the account settings' rules tab.
export { RulesEditor } from './RulesEditor';
