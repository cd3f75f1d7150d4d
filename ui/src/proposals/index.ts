// The AI suggestions view the frame mounts.
export { ProposalsView } from './ProposalsView';
