'use strict';
// SFTP throughput, side by side with OpenSSH's sftp client against the same sshd
// (internal-sftp), in one run: a download and an upload of the same random file, both
// clients on aes128-gcm@openssh.com with an ed25519 key, files on tmpfs. kelvane's time
// is the transfer itself (open, reads or writes, shutdown) on a session set up before;
// OpenSSH's is a batch with the transfer minus the median of an empty batch (connect,
// login, version exchange, exit). Prints MB/s and the ratios kelvane/OpenSSH (higher is
// better for kelvane). BENCH_SFTP_MB sets the file size, BENCH_SFTP_ROUNDS the rounds.
// Run by bench/run.js after the connect benchmark.

const crypto = require('node:crypto');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { performance } = require('node:perf_hooks');

const SIZE = Number(process.env.BENCH_SFTP_MB || 64) * 1024 * 1024;
const ROUNDS = Number(process.env.BENCH_SFTP_ROUNDS || 5);
const CIPHER = 'aes128-gcm@openssh.com';
const FIXTURES = path.resolve(__dirname, '..', 'platform', 'keys', 'test', 'fixtures');
const CHUNK = 1 << 20;

function median(xs) {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
}

// A directory on tmpfs when there is one, so that local disk speed stays out of it.
function localDir(peers) {
  const shm = '/dev/shm';
  if (fs.existsSync(shm)) {
    const dir = fs.mkdtempSync(path.join(shm, 'kelvane-bench-'));
    process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
    return dir;
  }
  return peers.tempDir('kelvane-bench-');
}

async function kelvaneSession(kelvane, sshd) {
  const transport = await kelvane.SshTransport.newSocket(`${sshd.host}:${sshd.port}`);
  const ignore = () => {};
  const client = await kelvane.connect(transport, [CIPHER], null, null, null, null, null, null, 0,
    async () => true, ignore, ignore, ignore, ignore, ignore, ignore, ignore, ignore, ignore);
  const key = kelvane.parseKey(fs.readFileSync(path.join(FIXTURES, 'ed25519.openssh'), 'utf8'));
  const auth = await client.authenticatePublickey(sshd.user.name, key);
  if (!auth.success) throw new Error('public-key login refused');
  const sftp = await (await client.channelOpenSession()).activateSftp();
  return { client, sftp };
}

async function kelvaneDownload(kelvane, sftp, remote, local) {
  const fd = fs.openSync(local, 'w');
  try {
    const started = performance.now();
    const file = await sftp.open(remote, kelvane.OPEN_READ);
    let total = 0;
    for (;;) {
      const chunk = await file.read(CHUNK);
      if (chunk.length === 0) break;
      fs.writeSync(fd, chunk);
      total += chunk.length;
    }
    await file.shutdown();
    const elapsed = performance.now() - started;
    if (total !== SIZE) throw new Error(`downloaded ${total} bytes of ${SIZE}`);
    return elapsed;
  } finally {
    fs.closeSync(fd);
  }
}

async function kelvaneUpload(kelvane, sftp, local, remote) {
  const fd = fs.openSync(local, 'r');
  try {
    const started = performance.now();
    const file = await sftp.open(remote, kelvane.OPEN_WRITE | kelvane.OPEN_CREATE | kelvane.OPEN_TRUNCATE);
    const buffer = Buffer.allocUnsafe(CHUNK);
    for (;;) {
      const n = fs.readSync(fd, buffer, 0, CHUNK, null);
      if (n === 0) break;
      await file.writeAll(buffer.subarray(0, n));
    }
    await file.shutdown();
    return performance.now() - started;
  } finally {
    fs.closeSync(fd);
  }
}

function opensshBatch(sshd, keyPath, knownHosts, commands) {
  const batch = path.join(path.dirname(keyPath), 'batch');
  fs.writeFileSync(batch, commands.map((c) => `${c}\n`).join(''));
  const started = performance.now();
  const r = spawnSync('sftp', [
    '-q', '-b', batch, '-F', '/dev/null', '-i', keyPath, '-o', 'IdentitiesOnly=yes', '-o', `Ciphers=${CIPHER}`,
    '-o', `UserKnownHostsFile=${knownHosts}`, '-o', 'StrictHostKeyChecking=no', '-o', 'LogLevel=ERROR',
    '-P', String(sshd.port), `${sshd.user.name}@${sshd.host}`,
  ], { stdio: ['ignore', 'ignore', 'pipe'] });
  const elapsed = performance.now() - started;
  if (r.status !== 0) throw new Error(`sftp exited ${r.status}: ${r.stderr}`);
  return elapsed;
}

async function run({ kelvane, peers }) {
  const sshd = await peers.startSshd({
    hostKeyTypes: ['ed25519'], logLevel: 'ERROR', authorizedKeys: [fs.readFileSync(path.join(FIXTURES, 'ed25519.pub'), 'utf8')],
  });
  const work = peers.tempDir('kelvane-bench-sftp-');
  const keyPath = path.join(work, 'id_ed25519');
  fs.copyFileSync(path.join(FIXTURES, 'ed25519.openssh'), keyPath);
  fs.chmodSync(keyPath, 0o600);
  const knownHosts = path.join(work, 'known_hosts');
  const remoteDir = path.join(sshd.user.home, `bench-sftp-${process.pid}`);
  fs.mkdirSync(remoteDir);
  fs.chownSync(remoteDir, sshd.user.uid, sshd.user.gid);
  const local = localDir(peers);
  const source = path.join(local, 'source.bin');
  fs.writeFileSync(source, crypto.randomBytes(SIZE));
  const remoteSource = path.join(remoteDir, 'source.bin');
  fs.copyFileSync(source, remoteSource);
  fs.chownSync(remoteSource, sshd.user.uid, sshd.user.gid);

  const { client, sftp } = await kelvaneSession(kelvane, sshd);
  try {
    const times = { ourDown: [], theirDown: [], ourUp: [], theirUp: [], empty: [] };
    // One warm-up round, then alternate the two clients so that machine noise hits both alike.
    for (let i = 0; i <= ROUNDS; i++) {
      const ourDown = await kelvaneDownload(kelvane, sftp, remoteSource, path.join(local, 'ours.bin'));
      const theirDown = opensshBatch(sshd, keyPath, knownHosts, [`get ${remoteSource} ${path.join(local, 'theirs.bin')}`]);
      const ourUp = await kelvaneUpload(kelvane, sftp, source, path.join(remoteDir, 'ours.bin'));
      const theirUp = opensshBatch(sshd, keyPath, knownHosts, [`put ${source} ${path.join(remoteDir, 'theirs.bin')}`]);
      const empty = opensshBatch(sshd, keyPath, knownHosts, ['pwd']);
      if (i === 0) continue;
      Object.entries({ ourDown, theirDown, ourUp, theirUp, empty }).forEach(([k, v]) => times[k].push(v));
    }
    for (const name of ['ours.bin', 'theirs.bin']) {
      if (fs.statSync(path.join(remoteDir, name)).size !== SIZE) throw new Error(`upload ${name} incomplete`);
      if (!fs.readFileSync(path.join(local, name)).equals(fs.readFileSync(source))) throw new Error(`download ${name} differs`);
    }
    const setup = median(times.empty);
    const mbps = (ms) => SIZE / 1e6 / (ms / 1000);
    const row = (what, ours, theirs) => {
      const k = mbps(median(ours));
      const o = mbps(Math.max(median(theirs) - setup, 1));
      console.log(`  ${what.padEnd(8)} kelvane ${k.toFixed(1)} MB/s, OpenSSH ${o.toFixed(1)} MB/s, ratio kelvane/OpenSSH ${(k / o).toFixed(3)}`);
    };
    console.log(`SFTP throughput (${SIZE / 1048576} MiB, ${CIPHER}, ${ROUNDS} rounds, medians; OpenSSH less its ${setup.toFixed(1)} ms of set-up):`);
    row('download', times.ourDown, times.theirDown);
    row('upload', times.ourUp, times.theirUp);
  } finally {
    await client.disconnect();
    fs.rmSync(remoteDir, { recursive: true, force: true });
    await sshd.stop();
  }
}

module.exports = { run };
