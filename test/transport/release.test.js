'use strict';
// What happens when JavaScript drops an SshTransport that no connect used: a command's
// child is killed and reaped (no zombie), a socket's server sees the end of the
// stream, and making and dropping many transports leaks no descriptor and no child.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { kelvanePath, collect, collectUntil } = require('../frame/support');
const peers = require('../support/peers');

const { SshTransport } = require(kelvanePath);

const fdCount = () => fs.readdirSync('/proc/self/fd').length;
const childCount = () => peers.childrenOf(process.pid).length;
// Gone entirely: not even a zombie is left in the process table.
const gone = (pid) => !fs.existsSync(`/proc/${pid}`);

test('collecting an unused command transport kills and reaps its child', async () => {
  const dir = peers.tempDir();
  const pidFile = path.join(dir, 'pid');
  // The shell writes its pid and becomes the long-running program (same pid).
  await SshTransport.newCommand('sh', ['-c', `echo $$ > ${pidFile}; exec sleep 60`]);
  let pid = null;
  for (let i = 0; i < 500 && !pid; i++) {
    const text = fs.existsSync(pidFile) ? fs.readFileSync(pidFile, 'utf8') : '';
    if (text.endsWith('\n')) pid = Number(text);
    else await new Promise((r) => setTimeout(r, 10));
  }
  assert.ok(pid > 0);
  assert.ok(peers.processExists(pid));
  assert.ok(await collectUntil(() => gone(pid)), 'the child is reaped once its transport is collected');

  // A child that has already ended is reaped as well.
  await SshTransport.newCommand('sh', ['-c', `echo $$ > ${pidFile}.2`]);
  let ended = null;
  for (let i = 0; i < 500 && !ended; i++) {
    const text = fs.existsSync(`${pidFile}.2`) ? fs.readFileSync(`${pidFile}.2`, 'utf8') : '';
    if (text.endsWith('\n')) ended = Number(text);
    else await new Promise((r) => setTimeout(r, 10));
  }
  assert.ok(await collectUntil(() => gone(ended)));
});

test('collecting an unused socket transport makes the server see the end of the stream', async () => {
  let ended;
  const sawEnd = new Promise((resolve) => (ended = resolve));
  const server = await peers.startTcpServer((socket) => {
    socket.resume();
    socket.on('end', () => ended('end'));
  });
  try {
    await SshTransport.newSocket(`127.0.0.1:${server.port}`);
    await collectUntil(() => false, 200);
    assert.equal(await Promise.race([sawEnd, new Promise((r) => setTimeout(() => r('no end'), 5000))]), 'end');
  } finally {
    await server.stop();
  }
});

test('1000 transports made and dropped leave no descriptor and no child behind', async () => {
  const echo = await peers.startEchoServer();
  try {
    const make = (i) =>
      i % 2 === 0 ? SshTransport.newSocket(`127.0.0.1:${echo.port}`) : SshTransport.newCommand('cat', []);
    // Warm up whatever Node, the runtime and the resolver open once.
    for (let i = 0; i < 20; i++) await make(i);
    await collect();
    const fds = fdCount();
    const children = childCount();
    for (let round = 0; round < 10; round++) {
      await Promise.all(Array.from({ length: 100 }, (_, i) => make(i)));
      await collect(2);
    }
    assert.ok(await collectUntil(() => fdCount() <= fds && childCount() <= children, 20000),
      `descriptors ${fds} -> ${fdCount()}, children ${children} -> ${childCount()}`);
  } finally {
    await echo.stop();
  }
});
