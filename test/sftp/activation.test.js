'use strict';
// NewSshChannel.activateSftp against sshd (internal-sftp): the take rule, the channel id,
// and activation over a connection that has ended.

const test = require('node:test');

const peers = require('../support/peers');
const { assert, kelvane, outcome, sftpOn } = require('./support');
const { loginTo } = require('../client/support');
const { until } = require('../channel/support');

let sshd;
test.before(async () => {
  sshd = await peers.startSshd();
});
test.after(() => sshd.stop());

test('the session runs on the channel whose id the data callback reports', async () => {
  const { client, events, sftp } = await sftpOn(sshd);
  assert.ok(sftp instanceof kelvane.SftpChannel);
  // The VERSION and limits replies came in as channel data under that id.
  const data = events.of('data').filter(([id]) => id === sftp.channelId);
  assert.ok(data.length >= 1, 'data events for the SFTP channel');
  // The setter changes only what the getter returns.
  const realId = sftp.channelId;
  sftp.channelId = 7;
  assert.equal(sftp.channelId, 7);
  const dataOf = () => events.of('data').filter(([id]) => id === realId).length;
  const before = dataOf();
  await sftp.stat(sshd.user.home);
  // The reply's data event may come after the promise settled: nothing orders the two.
  await until(() => dataOf() > before, 'the reply as data of the real id');
  sftp.channelId = 4294967295;
  assert.equal(sftp.channelId, 4294967295);
  assert.throws(() => (sftp.channelId = 'x'), { code: 'NumberExpected' });
  await client.disconnect();
});

test('one channel, one consumer', async () => {
  const { client } = await loginTo(sshd);
  // Two activations started together: exactly one gets the channel.
  const channel = await client.channelOpenSession();
  const results = await Promise.allSettled([channel.activateSftp(), channel.activateSftp()]);
  assert.deepEqual(results.map((r) => r.status).sort(), ['fulfilled', 'rejected']);
  const refused = results.find((r) => r.status === 'rejected').reason;
  assert.equal(`${refused.code}: ${refused.message}`, 'GenericFailure: Channel is already consumed');

  const activated = await client.channelOpenSession();
  await activated.activate();
  assert.equal(await outcome(activated.activateSftp()), 'GenericFailure: Channel is already consumed');

  const sftpFirst = await client.channelOpenSession();
  await sftpFirst.activateSftp();
  assert.equal(await outcome(sftpFirst.activate()), 'GenericFailure: Channel is already consumed');
  await client.disconnect();
});

test('a channel of an ended connection: SendError, and the channel stays taken', async () => {
  const { client, events } = await loginTo(sshd);
  const channel = await client.channelOpenSession();
  await client.disconnect();
  await events.waitFor('disconnect');
  assert.equal(await outcome(channel.activateSftp()), 'GenericFailure: SendError');
  assert.equal(await outcome(channel.activateSftp()), 'GenericFailure: Channel is already consumed');
});
