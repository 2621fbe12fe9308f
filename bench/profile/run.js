'use strict';
// A developer's side-by-side profile of the delivery path, outside the bench's table:
// kelvane builds (LABEL=DIR, a directory holding kelvane.node) and the npm ssh2 client,
// interleaved run by run against one private sshd, medians per row.
//
//   node bench/profile/run.js [--runs N] [--mb N] [--sftp-mb N] before=/tmp/b after=build [ssh2] [workload ...]
//
// Workloads: exec-download, exec-upload, sftp-get, sftp-put (per GiB: process CPU, the
// JavaScript thread's CPU, context switches of every thread; read from /proc of the
// client process around each request), slow (a 128 MiB download whose data callback
// burns 2 ms per event, with a 5 ms interval timer: its longest gap), mixed (RSS after a
// mixed load of eight sessions, drained and collected), rest (RSS after eight concurrent
// 256 MiB downloads, the sessions open and idle for 5 s). Runs as root, like the bench.

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync, fork } = require('node:child_process');
const { startPeer } = require('../lib/peer');
const { ClientProcess } = require('../lib/children');

const MiB = 1 << 20;
const TICK = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' })) || 100;
const WORKLOADS = ['exec-download', 'exec-upload', 'sftp-get', 'sftp-put', 'slow', 'mixed', 'rest'];

function parseArgs(argv) {
  const o = { runs: 5, mb: 512, sftpMb: 256, clients: [], workloads: [] };
  for (let i = 0; i < argv.length; i++) {
    const a = argv[i];
    if (a === '--runs') o.runs = Number(argv[++i]);
    else if (a === '--mb') o.mb = Number(argv[++i]);
    else if (a === '--sftp-mb') o.sftpMb = Number(argv[++i]);
    else if (a === 'ssh2') o.clients.push({ label: 'ssh2', lib: 'ssh2' });
    else if (a.includes('=')) {
      const [label, dir] = a.split('=');
      o.clients.push({ label, lib: 'kelvane', build: path.resolve(dir) });
    } else if (WORKLOADS.includes(a)) o.workloads.push(a);
    else throw new Error(`unknown argument ${a}`);
  }
  if (!o.workloads.length) o.workloads = WORKLOADS;
  return o;
}

const read = (f) => fs.readFileSync(f, 'utf8');
const statCpu = (file) => {
  const f = read(file).slice(read(file).lastIndexOf(')') + 2).split(' ');
  return (Number(f[11]) + Number(f[12])) / TICK;
};

// The client process's CPU, its main thread's, and every thread's context switches.
function sample(pid) {
  let switches = 0;
  for (const t of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const s = read(`/proc/${pid}/task/${t}/status`);
      switches += Number(/voluntary_ctxt_switches:\s+(\d+)/.exec(s)[1]);
      switches += Number(/nonvoluntary_ctxt_switches:\s+(\d+)/.exec(s)[1]);
    } catch {}
  }
  return { cpu: statCpu(`/proc/${pid}/stat`), js: statCpu(`/proc/${pid}/task/${pid}/stat`), switches };
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

async function transfer(peer, o, kind) {
  const bytes = (kind.startsWith('sftp') ? o.sftpMb : o.mb) * MiB;
  const cipher = 'aes128-gcm@openssh.com';
  const procs = [];
  for (const c of o.clients) {
    const p = new ClientProcess(c.lib, { ...peer.context, build: c.build || peer.context.build });
    const hello = await p.start();
    procs.push({ c, p, pid: hello.pid, runs: [] });
  }
  const one = async ({ p, pid }) => {
    const args = { cipher, bytes, chunk: MiB, source: kind === 'exec-upload' ? peer.zeros(bytes) : undefined };
    let files = null;
    if (kind.startsWith('sftp')) {
      const src = peer.source(bytes);
      files = kind === 'sftp-get' ? { remote: src.remote, local: path.join(peer.local, 'get') } : { local: src.local, remote: path.join(peer.remote, 'put') };
    }
    const op = { 'exec-download': 'execDownload', 'exec-upload': 'execUpload', 'sftp-get': 'sftpGet', 'sftp-put': 'sftpPut' }[kind];
    const s0 = sample(pid);
    const r = await p.request(op, { ...args, ...files }, 600000);
    const s1 = sample(pid);
    if (files) peer.checkAndRemove(kind === 'sftp-get' ? files.local : files.remote, peer.source(bytes).data, kind);
    const gib = bytes / (1024 * MiB);
    return { mbps: bytes / MiB / r.seconds, cpu: (s1.cpu - s0.cpu) / gib, js: (s1.js - s0.js) / gib, cs: (s1.switches - s0.switches) / gib };
  };
  for (const x of procs) await one(x); // warm-up
  for (let i = 0; i < o.runs; i++) for (const x of procs) x.runs.push(await one(x));
  for (const x of procs) await x.p.stop();
  return procs.map(({ c, runs }) => ({
    row: `${kind} ${bytes / MiB} MiB`,
    client: c.label,
    'MiB/s': median(runs.map((r) => r.mbps)).toFixed(0),
    'CPU s/GiB': median(runs.map((r) => r.cpu)).toFixed(2),
    'JS s/GiB': median(runs.map((r) => r.js)).toFixed(2),
    'ctx switches/GiB': median(runs.map((r) => r.cs)).toFixed(0),
  }));
}

// A child script of this directory, given the client's context; its last line is JSON.
function child(script, context) {
  return new Promise((resolve, reject) => {
    const p = fork(path.join(__dirname, script), [JSON.stringify(context)], { execArgv: ['--expose-gc'], stdio: ['ignore', 'pipe', 'inherit', 'ipc'] });
    let out = '';
    p.stdout.on('data', (d) => (out += d));
    const timer = setTimeout(() => p.kill('SIGKILL'), 600000);
    p.on('exit', (code) => {
      clearTimeout(timer);
      if (code !== 0) return reject(new Error(`${script} exited ${code}`));
      resolve(JSON.parse(out.trim().split('\n').pop()));
    });
  });
}

async function childRows(peer, o, script, row) {
  const kelvanes = o.clients.filter((c) => c.lib === 'kelvane');
  const runs = new Map(kelvanes.map((c) => [c.label, []]));
  for (let i = 0; i < o.runs; i++) {
    for (const c of kelvanes) runs.get(c.label).push(await child(script, { ...peer.context, build: c.build }));
  }
  return kelvanes.map((c) => {
    const rs = runs.get(c.label);
    const out = { row, client: c.label };
    for (const k of Object.keys(rs[0])) out[k] = median(rs.map((r) => r[k])).toFixed(k.includes('MiB') && !k.includes('/') ? 0 : 1);
    return out;
  });
}

async function main() {
  const o = parseArgs(process.argv.slice(2));
  const peer = await startPeer({ build: path.resolve(__dirname, '..', '..', 'build') });
  const rows = [];
  try {
    for (const w of o.workloads) {
      if (w === 'slow') rows.push(...(await childRows(peer, o, 'slow_consumer.js', 'slow consumer 128 MiB, 2 ms/event')));
      else if (w === 'mixed') rows.push(...(await childRows(peer, o, 'mixed_load.js', 'mixed load, 8 sessions')));
      else if (w === 'rest') rows.push(...(await childRows(peer, o, 'rest.js', '8 downloads of 256 MiB, then 5 s idle')));
      else rows.push(...(await transfer(peer, o, w)));
      console.error(`done ${w}`);
    }
  } finally {
    await peer.stop();
  }
  const keys = [...new Set(rows.flatMap((r) => Object.keys(r)))];
  console.log(`| ${keys.join(' | ')} |\n|${keys.map(() => '---').join('|')}|`);
  for (const r of rows) console.log(`| ${keys.map((k) => r[k] ?? '').join(' | ')} |`);
}

main().then(
  () => process.exit(0),
  (e) => {
    console.error(e);
    process.exit(1);
  },
);
