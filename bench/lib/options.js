'use strict';
// The bench's settings: which workloads, ciphers and clients to run, how many runs,
// and the sizes, from the command line and the environment. Runs on the main process.
//
//   node bench/run.js [--quick] [workload ...]
//   BENCH_WORKLOADS=exec-download,connect   the same selection from the environment
//   BENCH_QUICK=1                           fewer runs, smaller sizes (for developers)
//   BENCH_CIPHERS=aes128-gcm                ciphers of the throughput workloads
//   BENCH_CLIENTS=kelvane,ssh2              leave a client out
//   BENCH_BEFORE=DIR                        one more client: kelvane built in DIR (its
//                                           kelvane.node), as "kelvane before", run
//                                           beside the others for before/after tables
//   BENCH_RUNS, BENCH_CONNECT_RUNS           measured runs (after one warm-up run)
//   BENCH_EXEC_MB, BENCH_SFTP_MB, BENCH_SESSIONS_MB, BENCH_SLOW_MB   sizes in MiB
//   BENCH_SESSIONS, BENCH_IDLE_CONNECTIONS, BENCH_BURST_CONNECTIONS  counts (BENCH_SESSIONS
//                                           also for the mixed load)
//   BENCH_MIXED_S, BENCH_MIXED_RUNS         the mixed load's seconds and runs (no warm-up)
//   BENCH_NOOP_CALLS                        awaited calls per run of the no-op workload
//   BENCH_SLOW_US                           CPU the slow consumer burns per data event
//   BENCH_UPLOAD_CHUNK_KB                   bytes handed to the client per write
//   BENCH_TIMEOUT_S                         the least time a run may take before it is killed

const WORKLOADS = [
  'exec-download',
  'exec-upload',
  'sftp-get',
  'sftp-put',
  'cipher',
  'connect',
  'noop',
  'idle-rss',
  'burst',
  'sessions',
  'slow-consumer',
  'mixed-load',
];
const CIPHERS = ['aes128-gcm@openssh.com', 'chacha20-poly1305@openssh.com'];
const CLIENTS = ['openssh', 'ssh2', 'before', 'kelvane'];

function list(text) {
  return String(text)
    .split(/[\s,]+/)
    .filter(Boolean);
}

function positive(env, name, fallback) {
  if (env[name] === undefined || env[name] === '') return fallback;
  const n = Number(env[name]);
  if (!Number.isFinite(n) || n <= 0) throw new Error(`${name} must be a positive number, not "${env[name]}"`);
  return n;
}

// Accepts the short names (aes128-gcm, chacha20-poly1305) too.
function cipherName(name) {
  const found = CIPHERS.find((c) => c === name || c.split('@')[0] === name);
  if (!found) throw new Error(`unknown cipher "${name}" (known: ${CIPHERS.join(', ')})`);
  return found;
}

function pick(names, known, what) {
  for (const n of names) if (!known.includes(n)) throw new Error(`unknown ${what} "${n}" (known: ${known.join(', ')})`);
  return known.filter((k) => names.includes(k));
}

function parse(argv = process.argv.slice(2), env = process.env) {
  const flags = argv.filter((a) => a.startsWith('--'));
  for (const f of flags) if (f !== '--quick') throw new Error(`unknown option ${f}`);
  const quick = flags.includes('--quick') || env.BENCH_QUICK === '1';
  const named = [...argv.filter((a) => !a.startsWith('--')), ...list(env.BENCH_WORKLOADS || '')];
  const q = (full, small) => (quick ? small : full);
  const MiB = 1 << 20;
  return {
    quick,
    workloads: named.length ? pick(named, WORKLOADS, 'workload') : WORKLOADS,
    ciphers: env.BENCH_CIPHERS ? list(env.BENCH_CIPHERS).map(cipherName) : CIPHERS,
    clients: (env.BENCH_CLIENTS ? pick(list(env.BENCH_CLIENTS), CLIENTS, 'client') : CLIENTS).filter(
      (c) => c !== 'before' || env.BENCH_BEFORE,
    ),
    before: env.BENCH_BEFORE || null,
    runs: positive(env, 'BENCH_RUNS', q(5, 3)),
    connectRuns: positive(env, 'BENCH_CONNECT_RUNS', q(15, 5)),
    execBytes: positive(env, 'BENCH_EXEC_MB', q(1024, 64)) * MiB,
    sftpBytes: positive(env, 'BENCH_SFTP_MB', q(256, 32)) * MiB,
    sessionBytes: positive(env, 'BENCH_SESSIONS_MB', q(1024, 64)) * MiB,
    sessions: positive(env, 'BENCH_SESSIONS', 8),
    idleConnections: positive(env, 'BENCH_IDLE_CONNECTIONS', q(50, 20)),
    burstConnections: positive(env, 'BENCH_BURST_CONNECTIONS', 100),
    noopCalls: positive(env, 'BENCH_NOOP_CALLS', q(2000, 300)),
    slowBytes: positive(env, 'BENCH_SLOW_MB', q(128, 32)) * MiB,
    slowMicros: positive(env, 'BENCH_SLOW_US', 2000),
    mixedSeconds: positive(env, 'BENCH_MIXED_S', q(40, 10)),
    mixedRuns: positive(env, 'BENCH_MIXED_RUNS', q(3, 1)),
    uploadChunk: positive(env, 'BENCH_UPLOAD_CHUNK_KB', 1024) * 1024,
    timeoutSeconds: positive(env, 'BENCH_TIMEOUT_S', 60),
  };
}

module.exports = { parse, WORKLOADS, CIPHERS, CLIENTS };
