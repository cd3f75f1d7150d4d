// A request id for one AI suggestion: a random UUID, else the time and random digits.
export function newRequestId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `${Date.now()}-${Math.floor(Math.random() * 1e12)}`;
}
