'use strict';
// Messages from the server larger than the 35000-byte packets every implementation must
// take: a long banner from sshd, and a keyboard-interactive request with many prompts from
// the npm package ssh2's server. Both arrive whole (packets up to 256 KiB are taken).

const test = require('node:test');
const assert = require('node:assert/strict');

const peers = require('../support/peers');
const { connectTo, startSsh2Server } = require('./support');

test('a 40 KB banner arrives whole, and the session goes on', async () => {
  const banner = Array.from({ length: 800 }, (_, i) => `${String(i).padStart(4, '0')} ${'='.repeat(44)}\n`).join('');
  assert.ok(banner.length >= 40000);
  const sshd = await peers.startSshd({ banner });
  try {
    const { client, events } = await connectTo(sshd);
    const none = await client.authenticateNone(sshd.user.name);
    assert.equal(none.success, false);
    assert.deepEqual(await events.waitFor('banner'), [banner]);
    assert.equal((await client.authenticatePassword(sshd.user.name, sshd.user.password)).success, true);
    await client.disconnect();
    assert.deepEqual(await events.waitFor('disconnect'), [null]);
  } finally {
    await sshd.stop();
  }
});

test('a keyboard-interactive request with 1000 prompts (ssh2)', async () => {
  // About 60 KB in one message.
  const prompts = Array.from({ length: 1000 }, (_, i) => ({
    prompt: `Question ${String(i).padStart(4, '0')} of a great many, each to be answered in turn? `,
    echo: i % 2 === 0,
  }));
  let answered = null;
  const ssh2 = await startSsh2Server((client) => {
    client.on('authentication', (ctx) => {
      if (ctx.method !== 'keyboard-interactive') return ctx.reject(['keyboard-interactive']);
      ctx.prompt(prompts, 'Many', 'Answer them all', (answers) => {
        answered = answers;
        ctx.accept();
      });
    });
    client.on('ready', () => {});
  });
  try {
    const { client, events } = await connectTo(ssh2);
    let state = await client.startKeyboardInteractiveAuthentication('someone');
    assert.equal(state.state, 'infoRequest');
    assert.deepEqual(state.prompts().map((p) => [p.prompt, p.echo]), prompts.map((p) => [p.prompt, p.echo]));
    const answers = prompts.map((_, i) => `answer ${i}`);
    state = await client.respondToKeyboardInteractiveAuthentication(answers);
    assert.equal(state.state, 'success');
    assert.deepEqual(answered, answers);
    await client.disconnect();
    assert.deepEqual(await events.waitFor('disconnect'), [null]);
  } finally {
    await ssh2.stop();
  }
});
