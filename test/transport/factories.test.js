'use strict';
// The SshTransport factories from JavaScript: what they resolve with, the exact texts
// of their failures, and synchronous argument errors. Real peers (an echo server,
// microsocks, tinyproxy) where they can produce the case; small scripted proxies for
// the replies a real proxy will not send.

const test = require('node:test');
const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { kelvanePath, runChild, cleanEnv } = require('../frame/support');
const peers = require('../support/peers');

const { SshTransport } = require(kelvanePath);

// The rejection of a promise as "code: message", or "resolved".
async function outcome(promise) {
  try {
    const value = await promise;
    assert.ok(value instanceof SshTransport);
    return 'resolved';
  } catch (e) {
    return `${e.code}: ${e.message}`;
  }
}

// A port on 127.0.0.1 with nothing listening.
async function closedPort() {
  const s = await peers.startTcpServer(() => {});
  await s.stop();
  return s.port;
}

let echo;
test.before(async () => {
  echo = await peers.startEchoServer();
});
test.after(() => echo.stop());

test('newSocket resolves for address literals and host:port names', async () => {
  const echo6 = await peers.startEchoServer({ ipv6: true });
  try {
    for (const address of [`127.0.0.1:${echo.port}`, `localhost:${echo.port}`, `[::1]:${echo6.port}`, `::1:${echo6.port}`]) {
      assert.equal(await outcome(SshTransport.newSocket(address)), 'resolved', address);
    }
  } finally {
    await echo6.stop();
  }
});

test('newSocket failures carry the I/O error display text', async () => {
  const refused = await closedPort();
  const cases = [
    ['localhost', 'GenericFailure: invalid socket address'],
    ['localhost:65536', 'GenericFailure: invalid port value'],
    ['localhost:ssh', 'GenericFailure: invalid port value'],
    [`127.0.0.1:${refused}`, 'GenericFailure: Connection refused (os error 111)'],
  ];
  for (const [address, expected] of cases) assert.equal(await outcome(SshTransport.newSocket(address)), expected, address);
  assert.match(
    await outcome(SshTransport.newSocket('kelvane-no-such-host.invalid:22')),
    /^GenericFailure: failed to lookup address information: /,
  );
});

test('argument errors are thrown before any promise exists', () => {
  const cases = [
    [() => SshTransport.newSocket(), 'StringExpected'],
    [() => SshTransport.newSocket(22), 'StringExpected'],
    [() => SshTransport.newCommand(), 'StringExpected'],
    [() => SshTransport.newCommand('cat', 'not an array'), 'InvalidArg'],
    [() => SshTransport.newCommand('cat', ['ok', 1]), 'InvalidArg'],
    [() => SshTransport.newHttpProxy('h', 'port', 't', 1), 'NumberExpected'],
    [() => SshTransport.newSocksProxy('h', 1, undefined, 1), 'StringExpected'],
  ];
  for (const [call, code] of cases) assert.throws(call, (e) => e.code === code, call.toString());
  assert.throws(
    () => SshTransport.newHttpProxy('h', 65536, 't', 1),
    (e) => e.code === 'GenericFailure' && e.message === 'Failed to convert u32 to u16',
  );
  assert.throws(() => new SshTransport(), /Class contains no `constructor`, can not new it!/);
});

test('newCommand starts a program from PATH, or rejects with the spawn error', async () => {
  assert.equal(await outcome(SshTransport.newCommand('cat', [])), 'resolved');
  // A program that exits at once still gives a transport.
  assert.equal(await outcome(SshTransport.newCommand('true', [])), 'resolved');
  assert.equal(
    await outcome(SshTransport.newCommand('kelvane-no-such-program', [])),
    'GenericFailure: No such file or directory (os error 2)',
  );
  const marker = path.join(peers.tempDir(), 'started');
  assert.equal(
    await outcome(SshTransport.newCommand('touch', [marker, 'a\u0000b'])),
    'GenericFailure: nul byte found in provided data',
  );
  assert.ok(!fs.existsSync(marker), 'no process may start');
});

// Node marks its descriptors 0-2 close-on-exec; the child must still get the host's
// standard error on fd 2, and its first open() must not land there.
test("newCommand's child writes to the host's standard error", async () => {
  const dir = peers.tempDir();
  const file = path.join(dir, 'opened');
  const script = `
    const fs = require('node:fs');
    const { SshTransport } = require(${JSON.stringify(kelvanePath)});
    const dir = ${JSON.stringify(dir)};
    const flags = fs.readFileSync('/proc/self/fdinfo/2', 'utf8').match(/flags:\\s*(\\d+)/)[1];
    console.log('cloexec', (parseInt(flags, 8) & 0o2000000) !== 0);
    const done = (name) => new Promise((resolve) => {
      const poll = () => (fs.existsSync(dir + '/' + name) ? resolve() : setTimeout(poll, 10));
      poll();
    });
    (async () => {
      // Written straight to fd 2.
      const a = await SshTransport.newCommand('sh', ['-c', 'echo marker-direct >&2; touch "$1"', 'sh', dir + '/a']);
      await done('a');
      // tee opens its first file, then reports on fd 2 the one it cannot open.
      const b = await SshTransport.newCommand('sh', ['-c', 'tee "$1" "$2" </dev/null; touch "$3"', 'sh',
        ${JSON.stringify(file)}, dir + '/missing/marker-after-open', dir + '/b']);
      await done('b');
      return [a, b];  // alive (their release kills the children) until both are done
    })();`;
  const { code, stdout, stderr } = await runChild(script, { env: cleanEnv(), timeout: 20000 });
  assert.equal(code, 0, stderr);
  assert.match(stdout, /cloexec true/, 'the host marks fd 2 close-on-exec');
  assert.match(stderr, /marker-direct/);
  assert.match(stderr, /marker-after-open/);
  assert.equal(fs.readFileSync(file, 'utf8'), '', 'nothing written into the opened file');
});

test('through microsocks and tinyproxy to an echo server', async () => {
  const socks = await peers.startMicrosocks();
  const http = await peers.startTinyproxy({ connectPorts: [echo.port] });
  try {
    assert.equal(await outcome(SshTransport.newSocksProxy('127.0.0.1', socks.port, '127.0.0.1', echo.port)), 'resolved');
    assert.equal(await outcome(SshTransport.newSocksProxy('localhost', socks.port, 'localhost', echo.port)), 'resolved');
    assert.equal(await outcome(SshTransport.newHttpProxy('127.0.0.1', http.port, '127.0.0.1', echo.port)), 'resolved');
    assert.equal(await outcome(SshTransport.newHttpProxy('localhost', http.port, '127.0.0.1', echo.port)), 'resolved');
    // tinyproxy refuses CONNECT to a port it does not list.
    assert.equal(
      await outcome(SshTransport.newHttpProxy('127.0.0.1', http.port, '127.0.0.1', 9)),
      'GenericFailure: HttpCode200(403)',
    );
    const closed = await closedPort();
    assert.equal(
      await outcome(SshTransport.newHttpProxy('127.0.0.1', closed, '127.0.0.1', echo.port)),
      'GenericFailure: Connection refused (os error 111)',
    );
    assert.equal(
      await outcome(SshTransport.newSocksProxy('127.0.0.1', closed, '127.0.0.1', echo.port)),
      'GenericFailure: ProxyServerUnreachable',
    );
  } finally {
    await Promise.all([socks.stop(), http.stop()]);
  }
});

// A proxy that reads the CONNECT request and answers `reply`, then closes.
async function scriptedHttpProxy(reply) {
  return peers.startTcpServer((socket) => {
    let request = '';
    socket.on('data', (d) => {
      request += d;
      if (request.includes('\r\n\r\n')) socket.end(reply);
    });
  });
}

test('HTTP proxy replies that a real proxy will not send', async () => {
  const filler = `X-Filler: ${'f'.repeat(90)}\r\n`;
  const cases = [
    ['HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n', 'HttpCode200(407)'],
    ['HTTP/2 200\r\n\r\n', 'HttpParseError(Version)'],
    ['HTTP/1.1 200 OK\n\n', 'EndOfFile'],
    ['HTTP/1.1 200 OK\r\nX-Partial: yes\r\n', 'EndOfFile'],
    ['', 'EndOfFile'],
    [`HTTP/1.1 200 OK\r\n${filler.repeat(50)}\r\n`, /^MaximumResponseHeaderLengthExceeded\("HTTP\/1\.1 200 OK\\r\\nX-Filler: f+\\r\\n/],
    ['HTTP/1.0 200 Connection established\r\nProxy-agent: scripted\r\n\r\nSSH-2.0-x\r\n', null],
  ];
  for (const [reply, expected] of cases) {
    const proxy = await scriptedHttpProxy(reply);
    try {
      const got = await outcome(SshTransport.newHttpProxy('127.0.0.1', proxy.port, '::1', 22));
      if (expected === null) assert.equal(got, 'resolved');
      else if (typeof expected === 'string') assert.equal(got, `GenericFailure: ${expected}`);
      else assert.match(got.replace(/^GenericFailure: /, ''), expected);
    } finally {
      await proxy.stop();
    }
  }
});

// A SOCKS5 proxy that answers the greeting with `method` and, if given, the request
// with `reply`, then closes.
async function scriptedSocksProxy(method, reply) {
  return peers.startTcpServer((socket) => {
    let got = Buffer.alloc(0);
    let answered = false;
    socket.on('data', (d) => {
      got = Buffer.concat([got, d]);
      if (!answered && got.length >= 3) {
        answered = true;
        socket.write(Buffer.from(method));
        if (!reply) socket.end();
      } else if (reply && got.length > 3 + 4) {
        socket.end(Buffer.from(reply));
      }
    });
  });
}

test('SOCKS5 proxy replies that a real proxy will not send', async () => {
  const names = [null, 'GeneralSocksServerFailure', 'ConnectionNotAllowedByRuleset', 'NetworkUnreachable',
    'HostUnreachable', 'ConnectionRefused', 'TtlExpired', 'CommandNotSupported', 'AddressTypeNotSupported',
    'UnknownError'];
  const cases = [
    [[5, 2], null, 'AuthorizationRequired'],
    [[5, 0xff], null, 'NoAcceptableAuthMethods'],
    [[4, 0], null, 'InvalidResponseVersion'],
    [[5], null, 'Io(Kind(UnexpectedEof))'],
    [[5, 0], [4, 0, 0, 1], 'InvalidResponseVersion'],
    [[5, 0], [5, 0, 1, 1], 'InvalidReservedByte'],
    [[5, 0], [5, 0, 0, 1, 127, 0, 0, 1, 0, 22], null],
    ...names.slice(1).map((name, i) => [[5, 0], [5, i + 1, 0, 1, 0, 0, 0, 0, 0, 0], name]),
  ];
  for (const [method, reply, expected] of cases) {
    const proxy = await scriptedSocksProxy(method, reply);
    try {
      const got = await outcome(SshTransport.newSocksProxy('127.0.0.1', proxy.port, 'ssh.test', 22));
      assert.equal(got, expected === null ? 'resolved' : `GenericFailure: ${expected}`, JSON.stringify(reply || method));
    } finally {
      await proxy.stop();
    }
  }

  // A 256-byte target name is refused before any connection to the proxy.
  const untouched = await peers.startTcpServer(() => {});
  try {
    assert.equal(
      await outcome(SshTransport.newSocksProxy('127.0.0.1', untouched.port, 'a'.repeat(256), 22)),
      'GenericFailure: InvalidTargetAddress("overlong domain")',
    );
    assert.equal(untouched.connections(), 0);
  } finally {
    await untouched.stop();
  }
});
