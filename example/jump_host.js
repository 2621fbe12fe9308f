'use strict';
// A command through a jump host: log in on a first server (the jump host), open a
// direct-tcpip channel from it to a second server, run a second SSH connection over that
// channel, and run a command there. Prints the command's standard output, its standard
// error, and the order in which the channel's events arrived.
// The example starts both servers itself (two sshd on loopback, with a freshly made key
// as the only way in), so it needs root. Run: node example/jump_host.js
// KV_BUILD_DIR selects another build directory.

const fs = require('node:fs');
const path = require('node:path');
const { execFileSync } = require('node:child_process');

const build = path.resolve(__dirname, '..', process.env.KV_BUILD_DIR || 'build');
const kelvane = require(path.join(build, 'kelvane.node'));
const { ChannelRouter } = require('./channel_router');

const COMMAND = 'echo "hello from the far side"; echo "a line on standard error" >&2; echo "and a last line"';

// Connects over `transport` and logs in with `key`. `server` lists the host keys we
// trust for it (as a known_hosts file would); any other host key fails connect with
// "UnknownKey". `channelCallbacks` are the five channel callbacks of connect (data,
// extended data, end of file, close, disconnect).
async function login(transport, server, key, name, channelCallbacks) {
  const trusted = Object.values(server.hostKeys).map((k) => kelvane.parsePublicKey(k.publicKey).fingerprint());
  const ignore = () => {};
  const client = await kelvane.connect(
    transport, null, null, null, null, null, // default algorithm lists
    10, // connectionTimeout: seconds for the handshake, host-key check included
    null, 0, // no keepalives
    async (err, key) => trusted.includes(key.fingerprint()), // must answer with a promise of a boolean
    ...channelCallbacks,
    ignore, ignore, ignore, // x11, forwarded-tcpip and agent channels: none asked for
    ignore, // banner
  );
  // A refused key (or a wrong password) resolves with success false; it does not reject.
  const result = await client.authenticatePublickey(server.user.name, key);
  if (!result.success) throw new Error(`${name}: login refused (remaining methods: ${result.remainingMethods})`);
  return client;
}

// Runs `command` on a new session channel of `client`, whose channel events `router`
// receives. Resolves with its output and the channel's events once the channel is
// closed, or once the connection is lost (then no close event comes: `lost` holds the
// disconnect callback's error, or null).
async function run(client, router, command) {
  const channel = await (await client.channelOpenSession()).activate();
  const id = await channel.id();
  const out = { stdout: [], stderr: [], events: [], lost: undefined };
  const done = new Promise((resolve) => {
    router.claim(id, {
      data: (bytes) => (out.stdout.push(bytes), out.events.push('data')),
      extendedData: (code, bytes) => (out.stderr.push(bytes), out.events.push(`extended data ${code}`)),
      eof: () => out.events.push('eof'),
      close: () => (out.events.push('close'), resolve()),
      lost: (error) => ((out.lost = error), resolve()),
    });
  });
  await channel.requestExec(command); // settles once sent; the output comes as events
  await done;
  return out;
}

async function main() {
  const peers = require('../test/support/peers');
  const dir = peers.tempDir('kelvane-example-');
  const keyFile = path.join(dir, 'id_ed25519');
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'kelvane example', '-f', keyFile]);
  const authorizedKeys = [fs.readFileSync(`${keyFile}.pub`, 'utf8')];
  const [jumpHost, target] = await Promise.all([peers.startSshd({ authorizedKeys }), peers.startSshd({ authorizedKeys })]);
  try {
    const key = kelvane.parseKey(fs.readFileSync(keyFile, 'utf8'));
    console.log(`jump host ${jumpHost.host}:${jumpHost.port}, target ${target.host}:${target.port}`);

    // The jump host's connection carries the target's: its data callback receives the
    // tunnel channel's bytes (the second connection's packets), which this program
    // has no use for. A data callback that kept everything would keep them all.
    let jumpEnded;
    const jumpDisconnected = new Promise((resolve) => (jumpEnded = resolve));
    const ignore = () => {};
    const jump = await login(await kelvane.SshTransport.newSocket(`${jumpHost.host}:${jumpHost.port}`), jumpHost, key,
      'jump host', [ignore, ignore, ignore, ignore, (err, error) => jumpEnded(error)]);

    // The jump host connects to the target; the channel becomes the second connection's
    // transport, and must stay open (with the jump host's connection) while it is used.
    const opened = await jump.channelOpenDirectTcpip(target.host, target.port, '127.0.0.1', 0);
    const router = new ChannelRouter();
    const inner = await login(await kelvane.SshTransport.newSshChannel(opened), target, key, 'target',
      router.callbacks());

    const result = await run(inner, router, COMMAND);
    console.log(`$ ${COMMAND}`);
    console.log(`standard output:\n${Buffer.concat(result.stdout).toString().trimEnd()}`);
    console.log(`standard error:\n${Buffer.concat(result.stderr).toString().trimEnd()}`);
    console.log(`events: ${result.events.join(', ')}`);
    if (result.lost !== undefined) throw new Error(`connection lost: ${result.lost ? result.lost.message : 'no error'}`);

    // The inner session first: it runs over a channel of the outer one. disconnect()
    // resolves once the request is queued; the disconnect callback tells the end.
    for (const [name, client, disconnected] of [['target', inner, router.disconnected],
      ['jump host', jump, jumpDisconnected]]) {
      await client.disconnect();
      const error = await disconnected;
      console.log(`${name}: disconnected${error ? ` (${error.message})` : ''}`);
    }
  } finally {
    await Promise.all([jumpHost.stop(), target.stop()]);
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
