import { describe, expect, it } from 'vitest';
import { withLanguage } from '../i18n';
import { attendeeLine, hasInvitation, inviteTimeText, otherAttendees, recurrenceText, statusText, type Invitation } from './invite';

const en = <T>(fn: () => T) => withLanguage('en', fn);
const pl = <T>(fn: () => T) => withLanguage('pl', fn);
// Local moments (the tests run in Europe/Warsaw).
const at = (y: number, m: number, d: number, h: number, min = 0) => new Date(y, m - 1, d, h, min).getTime() / 1000;

describe('invitation recurrence text', () => {
  it.each([
    [{ freq: 'WEEKLY', interval: 2, byDay: ['MO', 'WE'], count: 10 }, 'Every 2 weeks: Mon, Wed, 10 times in total', 'Co 2 tygodnie: pon., śr., łącznie 10 razy'],
    [{ freq: 'DAILY', interval: 1 }, 'Daily', 'Codziennie'],
    [{ freq: 'DAILY', interval: 0, count: 1 }, 'Daily, 1 time in total', 'Codziennie, łącznie 1 raz'],
    [{ freq: 'WEEKLY', interval: 5 }, 'Every 5 weeks', 'Co 5 tygodni'],
    [{ freq: 'MONTHLY', interval: 1, byDay: ['-1FR'] }, 'Monthly: last Friday of the month', 'Co miesiąc: piątek w ostatnim tygodniu miesiąca'],
    [{ freq: 'MONTHLY', interval: 1, byDay: ['2TU'] }, 'Monthly: Tuesday in week 2 of the month', 'Co miesiąc: 2. wtorek miesiąca'],
    [{ freq: 'MONTHLY', interval: 3, byMonthDay: [1, 15] }, 'Every 3 months: on day 1, 15', 'Co 3 miesiące: dnia 1, 15'],
    [{ freq: 'YEARLY', interval: 2, untilDate: '2024-12-31' }, 'Every 2 years, until December 31, 2024', 'Co 2 lata, do 31 grudnia 2024'],
    [{ freq: 'HOURLY', interval: 4, rule: 'FREQ=HOURLY;INTERVAL=4' }, 'FREQ=HOURLY;INTERVAL=4', 'FREQ=HOURLY;INTERVAL=4'],
  ])('%j reads “%s” / “%s”', (r, english, polish) => {
    expect(en(() => recurrenceText(r))).toBe(english);
    expect(pl(() => recurrenceText(r))).toBe(polish);
  });
});

describe('invitation time text', () => {
  it.each([
    [{ allDay: true, startDate: '2024-03-15', endDate: '2024-03-15' }, 'Friday, March 15, 2024, all day'],
    [{ allDay: true, startDate: '2024-03-15', endDate: '2024-03-17' }, 'Friday, March 15, 2024 – Sunday, March 17, 2024, all day'],
    [{ start: at(2024, 3, 15, 10) }, 'Friday, March 15, 2024, 10:00 AM'],
    [{ start: at(2024, 3, 15, 10), end: at(2024, 3, 15, 10) }, 'Friday, March 15, 2024, 10:00 AM'],
    [{ start: at(2024, 3, 15, 10), end: at(2024, 3, 15, 11, 30) }, 'Friday, March 15, 2024, 10:00 AM–11:30 AM'],
    [{ start: at(2024, 3, 15, 22), end: at(2024, 3, 16, 2) }, 'Friday, March 15, 2024, 10:00 PM – Saturday, March 16, 2024, 02:00 AM'],
    [{}, ''],
  ])('%j reads “%s”', (inv, text) => {
    expect(en(() => inviteTimeText(inv as Invitation))).toBe(text);
  });

  it('writes Polish days and 24-hour times', () => {
    expect(pl(() => inviteTimeText({ start: at(2024, 3, 15, 10), end: at(2024, 3, 15, 11, 30) }))).toBe('piątek, 15 marca 2024, 10:00–11:30');
    expect(pl(() => inviteTimeText({ allDay: true, startDate: '2024-03-15', endDate: '2024-03-15' }))).toBe('piątek, 15 marca 2024, cały dzień');
  });
});

describe('invitation attendees', () => {
  it.each([
    ['ACCEPTED', 'accepted'],
    ['tentative', 'maybe'],
    ['DECLINED', 'declined'],
    ['DELEGATED', 'delegated to someone else'],
    ['NEEDS-ACTION', 'no answer yet'],
    [null, 'no answer yet'],
  ])('%s reads %s', (p, text) => {
    expect(en(() => statusText(p))).toBe(text);
  });

  it('leaves out the user and the organizer and counts those not listed', () => {
    const inv: Invitation = {
      ownEmail: 'Biuro@Firma.pl',
      organizer: { name: 'Anna', email: 'anna@klient.pl' },
      attendees: [
        { name: 'Anna', email: 'ANNA@klient.pl', partstat: 'ACCEPTED' },
        { email: 'biuro@firma.pl', partstat: 'NEEDS-ACTION' },
        { name: 'Jan Kowal', email: 'jan@klient.pl', partstat: 'TENTATIVE', role: 'OPT-PARTICIPANT' },
        { name: 'Ola', partstat: 'DECLINED' },
      ],
      moreAttendees: 3,
    };
    const o = otherAttendees(inv);
    expect(o.count).toBe(5);
    expect(en(() => o.list.map(attendeeLine))).toEqual(['Jan Kowal <jan@klient.pl> · maybe · optional', 'Ola · declined']);
  });
});

describe('messages with an invitation', () => {
  it.each([
    [[{ mime: 'text/calendar; method=REQUEST', name: 'invite' }], true],
    [[{ mime: 'application/ics', name: 'x' }], true],
    [[{ mime: 'application/octet-stream', name: 'Meeting.ICS' }], true],
    [[{ mime: 'text/plain', name: 'ics.txt' }], false],
    [[], false],
    [undefined, false],
  ])('%j: %s', (files, yes) => {
    expect(hasInvitation(files)).toBe(yes);
  });
});
