'use strict';
// kelvane sessions for the profile's child scripts: a connection whose channel events go
// to per-channel handlers, and an exec that resolves with the channel's close.

const fs = require('node:fs');
const path = require('node:path');

const context = () => JSON.parse(process.argv[2]);

function load(ctx) {
  const kelvane = require(path.join(ctx.build, 'kelvane.node'));
  const key = kelvane.parseKey(fs.readFileSync(ctx.keyPath, 'utf8'));
  const ignore = () => {};

  async function open(onData = null) {
    const transport = await kelvane.SshTransport.newSocket(`${ctx.host}:${ctx.port}`);
    const channels = new Map();
    let ended;
    const disconnected = new Promise((resolve) => (ended = resolve));
    const client = await kelvane.connect(
      transport, ['aes128-gcm@openssh.com'], ['curve25519-sha256'], ['ssh-ed25519'], null, ['none'], null, null, 0,
      async () => true,
      (err, id, bytes) => (onData ? onData(id, bytes) : channels.get(id)?.data(bytes)),
      ignore, ignore,
      (err, id) => channels.get(id)?.close(),
      (err, error) => ended(error),
      ignore, ignore, ignore, ignore);
    const auth = await client.authenticatePublickey(ctx.user, key);
    if (!auth.success) throw new Error('public-key login refused');
    return { client, channels, disconnected, close: async () => (await client.disconnect(), await disconnected) };
  }

  // Runs `command`; resolves with the bytes it wrote once its channel has closed.
  async function exec(s, command, onData = () => {}) {
    const channel = await (await s.client.channelOpenSession()).activate();
    const id = await channel.id();
    let count = 0;
    const done = new Promise((resolve) => s.channels.set(id, {
      data(bytes) {
        count += bytes.length;
        onData(bytes);
      },
      close: () => setImmediate(() => (s.channels.delete(id), resolve(count))),
    }));
    await channel.requestExec(command);
    return done;
  }

  return { kelvane, open, exec };
}

module.exports = { context, load };
