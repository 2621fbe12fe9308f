'use strict';
// A local port forward (what `ssh -L` does): a TCP server on a local port whose every
// connection is carried to a service behind the SSH server, over a direct-tcpip channel
// of one SSH connection. Here the service is an echo server, and 20 clients connect to
// the local port at once, each sending 64 KiB and checking that all of it comes back.
// The example starts its own sshd and echo server on loopback (with a freshly made key
// as the only way in), so it needs root. Run: node example/port_forward.js
// KV_BUILD_DIR selects another build directory.

const crypto = require('node:crypto');
const fs = require('node:fs');
const net = require('node:net');
const path = require('node:path');
const { once } = require('node:events');
const { execFileSync } = require('node:child_process');

const build = path.resolve(__dirname, '..', process.env.KV_BUILD_DIR || 'build');
const kelvane = require(path.join(build, 'kelvane.node'));
const { ChannelRouter } = require('./channel_router');

const CLIENTS = 20;
const BYTES = 64 * 1024;

// Carries one local connection over a new direct-tcpip channel to target.host:port.
// Every channel opened is closed again: a channel left open stays open on the server
// until the session ends, and servers limit the channels of one connection.
async function forward(client, router, target, socket, counts) {
  socket.pause(); // nothing is read until the channel can take it
  let channel;
  try {
    const opened = await client.channelOpenDirectTcpip(target.host, target.port, socket.remoteAddress,
      socket.remotePort);
    channel = await opened.activate();
    counts.opened++;
    // Data from the service can arrive before id() resolves: the router keeps it and
    // hands it over here, in order.
    router.claim(await channel.id(), {
      data: (bytes) => socket.write(bytes),
      eof: () => socket.end(), // the service ended its side
      close: () => socket.destroy(),
      lost: () => socket.destroy(), // the connection is gone: no close event comes
    });
  } catch (e) {
    console.error(`cannot open a channel: ${e.message}`);
    return socket.destroy();
  }
  const quietly = (promise) => promise.catch(() => {}); // once the channel is gone, so is the point
  socket.on('data', (bytes) => {
    // Calls on one SshChannel run in the order they are made; pausing until each write
    // is taken keeps the local side from running ahead of the channel.
    socket.pause();
    channel.data(bytes).then(() => socket.resume(), () => socket.destroy());
  });
  socket.on('end', () => quietly(channel.eof())); // the local client ended its side
  socket.on('close', () => channel.close().then(() => counts.closed++, () => counts.failed++));
  socket.on('error', () => {});
  socket.resume();
}

// One client of the forwarded port: sends `BYTES` random bytes, ends its side, and
// resolves with whether everything came back unchanged.
async function echoClient(port) {
  const sent = crypto.randomBytes(BYTES);
  const socket = net.connect(port, '127.0.0.1');
  const received = [];
  socket.on('data', (bytes) => received.push(bytes));
  await once(socket, 'connect');
  socket.end(sent);
  await once(socket, 'close');
  return Buffer.concat(received).equals(sent);
}

async function main() {
  const peers = require('../test/support/peers');
  const dir = peers.tempDir('kelvane-example-');
  const keyFile = path.join(dir, 'id_ed25519');
  execFileSync('ssh-keygen', ['-q', '-t', 'ed25519', '-N', '', '-C', 'kelvane example', '-f', keyFile]);
  const sshd = await peers.startSshd({ authorizedKeys: [fs.readFileSync(`${keyFile}.pub`, 'utf8')] });
  const echo = await peers.startEchoServer();
  let local;
  try {
    const router = new ChannelRouter();
    const trusted = Object.values(sshd.hostKeys).map((k) => kelvane.parsePublicKey(k.publicKey).fingerprint());
    const ignore = () => {};
    const client = await kelvane.connect(
      await kelvane.SshTransport.newSocket(`${sshd.host}:${sshd.port}`),
      null, null, null, null, null, 10, null, 0,
      async (err, key) => trusted.includes(key.fingerprint()),
      ...router.callbacks(),
      ignore, ignore, ignore, ignore,
    );
    const login = await client.authenticatePublickey(sshd.user.name, kelvane.parseKey(fs.readFileSync(keyFile, 'utf8')));
    if (!login.success) throw new Error('login refused');

    const counts = { opened: 0, closed: 0, failed: 0 };
    // Half-open: a client that ends its side still gets the rest of the answer.
    local = net.createServer({ allowHalfOpen: true }, (socket) => forward(client, router, echo, socket, counts));
    local.listen(0, '127.0.0.1');
    await once(local, 'listening');
    const port = local.address().port;
    console.log(`127.0.0.1:${port} -> (ssh ${sshd.host}:${sshd.port}) -> echo server ${echo.host}:${echo.port}`);

    const results = await Promise.all(Array.from({ length: CLIENTS }, () => echoClient(port)));
    const intact = results.filter(Boolean).length;
    console.log(`${CLIENTS} clients sent ${BYTES} bytes each: ${intact} got all of them back unchanged`);
    // Each local socket that closes closes its channel: wait until all have been sent.
    for (let waited = 0; counts.closed + counts.failed < counts.opened && waited < 10000; waited += 10) {
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    console.log(`channels opened: ${counts.opened}, closed: ${counts.closed}`);
    if (intact !== CLIENTS) throw new Error(`${CLIENTS - intact} clients got back other bytes than they sent`);

    await client.disconnect();
    const error = await router.disconnected;
    console.log(`disconnected${error ? `: ${error.message}` : ''}`);
  } finally {
    local?.close();
    await Promise.all([sshd.stop(), echo.stop()]);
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
