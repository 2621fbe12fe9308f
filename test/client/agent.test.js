'use strict';
// SshClient.authenticateAgent against a real ssh-agent and sshd: every identity in the
// agent's order until one is accepted, one given key, a key the agent lacks, an empty
// agent, agents that cannot be reached, the RSA hash the agent is asked for, and the
// two debug records.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const peers = require('../support/peers');
const { runChild, cleanEnv } = require('../frame/support');
const { kelvane, connectTo, outcome, fixture } = require('./support');

const { AgentConnection, AgentConnectionKind, parsePublicKey } = kelvane;
const SUPPORT = JSON.stringify(path.join(__dirname, 'support.js'));

// The fixture keys as files ssh-add accepts (mode 600).
function keyFiles(names) {
  const dir = peers.tempDir('kelvane-agent-keys-');
  return names.map((name) => {
    const file = path.join(dir, name);
    fs.writeFileSync(file, fixture(`${name}.openssh`), { mode: 0o600 });
    return file;
  });
}

let sshd;
let agent;
let empty;
test.before(async () => {
  // The agent lists ecdsa256, ed25519, rsa2048 in this order; the server knows the last two.
  sshd = await peers.startSshd({ authorizedKeys: [fixture('ed25519.pub'), fixture('rsa2048.pub')], logLevel: 'DEBUG2' });
  agent = await peers.startSshAgent({ keys: keyFiles(['ecdsa256', 'ed25519', 'rsa2048']) });
  empty = await peers.startSshAgent();
});
test.after(async () => {
  await sshd.stop();
  await agent.stop();
  await empty.stop();
});

const unix = (socket) => AgentConnection.new(AgentConnectionKind.Unix, socket);
const result = (r) => ({ success: r.success, partialSuccess: r.partialSuccess, remainingMethods: r.remainingMethods });
const ALL_METHODS = ['publickey', 'password', 'keyboard-interactive'];

// authenticateAgent in a child node with kelvane's debug records on: its result and
// the records.
async function inChild(peer, socket, publicKeyLine) {
  const child = await runChild(`
    const { kelvane, connectTo } = require(${SUPPORT});
    (async () => {
      const { client } = await connectTo(${JSON.stringify({ host: peer.host, port: peer.port })});
      const key = ${JSON.stringify(publicKeyLine ?? null)};
      const conn = kelvane.AgentConnection.new(kelvane.AgentConnectionKind.Unix, ${JSON.stringify(socket)});
      const r = await client.authenticateAgent(${JSON.stringify(peer.user.name)}, conn,
        key === null ? undefined : kelvane.parsePublicKey(key)).catch((e) => e);
      console.log(JSON.stringify(r instanceof Error ? { error: r.message } : { success: r.success, partialSuccess: r.partialSuccess, remainingMethods: r.remainingMethods }));
      await client.disconnect().catch(() => {});
    })();`, { env: cleanEnv({ KELVANE_LOG: 'kelvane=debug' }) });
  assert.equal(child.code, 0, child.stderr);
  const records = child.stderr.split('\n').filter((l) => /Trying (specified )?key /.test(l)).map((l) => l.replace(/^.*\] /, ''));
  return { result: JSON.parse(child.stdout), records };
}

test('every identity in the agent order until the server accepts one', async () => {
  const { result: r, records } = await inChild(sshd, agent.socket);
  assert.deepEqual(r, { success: true, partialSuccess: false, remainingMethods: [] });
  // ecdsa256 refused, ed25519 accepted, rsa2048 never tried.
  assert.equal(records.length, 2, records.join('\n'));
  assert.match(records[0], /^Trying key PublicKey \{ key: PublicKey \{ key_data: Ecdsa.*comment: "/);
  assert.match(records[1], /^Trying key PublicKey \{ key: PublicKey \{ key_data: Ed25519/);
});

test('all identities refused: the last refusal; an empty agent: nothing sent', async () => {
  const other = await peers.startSshd({ authorizedKeys: [fixture('ecdsa384.pub')] });
  try {
    const { client } = await connectTo(other);
    assert.deepEqual(result(await client.authenticateAgent(other.user.name, unix(agent.socket))),
      { success: false, partialSuccess: false, remainingMethods: ALL_METHODS });
    const before = other.log().split('\n').filter((l) => /publickey/.test(l)).length;
    assert.deepEqual(result(await client.authenticateAgent(other.user.name, unix(empty.socket))),
      { success: false, partialSuccess: false, remainingMethods: [] });
    assert.equal(other.log().split('\n').filter((l) => /publickey/.test(l)).length, before);
    await client.disconnect();
  } finally {
    await other.stop();
  }
});

test('one given key: tried alone, even when the agent lacks it', async () => {
  const given = await inChild(sshd, agent.socket, fixture('rsa2048.pub'));
  assert.deepEqual(given.result, { success: true, partialSuccess: false, remainingMethods: [] });
  assert.equal(given.records.length, 2);
  assert.match(given.records[0], /^Trying specified key PublicKey \{ key_data: Rsa/);
  assert.match(given.records[1], /^Trying key PublicKey \{ key: PublicKey \{ key_data: Rsa/);
  // The agent was asked to sign with SHA-512: the server announced rsa-sha2-512.
  assert.match(sshd.log(), /attempting public key rsa-sha2-512 /);

  const lacking = await inChild(sshd, agent.socket, fixture('ecdsa521.pub'));
  assert.deepEqual(lacking.result, { error: 'Key(AgentFailure)' });
  assert.equal(lacking.records.length, 2);
});

// An agent that ignores the SHA-2 flag and signs with "ssh-rsa": the signature is not
// what was asked for, so nothing goes to the server and the call rejects.
test('a signature of another algorithm than the one asked for is refused', async () => {
  const net = require('node:net');
  const u32 = (v) => {
    const b = Buffer.alloc(4);
    b.writeUInt32BE(v);
    return b;
  };
  const str = (b) => Buffer.concat([u32(b.length), Buffer.from(b)]);
  const frame = (type, body) => Buffer.concat([u32(body.length + 1), Buffer.from([type]), body]);
  const blob = Buffer.from(fixture('rsa2048.pub').split(' ')[1], 'base64');
  const signFlags = [];
  const socket = path.join(peers.tempDir('kelvane-scripted-agent-'), 'agent.sock');
  const server = net.createServer((conn) => {
    let got = Buffer.alloc(0);
    conn.on('data', (d) => {
      got = Buffer.concat([got, d]);
      while (got.length >= 4 && got.length >= 4 + got.readUInt32BE(0)) {
        const msg = got.subarray(4, 4 + got.readUInt32BE(0));
        got = got.subarray(4 + msg.length);
        if (msg[0] === 11) conn.write(frame(12, Buffer.concat([u32(1), str(blob), str('scripted')])));
        else if (msg[0] === 13) {
          signFlags.push(msg.readUInt32BE(msg.length - 4));
          conn.write(frame(14, str(Buffer.concat([str('ssh-rsa'), str(Buffer.alloc(256, 7))]))));
        }
      }
    });
  });
  await new Promise((resolve) => server.listen(socket, resolve));
  try {
    const { client } = await connectTo(sshd);
    const before = sshd.log().split('\n').filter((l) => /publickey/.test(l)).length;
    assert.equal(await outcome(client.authenticateAgent(sshd.user.name, unix(socket))),
      'GenericFailure: Key(UnknownSignatureType { sig_type: "ssh-rsa" })');
    assert.deepEqual(signFlags, [4], 'asked for rsa-sha2-512');
    assert.equal(sshd.log().split('\n').filter((l) => /publickey/.test(l)).length, before, 'nothing sent');
    await client.disconnect();
  } finally {
    await new Promise((resolve) => server.close(resolve));
  }
});

test('agents that cannot be reached, and argument errors', async () => {
  const { client, events } = await connectTo(sshd);
  const cases = [
    [AgentConnection.new(AgentConnectionKind.Pageant, null), 'GenericFailure: AgentFailure'],
    [AgentConnection.new(AgentConnectionKind.Pipe, agent.socket), 'GenericFailure: AgentFailure'],
    [unix(path.join(agent.dir, 'missing.sock')),
      'GenericFailure: IO(Os { code: 2, kind: NotFound, message: "No such file or directory" })'],
  ];
  for (const [connection, expected] of cases) {
    assert.equal(await outcome(client.authenticateAgent(sshd.user.name, connection)), expected);
  }
  const throws = [
    [() => client.authenticateAgent(sshd.user.name), 'InvalidArg: referenced ptr is null'],
    [() => client.authenticateAgent(sshd.user.name, null), 'InvalidArg: referenced ptr is null'],
    [() => client.authenticateAgent(sshd.user.name, {}), 'InvalidArg: Failed to recover `AgentConnection` type from napi value'],
    [() => client.authenticateAgent(sshd.user.name, unix(agent.socket), {}),
      'InvalidArg: Failed to recover `SshPublicKey` type from napi value'],
    [() => client.authenticateAgent(7, unix(agent.socket)), /^StringExpected: /],
  ];
  for (const [fn, expected] of throws) {
    let thrown = null;
    try {
      fn();
    } catch (e) {
      thrown = `${e.code}: ${e.message}`;
    }
    if (expected instanceof RegExp) assert.match(String(thrown), expected);
    else assert.equal(thrown, expected);
  }
  // The client stays usable.
  assert.equal((await client.authenticateAgent(sshd.user.name, unix(agent.socket), parsePublicKey(fixture('ed25519.pub')))).success, true);
  await client.disconnect();
  await events.waitFor('disconnect');
  assert.equal(await outcome(client.authenticateAgent(sshd.user.name, unix(agent.socket))), 'GenericFailure: SendError');
});
