'use strict';
// A server that refuses the sftp subsystem (SSH_MSG_CHANNEL_FAILURE) but keeps the channel
// open: activation gives up when the version exchange times out (10 seconds). sshd always
// serves sftp in our tests, so ssh2's server plays the refusing peer.

const test = require('node:test');

const { assert, outcome } = require('./support');
const { connectTo, startSsh2Server } = require('../client/support');

test('activation against a refused subsystem rejects with Timeout', async () => {
  let refused = 0;
  const server = await startSsh2Server((client) => {
    client.on('authentication', (ctx) => ctx.accept());
    client.on('ready', () => {
      client.on('session', (accept) => {
        accept().on('subsystem', (acceptSubsystem, reject) => {
          refused++;
          reject();
        });
      });
    });
  });
  try {
    const { client } = await connectTo(server);
    await client.authenticateNone('anyone');
    const channel = await client.channelOpenSession();
    const started = Date.now();
    assert.equal(await outcome(channel.activateSftp()), 'GenericFailure: Timeout');
    const waited = Date.now() - started;
    assert.ok(waited >= 9500 && waited < 15000, `waited ${waited} ms`);
    assert.equal(refused, 1);
    assert.equal(await outcome(channel.activateSftp()), 'GenericFailure: Channel is already consumed');
    await client.disconnect();
  } finally {
    await server.stop();
  }
});
