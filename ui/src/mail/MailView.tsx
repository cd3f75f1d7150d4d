// The mail view: the message list of the selection and the open message.
import type { MailSelection } from '../frame/AppContext';

export function MailView({ selection }: { selection: MailSelection }) {
  return <section className="view mail" data-view="poczta" data-selection={JSON.stringify(selection)} />;
}
