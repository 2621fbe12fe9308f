'use strict';
// SFTP with a small tree: make a local tree of directories and files (empty ones, small
// ones, some larger than one SFTP packet), upload it, list it back, download every file
// and compare its SHA-256 with the original's, then remove the remote tree.
// The example starts its own sshd on loopback (with a freshly made key as the only way
// in), so it needs root. Run: node example/sftp_tree.js
// KV_BUILD_DIR selects another build directory.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const build = path.resolve(__dirname, '..', process.env.KV_BUILD_DIR || 'build');
const kelvane = require(path.join(build, 'kelvane.node'));
const { OPEN_READ, OPEN_WRITE, OPEN_CREATE, OPEN_TRUNCATE, SftpFileType } = kelvane;

// The tree: directories first (parents before children), then files with their sizes.
const DIRS = ['docs', 'docs/notes', 'data'];
const FILES = [
  ['README', 1200], ['empty', 0], ['docs/a.txt', 1], ['docs/b.txt', 4096], ['docs/notes/long.txt', 100000],
  ['data/one-packet.bin', 32743], ['data/just-over.bin', 32744], ['data/large.bin', 1 << 20],
];

const sha256 = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// Reads a remote file to its end. read(n) returns at most n bytes, often fewer (one
// reply's worth), and an empty array only at the end of the file.
async function download(sftp, remote) {
  const file = await sftp.open(remote, OPEN_READ);
  const hash = crypto.createHash('sha256');
  let size = 0;
  for (let chunk; (chunk = await file.read(1 << 20)).length > 0;) {
    hash.update(chunk);
    size += chunk.length;
  }
  await file.shutdown(); // close what you open: the server limits open handles
  return { size, sha256: hash.digest('hex') };
}

// The remote tree under `dir`, depth first, as lines "d name/" and "f name size".
async function list(sftp, dir, prefix = '') {
  const lines = [];
  const entries = (await sftp.readDir(dir)).sort((a, b) => a.name.localeCompare(b.name)); // server order otherwise
  for (const entry of entries) {
    const name = `${prefix}${entry.name}`;
    if (entry.type === SftpFileType.Directory) {
      lines.push(`d ${name}/`);
      lines.push(...(await list(sftp, `${dir}/${entry.name}`, `${name}/`)));
    } else {
      // size is a decimal string (sizes go up to 2^64 - 1): convert it where needed.
      lines.push(`f ${name} ${Number(entry.metadata().size)}`);
    }
  }
  return lines;
}

async function main() {
  const peers = require('../test/support/peers');
  const dir = peers.tempDir('kelvane-example-');
  const keyFile = path.join(dir, 'id_ed25519');
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'kelvane example', '-f', keyFile]);
  const sshd = await peers.startSshd({ authorizedKeys: [fs.readFileSync(`${keyFile}.pub`, 'utf8')] });
  try {
    // The local tree, with the checksum of every file.
    const local = path.join(dir, 'tree');
    for (const d of DIRS) fs.mkdirSync(path.join(local, d), { recursive: true });
    const sums = new Map();
    for (const [name, size] of FILES) {
      const bytes = crypto.randomBytes(size);
      fs.writeFileSync(path.join(local, name), bytes);
      sums.set(name, sha256(bytes));
    }

    // An SFTP channel's bytes reach the data callback too, under its channel id, as any
    // channel's do: count them, but keep nothing (this program reads files through
    // SftpFile, not through the callback).
    const seen = new Map();
    let ended;
    const disconnected = new Promise((resolve) => (ended = resolve));
    const trusted = Object.values(sshd.hostKeys).map((k) => kelvane.parsePublicKey(k.publicKey).fingerprint());
    const ignore = () => {};
    const client = await kelvane.connect(
      await kelvane.SshTransport.newSocket(`${sshd.host}:${sshd.port}`),
      null, null, null, null, null, 10, null, 0,
      async (err, key) => trusted.includes(key.fingerprint()),
      (err, id, bytes) => seen.set(id, (seen.get(id) || 0) + bytes.length),
      ignore, ignore, ignore,
      (err, error) => ended(error),
      ignore, ignore, ignore, ignore,
    );
    const login = await client.authenticatePublickey(sshd.user.name, kelvane.parseKey(fs.readFileSync(keyFile, 'utf8')));
    if (!login.success) throw new Error('login refused');
    const sftp = await (await client.channelOpenSession()).activateSftp();

    // Relative paths start at the login user's home directory.
    const remote = `kelvane-example-tree-${process.pid}`;
    const started = Date.now();
    await sftp.createDir(remote);
    for (const d of DIRS) await sftp.createDir(`${remote}/${d}`);
    let bytes = 0;
    for (const [name] of FILES) {
      const data = fs.readFileSync(path.join(local, name));
      const file = await sftp.open(`${remote}/${name}`, OPEN_WRITE | OPEN_CREATE | OPEN_TRUNCATE);
      await file.writeAll(data); // resolves once queued: a write the server refuses
      await file.shutdown(); // fails here, at the latest
      bytes += data.length;
    }
    console.log(`uploaded ${FILES.length} files (${bytes} bytes) in ${DIRS.length + 1} directories to ~/${remote}`);

    console.log(`remote tree:\n${(await list(sftp, remote)).map((l) => `  ${l}`).join('\n')}`);

    let matched = 0;
    for (const [name, size] of FILES) {
      const got = await download(sftp, `${remote}/${name}`);
      if (got.size !== size || got.sha256 !== sums.get(name)) {
        throw new Error(`${name}: downloaded ${got.size} bytes, sha256 ${got.sha256}, expected ${sums.get(name)}`);
      }
      matched++;
    }
    console.log(`downloaded ${matched} files: every SHA-256 matches`);

    for (const [name] of FILES) await sftp.removeFile(`${remote}/${name}`);
    for (const d of [...DIRS].reverse()) await sftp.removeDir(`${remote}/${d}`); // children first
    await sftp.removeDir(remote);
    console.log(`removed ~/${remote} (${Date.now() - started} ms for the whole round)`);
    const gone = await sftp.stat(remote).then(() => 'still there', (e) => e.message);
    console.log(`stat ~/${remote}: ${gone}`);

    console.log(`the data callback saw ${seen.get(sftp.channelId) || 0} bytes of SFTP traffic on channel ${sftp.channelId}`);
    await sftp.close();
    await client.disconnect();
    const error = await disconnected;
    console.log(`disconnected${error ? `: ${error.message}` : ''}`);
  } finally {
    await sshd.stop();
  }
}

if (process.getuid && process.getuid() === 0) {
  main().catch((e) => {
    console.error(`failed: ${e.code ? `${e.code}: ` : ''}${e.message}`);
    process.exitCode = 1;
  });
} else {
  console.log('this example starts sshd with a test user and needs root');
  process.exitCode = 1;
}
