// The Clients view and the contact card the frame mounts, and the pure rules they share.
export { ClientsView } from './ClientsView';
export { ContactCard } from './ContactCard';
export { composerAddress, parseDomains, parseSla, personAddresses } from './logic';
