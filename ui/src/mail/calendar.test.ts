import { describe, expect, it } from 'vitest';
import { monthGrid, shiftMonth } from './calendar';

describe('calendar month grid', () => {
  it.each([
    // February 2024 starts on a Thursday and has 29 days.
    [{ y: 2024, m: 2 }, 5, [null, null, null, 1, 2, 3, 4], [26, 27, 28, 29, null, null, null]],
    // April 2024 starts on a Monday.
    [{ y: 2024, m: 4 }, 5, [1, 2, 3, 4, 5, 6, 7], [29, 30, null, null, null, null, null]],
    // September 2024 starts on a Sunday: one day in the first week, six weeks in all.
    [{ y: 2024, m: 9 }, 6, [null, null, null, null, null, null, 1], [30, null, null, null, null, null, null]],
    // February 2021 fills exactly four weeks.
    [{ y: 2021, m: 2 }, 4, [1, 2, 3, 4, 5, 6, 7], [22, 23, 24, 25, 26, 27, 28]],
  ])('%j has %i weeks from Monday', (month, weeks, first, last) => {
    const grid = monthGrid(month);
    expect(grid).toHaveLength(weeks);
    expect(grid[0]).toEqual(first);
    expect(grid[grid.length - 1]).toEqual(last);
  });
});

describe('stepping the calendar', () => {
  it.each([
    [{ y: 2024, m: 1 }, -1, { y: 2023, m: 12 }],
    [{ y: 2024, m: 12 }, 1, { y: 2025, m: 1 }],
    [{ y: 2024, m: 2 }, -12, { y: 2023, m: 2 }],
    [{ y: 2024, m: 11 }, 12, { y: 2025, m: 11 }],
  ])('%j by %i months is %j', (from, n, to) => {
    expect(shiftMonth(from, n)).toEqual(to);
  });
});
