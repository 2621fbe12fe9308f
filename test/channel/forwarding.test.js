'use strict';
// X11 and agent forwarding requests against sshd: the server then opens the matching
// channels back to the client, which arrive at the x11 and agent callbacks of connect
// as NewSshChannels; activated, they carry data both ways. The agent case is a full
// round trip: ssh-add on the server lists the keys of a local ssh-agent, reached
// through connectAgent.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const peers = require('../support/peers');
const { kelvane, fixture, loginTo } = require('../client/support');
const { bytesOf, outputMatching, until } = require('./support');

const { AgentConnection, AgentConnectionKind, NewSshChannel, connectAgent } = kelvane;

let sshd;
test.before(async () => {
  sshd = await peers.startSshd();
});
test.after(() => sshd.stop());

test('x11 forwarding: a connection to the display opens an x11 channel that carries data both ways', async () => {
  const { client, events } = await loginTo(sshd);
  const session = await (await client.channelOpenSession()).activate();
  const id = await session.id();
  assert.equal(await session.requestX11Forwarding(false, 'MIT-MAGIC-COOKIE-1', '0123456789abcdef0123456789abcdef', 0),
    undefined);
  // The display's TCP port from DISPLAY=localhost:N.0; the X11 client says hello and
  // prints the first line it gets back.
  const script = 'd=${DISPLAY#*:}; d=${d%.*}; echo "display $DISPLAY"; exec 3<>/dev/tcp/127.0.0.1/$((6000+d)); ' +
    'printf hello-from-x11-client >&3; read -r line <&3; echo "got $line"';
  await session.requestExec(`bash -c '${script}'`);

  const [x11, address, port] = await events.waitFor('x11');
  assert.ok(x11 instanceof NewSshChannel);
  assert.equal(address, '127.0.0.1');
  assert.equal(typeof port, 'number');
  const channel = await x11.activate();
  const x11Id = await channel.id();
  assert.notEqual(x11Id, id);
  await until(() => bytesOf(events, x11Id).toString() === 'hello-from-x11-client', 'the x11 client\'s bytes');
  await channel.data(Buffer.from('welcome\n'));
  const output = await outputMatching(events, id, /got welcome\n/);
  assert.match(output, /^display localhost:\d+\.0\n/);
  await events.waitFor('close', ([i]) => i === id);
  await client.disconnect();
});

// Pipes a server-opened agent channel to a local agent: what the server sends on the
// channel (as the data callback reports it) goes to the agent, and the agent's answers
// go back as channel data. -> { channelId, stop() }
async function pipeToAgent(events, opened, socket) {
  const channel = await opened.activate();
  const channelId = await channel.id();
  // The SSH side may be gone by the time the agent answers or ends.
  const quietly = (p) => p.catch(() => {});
  const stream = await connectAgent(AgentConnection.new(AgentConnectionKind.Unix, socket), (err, bytes) => {
    quietly(bytes.length > 0 ? channel.data(bytes) : channel.eof());
  });
  let forwarded = 0;
  const pump = setInterval(() => {
    const received = bytesOf(events, channelId);
    if (received.length > forwarded) {
      quietly(stream.write(received.subarray(forwarded)));
      forwarded = received.length;
    }
  }, 5);
  return {
    channelId,
    stop: () => {
      clearInterval(pump);
      return stream.close();
    },
  };
}

test('agent forwarding: ssh-add on the server lists the local agent\'s key through an agent channel', async () => {
  const dir = peers.tempDir('kelvane-fwd-agent-');
  const keyFile = path.join(dir, 'ed25519');
  fs.writeFileSync(keyFile, fixture('ed25519.openssh'), { mode: 0o600 });
  const agent = await peers.startSshAgent({ keys: [keyFile] });
  try {
    const { client, events } = await loginTo(sshd);
    const piped = events.waitFor('agent').then(([opened]) => {
      assert.ok(opened instanceof NewSshChannel);
      return pipeToAgent(events, opened, agent.socket);
    });

    const session = await (await client.channelOpenSession()).activate();
    const id = await session.id();
    assert.equal(await session.requestAgentForwarding(), undefined);
    await session.requestExec('test -n "$SSH_AUTH_SOCK" && ssh-add -l');
    const pipe = await piped;
    assert.notEqual(pipe.channelId, id);
    await events.waitFor('close', ([i]) => i === id);
    const fingerprint = fixture('ed25519.fp').split(' ')[1];
    assert.ok(bytesOf(events, id).toString().startsWith(`256 ${fingerprint} `), bytesOf(events, id).toString());
    await pipe.stop();
    await client.disconnect();
  } finally {
    await agent.stop();
  }
});
