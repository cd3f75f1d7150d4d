// A Zeltra web system on 127.0.0.1 for the browser scenarios: employees, customers with their
// contacts and tasks (fields, files, states WPR, AKT and ZAK) behind Basic sign-in, answering the
// endpoints below "php/" with the XML and form replies the connector reads. Every request is kept
// with its decoded query, form and uploaded files, so a scenario can read what Zeltra was sent;
// `script` puts a reply of its own before the model's for the next request of a path.
import { createServer } from 'node:http';

const esc = (s) => String(s).replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;').replace(/"/g, '&quot;');
const el = (name, value) => `<${name}>${esc(value ?? '')}</${name}>`;

export function formDecode(text) {
  const out = {};
  for (const piece of text.split('&')) {
    if (!piece) continue;
    const eq = piece.indexOf('=');
    const dec = (s) => decodeURIComponent(s.replace(/\+/g, ' '));
    out[dec(eq < 0 ? piece : piece.slice(0, eq))] = eq < 0 ? '' : dec(piece.slice(eq + 1));
  }
  return out;
}

// The parts of a multipart/form-data body: { name, filename, content (Buffer) }.
function multipart(body, type) {
  const m = /boundary="?([^";]+)"?/.exec(type ?? '');
  if (!m) return [];
  const sep = Buffer.from(`--${m[1]}`);
  const parts = [];
  let at = body.indexOf(sep);
  while (at >= 0) {
    const start = at + sep.length;
    if (body.subarray(start, start + 2).toString() === '--') break;
    const next = body.indexOf(sep, start);
    if (next < 0) break;
    const part = body.subarray(start + 2, next - 2);
    const split = part.indexOf('\r\n\r\n');
    const head = part.subarray(0, split).toString('utf8');
    const name = /name="([^"]*)"/.exec(head)?.[1] ?? '';
    const filename = /filename="([^"]*)"/.exec(head)?.[1] ?? null;
    parts.push({ name, filename, content: part.subarray(split + 4) });
    at = next;
  }
  return parts;
}

// Zeltra's "YYYY-MM-DD HH:MM:SS" as a local instant.
const stamp = (s) => {
  const m = /^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/.exec(String(s ?? '').trim());
  return m ? new Date(+m[1], +m[2] - 1, +m[3], +m[4], +m[5], +m[6]).getTime() : NaN;
};
const hms = (secs) => `${String(Math.floor(secs / 3600)).padStart(2, '0')}:${String(Math.floor(secs / 60) % 60).padStart(2, '0')}:${String(secs % 60).padStart(2, '0')}`;

export function zeltraStandIn({ login, password }) {
  const employees = [];
  const customers = [];
  const contacts = new Map();
  const tasks = [];
  const requests = [];
  const scripted = new Map();
  let nextNumber = 1001;
  // The current time Zeltra gives the finish window.
  const now = { value: '2026-05-28 16:00:00' };

  const listRow = (t) =>
    `<item id="${t.id}">${el('id', t.id)}${el('id_bzad', t.number)}${el('status', t.status)}${el('id_bkth', t.customer)}${el('symbol', customers.find((c) => c.id === t.customer)?.symbol ?? '')}${el('nazwa', t.title)}${el('data_wprow', t.entered)}${el('data_rozp', t.started || '0000-00-00 00:00:00')}</item>`;

  function answer(req, path, q, raw) {
    const xml = (body) => ({ status: 200, type: 'text/xml', body: `<?xml version="1.0" encoding="UTF-8"?>\n${body}` });
    const byNumber = (n) => tasks.find((t) => t.number === n);
    if (path === 'php/employees_data.php') return xml(`<rows>${employees.map((e) => `<item id="${e.id}">${el('id_bpra', e.id)}${el('login', e.login)}${el('nazwisko', e.surname)}${el('imie', e.first)}</item>`).join('')}</rows>`);
    if (path === 'php/customers_data.php')
      return xml(`<rows>${customers.map((c) => `<item id="${c.id}">${el('id_bkth', c.id)}${el('symbol', c.symbol)}${el('telefon', c.phone)}${el('licznik_zad_bkth', tasks.filter((t) => t.customer === c.id && t.status !== 'ZAK').length)}</item>`).join('')}</rows>`);
    if (path === 'php/customer_contacts_data.php') return xml(`<complete>${(contacts.get(Number(q.id_bkth)) ?? []).map(([id, label]) => `<item value="${id}" label="${esc(label)}"/>`).join('')}</complete>`);
    if (path === 'php/tasks_data.php' && req.method === 'GET') {
      const customer = Number(q.id_bkth ?? 0);
      return xml(`<rows>${tasks.filter((t) => t.status === q.status && t.employee === Number(q.id_bpra ?? 0) && (customer === -1 || t.customer === customer)).map(listRow).join('')}</rows>`);
    }
    if (path === 'php/task_data.php' && req.method === 'POST' && 'editing' in q) return save(formDecode(raw.toString('utf8')), xml);
    if (path === 'php/task_data.php' && req.method === 'GET') {
      const t = byNumber(q.id);
      if (!t) return xml('<data/>');
      const own = new Set(['id_bzad', 'status', 'nazwa', 'data_wprow', '!nativeeditor_status']);
      return xml(`<data><item id="${t.number}">${el('id_bzad', t.number)}${el('status', t.status)}${el('nazwa', t.title)}${el('data_wprow', t.entered)}${Object.entries(t.fields).filter(([k]) => !own.has(k)).map(([k, v]) => el(k, v)).join('')}</item></data>`);
    }
    if (path === 'php/change_task_status.php') {
      const t = byNumber(q.id_bzad);
      if (!t) return xml('<rows/>');
      t.status = q.status;
      if (t.status === 'AKT' && !t.started) t.started = '2026-05-28 09:00:00';
      return xml(`<rows><item id="${t.number}"><status>${t.status}</status></item></rows>`);
    }
    if (path === 'php/update_finished_task.php') {
      const form = formDecode(raw.toString('utf8'));
      const t = byNumber(form.id_bzad);
      if (t) Object.assign(t.fields, form);
      return xml('<data>ok</data>');
    }
    if (path === 'php/get_current_timestamp.php') return xml(`<rows><item><czas>${now.value}</czas></item></rows>`);
    // The working time between the two dates: here every hour between them counts.
    if (path === 'php/get_date_range_to_work_hours.php') {
      const span = (stamp(q.data_do) - stamp(q.data_od)) / 1000;
      return xml(`<rows><item><czas>${Number.isFinite(span) && span >= 0 ? hms(Math.round(span)) : '00:00:00'}</czas></item></rows>`);
    }
    if (path === 'php/get_attachments.php') {
      const [number, id] = String(q.id ?? '').split(',');
      const t = byNumber(number);
      if (!t || id !== String(t.id)) return xml('<rows/>');
      return xml(`<rows>${t.files.map((f) => `<row id="${esc(f.name)}"><cell>${esc(f.name)}^uploaded/${t.id}/${esc(f.name)}^${f.content.length}</cell></row>`).join('')}</rows>`);
    }
    if (path === 'php/unlink_attachments.php') {
      const t = tasks.find((x) => String(x.id) === q.id);
      if (t) t.files = t.files.filter((f) => f.name !== q.file);
      return xml('<data/>');
    }
    if (path === 'php/dhtmlxform_item_upload.php' && req.method === 'POST') {
      const t = byNumber(String(q.id ?? '').split(',')[0]);
      const files = multipart(raw, req.headers['content-type']).filter((p) => p.filename !== null);
      const json = (v) => ({ status: 200, type: 'application/json', body: JSON.stringify(v) });
      if (!t || files.length !== 1 || files[0].name !== 'file') return json({ state: false, extra: 'no task or no file' });
      t.files = t.files.filter((f) => f.name !== files[0].filename);
      t.files.push({ name: files[0].filename, content: files[0].content });
      return json({ state: true, name: files[0].filename });
    }
    return { status: 404, type: 'application/json', body: '' };
  }

  function save(form, xml) {
    const row = form.ids;
    if (!row) return { status: 400, type: 'text/plain', body: 'no ids' };
    const fields = {};
    for (const [k, v] of Object.entries(form)) if (k.startsWith(`${row}_`)) fields[k.slice(row.length + 1)] = v;
    const state = fields['!nativeeditor_status'];
    delete fields['!nativeeditor_status'];
    if (state === 'updated') {
      const t = tasks.find((x) => x.number === row);
      if (!t) return xml(`<data><action type="error" sid="${row}">no such task</action></data>`);
      Object.assign(t.fields, fields);
      t.title = fields.nazwa;
      return xml(`<data><action type="updated" sid="${row}" tid="${row}"></action></data>`);
    }
    if (state === 'inserted') {
      const t = { id: Number(fields.id), number: String(nextNumber++), status: fields.status, customer: Number(fields.id_bkth), employee: Number(fields.id_bpra), title: fields.nazwa, entered: fields.data_wprow, started: '', fields, files: [] };
      tasks.push(t);
      return xml(`<data><action type="inserted" sid="${row}" tid="${t.id}"></action></data>`);
    }
    return xml(`<data><action type="error" sid="${row}">unknown edit state</action></data>`);
  }

  const server = createServer((req, res) => {
    const chunks = [];
    req.on('data', (d) => chunks.push(d));
    req.on('end', () => {
      const raw = Buffer.concat(chunks);
      const url = new URL(req.url, 'http://127.0.0.1');
      const path = url.pathname.replace(/^\/zeltra\//, '');
      const query = Object.fromEntries(url.searchParams);
      const type = req.headers['content-type'] ?? '';
      const entry = { method: req.method, path, query, target: url.pathname + url.search, form: /urlencoded/.test(type) ? formDecode(raw.toString('utf8')) : null, files: /multipart/.test(type) ? multipart(raw, type) : [] };
      requests.push(entry);
      const queue = scripted.get(path);
      let reply = queue?.length ? queue.shift() : null;
      if (!reply && req.headers.authorization !== `Basic ${Buffer.from(`${login}:${password}`).toString('base64')}`) reply = { status: 401, type: 'text/html', body: '<html><body>Unauthorized</body></html>' };
      reply ??= answer(req, path, query, raw);
      res.writeHead(reply.status, { 'Content-Type': reply.type });
      res.end(reply.body);
    });
  });

  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        base: `http://127.0.0.1:${server.address().port}/zeltra/`,
        requests,
        tasks,
        now,
        // Requests since a mark, of one path when given.
        since: (mark, path) => requests.slice(mark).filter((r) => !path || r.path === path),
        task: (number) => tasks.find((t) => t.number === number),
        addEmployee: (id, login, surname, first) => employees.push({ id, login, surname, first }),
        addCustomer: (id, symbol, phone = '') => customers.push({ id, symbol, phone }),
        addContact: (customer, id, label) => contacts.set(customer, [...(contacts.get(customer) ?? []), [id, label]]),
        addTask: (t) => {
          const task = { id: 50000 + tasks.length, status: 'WPR', customer: 0, employee: 0, title: '', entered: '', started: '', fields: {}, files: [], ...t };
          task.number ??= String(nextNumber++);
          tasks.push(task);
          return task.number;
        },
        script: (path, reply) => scripted.set(path, [...(scripted.get(path) ?? []), { type: 'text/xml', status: 200, ...reply }]),
        close: () => server.close(),
      }),
    ),
  );
}
