'use strict';
// `npm run bench`: OpenSSH's client (ssh, sftp), the npm ssh2 client (with its native
// crypto binding) and kelvane (build/kelvane.node) side by side on one private sshd
// that the bench starts, interleaved run by run. Prints, per workload, the medians and
// the ratios kelvane/OpenSSH and kelvane/ssh2, with the date, the machine it ran on and
// its load during the run, then (for the developers) whether each goal is met; writes
// the same Markdown to bench/results/ (latest.md and a dated copy). Needs root (sshd
// and its test user).
//
//   npm run bench [-- [--quick] [workload ...]]      workloads: see bench/lib/options.js
//
// Each node client runs in a child process of its own (bench/clients/), so that its
// CPU time is its own; OpenSSH's programs run under bash, which reports theirs. Every
// run has a deadline; the children and the sshd are stopped at the end and at exit.

const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const options = require('./lib/options');
const { describeMachine, load } = require('./lib/machine');
const { startPeer } = require('./lib/peer');
const { NodeClients } = require('./lib/rounds');
const { render } = require('./lib/report');
const { MiB } = require('./lib/stats');

const WORKLOADS = {
  ...require('./workloads/transfer'),
  ...require('./workloads/latency'),
  ...require('./workloads/connections'),
  ...require('./workloads/sessions'),
  ...require('./workloads/memory'),
  ...require('./workloads/cipher'),
};

const repo = path.resolve(__dirname, '..');
const build = path.resolve(repo, process.env.KV_BUILD_DIR || 'build');

// A signal ends the bench through process.exit, so that the exit handlers stop the
// sshd and kill the children.
for (const signal of ['SIGINT', 'SIGTERM', 'SIGHUP']) process.on(signal, () => process.exit(130));

async function main() {
  const opts = options.parse();
  if (!process.getuid || process.getuid() !== 0) {
    console.log('bench: needs root to start sshd with its test user; skipped');
    return;
  }
  if (!fs.existsSync(path.join(build, 'kelvane.node'))) throw new Error(`no ${path.join(build, 'kelvane.node')}: build first`);

  const started = new Date();
  const loads = { start: load(), every: 10, samples: [os.loadavg()[0]] };
  const sampler = setInterval(() => loads.samples.push(os.loadavg()[0]), loads.every * 1000);
  const log = (m) => console.error(`[${((Date.now() - started) / 1000).toFixed(0).padStart(4)} s] ${m}`);
  const machine = describeMachine(repo);
  const peer = await startPeer({ build });
  if (opts.before && !fs.existsSync(path.join(opts.before, 'kelvane.node'))) throw new Error(`no ${path.join(opts.before, 'kelvane.node')}`);
  const clients = new NodeClients(peer.context, opts.before && path.resolve(opts.before));
  const bench = {
    opts,
    build,
    peer,
    clients,
    log,
    // A run of `bytes` gets the fixed allowance plus 4 MiB/s: a hang, not a slow run, is cut.
    timeoutMs: (bytes) => (opts.timeoutSeconds + bytes / (4 * MiB)) * 1000,
  };
  const rows = [];
  let failed = false;
  try {
    for (const name of opts.workloads) {
      try {
        rows.push(...(await WORKLOADS[name](bench)));
      } catch (e) {
        failed = true;
        log(`${name} failed: ${e.stack || e.message}`);
      } finally {
        await clients.stop();
      }
    }
  } finally {
    clearInterval(sampler);
    await peer.stop();
  }
  failed ||= rows.some((r) => Object.keys(r.errors).length);
  loads.end = load();

  const markdown = render({ rows, machine, opts, clients: clients.described, started, seconds: (Date.now() - started) / 1000, loads });
  console.log(markdown);
  const dir = path.join(__dirname, 'results');
  fs.mkdirSync(dir, { recursive: true });
  const stamp = started.toISOString().replace(/[:.]/g, '-').replace(/-\d+Z$/, 'Z');
  fs.writeFileSync(path.join(dir, `bench-${stamp}.md`), markdown);
  fs.writeFileSync(path.join(dir, 'latest.md'), markdown);
  log(`written to ${path.relative(repo, path.join(dir, 'latest.md'))}`);
  if (failed) process.exitCode = 1;
}

main().catch((e) => {
  console.error(`bench failed: ${e.code ? `${e.code}: ` : ''}${e.stack || e.message}`);
  process.exitCode = 1;
});
