// The three dictionaries, each assembled from one module per group (./<lang>/<group>.ts), so
// that the texts of separate views live in separate files.
import type { Dictionary, Group, GroupName } from './types';
import { common as pl_common } from './pl/common';
import { shell as pl_shell } from './pl/shell';
import { sidebar as pl_sidebar } from './pl/sidebar';
import { tickets as pl_tickets } from './pl/tickets';
import { mail as pl_mail } from './pl/mail';
import { mailSidebar as pl_mailSidebar } from './pl/mailSidebar';
import { compose as pl_compose } from './pl/compose';
import { composeAids as pl_composeAids } from './pl/composeAids';
import { settings as pl_settings } from './pl/settings';
import { mailTools as pl_mailTools } from './pl/mailTools';
import { scheduledTexts as pl_scheduledTexts } from './pl/scheduledTexts';
import { ticketsMail as pl_ticketsMail } from './pl/ticketsMail';
import { panel as pl_panel } from './pl/panel';
import { clients as pl_clients } from './pl/clients';
import { dashboard as pl_dashboard } from './pl/dashboard';
import { ticketDetail as pl_ticketDetail } from './pl/ticketDetail';
import { ticketDetailMail as pl_ticketDetailMail } from './pl/ticketDetailMail';
import { settingsPages as pl_settingsPages } from './pl/settingsPages';
import { settingsTickets as pl_settingsTickets } from './pl/settingsTickets';
import { ticketsSettings as pl_ticketsSettings } from './pl/ticketsSettings';
import { composeSettings as pl_composeSettings } from './pl/composeSettings';
import { settingsApp as pl_settingsApp } from './pl/settingsApp';
import { knowledgeTexts as pl_knowledgeTexts } from './pl/knowledgeTexts';
import { templateTexts as pl_templateTexts } from './pl/templateTexts';
import { settingsConnectors as pl_settingsConnectors } from './pl/settingsConnectors';
import { zeltraTasks as pl_zeltraTasks } from './pl/zeltraTasks';
import { settingsAi as pl_settingsAi } from './pl/settingsAi';
import { common as en_common } from './en/common';
import { shell as en_shell } from './en/shell';
import { sidebar as en_sidebar } from './en/sidebar';
import { tickets as en_tickets } from './en/tickets';
import { mail as en_mail } from './en/mail';
import { mailSidebar as en_mailSidebar } from './en/mailSidebar';
import { compose as en_compose } from './en/compose';
import { composeAids as en_composeAids } from './en/composeAids';
import { settings as en_settings } from './en/settings';
import { mailTools as en_mailTools } from './en/mailTools';
import { scheduledTexts as en_scheduledTexts } from './en/scheduledTexts';
import { ticketsMail as en_ticketsMail } from './en/ticketsMail';
import { panel as en_panel } from './en/panel';
import { clients as en_clients } from './en/clients';
import { dashboard as en_dashboard } from './en/dashboard';
import { ticketDetail as en_ticketDetail } from './en/ticketDetail';
import { ticketDetailMail as en_ticketDetailMail } from './en/ticketDetailMail';
import { settingsPages as en_settingsPages } from './en/settingsPages';
import { settingsTickets as en_settingsTickets } from './en/settingsTickets';
import { ticketsSettings as en_ticketsSettings } from './en/ticketsSettings';
import { composeSettings as en_composeSettings } from './en/composeSettings';
import { settingsApp as en_settingsApp } from './en/settingsApp';
import { knowledgeTexts as en_knowledgeTexts } from './en/knowledgeTexts';
import { templateTexts as en_templateTexts } from './en/templateTexts';
import { settingsConnectors as en_settingsConnectors } from './en/settingsConnectors';
import { zeltraTasks as en_zeltraTasks } from './en/zeltraTasks';
import { settingsAi as en_settingsAi } from './en/settingsAi';
import { common as de_common } from './de/common';
import { shell as de_shell } from './de/shell';
import { sidebar as de_sidebar } from './de/sidebar';
import { tickets as de_tickets } from './de/tickets';
import { mail as de_mail } from './de/mail';
import { mailSidebar as de_mailSidebar } from './de/mailSidebar';
import { compose as de_compose } from './de/compose';
import { composeAids as de_composeAids } from './de/composeAids';
import { settings as de_settings } from './de/settings';
import { mailTools as de_mailTools } from './de/mailTools';
import { scheduledTexts as de_scheduledTexts } from './de/scheduledTexts';
import { ticketsMail as de_ticketsMail } from './de/ticketsMail';
import { panel as de_panel } from './de/panel';
import { clients as de_clients } from './de/clients';
import { dashboard as de_dashboard } from './de/dashboard';
import { ticketDetail as de_ticketDetail } from './de/ticketDetail';
import { ticketDetailMail as de_ticketDetailMail } from './de/ticketDetailMail';
import { settingsPages as de_settingsPages } from './de/settingsPages';
import { settingsTickets as de_settingsTickets } from './de/settingsTickets';
import { ticketsSettings as de_ticketsSettings } from './de/ticketsSettings';
import { composeSettings as de_composeSettings } from './de/composeSettings';
import { settingsApp as de_settingsApp } from './de/settingsApp';
import { knowledgeTexts as de_knowledgeTexts } from './de/knowledgeTexts';
import { templateTexts as de_templateTexts } from './de/templateTexts';
import { settingsConnectors as de_settingsConnectors } from './de/settingsConnectors';
import { zeltraTasks as de_zeltraTasks } from './de/zeltraTasks';
import { settingsAi as de_settingsAi } from './de/settingsAi';

export type { Dictionary, Entry } from './types';

function assemble(groups: Record<GroupName, Group>): Dictionary {
  const out: Dictionary = {};
  for (const [group, entries] of Object.entries(groups)) {
    for (const [name, entry] of Object.entries(entries)) out[`${group}.${name}`] = entry;
  }
  return out;
}

export const pl: Dictionary = assemble({ common: pl_common, shell: { ...pl_shell, ...pl_dashboard }, sidebar: pl_sidebar, tickets: { ...pl_tickets, ...pl_scheduledTexts, ...pl_panel, ...pl_clients, ...pl_ticketDetail, ...pl_ticketsSettings }, mail: { ...pl_mail, ...pl_mailSidebar, ...pl_mailTools, ...pl_ticketsMail, ...pl_ticketDetailMail }, compose: { ...pl_compose, ...pl_composeAids, ...pl_composeSettings, ...pl_knowledgeTexts, ...pl_templateTexts }, settings: { ...pl_settings, ...pl_settingsPages, ...pl_settingsTickets, ...pl_settingsApp, ...pl_settingsConnectors, ...pl_zeltraTasks, ...pl_settingsAi } });
export const en: Dictionary = assemble({ common: en_common, shell: { ...en_shell, ...en_dashboard }, sidebar: en_sidebar, tickets: { ...en_tickets, ...en_scheduledTexts, ...en_panel, ...en_clients, ...en_ticketDetail, ...en_ticketsSettings }, mail: { ...en_mail, ...en_mailSidebar, ...en_mailTools, ...en_ticketsMail, ...en_ticketDetailMail }, compose: { ...en_compose, ...en_composeAids, ...en_composeSettings, ...en_knowledgeTexts, ...en_templateTexts }, settings: { ...en_settings, ...en_settingsPages, ...en_settingsTickets, ...en_settingsApp, ...en_settingsConnectors, ...en_zeltraTasks, ...en_settingsAi } });
export const de: Dictionary = assemble({ common: de_common, shell: { ...de_shell, ...de_dashboard }, sidebar: de_sidebar, tickets: { ...de_tickets, ...de_scheduledTexts, ...de_panel, ...de_clients, ...de_ticketDetail, ...de_ticketsSettings }, mail: { ...de_mail, ...de_mailSidebar, ...de_mailTools, ...de_ticketsMail, ...de_ticketDetailMail }, compose: { ...de_compose, ...de_composeAids, ...de_composeSettings, ...de_knowledgeTexts, ...de_templateTexts }, settings: { ...de_settings, ...de_settingsPages, ...de_settingsTickets, ...de_settingsApp, ...de_settingsConnectors, ...de_zeltraTasks, ...de_settingsAi } });
