'use strict';
// SshTransport.newSshChannel: connections through a direct-tcpip channel of another
// connection (a jump host). A chain logs in and runs a command on a second sshd; the end
// of a session over a channel stream sends end of file, then close; a jump-host
// transport that no connect used closes its channel when it is collected.

const test = require('node:test');
const assert = require('node:assert/strict');

const peers = require('../support/peers');
const { collectUntil } = require('../frame/support');
const { kelvane, connectWith, loginTo, outcome } = require('../client/support');
const { outputMatching, until } = require('./support');

const { SshTransport } = kelvane;

let first;
let second;
test.before(async () => {
  [first, second] = await Promise.all([peers.startSshd(), peers.startSshd()]);
});
test.after(() => Promise.all([first.stop(), second.stop()]));

// Logged in on `target` through a direct-tcpip channel of `jump` to host:port.
async function loginThrough(jump, host, port, target) {
  const opened = await jump.client.channelOpenDirectTcpip(host, port, '127.0.0.1', 40000);
  const transport = await SshTransport.newSshChannel(opened);
  assert.ok(transport instanceof SshTransport);
  assert.equal(await outcome(SshTransport.newSshChannel(opened)), 'GenericFailure: Channel is already consumed');
  const { promise, events } = connectWith(transport);
  const client = await promise;
  const result = await client.authenticatePassword(target.user.name, target.user.password);
  assert.equal(result.success, true);
  return { client, events };
}

test('a chain: login and exec on a second sshd through the first one', async () => {
  const jump = await loginTo(first);
  const inner = await loginThrough(jump, second.host, second.port, second);
  const channel = await (await inner.client.channelOpenSession()).activate();
  const id = await channel.id();
  await channel.requestExec('echo "through the jump host on $SSH_CONNECTION"');
  const text = await outputMatching(inner.events, id, /\n$/);
  assert.match(text, new RegExp(`^through the jump host on 127\\.0\\.0\\.1 \\d+ 127\\.0\\.0\\.1 ${second.port}\\n$`));

  // A nested chain, two levels deep, through the same first connection.
  const deeper = await loginThrough(inner, first.host, first.port, first);
  const again = await (await deeper.client.channelOpenSession()).activate();
  const againId = await again.id();
  await again.requestExec('echo deep');
  await outputMatching(deeper.events, againId, /^deep\n$/);

  await deeper.client.disconnect();
  await inner.client.disconnect();
  await inner.events.waitFor('disconnect');
  await jump.client.disconnect();
});

test('the end of a session over a channel: end of file first, then close', async () => {
  // The jump host's log shows what arrives on the channel.
  const watched = await peers.startSshd({ logLevel: 'DEBUG2' });
  try {
    const jump = await loginTo(watched);
    const inner = await loginThrough(jump, second.host, second.port, second);
    await inner.client.disconnect();
    await inner.events.waitFor('disconnect');
    const received = () => [...watched.log().matchAll(/channel (\d+): rcvd (eof|close)/g)].map((m) => `${m[1]} ${m[2]}`);
    await until(() => received().some((r) => r.endsWith(' close')), 'the close in the log');
    const [channel] = received()[0].split(' ');
    assert.deepEqual(received(), [`${channel} eof`, `${channel} close`]);
    // The jump host's connection goes on.
    assert.ok((await (await jump.client.channelOpenSession()).activate()) instanceof kelvane.SshChannel);
    await jump.client.disconnect();
  } finally {
    await watched.stop();
  }
});

test('a jump-host transport collected unused closes its channel', async () => {
  const jump = await loginTo(first);
  let transport = await SshTransport.newSshChannel(
    await jump.client.channelOpenDirectTcpip(second.host, second.port, '127.0.0.1', 40001));
  // sshd talks first: its identification line names the channel.
  const [id] = await jump.events.waitFor('data', ([, bytes]) => Buffer.from(bytes).toString().startsWith('SSH-2.0-'));
  assert.deepEqual(jump.events.of('close'), []);
  transport = null;
  assert.ok(await collectUntil(() => jump.events.of('close').some(([i]) => i === id)), 'close event for the channel');
  await jump.client.disconnect();
});
