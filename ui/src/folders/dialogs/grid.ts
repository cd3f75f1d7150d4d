// Arrow keys in the look dialog's grids (9 cells a row): Left and Right wrap over the whole
// list; Down goes to the same column of the first row past the end, Up to the same column of the
// last row (one row higher where that cell does not exist); Home and End to the ends.
export const kGridColumns = 9;

export function gridMove(index: number, count: number, key: string, cols = kGridColumns): number {
  const col = index % cols;
  switch (key) {
    case 'ArrowRight':
      return (index + 1) % count;
    case 'ArrowLeft':
      return (index - 1 + count) % count;
    case 'ArrowDown':
      return index + cols < count ? index + cols : col;
    case 'ArrowUp': {
      if (index - cols >= 0) return index - cols;
      const lastRow = Math.floor((count - 1) / cols);
      const candidate = lastRow * cols + col;
      return candidate < count ? candidate : candidate - cols;
    }
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    default:
      return index;
  }
}
