'use strict';
// A first look at the two addons: load them, list the algorithm names kelvane can put
// into a connection's preferences, ask quorrel for this process's working directory,
// then run a real SSH session against a local sshd that the example starts itself:
// connect, show the server's host-key fingerprint (next to ssh-keygen's), log in with
// a freshly made key, run a command on a session channel and print its output, and
// disconnect.
// Run with `npm run example` (which sets up and builds first). The session part needs
// root (sshd and its test user); KV_BUILD_DIR selects another build directory.

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const build = path.resolve(__dirname, '..', process.env.KV_BUILD_DIR || 'build');
const kelvane = require(path.join(build, 'kelvane.node'));
const quorrel = require(path.join(build, 'quorrel.node'));

const lists = {
  'key exchange': kelvane.supportedKexAlgorithms(),
  'host and user key types': kelvane.supportedKeyTypes(),
  ciphers: kelvane.supportedCiphers(),
  MACs: kelvane.supportedMacs(),
  compression: kelvane.supportedCompressionAlgorithms(),
};
for (const [what, names] of Object.entries(lists)) {
  console.log(`${what} (${names.length}):`);
  for (const name of names) console.log(`  ${name}`);
}

console.log(`\nworking directory of pid ${process.pid}: ${quorrel.getWorkingDirectoryFromPID(process.pid)}`);

async function session() {
  const peers = require('../test/support/peers');
  const dir = peers.tempDir('kelvane-example-');
  const keyFile = path.join(dir, 'id_ed25519');
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'kelvane example', '-f', keyFile]);

  const sshd = await peers.startSshd({ authorizedKeys: [fs.readFileSync(`${keyFile}.pub`, 'utf8')] });
  try {
    console.log(`\nsshd listening on ${sshd.host}:${sshd.port}`);
    const transport = await kelvane.SshTransport.newSocket(`${sshd.host}:${sshd.port}`);
    const ignore = () => {};
    let ended;
    const disconnected = new Promise((resolve) => (ended = resolve));
    // The server's traffic on every channel arrives at the connect callbacks, by channel id.
    const output = new Map();
    const closed = new Map();
    const closeOf = (id) => {
      if (!closed.has(id)) closed.set(id, deferred());
      return closed.get(id);
    };
    const collect = (id, bytes) => output.set(id, Buffer.concat([output.get(id) || Buffer.alloc(0), bytes]));
    const client = await kelvane.connect(
      transport, null, null, null, null, null, 10, null, 0,
      async (err, key) => {
        console.log(`host key: ${key.algorithm()} ${key.fingerprint()}`);
        const expected = execFileSync('ssh-keygen', ['-lf', `${sshd.hostKeys.ed25519.path}.pub`], { encoding: 'utf8' });
        console.log(`ssh-keygen -lf says:   ${expected.trim()}`);
        return key.fingerprint() === expected.split(' ')[1];
      },
      (err, id, bytes) => collect(id, bytes),
      (err, id, code, bytes) => collect(id, bytes),
      ignore,
      (err, id) => closeOf(id).resolve(),
      (err, error) => ended(error),
      ignore, ignore, ignore,
      (err, banner) => console.log(`banner: ${banner.trim()}`),
    );
    const key = kelvane.parseKey(fs.readFileSync(keyFile, 'utf8'));
    const result = await client.authenticatePublickey(sshd.user.name, key);
    console.log(`publickey login as ${sshd.user.name}: ${result.success ? 'accepted' : `refused (${result.remainingMethods})`}`);
    if (result.success) {
      const channel = await (await client.channelOpenSession()).activate();
      const id = await channel.id();
      const command = 'echo "hello from $(uname -sn) as $(id -un)"; echo "and from its standard error" >&2';
      await channel.requestExec(command);
      // A lost connection ends with the disconnect callback and no close event.
      await Promise.race([closeOf(id).promise, disconnected]);
      console.log(`$ ${command}\n${(output.get(id) || '').toString().trimEnd()}`);
    }
    await client.disconnect();
    const error = await disconnected;
    console.log(`disconnected${error ? `: ${error.message}` : ''}`);
  } finally {
    await sshd.stop();
  }
}

function deferred() {
  let resolve;
  const promise = new Promise((r) => (resolve = r));
  return { promise, resolve };
}

if (process.getuid && process.getuid() === 0) {
  session().catch((e) => {
    console.error(`session failed: ${e.code ? `${e.code}: ` : ''}${e.message}`);
    process.exitCode = 1;
  });
} else {
  console.log('\n(the SSH session part starts sshd with a test user and needs root; skipped)');
}
