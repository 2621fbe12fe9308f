'use strict';
// SshClient authentication against a real sshd (password and keyboard-interactive
// through PAM, public keys of every type of the fixtures, RSA signature hashes seen in
// sshd's own log), a second sshd that wants publickey then password, and the npm
// package ssh2's server for the keyboard-interactive rounds PAM cannot produce. Also the
// result classes, argument errors, a session that has ended, and secrets kept out of
// every log record.

const test = require('node:test');
const assert = require('node:assert/strict');
const path = require('node:path');

const peers = require('../support/peers');
const { runChild, cleanEnv } = require('../frame/support');
const { kelvane, connectTo, loginTo, outcome, keyPair, fixture, startSsh2Server } = require('./support');

const { SshClient, SshAuthResult, KeyboardInteractiveAuthenticationState, KeyboardInteractiveAuthenticationPrompt,
  HashAlgorithm } = kelvane;
const SUPPORT = JSON.stringify(path.join(__dirname, 'support.js'));

const KEY_TYPES = ['ed25519', 'ecdsa256', 'ecdsa384', 'ecdsa521', 'rsa2048', 'rsa3072'];

let sshd;
test.before(async () => {
  sshd = await peers.startSshd({
    authorizedKeys: KEY_TYPES.map((t) => fixture(`${t}.pub`)),
    config: ['PubkeyAcceptedAlgorithms +ssh-rsa'],
    logLevel: 'DEBUG2',
  });
});
test.after(() => sshd.stop());

const user = () => sshd.user.name;
const result = (r) => ({ success: r.success, partialSuccess: r.partialSuccess, remainingMethods: r.remainingMethods });
const ALL_METHODS = ['publickey', 'password', 'keyboard-interactive'];

test('none lists the remaining methods; password right and wrong', async () => {
  const { client } = await connectTo(sshd);
  const none = await client.authenticateNone(user());
  assert.ok(none instanceof SshAuthResult);
  assert.deepEqual(result(none), { success: false, partialSuccess: false, remainingMethods: ALL_METHODS });
  assert.deepEqual(result(await client.authenticatePassword(user(), 'not the password')),
    { success: false, partialSuccess: false, remainingMethods: ALL_METHODS });
  assert.deepEqual(result(await client.authenticatePassword(user(), sshd.user.password)),
    { success: true, partialSuccess: false, remainingMethods: [] });
  await client.disconnect();
});

test('after a login, another authentication is refused at once, whatever its credentials', async () => {
  const { client } = await connectTo(sshd);
  assert.equal((await client.authenticatePassword(user(), sshd.user.password)).success, true);
  for (const call of [
    () => client.authenticatePassword('someone else', 'wrong'),
    () => client.authenticateNone(user()),
    () => client.authenticatePublickey(user(), keyPair('ed25519.openssh')),
  ]) {
    assert.equal(await outcome(call()), 'GenericFailure: AlreadyAuthenticated');
  }
  // The session goes on.
  assert.ok(await client.channelOpenSession());
  await client.disconnect();
});

test('publickey with every key type of the fixtures, in their several file formats', async () => {
  const keys = [
    ...KEY_TYPES.map((t) => [`${t}.openssh`]),
    ['ed25519.v3.ppk'], ['ecdsa384.pkcs8'], ['rsa2048.pem'],
    ['ecdsa256.openssh.enc', 'correct horse battery'], ['rsa3072.v3.enc.ppk', 'correct horse battery'],
  ];
  for (const [name, passphrase] of keys) {
    const { client } = await connectTo(sshd);
    const pair = keyPair(name, passphrase);
    assert.deepEqual(result(await client.authenticatePublickey(user(), pair)),
      { success: true, partialSuccess: false, remainingMethods: [] }, name);
    await client.disconnect();
  }
});

test('a key the server does not know is refused without error; a key pair serves again', async () => {
  const { client } = await connectTo(sshd);
  const stranger = keyPair('puttygen-ed25519.v3.ppk');
  assert.deepEqual(result(await client.authenticatePublickey(user(), stranger)),
    { success: false, partialSuccess: false, remainingMethods: ALL_METHODS });
  // Ed25519 ignores the hash; the pair is copied, not consumed.
  const pair = keyPair('ed25519.openssh');
  assert.equal((await client.authenticatePublickey(user(), pair, HashAlgorithm.Sha1)).success, true);
  assert.match(pair.publicKey().fingerprint(), /^SHA256:/);
  await client.disconnect();
  const again = await connectTo(sshd);
  assert.equal((await again.client.authenticatePublickey(user(), pair)).success, true);
  await again.client.disconnect();
});

test('RSA signs with the hash asked for, or the server best one when none is given', async () => {
  const pair = keyPair('rsa2048.openssh');
  const attempts = () => [...sshd.log().matchAll(/attempting public key (\S+)/g)].map((m) => m[1]);
  const cases = [
    [undefined, 'rsa-sha2-512'],
    [HashAlgorithm.Sha1, 'ssh-rsa'],
    [HashAlgorithm.Sha256, 'rsa-sha2-256'],
    [HashAlgorithm.Sha512, 'rsa-sha2-512'],
    [null, 'rsa-sha2-512'],
  ];
  for (const [hash, algorithm] of cases) {
    const before = attempts().length;
    const { client } = await connectTo(sshd);
    assert.equal((await client.authenticatePublickey(user(), pair, hash)).success, true, String(hash));
    await client.disconnect();
    assert.deepEqual(attempts().slice(before), [algorithm], String(hash));
  }
  // Without "+ssh-rsa" a server refuses SHA-1 signatures: the choice is real.
  const strict = await peers.startSshd({ authorizedKeys: [fixture('rsa2048.pub')] });
  try {
    const { client } = await connectTo(strict);
    assert.equal((await client.authenticatePublickey(user(), pair, HashAlgorithm.Sha1)).success, false);
    assert.equal((await client.authenticatePublickey(user(), pair)).success, true);
    await client.disconnect();
  } finally {
    await strict.stop();
  }
});

test('keyboard-interactive through PAM: one hidden prompt, right and wrong answers', async () => {
  const { client } = await connectTo(sshd);
  let state = await client.startKeyboardInteractiveAuthentication(user());
  assert.ok(state instanceof KeyboardInteractiveAuthenticationState);
  assert.equal(state.state, 'infoRequest');
  assert.equal(typeof state.name, 'string');
  assert.equal(typeof state.instructions, 'string');
  assert.deepEqual(state.remainingMethods, []);
  const prompts = state.prompts();
  assert.equal(prompts.length, 1);
  assert.ok(prompts[0] instanceof KeyboardInteractiveAuthenticationPrompt);
  assert.deepEqual([prompts[0].prompt, prompts[0].echo], ['Password: ', false]);
  // While the answers are due the session takes nothing else.
  assert.equal(await outcome(client.channelOpenSession()), 'GenericFailure: Disconnect');

  state = await client.respondToKeyboardInteractiveAuthentication(['wrong']);
  assert.equal(state.state, 'failure');
  assert.deepEqual(state.remainingMethods, ALL_METHODS);
  assert.equal(state.partialSuccess, false);
  assert.equal(state.prompts(), null);
  assert.equal(state.name, null);
  assert.equal(state.instructions, null);
  // Answers when none are due fail at once; the client stays usable.
  assert.equal(await outcome(client.respondToKeyboardInteractiveAuthentication(['x'])), 'GenericFailure: RecvError');

  state = await client.startKeyboardInteractiveAuthentication(user());
  state = await client.respondToKeyboardInteractiveAuthentication([sshd.user.password]);
  // sshd's PAM conversation ends with a request without prompts, answered with none.
  assert.equal(state.state, 'infoRequest');
  assert.deepEqual(state.prompts(), []);
  state = await client.respondToKeyboardInteractiveAuthentication([]);
  assert.equal(state.state, 'success');
  assert.equal(state.prompts(), null);
  await client.disconnect();
});

test('keyboard-interactive rounds and a round without prompts (ssh2)', async () => {
  const answers = [];
  const ssh2 = await startSsh2Server((client) => {
    client.on('authentication', (ctx) => {
      if (ctx.method !== 'keyboard-interactive') return ctx.reject(['keyboard-interactive']);
      ctx.prompt([{ prompt: 'One? ', echo: true }, { prompt: 'Two? ', echo: false }], 'Round one', 'Answer both', (a1) => {
        answers.push(a1);
        ctx.prompt([], 'Nothing to ask', '', (a2) => {
          answers.push(a2);
          if (a1[0] === 'first') ctx.accept();
          else ctx.reject(['keyboard-interactive', 'password'], true);
        });
      });
    });
  });
  try {
    for (const [first, expected] of [['first', 'success'], ['other', 'failure']]) {
      const { client } = await connectTo(ssh2);
      let state = await client.startKeyboardInteractiveAuthentication('someone');
      assert.deepEqual([state.state, state.name, state.instructions], ['infoRequest', 'Round one', 'Answer both']);
      assert.deepEqual(state.prompts().map((p) => [p.prompt, p.echo]), [['One? ', true], ['Two? ', false]]);
      state = await client.respondToKeyboardInteractiveAuthentication([first, 'second']);
      assert.deepEqual([state.state, state.name, state.instructions], ['infoRequest', 'Nothing to ask', '']);
      assert.deepEqual(state.prompts(), []);
      state = await client.respondToKeyboardInteractiveAuthentication([]);
      assert.equal(state.state, expected);
      if (expected === 'failure') {
        assert.equal(state.partialSuccess, true);
        assert.deepEqual(state.remainingMethods, ['keyboard-interactive', 'password']);
      }
      await client.disconnect();
    }
    assert.deepEqual(answers, [['first', 'second'], [], ['other', 'second'], []]);
  } finally {
    await ssh2.stop();
  }
});

test('partial success: publickey, then password', async () => {
  const twoStep = await peers.startSshd({
    authorizedKeys: [fixture('ed25519.pub')],
    config: ['AuthenticationMethods publickey,password'],
  });
  try {
    const { client } = await connectTo(twoStep);
    assert.deepEqual(result(await client.authenticateNone(user())),
      { success: false, partialSuccess: false, remainingMethods: ['publickey'] });
    assert.deepEqual(result(await client.authenticatePublickey(user(), keyPair('ed25519.openssh'))),
      { success: false, partialSuccess: true, remainingMethods: ['password'] });
    assert.deepEqual(result(await client.authenticatePassword(user(), twoStep.user.password)),
      { success: true, partialSuccess: false, remainingMethods: [] });
    await client.channelOpenSession();
    await client.disconnect();
  } finally {
    await twoStep.stop();
  }
});

test('argument errors are thrown at the call', async () => {
  const { client } = await connectTo(sshd);
  const pair = keyPair('ed25519.openssh');
  const cases = [
    [() => client.authenticateNone(5), 'StringExpected'],
    [() => client.authenticatePassword(user(), undefined), 'StringExpected'],
    [() => client.authenticatePublickey(user(), {}), 'InvalidArg: Failed to recover `SshKeyPair` type from napi value'],
    [() => client.authenticatePublickey(user(), 5), 'InvalidArg: failed to create napi ref'],
    [() => client.authenticatePublickey(user(), pair, 3),
      'InvalidArg: value `3` does not match any variant of enum `HashAlgorithm`'],
    [() => client.authenticatePublickey(user(), pair, 'Sha1'), /^NumberExpected: Failed to convert napi value into enum `HashAlgorithm`\. /],
    [() => client.startKeyboardInteractiveAuthentication(null), 'StringExpected'],
    [() => client.respondToKeyboardInteractiveAuthentication('pw'), 'InvalidArg: Given napi value is not an array'],
    [() => client.respondToKeyboardInteractiveAuthentication([1]), /^InvalidArg: Array element with index `0` is Number/],
    [() => SshClient.prototype.authenticateNone.call({}, user()),
      'InvalidArg: Failed to unwrap exclusive reference of `SshClient` type from napi value'],
    [() => SshClient.prototype.authenticatePassword.call(pair, user(), 'x'),
      'InvalidArg: Failed to unwrap exclusive reference of `SshClient` type from napi value'],
  ];
  for (const [fn, expected] of cases) {
    let thrown = null;
    try {
      fn();
    } catch (e) {
      thrown = `${e.code}: ${e.message}`;
    }
    assert.ok(thrown !== null, `no throw, expected ${expected}`);
    if (expected instanceof RegExp) assert.match(thrown, expected);
    else assert.ok(thrown === expected || thrown.startsWith(`${expected}: `), `${thrown} !~ ${expected}`);
  }
  assert.throws(() => new SshClient(), { message: 'Class contains no `constructor`, can not new it!' });
  await client.disconnect();
});

test('after the session has ended every method rejects with SendError; concurrent calls all settle', async () => {
  const { client, events } = await connectTo(sshd);
  // Two calls at once both settle (one runs after the other: which one first is the
  // order in which their tasks reach the client's lock).
  const both = await Promise.all([
    client.authenticatePassword(user(), 'wrong'),
    client.authenticatePassword(user(), sshd.user.password),
  ]);
  assert.equal(both[1].success, true);
  await client.disconnect();
  await events.waitFor('disconnect');
  const pair = keyPair('ed25519.openssh');
  for (const call of [
    () => client.authenticateNone(user()),
    () => client.authenticatePassword(user(), 'x'),
    () => client.authenticatePublickey(user(), pair),
    () => client.authenticatePublickey(user(), pair, HashAlgorithm.Sha256),
    () => client.startKeyboardInteractiveAuthentication(user()),
    () => client.respondToKeyboardInteractiveAuthentication([]),
    () => client.channelOpenSession(),
    () => client.disconnect(),
  ]) {
    assert.equal(await outcome(call()), 'GenericFailure: SendError', call.toString());
  }
});

test('the result classes: fresh arrays, checked setters, independent prompts', async () => {
  const { client } = await connectTo(sshd);
  const r = await client.authenticateNone(user());
  const methods = r.remainingMethods;
  methods.push('extra');
  assert.deepEqual(r.remainingMethods, ALL_METHODS);
  assert.notEqual(r.remainingMethods, r.remainingMethods);
  r.remainingMethods = [];
  assert.deepEqual(r.remainingMethods, []);
  assert.throws(() => { r.remainingMethods = 'password'; }, { code: 'InvalidArg', message: 'Given napi value is not an array' });
  assert.throws(() => { r.success = 1; }, { code: 'BooleanExpected' });
  assert.equal(r.success, false);
  r.success = true;
  r.partialSuccess = true;
  assert.deepEqual(result(r), { success: true, partialSuccess: true, remainingMethods: [] });

  const state = await client.startKeyboardInteractiveAuthentication(user());
  const [a] = state.prompts();
  const [b] = state.prompts();
  assert.notEqual(a, b);
  a.echo = true;
  a.prompt = 'changed';
  assert.deepEqual([b.prompt, b.echo], ['Password: ', false]);
  assert.deepEqual(state.prompts().map((p) => p.echo), [false]);
  state.name = undefined;
  assert.equal(state.name, null);
  state.instructions = 'told';
  assert.equal(state.instructions, 'told');
  state.state = 'not a state word';
  assert.equal(state.state, 'not a state word');
  state.partialSuccess = true;
  assert.equal(state.partialSuccess, true);
  state.remainingMethods = ['x'];
  assert.deepEqual(state.remainingMethods, ['x']);
  assert.throws(() => { state.name = 5; }, { code: 'StringExpected' });
  assert.throws(() => KeyboardInteractiveAuthenticationState.prototype.prompts.call(r), { code: 'InvalidArg' });
  await client.disconnect();
});

test('secrets never reach a log record, at any level', async () => {
  const ssh2 = await startSsh2Server((client) => {
    client.on('authentication', (ctx) => {
      if (ctx.method === 'keyboard-interactive') {
        return ctx.prompt([{ prompt: 'Code? ', echo: false }], () => ctx.reject(['password', 'publickey']));
      }
      ctx.reject(['keyboard-interactive', 'password', 'publickey']);
    });
  });
  try {
    const child = await runChild(`
      const { connectTo, keyPair } = require(${SUPPORT});
      (async () => {
        const { client } = await connectTo(${JSON.stringify({ host: ssh2.host, port: ssh2.port })});
        await client.authenticatePassword('someone', 'pw-SECRET-marker-1');
        await client.startKeyboardInteractiveAuthentication('someone');
        await client.respondToKeyboardInteractiveAuthentication(['ki-SECRET-marker-2']);
        await client.authenticatePublickey('someone', keyPair('ed25519.openssh.enc', 'correct horse battery'));
        await client.authenticatePublickey('someone', keyPair('rsa2048.openssh'));
        await client.disconnect();
      })();`, { env: cleanEnv({ KELVANE_LOG: 'trace' }) });
    assert.equal(child.code, 0, child.stderr);
    assert.match(child.stderr, /kelvane connecting to /, 'records were written');
    for (const secret of ['pw-SECRET-marker-1', 'ki-SECRET-marker-2', 'correct horse battery']) {
      assert.ok(!child.stderr.includes(secret), `${secret} in the log`);
    }
    for (const file of ['ed25519.openssh.enc', 'rsa2048.openssh']) {
      for (const line of fixture(file).split('\n').filter((l) => l.length > 40)) {
        assert.ok(!child.stderr.includes(line.slice(0, 40)), `private key text of ${file} in the log`);
      }
    }
  } finally {
    await ssh2.stop();
  }
});
