// The morning digest row's rule: a time goes to the core only once it is complete, one or two
// digits, a colon and two digits; anything shorter is still being typed.
export interface DigestSettings {
  enabled: boolean;
  time: string;
}

export const digestTimeComplete = (time: string) => /^\d{1,2}:\d{2}$/.test(time);
