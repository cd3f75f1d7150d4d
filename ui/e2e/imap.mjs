// A few IMAP commands over a plain connection, for the browser scenarios: seeding messages and
// checking the server's folder list. Just enough protocol for the throwaway Dovecot.
import { connect } from 'node:net';

export async function imapSession(port, user, password) {
  const socket = connect(port, '127.0.0.1');
  socket.setEncoding('utf8');
  let buffer = '';
  let waiter = null;
  socket.on('data', (d) => {
    buffer += d;
    waiter?.();
  });
  const until = (test, ms = 10_000) =>
    new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error(`IMAP timeout: ${buffer.slice(-200)}`)), ms);
      const look = () => {
        const hit = test(buffer);
        if (hit !== null) {
          clearTimeout(timer);
          waiter = null;
          resolve(hit);
        }
      };
      waiter = look;
      look();
    });
  await until((b) => (b.includes('\r\n') ? true : null));
  buffer = '';
  let n = 0;
  const command = async (text, literal) => {
    const tag = `t${++n}`;
    if (literal === undefined) socket.write(`${tag} ${text}\r\n`);
    else {
      socket.write(`${tag} ${text} {${Buffer.byteLength(literal)}}\r\n`);
      await until((b) => (/^\+/m.test(b) ? true : null));
      socket.write(`${literal}\r\n`);
    }
    const out = await until((b) => {
      const m = new RegExp(`^${tag} (OK|NO|BAD)[^\\r]*\\r\\n`, 'm').exec(b);
      return m ? b : null;
    });
    buffer = '';
    if (!new RegExp(`^${tag} OK`, 'm').test(out)) throw new Error(`IMAP ${text}: ${out.slice(-300)}`);
    return out;
  };
  const quote = (s) => `"${String(s).replace(/["\\]/g, (c) => `\\${c}`)}"`;
  await command(`LOGIN ${quote(user)} ${quote(password)}`);
  // Many messages in one go: every APPEND is written at once with non-synchronising literals, and
  // only the last answer is waited for (the server answers them in order).
  const appendAll = async (folder, messages) => {
    const first = n + 1;
    for (const m of messages) socket.write(`t${++n} APPEND ${quote(folder)} {${Buffer.byteLength(m)}+}\r\n${m}\r\n`);
    const out = await until((b) => (new RegExp(`^t${n} (OK|NO|BAD)[^\\r]*\\r\\n`, 'm').test(b) ? b : null), 60_000);
    buffer = '';
    const refused = [...out.matchAll(/^t(\d+) (NO|BAD)([^\r]*)/gm)].filter((m) => Number(m[1]) >= first);
    if (refused.length) throw new Error(`IMAP APPEND refused ${refused.length} of ${messages.length}: ${refused[0][0]}`);
  };
  return {
    append: (folder, message) => command(`APPEND ${quote(folder)}`, message),
    appendAll,
    create: (folder) => command(`CREATE ${quote(folder)}`),
    folders: async () => {
      const out = await command('LIST "" "*"');
      return [...out.matchAll(/^\* LIST \([^)]*\) (?:"[^"]*"|NIL) (?:"((?:[^"\\]|\\.)*)"|(\S+))\r$/gm)].map((m) => m[1] ?? m[2]);
    },
    // How many messages of the folder have the text in their subject.
    count: async (folder, subject) => {
      await command(`SELECT ${quote(folder)}`);
      const out = await command(`SEARCH SUBJECT ${quote(subject)}`);
      const line = /^\* SEARCH([^\r]*)\r$/m.exec(out);
      return line ? line[1].trim().split(/\s+/).filter(Boolean).length : 0;
    },
    logout: async () => {
      await command('LOGOUT').catch(() => undefined);
      socket.end();
    },
  };
}
