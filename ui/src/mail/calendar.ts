// The month grid of the filter's pop-up calendar: weeks from Monday to Sunday, days outside the
// month left empty, and stepping by months and years across year ends.

export interface Month {
  y: number;
  m: number; // 1..12
}

// The weeks of a month, each seven cells of a day number or null.
export function monthGrid({ y, m }: Month): (number | null)[][] {
  const first = new Date(y, m - 1, 1).getDay(); // 0 = Sunday
  const lead = (first + 6) % 7;
  const days = new Date(y, m, 0).getDate();
  const cells: (number | null)[] = [...Array<null>(lead).fill(null), ...Array.from({ length: days }, (_, i) => i + 1)];
  while (cells.length % 7) cells.push(null);
  const weeks: (number | null)[][] = [];
  for (let i = 0; i < cells.length; i += 7) weeks.push(cells.slice(i, i + 7));
  return weeks;
}

export function shiftMonth({ y, m }: Month, months: number): Month {
  const n = y * 12 + (m - 1) + months;
  return { y: Math.floor(n / 12), m: (((n % 12) + 12) % 12) + 1 };
}
