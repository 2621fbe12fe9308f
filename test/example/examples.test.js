'use strict';
// The example programs, run as a user runs them (node example/<name>.js, each starting
// its own peers), so that what the README shows stays true: their output, and what they
// leave behind on the server.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { spawn } = require('node:child_process');

const peers = require('../support/peers');
const { nodeEnv } = require('../support/sanitizer');
const { buildDir } = require('../frame/support');

const EXAMPLES = path.resolve(__dirname, '..', '..', 'example');

// Runs an example to its end: { code, stdout, stderr }.
function runExample(name) {
  return new Promise((resolve, reject) => {
    const child = spawn(process.execPath, [path.join(EXAMPLES, name)], {
      env: nodeEnv({ ...process.env, KV_BUILD_DIR: buildDir }),
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    const timer = setTimeout(() => child.kill('SIGKILL'), 60000);
    child.on('error', reject);
    child.on('close', (code, signal) => {
      clearTimeout(timer);
      resolve({ code, signal, stdout, stderr });
    });
  });
}

async function succeeds(name) {
  const run = await runExample(name);
  assert.equal(run.code, 0, `${name} exited with ${run.code ?? run.signal}:\n${run.stdout}${run.stderr}`);
  return run.stdout;
}

test('session.js: the algorithm lists, this process\'s directory, and a command\'s output over a key login', async () => {
  const out = await succeeds('session.js');
  assert.match(out, /^ciphers \(11\):\n  clear\n/m);
  assert.match(out, /^working directory of pid \d+: \//m);
  const [, ours] = out.match(/^host key: ssh-ed25519 (SHA256:\S+)$/m);
  assert.match(out, new RegExp(`^ssh-keygen -lf says: +256 ${ours.replace(/[+/]/g, '\\$&')} `, 'm'));
  assert.match(out, /^publickey login as \w+: accepted$/m);
  assert.match(out, /^hello from \S+ \S+ as \w+\nand from its standard error\ndisconnected\n$/m);
});

test('jump_host.js: the command\'s output, its error output, and the channel\'s events in order', async () => {
  const out = await succeeds('jump_host.js');
  assert.match(out, /^standard output:\nhello from the far side\nand a last line\nstandard error:\na line on standard error\n/m);
  // The output events come in the order the server sent them (stdout and stderr may
  // interleave), then end of file, then close.
  const events = out.match(/^events: (.*)$/m)[1].split(', ');
  assert.deepEqual(events.slice(-2), ['eof', 'close'], out);
  const output = events.slice(0, -2);
  assert.ok(output.includes('data') && output.includes('extended data 1'), out);
  assert.ok(output.every((e) => e === 'data' || e === 'extended data 1'), out);
  assert.match(out, /\ntarget: disconnected\njump host: disconnected\n$/);
});

test('sftp_tree.js: the tree goes up, lists back, comes down with matching checksums, and is removed', async () => {
  const out = await succeeds('sftp_tree.js');
  assert.match(out, /^uploaded 8 files \(1219360 bytes\) in 4 directories to ~\/kelvane-example-tree-\d+$/m);
  assert.ok(out.includes(`remote tree:
  d data/
  f data/just-over.bin 32744
  f data/large.bin 1048576
  f data/one-packet.bin 32743
  d docs/
  f docs/a.txt 1
  f docs/b.txt 4096
  d docs/notes/
  f docs/notes/long.txt 100000
  f empty 0
  f README 1200
`), out);
  assert.match(out, /^downloaded 8 files: every SHA-256 matches$/m);
  assert.match(out, /^stat ~\/kelvane-example-tree-\d+: Status\(Status \{ id: \d+, status_code: NoSuchFile, /m);
  const remote = out.match(/to ~\/(kelvane-example-tree-\d+)$/m)[1];
  assert.equal(fs.existsSync(path.join(peers.ensureTestUser().home, remote)), false, 'the remote tree is gone');
  // The SFTP channel's bytes reached the data callback too: at least what was downloaded.
  assert.ok(Number(out.match(/^the data callback saw (\d+) bytes of SFTP traffic/m)[1]) > 1219360, out);
  assert.match(out, /\ndisconnected\n$/);
});

test('port_forward.js: twenty clients through one connection get their bytes back; every channel is closed', async () => {
  const out = await succeeds('port_forward.js');
  assert.match(out, /^20 clients sent 65536 bytes each: 20 got all of them back unchanged$/m);
  assert.match(out, /^channels opened: 20, closed: 20$/m);
  assert.match(out, /\ndisconnected\n$/);
});
