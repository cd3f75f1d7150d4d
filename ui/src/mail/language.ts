// The language of a message: the script decides first, then a score over common words and each
// language's special letters. Shared by the reader's translation bar and the composer.

const kWords: Record<string, string> = {
  pl: 'i w z na nie się że do to jest jak o co ale po dla czy tak jestem być są od przez już tylko jeszcze może bardzo dzień dobry dziękuję proszę pozdrawiam pan pani państwa mamy który która które oraz także gdy jeśli będzie można tym ten ta te',
  en: 'the and to of a in is you that it for on with as be this are have not your we at or from by will can our please thank thanks regards dear hello would could should if any about which there been has was were do does',
  de: 'der die das und ist nicht ich sie es zu den mit von auf für ein eine einen dem des im wir ihr ihre ihnen bitte danke grüße freundlichen herr frau sehr auch noch wie wenn haben sind wird werden kann oder aber bei uns',
  fr: 'le la les et est des une un pas vous nous je que qui pour dans sur avec ce cette au aux du merci bonjour cordialement madame monsieur votre vos sont avez être plus mais ou très si',
  es: 'el la los las y es en que de una un no por para con su sus se del al lo muy gracias hola saludos usted estimado señor señora como pero más está son también si cuando',
  it: 'il la le e è di che non per una un con sono del della gli ho ha nel alla grazie buongiorno saluti cordiali gentile signor signora vostro suo anche ma più come se quando',
  pt: 'o a os as e é de que não para uma um com por do da dos das se ao mais muito obrigado obrigada olá cumprimentos senhor senhora você está são também mas como quando',
  nl: 'de het een en is niet van ik je u dat die op met voor zijn wij we ook maar bij als dank bedankt groeten vriendelijke graag heeft hebben wordt naar om',
  cs: 'a je se na v že to s z do jsem jak ale co pro by tak už jsou od mi děkuji prosím dobrý den pozdravem vážený paní pane bude jste máme který která',
  sk: 'a je sa na v že to s z do som ako ale čo pre by tak už sú od mi ďakujem prosím dobrý deň pozdravom vážený pani pán bude ste máme ktorý ktorá',
  sv: 'och att det är som en ett på för med jag inte till av om har de vi du ni men kan tack hälsningar hej vänliga våra er',
  da: 'og at det er som en et på for med jeg ikke til af om har de vi du men kan tak hilsen venlig med venlige jeres',
  no: 'og at det er som en et på for med jeg ikke til av om har de vi du men kan takk hilsen vennlig hei deres',
  fi: 'ja on ei se että en ole olen kanssa mutta kun tai myös kiitos terveisin hyvä ystävällisin moi hei te me olemme voi',
  hu: 'a az és hogy nem van egy is meg már csak de ha mint köszönöm üdvözlettel kedves tisztelt kérem vagy volt lesz el',
  ro: 'și în la de nu cu pe că o un este sunt pentru mai vă ne mulțumesc bună ziua cu stimă domnule doamnă dumneavoastră din care',
  lt: 'ir yra kad su į iš ne kaip bet ar jūs mes ačiū laba diena pagarbiai prašau gerbiamas taip',
  tr: 've bir bu da de için ile ne çok değil var mı ben siz biz teşekkür ederim merhaba saygılarımla lütfen sayın olarak',
};

const kSpecial: Record<string, string> = {
  pl: 'ąćęłńśźż',
  de: 'äöüß',
  fr: 'àâçèéêëîïôûùœ',
  es: 'ñ¿¡áéíóú',
  it: 'àèéìòù',
  pt: 'ãõçáâêôà',
  cs: 'čďěňřšťůž',
  sk: 'äčďĺľňŕšťž',
  sv: 'åäö',
  da: 'æøå',
  no: 'æøå',
  fi: 'äö',
  hu: 'őűáéíóöúü',
  ro: 'ăâîșțşţ',
  lt: 'ąčęėįšųūž',
  tr: 'çğışöü',
};

const wordSets = Object.fromEntries(Object.entries(kWords).map(([l, w]) => [l, new Set(w.split(' '))])) as Record<string, Set<string>>;

export interface LanguageScores {
  lang: string | null; // the best language, or null when unknown
  scores: Record<string, number>;
  words: number;
}

// The text the detection reads: no quoted lines, addresses, digits; at most 4000 characters.
export function detectionText(text: string): string {
  return text
    .split(/\r?\n/)
    .filter((l) => !/^\s*>/.test(l))
    .join('\n')
    .replace(/\b(?:https?:\/\/|www\.)\S+/gi, ' ')
    .replace(/\S*@\S*/g, ' ')
    .replace(/\p{Nd}/gu, '')
    .slice(0, 4000);
}

function byScript(letters: string[]): string | null {
  const n = letters.length;
  if (n < 20) return null;
  const count = (re: RegExp) => letters.filter((c) => re.test(c)).length;
  if (count(/[\p{Script=Hiragana}\p{Script=Katakana}]/u) > 0.1 * n) return 'ja';
  if (count(/\p{Script=Hangul}/u) > 0.3 * n) return 'ko';
  if (count(/\p{Script=Han}/u) > 0.3 * n) return 'zh';
  if (count(/\p{Script=Cyrillic}/u) > 0.5 * n) return /[іїєґ]/iu.test(letters.join('')) ? 'uk' : 'ru';
  if (count(/\p{Script=Greek}/u) > 0.5 * n) return 'el';
  if (count(/\p{Script=Arabic}/u) > 0.5 * n) return 'ar';
  if (count(/\p{Script=Hebrew}/u) > 0.5 * n) return 'he';
  return null;
}

export function scoreLanguages(text: string): LanguageScores {
  const t = detectionText(text).toLowerCase();
  const letters = [...t].filter((c) => /\p{L}/u.test(c));
  const script = byScript(letters);
  if (script) return { lang: script, scores: { [script]: letters.length }, words: letters.length };
  const words = t.split(/[^\p{L}\p{M}']+/u).filter(Boolean);
  const scores: Record<string, number> = {};
  for (const lang of Object.keys(kWords)) {
    const hits = words.filter((w) => wordSets[lang].has(w)).length;
    const special = kSpecial[lang] ?? '';
    const marks = special ? [...t].filter((c) => special.includes(c)).length : 0;
    scores[lang] = hits + 0.5 * Math.min(marks, hits);
  }
  const ranked = Object.entries(scores).sort((a, b) => b[1] - a[1]);
  const [best, top] = ranked[0];
  const known = words.length >= 8 && top >= 4 && top >= 0.12 * words.length;
  return { lang: known ? best : null, scores, words: words.length };
}

export function detectLanguage(text: string): string | null {
  return scoreLanguages(text).lang;
}

// The reader's rule: a foreign language only when the UI language scores clearly lower.
export function detectReaderLanguage(text: string, uiLang: string): string | null {
  const s = scoreLanguages(text);
  if (!s.lang || s.lang === uiLang) return null;
  const ui = s.scores[uiLang] ?? 0;
  const best = s.scores[s.lang] ?? 0;
  return ui < 0.6 * best ? s.lang : null;
}

// The composer's rule: the best language must clearly beat the second one.
export function detectComposerLanguage(text: string): string | null {
  const s = scoreLanguages(text);
  if (!s.lang) return null;
  const ranked = Object.values(s.scores).sort((a, b) => b - a);
  const second = ranked[1] ?? 0;
  return second > 0 && ranked[0] < 1.25 * second ? null : s.lang;
}
