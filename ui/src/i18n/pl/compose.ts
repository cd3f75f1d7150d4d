// The compose group in Polish; its views add their texts here.
import type { Group } from '../types';

export const compose: Group = {
  newMessage: 'Nowa wiadomość',
  editAsNew: 'Edytuj jako nową',
  editAsNewTitle: 'Otwórz tę wiadomość jako nową: ten sam temat, treść i załączniki, bez cytatu. Przy wysłanej także ci sami odbiorcy.',
  forward: 'Przekaż dalej',
  reply: 'Odpowiedz',
  replyAi: 'Odpowiedz z AI',
  replyAiAllTitle: 'AI napisze szkic odpowiedzi do nadawcy i pozostałych adresatów',
  replyAiTitle: 'AI napisze szkic odpowiedzi do nadawcy',
  replyAllTitle: 'Do nadawcy i pozostałych adresatów (Do i DW, bez Twojego adresu); pojedynczego adresata usuniesz w edytorze',
  replySenderOnly: 'Odpowiedz tylko nadawcy',
};
