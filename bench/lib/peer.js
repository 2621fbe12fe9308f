'use strict';
// The bench's server side, on the main process: a private sshd with the tests' peer
// configuration (test/support/peers.js, ed25519 host key), the login key every client
// uses, and scratch directories on tmpfs (when there is one, so that disk speed stays
// out of the figures): `local` for the clients' files, `remote` (owned by the login
// user) for the server's. Everything is removed at exit.

const crypto = require('node:crypto');
const fs = require('node:fs');
const path = require('node:path');
const peers = require('../../test/support/peers');

const FIXTURES = path.resolve(__dirname, '..', '..', 'platform', 'keys', 'test', 'fixtures');

function scratch(prefix) {
  if (!fs.existsSync('/dev/shm')) return peers.tempDir(prefix);
  const dir = fs.mkdtempSync(path.join('/dev/shm', prefix));
  process.on('exit', () => fs.rmSync(dir, { recursive: true, force: true }));
  return dir;
}

async function startPeer({ build }) {
  const sshd = await peers.startSshd({
    hostKeyTypes: ['ed25519'],
    logLevel: 'ERROR',
    authorizedKeys: [fs.readFileSync(path.join(FIXTURES, 'ed25519.pub'), 'utf8')],
  });
  const work = peers.tempDir('kelvane-bench-');
  const keyPath = path.join(work, 'id_ed25519');
  fs.copyFileSync(path.join(FIXTURES, 'ed25519.openssh'), keyPath);
  fs.chmodSync(keyPath, 0o600);
  const local = scratch('kelvane-bench-local-');
  const remote = scratch('kelvane-bench-remote-');
  fs.chownSync(remote, sshd.user.uid, sshd.user.gid);
  fs.chmodSync(remote, 0o700);
  const made = new Map();

  return {
    sshd,
    local,
    remote,
    // What a client needs to log in; passed to the node client processes as is.
    context: { host: sshd.host, port: sshd.port, user: sshd.user.name, keyPath, build, work },

    // A file of `bytes` zeros that takes no memory (a hole), for OpenSSH to upload.
    zeros(bytes) {
      const file = path.join(local, `zeros-${bytes}`);
      if (!fs.existsSync(file)) {
        fs.writeFileSync(file, '');
        fs.truncateSync(file, bytes);
      }
      return file;
    },

    // Random content of `bytes` bytes, kept in memory, in a local file and in a remote one.
    source(bytes) {
      if (!made.has(bytes)) {
        const data = crypto.randomBytes(bytes);
        const localFile = path.join(local, `source-${bytes}`);
        const remoteFile = path.join(remote, `source-${bytes}`);
        fs.writeFileSync(localFile, data);
        fs.writeFileSync(remoteFile, data);
        fs.chownSync(remoteFile, sshd.user.uid, sshd.user.gid);
        made.set(bytes, { data, local: localFile, remote: remoteFile });
      }
      return made.get(bytes);
    },

    // A file that a client wrote must hold exactly `data`; it is removed either way.
    checkAndRemove(file, data, what) {
      try {
        const got = fs.readFileSync(file);
        if (!got.equals(data)) throw new Error(`${what}: ${file} differs from the source (${got.length} bytes of ${data.length})`);
      } finally {
        fs.rmSync(file, { force: true });
      }
    },

    stop: () => sshd.stop(),
  };
}

module.exports = { startPeer };
