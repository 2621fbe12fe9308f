'use strict';
// Other servers than OpenSSH, run on loopback: Dropbear (password login) and TinySSH
// (ed25519 publickey login only, one channel per connection, no server-sig-algs). Both
// drop a client that sends a global request before its login, so keepalives wait for
// the login; TinySSH answers tcpip-forward with UNIMPLEMENTED, which is its refusal.

const test = require('node:test');
const assert = require('node:assert/strict');

const peers = require('../support/peers');
const { connectTo, fixture, keyPair, outcome, sleep } = require('./support');
const { outputMatching } = require('../channel/support');

let dropbear;
let tinyssh;
test.before(async () => {
  [dropbear, tinyssh] = await Promise.all([
    peers.startDropbear(),
    peers.startTinyssh({ authorizedKeys: [fixture('ed25519.pub')] }),
  ]);
});
test.after(() => Promise.all([dropbear?.stop(), tinyssh?.stop()]));

const logins = () => [
  ['Dropbear', dropbear, (client) => client.authenticatePassword(dropbear.user.name, dropbear.user.password)],
  ['TinySSH', tinyssh, (client) => client.authenticatePublickey(tinyssh.user.name, keyPair('ed25519.openssh'))],
];

// A promise's outcome, or a failure once `ms` have passed (a hang must not hold the file).
async function within(promise, ms = 10000) {
  let timer;
  const late = new Promise((resolve) => {
    timer = setTimeout(() => resolve(`not settled within ${ms} ms`), ms);
  });
  try {
    return await Promise.race([outcome(promise), late]);
  } finally {
    clearTimeout(timer);
  }
}

test('a login slower than the keepalive interval: keepalives start after it, and then keep the session up', async () => {
  await Promise.all(logins().map(async ([name, peer, login]) => {
    // One unanswered interval would end the session.
    const { client, events } = await connectTo(peer, { keepaliveInterval: 1, keepaliveCountMax: 1 });
    // More than an interval passes before the login is done.
    await sleep(1500);
    const result = await login(client);
    assert.equal(result.success, true, name);
    const channel = await (await client.channelOpenSession()).activate();
    const id = await channel.id();
    // A command that stays: TinySSH ends the connection with its one channel.
    await channel.requestExec('echo logged in; exec cat');
    await outputMatching(events, id, /logged in\n/);
    // Keepalives now go out and are answered (Dropbear refuses them, TinySSH answers
    // UNIMPLEMENTED): the session stays up.
    await sleep(3000);
    assert.deepEqual(events.of('disconnect'), [], name);
    assert.equal(await client.disconnect(), undefined, name);
    assert.deepEqual(await events.waitFor('disconnect'), [null], name);
  }));
});

test('TinySSH: tcpip-forward answered with UNIMPLEMENTED is refused, and the calls after it go on', async () => {
  const { client, events } = await connectTo(tinyssh);
  assert.equal((await client.authenticatePublickey(tinyssh.user.name, keyPair('ed25519.openssh'))).success, true);
  assert.equal(await within(client.tcpipForward('127.0.0.1', 0)), 'GenericFailure: RequestDenied');
  assert.equal(await within(client.cancelTcpipForward('127.0.0.1', 8022)), 'GenericFailure: RequestDenied');
  const channel = await (await client.channelOpenSession()).activate();
    const id = await channel.id();
  await channel.requestExec('echo still here; exec cat');
  await outputMatching(events, id, /still here\n/);
  assert.equal(await within(client.disconnect()), 'resolved');
  assert.deepEqual(await events.waitFor('disconnect'), [null]);
});
