import { describe, expect, it } from 'vitest';
import { detectComposerLanguage, detectLanguage, detectReaderLanguage } from './language';

describe('message language', () => {
  it.each([
    ['pl', 'Dzień dobry, dziękuję za wiadomość. Czy możemy się spotkać jeszcze w tym tygodniu? Pozdrawiam serdecznie'],
    ['en', 'Hello, thank you for your message. Could you please send the invoice for this order? Kind regards'],
    ['de', 'Sehr geehrte Frau Müller, vielen Dank für die Nachricht. Wir werden das Angebot bitte noch prüfen. Mit freundlichen Grüßen'],
    ['fr', 'Bonjour madame, merci pour votre message. Nous avons une question sur la facture pour le mois de mai. Cordialement'],
    ['es', 'Hola, muchas gracias por su mensaje. Estimado señor, la factura de mayo no está en el sistema. Saludos'],
    ['it', 'Buongiorno, grazie per il messaggio. Sono molto contento della proposta e non ho altre domande per ora. Cordiali saluti'],
    ['nl', 'Hallo, bedankt voor het bericht. Ik heb een vraag over de factuur van mei en wij willen graag een antwoord. Vriendelijke groeten'],
    ['cs', 'Dobrý den, děkuji za zprávu. Jsem rád, že to tak je, ale co se týká faktury, prosím o kontrolu. S pozdravem'],
    ['sv', 'Hej, tack för ditt meddelande. Jag har en fråga om fakturan och det är viktigt att vi kan lösa det. Vänliga hälsningar'],
    ['fi', 'Hei, kiitos viestistä. Olen iloinen että se on valmis, mutta en ole vielä saanut laskua. Ystävällisin terveisin'],
    ['hu', 'Kedves Péter, köszönöm a levelet. Nem tudom, hogy van-e még egy kérdés, de ha van, kérem írjon. Üdvözlettel'],
    ['tr', 'Merhaba, mesajınız için çok teşekkür ederim. Bu konu için sizinle bir toplantı yapmak istiyoruz. Saygılarımla'],
    ['ru', 'Здравствуйте! Спасибо за ваше письмо, мы обязательно ответим в ближайшее время.'],
    ['uk', 'Добрий день! Дякуємо за ваш лист, ми відповімо якнайшвидше і надішлемо рахунок.'],
    ['ja', 'こんにちは。メールをありがとうございます。請求書を確認してから、すぐにお返事いたします。'],
    ['el', 'Καλημέρα σας, ευχαριστούμε πολύ για το μήνυμά σας και θα απαντήσουμε σύντομα.'],
  ])('%s', (lang, text) => {
    expect(detectLanguage(text)).toBe(lang);
  });

  it('knows no language from fewer than 8 words', () => {
    expect(detectLanguage('Dzień dobry, dziękuję bardzo, pozdrawiam')).toBeNull();
  });

  it('ignores quoted lines, addresses, links and digits', () => {
    const text = 'Hello, thank you for the answer, we will send it to you by the end of the week.\n> Dzień dobry, czy jest już faktura? Pozdrawiam i dziękuję bardzo za wszystko\nwww.firma.pl jan@firma.pl 12345';
    expect(detectLanguage(text)).toBe('en');
  });

  it('shows no reader language for the UI language itself', () => {
    const english = 'Hello, thank you for your message. Could you please send the invoice for this order? Kind regards';
    expect(detectReaderLanguage(english, 'en')).toBeNull();
    expect(detectReaderLanguage(english, 'pl')).toBe('en');
  });

  it('lets the composer refuse a close second language', () => {
    const mixed = 'the and to of a in is you der die das und ist nicht ich sie';
    expect(detectComposerLanguage(mixed)).toBeNull();
  });
});
