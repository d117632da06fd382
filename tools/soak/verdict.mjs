// The soak run's verdict: what the plugins recorded against what the
// backends sent and received, the minute samples' trends, the hosts' ends.
import fs from 'node:fs';
import path from 'node:path';

// When plugin `name` of a host was surely on, surely off, or either (around
// a change, or for the faulting plugin between its fault and its new copy).
// An event sent at t reaches the plugins at t + lag, so a change at T
// leaves the events sent in [T - margin - lag, T + margin] either way;
// `lag(a, b)` is the largest lag seen for events sent in [a, b].
function timeline(host, name, faults, hung, margin, lag) {
  const unsure = [], off = [];
  const ops = host.ops.get(name).slice().sort((a, b) => a.start - b.start);
  const around = (a, b) => [a - margin - lag(a - 60000, b), b + margin];
  let offSince = null;
  for (const op of ops) {
    unsure.push(around(op.start, op.end));
    if (op.kind === 'off') offSince = op.end;
    if (op.kind === 'on' && offSince !== null) {
      off.push([offSince + margin, around(op.start, op.end)[0]]);
      offSince = null;
    }
  }
  if (offSince !== null) off.push([offSince + margin, Infinity]);
  // A handler's call taken for hung: deliveries may go past the plugin.
  for (const [a, b] of hung) unsure.push(around(a, b));
  for (const f of faults) {
    unsure.push(around(f, f));
    const back = ops.find((op) => op.kind === 'reload' && op.start >= f);
    if (back) unsure.push(around(back.start, back.end));
    off.push([f + margin, back ? around(back.start, back.end)[0] : Infinity]);
  }
  const inside = (list, t) => list.some(([a, b]) => t >= a && t <= b);
  return (t) => (inside(unsure, t) ? 'unsure' : inside(off, t) ? 'off' : 'on');
}

function readLines(file) {
  try {
    return fs.readFileSync(file, 'latin1').split('\n').filter(Boolean);
  } catch {
    return [];
  }
}

// With the send limiter on, a host stops within this time of being asked.
const STOP_WITHIN_MS = 10000;
// The bound on the last hour's slope of a run of two hours or more.
const LAST_HOUR_MIB_PER_H = 0.2;

// A least-squares slope in units per hour of (minute, value) points.
function slopePerHour(points) {
  if (points.length < 3) return 0;
  const n = points.length;
  const mx = points.reduce((a, p) => a + p[0], 0) / n, my = points.reduce((a, p) => a + p[1], 0) / n;
  const sxy = points.reduce((a, p) => a + (p[0] - mx) * (p[1] - my), 0), sxx = points.reduce((a, p) => a + (p[0] - mx) ** 2, 0);
  return sxx ? (sxy / sxx) * 60 : 0;
}

export function verdict({ hosts, codes, opt, PLUGINS, MARGIN_MS, KILL_IN_FLIGHT_MS, SETTLE_MS, log }) {
  const problems = [];
  const say = (text) => problems.push(text);
  let delivered = 0, checkedActions = 0;
  for (const host of hosts) {
    const tag = host.mode;
    const byQq = new Map(host.accounts.map((a) => [String(a.qq), a]));
    // How long events took from the backend to the plugins, the largest per
    // 10 s of sending, from every plugin's receive times.
    const lagBySlot = new Map();
    for (const plugin of PLUGINS) {
      for (const line of readLines(host.dataPath('app', plugin, 'seen.txt'))) {
        const f = line.split(' ');
        if (f[0] !== 'E' || f.length < 5) continue;
        const acc = byQq.get(f[1]);
        const n = f[2][0] === 'j' ? Number(f[3]) - 5000000 : Number(f[3]);
        const sentAt = acc && acc.sent.get(f[2]) && acc.sent.get(f[2])[n - 1];
        if (!sentAt) continue;
        const slot = Math.floor(sentAt / 10000);
        lagBySlot.set(slot, Math.max(lagBySlot.get(slot) || 0, Number(f[4]) - sentAt));
      }
    }
    const lag = (a, b) => {
      let most = 0;
      for (let slot = Math.floor(a / 10000); slot <= Math.floor(b / 10000); ++slot) most = Math.max(most, lagBySlot.get(slot) || 0);
      return most;
    };
    const lags = [...lagBySlot.values()];
    if (lags.length) log(`verdict: ${tag}: backend-to-plugin lag, largest per 10 s: median ${lags.sort((x, y) => x - y)[lags.length >> 1]} ms, most ${lags[lags.length - 1]} ms`);
    // Events: every plugin's record against what was sent.
    for (const plugin of PLUGINS) {
      const lines = readLines(host.dataPath('app', plugin, 'seen.txt'));
      const seen = new Map(), last = new Map(), faults = [], hung = [];
      let outOfOrder = 0, strangers = 0;
      for (const line of lines) {
        const f = line.split(' ');
        if (f[0] === 'F') faults.push(Number(f[1]));
        if (f[0] === 'H') hung.push([Number(f[1]), Number(f[2])]);
        if (f[0] !== 'E') continue;
        let [, bot, conv, n] = f;
        if (conv[0] === 'j') n = String(Number(n) - 5000000);  // the joined member's number
        const key = `${bot} ${conv} ${n}`;
        seen.set(key, (seen.get(key) || 0) + 1);
        const lastKey = `${bot} ${conv}`;
        if (Number(n) <= (last.get(lastKey) || 0)) outOfOrder += 1;
        last.set(lastKey, Number(n));
        if (!byQq.has(bot)) strangers += 1;
      }
      const state = timeline(host, plugin, faults, hung, MARGIN_MS, lag);
      let lost = 0, doubled = 0, whileOff = 0, expected = 0;
      const examples = [];
      for (const acc of host.accounts) {
        for (const [conv, times] of acc.sent) {
          times.forEach((t, i) => {
            const key = `${acc.qq} ${conv} ${i + 1}`;
            const count = seen.get(key) || 0;
            seen.delete(key);
            const inFlight = acc.kills.some((k) => t >= k - KILL_IN_FLIGHT_MS && t <= k);
            const s = inFlight ? 'unsure' : state(t);
            if (s === 'on') expected += 1;
            if (count > 1) doubled += 1;
            else if (s === 'on' && count === 0) lost += 1;
            else if (s === 'off' && count === 1) whileOff += 1;
            else return;
            if (examples.length < 3) examples.push(`${key} sent ${new Date(t).toISOString()} seen ${count}× (${s})`);
          });
        }
      }
      const phantoms = [...seen.values()].reduce((a, c) => a + c, 0);
      delivered += expected;
      const ordered = opt.routing !== 'hash' || outOfOrder === 0;
      if (lost || doubled || whileOff || phantoms || strangers || !ordered) {
        say(`${tag}/${plugin}: ${lost} lost, ${doubled} doubled, ${whileOff} given while off, ${phantoms} never sent, ` +
          `${outOfOrder} out of order${examples.length ? ' — e.g. ' + examples.join('; ') : ''}`);
      }
      if (plugin === 'soak_fault') log(`verdict: ${tag}: the faulting plugin faulted ${faults.length} times`);
      if (hung.length) log(`verdict: ${tag}: ${plugin} was inside a call of 4 s or more ${hung.length} times`);
    }
    // Actions: every send a plugin made reached the backend once, or came
    // back as a failure (then at most once); nothing arrived unasked.
    const received = new Map();
    for (const acc of host.accounts) for (const [k, c] of acc.actions) received.set(k, c);
    let ok = 0, failed = 0, lostActions = 0, doubledActions = 0;
    for (const plugin of ['soak_reply', 'soak_thread']) {
      for (const line of readLines(host.dataPath('app', plugin, 'seen.txt'))) {
        if (!line.startsWith('A ')) continue;
        const result = line.slice(line.lastIndexOf(' ') + 1), key = line.slice(2, line.lastIndexOf(' '));
        const count = received.get(key) || 0;
        received.delete(key);
        checkedActions += 1;
        if (result === '1') ok += 1;
        else failed += 1;
        if (count > 1) doubledActions += 1;
        else if (result === '1' && count === 0) lostActions += 1;
      }
    }
    const unasked = [...received.keys()];
    log(`verdict: ${tag}: ${ok} sends succeeded, ${failed} came back failed; web console stream ${host.stream.events} events ` +
      `(${host.stream.reconnects} reopened); wrong-token peers refused ${host.refusals.refused}, let in ${host.refusals.accepted}`);
    if (lostActions || doubledActions || unasked.length) {
      say(`${tag}: ${lostActions} sends reported sent but never received, ${doubledActions} received twice, ` +
        `${unasked.length} received that no plugin recorded${unasked.length ? ' (e.g. ' + unasked.slice(0, 2).join('; ') + ')' : ''}`);
    }
    if (host.refusals.accepted) say(`${tag}: a reverse peer with a wrong token was let in`);
    // Trends after the settling minutes.
    const settled = host.samples.filter((s) => s.minute * 60000 >= SETTLE_MS);
    if (settled.length >= 3) {
      // The host's own memory: what its plugins' mapped files hold aside.
      const what = opt.build === 'win32' ? 'images' : 'mapped files and copies';
      const slope = slopePerHour(settled.map((s) => [s.minute, (s.rss - s.modules) / 1048576]));
      const rawSlope = slopePerHour(settled.map((s) => [s.minute, s.rss / 1048576]));
      const third = Math.max(1, Math.floor(settled.length / 3));
      const head = settled.slice(0, third), tail = settled.slice(-third);
      const max = (list, k) => Math.max(...list.map((s) => s[k]));
      const first = host.samples[0], lastSample = host.samples[host.samples.length - 1];
      log(`verdict: ${tag}: rss ${(first.rss / 1048576).toFixed(1)} → ${(lastSample.rss / 1048576).toFixed(1)} MiB, ` +
        `slope after minute ${SETTLE_MS / 60000}: ${slope.toFixed(2)} MiB/h without the plugins' ${what} ` +
        `(${rawSlope.toFixed(2)} MiB/h with them; they went ${(first.modules / 1048576).toFixed(2)} → ` +
        `${(lastSample.modules / 1048576).toFixed(2)} MiB); threads ${first.threads} → ${lastSample.threads}; ` +
        `handles ${first.handles} → ${lastSample.handles}`);
      // Under AddressSanitizer resident memory is its allocator's (quarantine,
      // redzones, never given back): LeakSanitizer judges leaks at the end.
      // A run of two hours or more is judged on its last hour as well, by a
      // stricter bound: a host that grows at all then grows for weeks.
      const lastHour = settled.filter((s) => s.minute > lastSample.minute - 60);
      const longRun = lastSample.minute >= 120 && lastHour.length >= 30;
      const hourSlope = longRun ? slopePerHour(lastHour.map((s) => [s.minute, (s.rss - s.modules) / 1048576])) : 0;
      const heaps = settled.filter((s) => s.heap >= 0);
      if (heaps.length >= 3) {
        const heapHour = longRun ? heaps.filter((s) => s.minute > lastSample.minute - 60) : heaps;
        log(`verdict: ${tag}: heap in use ${(heaps[0].heap / 1048576).toFixed(1)} → ${(lastSample.heap / 1048576).toFixed(1)} MiB, ` +
          `slope ${slopePerHour(heaps.map((s) => [s.minute, s.heap / 1048576])).toFixed(2)} MiB/h` +
          (longRun ? `, over the last hour ${slopePerHour(heapHour.map((s) => [s.minute, s.heap / 1048576])).toFixed(2)} MiB/h` : ''));
      }
      if (longRun) log(`verdict: ${tag}: over the last hour: ${hourSlope.toFixed(2)} MiB/h without the plugins' ${what}`);
      if (opt.build === 'asan') log(`verdict: ${tag}: the slope is not judged under AddressSanitizer`);
      else if (slope >= 1) say(`${tag}: resident memory grows ${slope.toFixed(2)} MiB per hour`);
      else if (longRun && hourSlope >= LAST_HOUR_MIB_PER_H) {
        say(`${tag}: over the last hour resident memory grows ${hourSlope.toFixed(2)} MiB per hour (bound ${LAST_HOUR_MIB_PER_H})`);
      }
      if (max(tail, 'threads') > max(head, 'threads') + 2) say(`${tag}: threads grew (${max(head, 'threads')} → ${max(tail, 'threads')})`);
      if (max(tail, 'handles') > max(head, 'handles') + 8) say(`${tag}: handles grew (${max(head, 'handles')} → ${max(tail, 'handles')})`);
    } else {
      log(`verdict: ${tag}: too short for the memory trend (${settled.length} samples after minute ${SETTLE_MS / 60000})`);
    }
    // The end: an orderly stop, no crash report, no sanitizer report.
    const out = fs.existsSync(path.join(host.dir, 'host.log')) ? fs.readFileSync(path.join(host.dir, 'host.log'), 'utf8') : '';
    for (const mark of ['ERROR: AddressSanitizer', 'ERROR: LeakSanitizer', 'runtime error:']) {
      if (out.includes(mark)) say(`${tag}: the host's output has "${mark}"`);
    }
    // The host writes its crash report for a contained plugin fault too
    // (the last one is kept); only the faulting plugin's may be there.
    const crash = path.join(host.dir, 'crash.txt');
    if (fs.existsSync(crash) && !fs.readFileSync(crash, 'utf8').startsWith('== 插件「soak_fault」崩溃，已停用（框架继续运行）')) {
      say(`${tag}: a crash report was written (${crash})`);
    }
  }
  codes.forEach((code, i) => { if (code !== 0) say(`${hosts[i].mode}: the host ended with ${code}, not 0`); });
  // A stop is prompt even with sends waiting for the limiter.
  log(`verdict: stop times ${hosts.filter((h) => h.stopMs !== undefined).map((h) => `${h.mode} ${(h.stopMs / 1000).toFixed(1)} s`).join(', ')}`);
  for (const h of hosts) {
    if (opt['send-limit'] > 0 && h.stopMs > STOP_WITHIN_MS) say(`${h.mode}: took ${(h.stopMs / 1000).toFixed(1)} s to stop (bound ${STOP_WITHIN_MS / 1000} s)`);
  }
  log(`verdict: ${delivered} event deliveries checked, ${checkedActions} plugin sends checked`);
  for (const p of problems) log(`verdict: FAULT ${p}`);
  log(problems.length ? `verdict: FAILED (${problems.length})` : 'verdict: PASSED');
  return problems.length === 0;
}
