// The soak run: the real host for minutes or hours against scripted backends
// that number every event, with the eight soak plugins, backends that die and
// stall, plugins updated, toggled and faulting, and a web-console client; a
// line a minute and a verdict at the end. See README.md.
//
//   node tools/soak/soak.mjs [--build linux|asan|win32] [--minutes N] [--rate EVENTS_PER_S]
//                            [--work DIR] [--seed N] [--routing hash|spread] [--trouble SECONDS]
//                            [--wrap COMMAND] [--send-limit PER_SECOND]
//
// Exit status 0 when the verdict holds, 1 when it does not, 2 on a setup error.
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import path from 'node:path';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

const require = createRequire(import.meta.url);
const { WebSocket, WebSocketServer } = require('ws');

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
const opt = { build: 'linux', minutes: 10, rate: 200, work: '', seed: Date.now() % 100000, routing: 'hash', trouble: 45, wrap: '',
  'send-limit': 0 };
for (let i = 2; i < process.argv.length; i += 2) {
  const key = process.argv[i].replace(/^--/, '');
  if (!(key in opt)) fail(`unknown switch ${process.argv[i]}`);
  opt[key] = typeof opt[key] === 'number' ? Number(process.argv[i + 1]) : process.argv[i + 1];
}
opt.work ||= path.join(root, 'build', `soak-${opt.build}`);
const windows = opt.build === 'win32';
const buildDir = path.join(root, 'build', opt.build);
const program = path.join(buildDir, 'src', windows ? 'tolvex.exe' : 'tolvex');
const pluginExt = windows ? '.dll' : '.so';
const PLUGINS = ['soak_count_a', 'soak_count_b', 'soak_reply', 'soak_thread', 'soak_query', 'soak_hot', 'soak_toggle',
  'soak_fault'];
const MARGIN_MS = 3000;          // around a change, an event may or may not reach the plugin
const KILL_IN_FLIGHT_MS = 1500;  // events written just before a backend died may be lost with it
const HOT_EVERY_MS = 4 * 60000;
const TOGGLE_EVERY_MS = 60000;
const FAULT_RELOAD_MS = 5 * 60000;  // a faulted copy stays mapped: it is brought back this often at most
const SETTLE_MS = 5 * 60000;        // memory and thread figures are judged after this

function fail(text) {
  process.stderr.write(`soak: ${text}\n`);
  process.exit(2);
}
const log = (text) => process.stdout.write(text + '\n');

// A small seeded generator, so a run can be repeated with --seed.
let seed = opt.seed >>> 0 || 1;
function rand() {
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed / 4294967296;
}
const between = (a, b) => a + Math.floor(rand() * (b - a + 1));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function freePort() {
  return new Promise((resolve, reject) => {
    const s = net.createServer();
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
    s.on('error', reject);
  });
}

// ---------------------------------------------------------------- accounts
// Link modes are a whole-host choice (reverse server or forward clients;
// Milky by a marker file), so three hosts run side by side: 6 forward,
// 5 reverse and 5 Milky accounts, 16 in all.
const GROUPS = [20001, 20002];
const FRIEND = 30001;
const JOIN_BASE = 5000000;

class Account {
  constructor(host, qq) {
    this.host = host;
    this.qq = qq;
    this.token = `bk${qq}`;
    this.sent = new Map();      // conversation key -> send times, index n-1
    this.actions = new Map();   // text key -> times received
    this.actionCount = 0;
    this.kills = [];            // times the backend died
    this.down = false;
    this.stalled = false;
    this.held = [];             // answers held back while stalled
    this.conn = null;           // the open WebSocket (or null)
    this.messageId = 0;
  }
  get canSend() {
    return this.conn && this.conn.readyState === WebSocket.OPEN && !this.down && !this.stalled;
  }
  next(conv) {
    if (!this.sent.has(conv)) this.sent.set(conv, []);
    const list = this.sent.get(conv);
    list.push(Date.now());
    return list.length;
  }
  received(text) {
    this.actionCount += 1;
    if (typeof text === 'string' && text.startsWith('soak-')) this.actions.set(text, (this.actions.get(text) || 0) + 1);
  }
}

// ---------------------------------------------------------------- OneBot backends
const oneBotData = (qq, action, params) => {
  switch (action) {
    case 'get_login_info': return { user_id: qq, nickname: `soak${qq}` };
    case 'send_group_msg': case 'send_private_msg': case 'send_msg': return { message_id: between(1, 1 << 30) };
    case 'get_group_list': return GROUPS.map((g) => ({ group_id: g, group_name: `group${g}`, member_count: 3, max_member_count: 200 }));
    case 'get_group_member_info':
      return { group_id: params.group_id, user_id: params.user_id, nickname: 'member', card: '', sex: 'unknown', age: 0,
        area: '', join_time: 0, last_sent_time: 0, level: '1', role: 'member', title: '', shut_up_timestamp: 0 };
    default: return action.endsWith('_list') ? [] : null;
  }
};

function oneBotMessage(acc, action) {
  if (action.action === 'send_group_msg' || action.action === 'send_private_msg' || action.action === 'send_msg') {
    const m = action.params && action.params.message;
    acc.received(typeof m === 'string' ? m : Array.isArray(m) ? m.map((s) => (s.data && s.data.text) || '').join('') : '');
  } else {
    acc.received('');
  }
}

function serveOneBot(acc, ws) {
  acc.conn = ws;
  ws.on('message', (data) => {
    let a;
    try { a = JSON.parse(data.toString()); } catch { return; }
    if (!a || typeof a.action !== 'string') return;
    oneBotMessage(acc, a);
    if (acc.stalled) return;  // a stalled backend never answers
    ws.send(JSON.stringify({ status: 'ok', retcode: 0, data: oneBotData(acc.qq, a.action, a.params || {}), echo: a.echo }));
  });
  ws.on('close', () => { if (acc.conn === ws) acc.conn = null; });
  ws.on('error', () => {});
  ws.send(JSON.stringify({ time: now(), self_id: acc.qq, post_type: 'meta_event', meta_event_type: 'lifecycle', sub_type: 'connect' }));
}
const now = () => Math.floor(Date.now() / 1000);

function oneBotEvent(acc, kind, target, n) {
  const base = { time: now(), self_id: acc.qq };
  if (kind === 'g') {
    return { ...base, post_type: 'message', message_type: 'group', sub_type: 'normal', message_id: ++acc.messageId,
      group_id: target, user_id: FRIEND, message: `soak ${n}`, raw_message: `soak ${n}`, font: 0,
      sender: { user_id: FRIEND, nickname: 'soak', card: '' } };
  }
  if (kind === 'p') {
    return { ...base, post_type: 'message', message_type: 'private', sub_type: 'friend', message_id: ++acc.messageId,
      user_id: target, message: `soak ${n}`, raw_message: `soak ${n}`, font: 0, sender: { user_id: target, nickname: 'soak' } };
  }
  return { ...base, post_type: 'notice', notice_type: 'group_increase', sub_type: 'approve', group_id: target,
    user_id: JOIN_BASE + n, operator_id: FRIEND };
}

// A forward backend: a WebSocket server the host connects to.
function startForward(acc) {
  const wss = new WebSocketServer({ host: '127.0.0.1', port: acc.port || 0,
    verifyClient: (info) => info.req.headers.authorization === `Bearer ${acc.token}` ||
      new URL(info.req.url, 'http://x').searchParams.get('access_token') === acc.token });
  acc.server = wss;
  wss.on('connection', (ws) => serveOneBot(acc, ws));
  wss.on('error', (e) => log(`soak: backend ${acc.qq}: ${e.message}`));
  return new Promise((r) => wss.on('listening', () => { acc.port = wss.address().port; r(); }));
}

// A reverse backend: connects to the host's server and comes back when cut.
function startReverse(acc) {
  if (acc.down || acc.stopped) return;
  const ws = new WebSocket(`ws://127.0.0.1:${acc.host.reversePort}/`, {
    headers: { Authorization: `Bearer ${acc.host.reverseToken}`, 'X-Self-ID': String(acc.qq), 'X-Client-Role': 'Universal' } });
  ws.on('open', () => serveOneBot(acc, ws));
  ws.on('error', () => {});
  ws.on('close', () => {
    if (acc.conn === ws) acc.conn = null;
    setTimeout(() => startReverse(acc), 2000);
  });
  ws.on('unexpected-response', (req, res) => { res.resume(); ws.terminate(); });
}

// ---------------------------------------------------------------- Milky backends
function milkyEvent(acc, kind, target, n) {
  const base = { time: now(), self_id: acc.qq };
  const group = { group_id: target, group_name: `group${target}`, member_count: 3, max_member_count: 200, remark: '',
    created_time: 0, description: '', question: '', announcement: '' };
  const member = { user_id: FRIEND, nickname: 'soak', sex: 'unknown', group_id: target, card: '', title: '', level: 1,
    role: 'member', join_time: 0, last_sent_time: 0 };
  const friend = { user_id: target, nickname: 'soak', sex: 'unknown', qid: '', remark: '', category: { category_id: 1, category_name: 'f' } };
  const segments = [{ type: 'text', data: { text: `soak ${n}` } }];
  if (kind === 'g') {
    return { ...base, event_type: 'message_receive', data: { message_scene: 'group', peer_id: target, message_seq: ++acc.messageId,
      sender_id: FRIEND, time: now(), segments, group, group_member: member } };
  }
  if (kind === 'p') {
    return { ...base, event_type: 'message_receive', data: { message_scene: 'friend', peer_id: target, message_seq: ++acc.messageId,
      sender_id: target, time: now(), segments, friend } };
  }
  return { ...base, event_type: 'group_member_increase', data: { group_id: target, user_id: JOIN_BASE + n, operator_id: FRIEND } };
}

const milkyData = (qq, name, body) => {
  switch (name) {
    case 'get_login_info': return { uin: qq, nickname: `soak${qq}` };
    case 'send_group_message': case 'send_private_message': return { message_seq: between(1, 1 << 30), time: now() };
    case 'get_group_list': return { groups: GROUPS.map((g) => ({ group_id: g, group_name: `group${g}`, member_count: 3, max_member_count: 200 })) };
    case 'get_friend_list': return { friends: [] };
    case 'get_group_member_info':
      return { member: { group_id: body.group_id, user_id: body.user_id, nickname: 'member', sex: 'unknown', card: '', title: '',
        level: 1, role: 'member', join_time: 0, last_sent_time: 0 } };
    default: return {};
  }
};

function startMilky(acc) {
  const server = http.createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const match = /^\/api\/([a-z_]+)$/.exec(new URL(req.url, 'http://x').pathname);
      if (req.headers.authorization !== `Bearer ${acc.token}`) { res.writeHead(401); return res.end(); }
      if (!match) { res.writeHead(404); return res.end(); }
      let body = {};
      try { body = JSON.parse(Buffer.concat(chunks).toString('utf8') || '{}'); } catch { /* answered below as it is */ }
      const name = match[1];
      if (name === 'send_group_message' || name === 'send_private_message') {
        acc.received((body.message || []).map((s) => (s.data && s.data.text) || '').join(''));
      } else {
        acc.received('');
      }
      const answer = () => {
        if (res.destroyed) return;
        res.writeHead(200, { 'Content-Type': 'application/json' });
        res.end(JSON.stringify({ status: 'ok', retcode: 0, data: milkyData(acc.qq, name, body) }));
      };
      const roll = rand();
      if (acc.stalled) return acc.held.push(answer);
      if (roll < 0.01) {  // a backend in trouble answers 500 now and then
        res.writeHead(500, { 'Content-Type': 'text/plain' });
        return res.end('internal error');
      }
      if (roll < 0.015) return setTimeout(answer, between(1000, 3000));  // or slowly
      answer();
    });
  });
  const wss = new WebSocketServer({ noServer: true });
  server.on('upgrade', (req, socket, head) => {
    if (new URL(req.url, 'http://x').pathname !== '/event' || req.headers.authorization !== `Bearer ${acc.token}`) {
      socket.end('HTTP/1.1 401 Unauthorized\r\n\r\n');
      return;
    }
    wss.handleUpgrade(req, socket, head, (ws) => {
      acc.conn = ws;
      ws.on('close', () => { if (acc.conn === ws) acc.conn = null; });
      ws.on('error', () => {});
    });
  });
  acc.server = server;
  acc.wss = wss;
  return new Promise((r) => server.listen(acc.port || 0, '127.0.0.1', () => { acc.port = server.address().port; r(); }));
}

// Kills a backend outright (sockets reset, no close frame) for `ms`.
async function killBackend(acc, ms) {
  acc.down = true;
  acc.kills.push(Date.now());
  if (acc.conn) acc.conn.terminate();
  acc.conn = null;
  if (acc.host.mode !== 'reverse') {
    if (acc.wss) for (const c of acc.wss.clients) c.terminate();
    if (acc.server.clients) for (const c of acc.server.clients) c.terminate();
    await new Promise((r) => acc.server.close(() => r()));
    if (acc.server.closeAllConnections) acc.server.closeAllConnections();
  }
  await sleep(ms);
  acc.down = false;
  if (acc.host.mode === 'forward') await startForward(acc);
  else if (acc.host.mode === 'milky') await startMilky(acc);
  else startReverse(acc);
}

async function stallBackend(acc, ms) {
  acc.stalled = true;
  await sleep(ms);
  acc.stalled = false;
  for (const answer of acc.held.splice(0)) answer();
}

// ---------------------------------------------------------------- hosts
const readPlugin = (name) => fs.readFileSync(path.join(buildDir, 'tools', 'soak', name + pluginExt));
// A DLL's size once loaded (SizeOfImage, rounded to pages); 0 for anything else.
function imageSize(file) {
  if (file.length < 0x40 || file.toString('latin1', 0, 2) !== 'MZ') return 0;
  const pe = file.readUInt32LE(0x3c);
  if (pe + 24 + 60 > file.length || file.toString('latin1', pe, pe + 4) !== 'PE\0\0') return 0;
  return Math.ceil(file.readUInt32LE(pe + 24 + 56) / 4096) * 4096;
}

class Host {
  constructor(mode, firstQq, count) {
    this.mode = mode;
    this.dir = path.join(opt.work, mode);
    this.accounts = Array.from({ length: count }, (_, i) => new Account(this, firstQq + i));
    this.token = crypto.randomBytes(16).toString('hex');
    this.reverseToken = crypto.randomBytes(8).toString('hex');
    this.ops = new Map(PLUGINS.map((p) => [p, []]));  // {kind: 'off'|'on'|'reload', start, end}
    this.samples = [];
    this.refusals = { refused: 0, accepted: 0 };
    this.stream = { bytes: 0, events: 0, reconnects: 0 };
    this.state = null;
    this.lastFaultReload = 0;
    this.imageBytes = 0;  // the plugin images loaded so far (see pluginModulesRss)
    this.copies = 0;      // copies loaded by hot updates (each stays for the host's life)
  }
  dataPath(...parts) { return path.join(this.dir, 'main', 'data', ...parts); }
  get programDir() { return windows ? 'Z:' + this.dir.replaceAll('/', '\\') : this.dir; }

  async prepare() {
    fs.rmSync(this.dir, { recursive: true, force: true });
    fs.mkdirSync(this.dataPath('Bot'), { recursive: true });
    fs.mkdirSync(path.join(this.dir, 'main', 'plugin'), { recursive: true });
    for (const p of PLUGINS) {
      fs.copyFileSync(path.join(buildDir, 'tools', 'soak', p + pluginExt), path.join(this.dir, 'main', 'plugin', p + pluginExt));
      this.imageBytes += imageSize(readPlugin(p));
    }
    this.webPort = await freePort();
    this.reversePort = await freePort();
    const ini = ['[设置]', '自动登录=真', `开启反向通信模式=${this.mode === 'reverse' ? '真' : '假'}`, `反向端口=${this.reversePort}`,
      `钥匙=${this.mode === 'reverse' ? this.reverseToken : ''}`, '[网页控制台]', `令牌=${this.token}`, ''];
    // The send limiter at a rate the plugins' sends exceed: they queue, wait
    // and are refused, and the stop finds sends waiting.
    if (opt['send-limit'] > 0) ini.splice(-1, 0, '[发送限速]', `每秒消息数=${opt['send-limit']}`, '最长等待秒=10');
    fs.writeFileSync(this.dataPath('框架设置.ini'), ini.join('\r\n'));
    if (this.mode === 'milky') fs.writeFileSync(path.join(this.dir, 'milky.txt'), '');
    for (const acc of this.accounts) {
      if (this.mode === 'forward') await startForward(acc);
      if (this.mode === 'milky') await startMilky(acc);
      if (this.mode === 'reverse') continue;
      const text = `{"昵称":"soak${acc.qq}","监听IP":"127.0.0.1","监听端口":"${acc.port}","钥匙":"${acc.token}"}`;
      fs.writeFileSync(this.dataPath('Bot', `QQ${acc.qq}.json`), gbk(text));
    }
  }

  start() {
    const args = ['--console', `--dir=${this.programDir}`, `--webconsole=${this.webPort}`];
    const env = { ...process.env, HX_WS_RETRY_SEC: '3' };
    if (opt.routing === 'hash') env.HX_LANE_HASH = '1';
    if (opt.build === 'asan') env.ASAN_OPTIONS = 'detect_leaks=1:abort_on_error=0:quarantine_size_mb=64';  // a smaller quarantine, so memory levels off early
    const out = fs.openSync(path.join(this.dir, 'host.log'), 'w');
    let cmd = windows ? 'sh' : program;
    let argv = windows ? [path.join(root, 'cmake', 'wine-run.sh'), path.join(buildDir, 'wineprefix'), program, ...args] : args;
    if (opt.wrap) {  // e.g. --wrap heaptrack: the wrapper runs the program
      argv = [...opt.wrap.split(' ').slice(1), cmd, ...argv];
      cmd = opt.wrap.split(' ')[0];
    }
    this.proc = spawn(cmd, argv, { cwd: this.dir, env, stdio: ['ignore', out, out] });
    this.exit = new Promise((r) => this.proc.on('exit', (code, signal) => r(signal ? `signal ${signal}` : code)));
    this.started = Date.now();
  }

  async request(pathname, body, timeoutMs = 20000) {
    const res = await fetch(`http://127.0.0.1:${this.webPort}${pathname}`, {
      method: body === undefined ? 'GET' : 'POST',
      headers: { 'X-Tolvex-Token': this.token, 'Content-Type': Buffer.isBuffer(body) ? 'application/octet-stream' : 'application/json' },
      body: body === undefined ? undefined : Buffer.isBuffer(body) ? body : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
    const text = await res.text();
    return { status: res.status, text };
  }

  async metrics() {
    const { status, text } = await this.request('/metrics');
    if (status !== 200) throw new Error(`/metrics answered ${status}`);
    return parseMetrics(text);
  }

  // Plugin operations, each recorded with its start and end.
  async pluginOp(plugin, kind, run) {
    const op = { kind, start: Date.now(), end: 0, ok: false };
    this.ops.get(plugin).push(op);
    try {
      const r = await run();
      op.ok = r.status === 200;
      if (!op.ok) log(`soak: ${this.mode}: ${kind} ${plugin} answered ${r.status} ${r.text.slice(0, 200)}`);
    } catch (e) {
      log(`soak: ${this.mode}: ${kind} ${plugin} failed: ${e.message}`);
    }
    op.end = Date.now();
  }
  // A hot update; `enable` also switches the new copy on (a plugin cut off
  // by a fault counts as disabled, and its new copy starts so).
  reload(plugin, enable = false) {
    const file = readPlugin(plugin);
    return this.pluginOp(plugin, 'reload', async () => {
      const r = await this.request(`/api/upload?file=${plugin}${pluginExt}&update=${plugin}`, file, 60000);
      if (r.status === 200) {
        this.imageBytes += imageSize(file);
        ++this.copies;
      }
      return r.status === 200 && enable ? this.request('/api/plugin', { name: plugin, action: 'enable' }) : r;
    });
  }
  toggle(plugin, on) {
    return this.pluginOp(plugin, on ? 'on' : 'off', () => this.request('/api/plugin', { name: plugin, action: on ? 'enable' : 'disable' }));
  }

  // The web console client: the live stream, kept open and reopened.
  async streamForever() {
    while (!this.stopping) {
      try {
        const res = await fetch(`http://127.0.0.1:${this.webPort}/api/events`, { headers: { 'X-Tolvex-Token': this.token } });
        if (res.status !== 200) throw new Error(`status ${res.status}`);
        for await (const chunk of res.body) {
          this.stream.bytes += chunk.length;
          this.stream.events += (Buffer.from(chunk).toString().match(/^event: /gm) || []).length;
          if (this.stopping) break;
        }
      } catch { /* reopened below */ }
      if (this.stopping) break;
      this.stream.reconnects += 1;
      await sleep(2000);
    }
  }
}

function gbk(text) {
  // Account files are GBK as the host writes them; iconv is on every machine that builds the host.
  const r = require('node:child_process').spawnSync('iconv', ['-f', 'UTF-8', '-t', 'GBK'], { input: text });
  if (r.status !== 0) fail('iconv failed');
  return r.stdout;
}

function parseMetrics(text) {
  const m = { series: [] };
  for (const line of text.split('\n')) {
    if (!line || line.startsWith('#')) continue;
    const match = /^([a-z_]+)(\{[^}]*\})? (\S+)$/.exec(line);
    if (!match) continue;
    const labels = {};
    for (const l of (match[2] || '').slice(1, -1).matchAll(/([a-z_]+)="([^"]*)"/g)) labels[l[1]] = l[2];
    m.series.push({ name: match[1], labels, value: Number(match[3]) });
  }
  m.sum = (name, filter = () => true) => m.series.filter((s) => s.name === name && filter(s.labels)).reduce((a, s) => a + s.value, 0);
  m.has = (name) => m.series.some((s) => s.name === name);
  return m;
}

// ---------------------------------------------------------------- the run
const hosts = [new Host('forward', 10001, 6), new Host('reverse', 10101, 5), new Host('milky', 10201, 5)];
const accounts = hosts.flatMap((h) => h.accounts);
let generating = false;
const timers = [];
const every = (ms, fn) => timers.push(setInterval(() => fn().catch((e) => log(`soak: ${e.message}`)), ms));

async function waitOnline(limitMs) {
  const end = Date.now() + limitMs;
  while (Date.now() < end) {
    let up = 0;
    for (const h of hosts) {
      try { up += (await h.metrics()).sum('tolvex_account_link_up'); } catch { /* not serving yet */ }
    }
    if (up === accounts.length) return true;
    await sleep(1000);
  }
  return false;
}

// Events at the set rate over all accounts, round robin; an account that
// cannot send now (dead, stalled, not connected) is passed over.
function generator() {
  let due = 0, turn = 0, last = Date.now();
  const convs = [['g', GROUPS[0], 0.45], ['g', GROUPS[1], 0.35], ['p', FRIEND, 0.15], ['j', GROUPS[0], 0.05]];
  return setInterval(() => {
    const t = Date.now();
    due += ((t - last) * opt.rate) / 1000;
    last = t;
    if (!generating) { due = 0; return; }
    for (; due >= 1; due -= 1) {
      for (let tries = 0; tries < accounts.length; ++tries) {
        const acc = accounts[turn++ % accounts.length];
        if (!acc.canSend) continue;
        let roll = rand(), pick = convs[0];
        for (const c of convs) { if (roll < c[2]) { pick = c; break; } roll -= c[2]; }
        const [kind, target] = pick;
        const n = acc.next(kind + target);
        const event = acc.host.mode === 'milky' ? milkyEvent(acc, kind, target, n) : oneBotEvent(acc, kind, target, n);
        acc.conn.send(JSON.stringify(event));
        break;
      }
    }
  }, 10);
}

// Backends die or stall now and then: one every 30 to 60 s (--trouble 45).
async function troubleLoop() {
  while (generating) {
    await sleep(between(opt.trouble * 667, opt.trouble * 1333));
    if (!generating) break;
    const acc = accounts[between(0, accounts.length - 1)];
    if (acc.down || acc.stalled) continue;
    if (rand() < 0.5) killBackend(acc, between(3000, 10000));
    else stallBackend(acc, between(5000, 15000));
  }
}

// Reverse peers with a wrong token, refused every time.
async function wrongTokenPeer(host) {
  await new Promise((resolve) => {
    const ws = new WebSocket(`ws://127.0.0.1:${host.reversePort}/`, { headers: { Authorization: 'Bearer wrong', 'X-Self-ID': '99999' } });
    ws.on('open', () => { host.refusals.accepted += 1; ws.terminate(); resolve(); });
    ws.on('unexpected-response', (req, res) => { host.refusals.refused += 1; res.resume(); ws.terminate(); resolve(); });
    ws.on('error', () => resolve());
  });
}

async function pollState(host) {
  const { status, text } = await host.request('/api/state');
  if (status !== 200) return;
  host.state = JSON.parse(text);
  // The faulting plugin is cut off by its fault; it is brought back (a new
  // copy) at most every few minutes.
  const fault = host.state.plugins.find((p) => p.name === 'soak_fault');
  if (fault && !fault.enabled && Date.now() - host.lastFaultReload >= FAULT_RELOAD_MS && !host.stopping) {
    host.lastFaultReload = Date.now();
    await host.reload('soak_fault', true);
  }
}

// Unloaded plugins stay mapped while the host runs (their threads may still
// run their code): each hot update or faulted copy leaves one behind. The
// resident part of the plugins' mapped files, read from /proc for the host
// process, lets the verdict tell that cost from the host's own memory. Wine
// reads DLLs whose sections are not page-aligned (MinGW's) into private
// memory, whole, so there the cost is the images loaded: their sizes summed.
function hostPid(h) {
  if (h.pid && fs.existsSync(`/proc/${h.pid}`)) return h.pid;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    let args;
    try { args = fs.readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0'); } catch { continue; }
    if (/tolvex(\.exe)?$/i.test(args[0]) && args.includes(`--dir=${h.programDir}`)) return (h.pid = Number(entry));
  }
  return 0;
}
// Besides its mapped file, each copy a hot update leaves costs the Linux
// host some memory of its own for as long as it runs: the copy's record
// (callers may hold it) and the dynamic loader's data for a library that
// stays loaded. bench/plugin_copy_cost.sh measures it: 12.9 KiB of
// anonymous memory an update (4.7 KiB of it heap in use).
const COPY_HOST_BYTES = 12.9 * 1024;
function pluginModulesRss(h) {
  if (windows) return h.imageBytes;
  return pluginFilesRss(h) + h.copies * COPY_HOST_BYTES;
}
function pluginFilesRss(h) {
  const pid = hostPid(h);
  let smaps;
  try { smaps = fs.readFileSync(`/proc/${pid}/smaps`, 'utf8'); } catch { return 0; }
  const plugins = path.join(h.dir, 'main', 'data') + '/';
  let kib = 0, inPlugin = false;
  for (const line of smaps.split('\n')) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \S+\s*(.*)$/.exec(line);
    if (head) inPlugin = head[1].startsWith(plugins) && /\.(so|dll)$/i.test(head[1]);
    else if (inPlugin && line.startsWith('Rss:')) kib += Number(line.split(/\s+/)[1]);
  }
  return kib * 1024;
}

const mib = (b) => (b / 1048576).toFixed(1);
async function minuteLine(minute) {
  const parts = [];
  for (const h of hosts) {
    let m;
    try { m = await h.metrics(); } catch (e) { parts.push(`${h.mode}: no metrics (${e.message})`); continue; }
    const s = {
      minute, rss: m.sum('tolvex_process_resident_memory_bytes'),
      heap: m.has('tolvex_process_heap_bytes') ? m.sum('tolvex_process_heap_bytes') : -1, threads: m.sum('tolvex_process_threads'),
      handles: m.sum('tolvex_process_open_handles'), lanes: m.sum('tolvex_lane_queue_depth'), up: m.sum('tolvex_account_link_up'),
      sent: h.accounts.reduce((a, acc) => a + [...acc.sent.values()].reduce((b, l) => b + l.length, 0), 0),
      actions: h.accounts.reduce((a, acc) => a + acc.actionCount, 0), failures: m.sum('tolvex_api_call_failures_total'),
      seen: PLUGINS.map((p) => m.sum('tolvex_plugin_calls_total', (l) => l.plugin === p)),
      modules: pluginModulesRss(h),
    };
    h.samples.push(s);
    parts.push(`${h.mode}: rss ${mib(s.rss)} MiB (plugin ${windows ? 'images' : 'files and copies'} ${mib(s.modules)}${s.heap >= 0 ? `, heap ${mib(s.heap)}` : ''}), threads ${s.threads}, handles ${s.handles}, lanes ${s.lanes}, ` +
      `up ${s.up}/${h.accounts.length}, sent ${s.sent}, seen ${s.seen.join('/')}, actions ${s.actions}, api failures ${s.failures}`);
  }
  log(`[${String(minute).padStart(3)} min] ` + parts.join(' | '));
}

async function main() {
  if (!fs.existsSync(program)) fail(`no program at ${program} (build the ${opt.build} preset first)`);
  fs.mkdirSync(opt.work, { recursive: true });
  log(`soak: ${opt.build}, ${opt.minutes} min, ${opt.rate} events/s over ${accounts.length} accounts, routing ${opt.routing}, ` +
    `seed ${opt.seed}, work ${opt.work}` + (opt['send-limit'] ? `, send limit ${opt['send-limit']}/s` : ''));
  for (const h of hosts) await h.prepare();
  for (const h of hosts) h.start();
  for (const acc of hosts[1].accounts) setTimeout(() => startReverse(acc), 1000);
  if (!(await waitOnline(windows ? 180000 : 60000))) {
    log('soak: not every account came online; see the host logs in ' + opt.work);
    return finish(false);
  }
  log('soak: all accounts online; events start');
  const gen = generator();
  generating = true;
  const startedAt = Date.now();
  for (const h of hosts) h.streamForever();
  troubleLoop();
  every(5000, async () => { for (const h of hosts) await pollState(h); });
  every(15000, async () => { for (const h of hosts) await h.metrics(); });
  every(30000, async () => wrongTokenPeer(hosts[1]));
  hosts.forEach((h, i) => {
    setTimeout(() => every(HOT_EVERY_MS, () => h.reload('soak_hot')), i * 20000);
    let on = true;
    setTimeout(() => every(TOGGLE_EVERY_MS, () => h.toggle('soak_toggle', (on = !on))), 10000 + i * 7000);
  });
  let minute = 0;
  const minuteTimer = setInterval(() => minuteLine(++minute), 60000);
  // A host that ends by itself ends the run: its output says why.
  const died = Promise.race(hosts.map((h) => h.exit.then((code) => ({ h, code }))));
  const early = await Promise.race([sleep(opt.minutes * 60000).then(() => null), died]);
  if (early) {
    log(`soak: the ${early.h.mode} host ended during the run (${early.code}); its output: ${path.join(early.h.dir, 'host.log')}`);
    clearInterval(gen);
    clearInterval(minuteTimer);
    for (const t of timers) clearInterval(t);
    return finish(false);
  }

  // Wind down: no more trouble or events, the held answers go out, the
  // toggled plugin back on; the queues drain; then the hosts are stopped.
  generating = false;
  clearInterval(gen);
  clearInterval(minuteTimer);
  for (const t of timers) clearInterval(t);
  await sleep(16000);  // the longest stall ends, killed backends are back
  for (const h of hosts) {
    const toggle = h.state && h.state.plugins.find((p) => p.name === 'soak_toggle');
    if (toggle && !toggle.enabled) await h.toggle('soak_toggle', true);
  }
  await minuteLine(Math.round((Date.now() - startedAt) / 60000));
  return finish(true);
}

async function finish(ran) {
  generating = false;
  for (const h of hosts) h.stopping = true;
  const codes = [];
  for (const h of hosts) {
    if (!h.proc) continue;
    h.stopAsked = Date.now();
    try { await h.request('/api/host', { action: 'stop' }); } catch (e) { log(`soak: ${h.mode}: stop request failed: ${e.message}`); }
  }
  for (const h of hosts) {
    if (!h.proc) continue;
    const code = await Promise.race([h.exit, sleep(90000).then(() => 'timeout')]);
    if (code === 'timeout') h.proc.kill('SIGKILL');
    h.stopMs = Date.now() - h.stopAsked;
    codes.push(code);
  }
  for (const acc of accounts) {
    acc.stopped = true;
    if (acc.conn) acc.conn.terminate();
    if (acc.server) acc.server.close();
  }
  if (windows) {
    await new Promise((r) => spawn('sh', [path.join(root, 'cmake', 'wine-end.sh'), path.join(buildDir, 'wineprefix')], { stdio: 'ignore' }).on('exit', r));
  }
  const judged = (await import('./verdict.mjs')).verdict({ hosts, codes, opt, PLUGINS, MARGIN_MS, KILL_IN_FLIGHT_MS, SETTLE_MS, log });
  const ok = ran && judged;
  setTimeout(() => process.exit(ok ? 0 : 1), 200);
}

for (const sig of ['SIGINT', 'SIGTERM']) process.on(sig, () => { log('soak: interrupted'); finish(false); });
main().catch((e) => { log(`soak: ${e.stack}`); finish(false); });
