'use strict';
// Connect latency, side by side with the OpenSSH client against the same sshd, in one
// run: a TCP connection, the identification exchange, a curve25519-sha256 key exchange
// with an ed25519 host key, and one "none" authentication attempt that the server
// refuses. kelvane does it through SshTransport.newSocket + connect + authenticateNone +
// disconnect; OpenSSH is `ssh -o BatchMode=yes` with every other method switched off, so
// it gives up right after the refusal. Prints the medians and the ratio kelvane/OpenSSH
// (goal: at most 1). Needs root (sshd and its test user). BENCH_ROUNDS sets the rounds.

const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');

const build = path.resolve(__dirname, '..', process.env.KV_BUILD_DIR || 'build');
const kelvane = require(path.join(build, 'kelvane.node'));
const peers = require('../test/support/peers');

const ROUNDS = Number(process.env.BENCH_ROUNDS || 40);
const WARMUP = 5;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

async function kelvaneOnce(host, port, user) {
  const started = performance.now();
  const transport = await kelvane.SshTransport.newSocket(`${host}:${port}`);
  const ignore = () => {};
  let ended;
  const closed = new Promise((resolve) => (ended = resolve));
  const client = await kelvane.connect(
    transport, null, ['curve25519-sha256'], ['ssh-ed25519'], null, null, null, null, 0,
    async () => true, ignore, ignore, ignore, ignore, () => ended(), ignore, ignore, ignore, ignore);
  const result = await client.authenticateNone(user);
  const elapsed = performance.now() - started;
  if (result.success) throw new Error('the server accepted "none"');
  await client.disconnect();
  await closed;
  return elapsed;
}

function opensshOnce(host, port, user, knownHosts) {
  const started = performance.now();
  const r = spawnSync('ssh', [
    '-o', 'BatchMode=yes', '-o', 'PreferredAuthentications=none', '-o', 'PubkeyAuthentication=no',
    '-o', 'PasswordAuthentication=no', '-o', 'KbdInteractiveAuthentication=no', '-o', 'GSSAPIAuthentication=no',
    '-o', 'KexAlgorithms=curve25519-sha256', '-o', 'HostKeyAlgorithms=ssh-ed25519',
    '-o', `UserKnownHostsFile=${knownHosts}`, '-o', 'StrictHostKeyChecking=no', '-o', 'LogLevel=ERROR',
    '-F', '/dev/null', '-p', String(port), `${user}@${host}`, 'true',
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const elapsed = performance.now() - started;
  if (r.status !== 255) throw new Error(`ssh exited ${r.status}: ${r.stderr}`);
  return elapsed;
}

async function main() {
  if (!process.getuid || process.getuid() !== 0) {
    console.log('bench: needs root to start sshd with its test user; skipped');
    return;
  }
  const sshd = await peers.startSshd({ hostKeyTypes: ['ed25519'], logLevel: 'ERROR', config: ['MaxStartups 100', 'MaxAuthTries 100'] });
  const knownHosts = path.join(peers.tempDir('kelvane-bench-'), 'known_hosts');
  try {
    const user = sshd.user.name;
    const ours = [];
    const theirs = [];
    // Alternate the two clients so that machine noise hits both alike.
    for (let i = 0; i < WARMUP + ROUNDS; i++) {
      const a = await kelvaneOnce(sshd.host, sshd.port, user);
      const b = opensshOnce(sshd.host, sshd.port, user, knownHosts);
      if (i >= WARMUP) {
        ours.push(a);
        theirs.push(b);
      }
    }
    const k = median(ours);
    const o = median(theirs);
    console.log(`connect latency (curve25519-sha256, ssh-ed25519, "none" refused), ${ROUNDS} rounds:`);
    console.log(`  kelvane  median ${k.toFixed(2)} ms`);
    console.log(`  OpenSSH  median ${o.toFixed(2)} ms`);
    console.log(`  ratio kelvane/OpenSSH ${(k / o).toFixed(3)} (goal: at most 1)`);
  } finally {
    await sshd.stop();
  }
  await require('./sftp').run({ kelvane, peers });
}

main().catch((e) => {
  console.error(`bench failed: ${e.code ? `${e.code}: ` : ''}${e.message}`);
  process.exitCode = 1;
});
