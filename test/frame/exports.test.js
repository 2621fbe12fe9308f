'use strict';
// The shape of kelvane's JavaScript API: exports in registration order, classes that
// only native code can instantiate, enum objects and constants, member attributes,
// wrong receivers, and the algorithm lists.

const test = require('node:test');
const assert = require('node:assert/strict');
const { kelvanePath } = require('./support');

const kelvane = require(kelvanePath);

const FUNCTIONS_ENUMS_CONSTANTS = [
  'connect', 'supportedMacs', 'supportedCiphers', 'supportedKeyTypes', 'supportedKexAlgorithms',
  'supportedCompressionAlgorithms', 'parseKey', 'HashAlgorithm', 'parsePublicKey', 'isPageantRunning',
  'OPEN_READ', 'OPEN_WRITE', 'OPEN_APPEND', 'OPEN_CREATE', 'SftpFileType', 'OPEN_TRUNCATE',
  'connectAgent', 'AgentConnectionKind',
];

// Class -> [instance members (kind, name) in order, statics].
const CLASSES = {
  SshClient: [[
    'authenticateAgent', 'authenticateNone', 'authenticatePassword', 'authenticatePublickey',
    'cancelTcpipForward', 'channelOpenDirectTcpip', 'channelOpenSession', 'disconnect',
    'respondToKeyboardInteractiveAuthentication', 'startKeyboardInteractiveAuthentication', 'tcpipForward',
  ].map((n) => ['method', n]), []],
  SshAuthResult: [['success', 'partialSuccess', 'remainingMethods'].map((n) => ['accessor', n]), []],
  KeyboardInteractiveAuthenticationState: [[
    ...['state', 'partialSuccess', 'name', 'instructions', 'remainingMethods'].map((n) => ['accessor', n]),
    ['method', 'prompts'],
  ], []],
  KeyboardInteractiveAuthenticationPrompt: [['prompt', 'echo'].map((n) => ['accessor', n]), []],
  SshKeyPair: [[['method', 'publicKey']], []],
  SshPublicKey: [['algorithm', 'base64', 'bytes', 'fingerprint'].map((n) => ['method', n]), []],
  SftpFile: [['flush', 'read', 'shutdown', 'writeAll'].map((n) => ['method', n]), []],
  SftpChannel: [[
    ['accessor', 'channelId'],
    ...['chmod', 'close', 'createDir', 'open', 'readDir', 'readlink', 'removeDir', 'removeFile', 'rename', 'stat']
      .map((n) => ['method', n]),
  ], []],
  SftpDirEntry: [[['accessor', 'name'], ['accessor', 'type'], ['method', 'metadata']], []],
  SftpFileMetadata: [[
    ...['size', 'uid', 'user', 'gid', 'group', 'permissions', 'atime', 'mtime'].map((n) => ['accessor', n]),
    ['method', 'type'],
  ], []],
  SshAgentStream: [[['method', 'close'], ['method', 'write']], []],
  AgentConnection: [[['accessor', 'kind'], ['accessor', 'path']], ['new']],
  SshChannel: [[
    'close', 'data', 'eof', 'id', 'requestAgentForwarding', 'requestExec', 'requestPty', 'requestShell',
    'requestX11Forwarding', 'windowChange',
  ].map((n) => ['method', n]), []],
  NewSshChannel: [[['method', 'activate'], ['method', 'activateSftp']], []],
  SshTransport: [[], ['newCommand', 'newHttpProxy', 'newSocket', 'newSocksProxy', 'newSshChannel']],
};

test('exports: functions, enums and constants in registration order, then the 15 classes', () => {
  const keys = Object.keys(kelvane);
  assert.deepEqual(keys.slice(0, 18), FUNCTIONS_ENUMS_CONSTANTS);
  assert.deepEqual(keys.slice(18).sort(), Object.keys(CLASSES).sort());
  assert.equal(keys.length, 33);
  for (const name of FUNCTIONS_ENUMS_CONSTANTS.filter((n) => /^[a-z]/.test(n))) {
    assert.equal(typeof kelvane[name], 'function', name);
  }
});

test('enum objects and constants have exactly their values', () => {
  const enums = {
    HashAlgorithm: { Sha1: 0, Sha256: 1, Sha512: 2 },
    SftpFileType: { Directory: 0, File: 1, Symlink: 2, Other: 3 },
    AgentConnectionKind: { Pageant: 0, Pipe: 1, Unix: 2 },
  };
  for (const [name, variants] of Object.entries(enums)) {
    assert.deepEqual(Object.entries(kelvane[name]), Object.entries(variants), name);
    assert.equal(kelvane[name][1], undefined, `${name} has no reverse mapping`);
  }
  assert.deepEqual(
    ['OPEN_READ', 'OPEN_WRITE', 'OPEN_APPEND', 'OPEN_CREATE', 'OPEN_TRUNCATE'].map((n) => kelvane[n]),
    [1, 2, 4, 8, 16]);
});

test('no class can be constructed from JavaScript', () => {
  for (const name of Object.keys(CLASSES)) {
    const Class = kelvane[name];
    assert.throws(() => new Class(), (e) => {
      assert.equal(e.message, 'Class contains no `constructor`, can not new it!');
      assert.equal(Object.hasOwn(e, 'code'), false);
      return true;
    }, name);
    class Sub extends Class {}
    assert.throws(() => new Sub(), /can not new it!/, `subclass of ${name}`);
  }
});

test('members: instance members on the prototype (7), statics on the constructor (1024)', () => {
  for (const [name, [members, statics]] of Object.entries(CLASSES)) {
    const proto = kelvane[name].prototype;
    assert.deepEqual(Object.keys(proto), members.map(([, n]) => n), `${name} prototype keys in order`);
    for (const [kind, member] of members) {
      const d = Object.getOwnPropertyDescriptor(proto, member);
      assert.equal(d.enumerable, true, `${name}.${member}`);
      assert.equal(d.configurable, true, `${name}.${member}`);
      if (kind === 'method') {
        assert.equal(d.writable, true, `${name}.${member}`);
        assert.equal(typeof d.value, 'function');
      } else {
        assert.equal(typeof d.get, 'function', `${name}.${member} getter`);
        assert.equal(typeof d.set, 'function', `${name}.${member} setter`);
      }
    }
    for (const member of statics) {
      const d = Object.getOwnPropertyDescriptor(kelvane[name], member);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [false, false, false], `${name}.${member}`);
      assert.equal(typeof d.value, 'function');
      assert.throws(() => { kelvane[name][member] = 'overwritten'; }, TypeError);
      assert.equal(typeof kelvane[name][member], 'function');
    }
  }
});

test('a member called with a wrong receiver throws the unwrap text with code InvalidArg', () => {
  const receivers = [
    ['plain object', {}],
    ['undefined', undefined],
    ['null', null],
    ['number', 5],
    ['string', 'x'],
    ['object of the prototype without a native value', null /* per class */],
    ['an enum object', kelvane.HashAlgorithm],
  ];
  for (const [name, [members]] of Object.entries(CLASSES)) {
    const proto = kelvane[name].prototype;
    const expected = `Failed to unwrap exclusive reference of \`${name}\` type from napi value`;
    for (const [kind, member] of members) {
      const d = Object.getOwnPropertyDescriptor(proto, member);
      const fns = kind === 'method' ? [d.value] : [d.get, d.set];
      for (const fn of fns) {
        for (const [what, given] of receivers) {
          const receiver = given === null && what.startsWith('object') ? Object.create(proto) : given;
          assert.throws(() => fn.call(receiver, 1), (e) => {
            assert.equal(e.message, expected, `${name}.${member} with ${what}`);
            assert.equal(e.code, 'InvalidArg');
            return true;
          });
        }
      }
    }
  }
});

test('algorithm lists: exact, fresh on every call, arguments and this ignored', () => {
  assert.deepEqual(kelvane.supportedMacs(), [
    'none', 'hmac-sha1', 'hmac-sha2-256', 'hmac-sha2-512', 'hmac-sha1-etm@openssh.com',
    'hmac-sha2-256-etm@openssh.com', 'hmac-sha2-512-etm@openssh.com',
  ]);
  assert.deepEqual(kelvane.supportedCiphers(), [
    'clear', 'none', 'aes128-ctr', 'aes192-ctr', 'aes256-ctr', 'aes128-gcm@openssh.com', 'aes256-gcm@openssh.com',
    'aes128-cbc', 'aes192-cbc', 'aes256-cbc', 'chacha20-poly1305@openssh.com',
  ]);
  assert.deepEqual(kelvane.supportedKeyTypes(), [
    'ssh-dss', 'ecdsa-sha2-nistp256', 'ecdsa-sha2-nistp384', 'ecdsa-sha2-nistp521', 'ssh-ed25519', 'ssh-rsa',
    'rsa-sha2-256', 'rsa-sha2-512', 'sk-ecdsa-sha2-nistp256@openssh.com', 'sk-ssh-ed25519@openssh.com',
  ]);
  assert.deepEqual(kelvane.supportedKexAlgorithms(), [
    'mlkem768x25519-sha256', 'curve25519-sha256', 'curve25519-sha256@libssh.org',
    'diffie-hellman-group-exchange-sha1', 'diffie-hellman-group-exchange-sha256', 'diffie-hellman-group1-sha1',
    'diffie-hellman-group14-sha1', 'diffie-hellman-group14-sha256', 'diffie-hellman-group15-sha512',
    'diffie-hellman-group16-sha512', 'diffie-hellman-group17-sha512', 'diffie-hellman-group18-sha512',
    'ecdh-sha2-nistp256', 'ecdh-sha2-nistp384', 'ecdh-sha2-nistp521', 'none',
  ]);
  assert.deepEqual(kelvane.supportedCompressionAlgorithms(), ['none', 'zlib', 'zlib@openssh.com']);

  assert.deepEqual(kelvane.supportedKexAlgorithms(1, 2, 3), kelvane.supportedKexAlgorithms());
  assert.deepEqual(kelvane.supportedMacs.call({}), kelvane.supportedMacs());
  const first = kelvane.supportedCiphers();
  first.push('mine');
  first[0] = 'changed';
  const second = kelvane.supportedCiphers();
  assert.notEqual(first, second);
  assert.equal(second.length, 11);
  assert.equal(second[0], 'clear');
});
