// Writing text to the clipboard. The asynchronous clipboard is tried first; where it is missing
// or refuses (a browser without it, a web view that has not granted it), a selected off-screen
// text area and the copy command take over, which both the browser and the desktop window
// honour inside a click. Rejects with the first failure when neither works.
export async function copyText(text: string): Promise<void> {
  let first: unknown = null;
  try {
    if (navigator.clipboard?.writeText) {
      await navigator.clipboard.writeText(text);
      return;
    }
  } catch (e) {
    first = e;
  }
  const area = document.createElement('textarea');
  area.value = text;
  area.setAttribute('readonly', '');
  area.style.position = 'fixed';
  area.style.left = '-9999px';
  document.body.appendChild(area);
  const before = document.activeElement as HTMLElement | null;
  try {
    area.select();
    if (!document.execCommand('copy')) throw first ?? new Error('copy refused');
  } finally {
    area.remove();
    before?.focus();
  }
}
