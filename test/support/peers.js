'use strict';
// Real peers for the JavaScript tests, started on loopback, on free ports, in
// temporary directories, and stopped reliably (with their whole process tree).
//
// Every start function returns a promise of a peer object with at least
// `{ host, port, dir, stop() }`; `stop()` returns a promise and may be called twice.
// Peers still running when the process exits are killed then (synchronously), also when
// it is stopped by SIGTERM.
//
//   tempDir(prefix)                   a new directory under the system temp dir, removed at exit
//   freePort({ ipv6 })                a loopback port below 32768 that is free now
//   ensureTestUser()                  the dedicated login user of sshd tests (created once,
//                                     idempotent, safe across parallel test processes):
//                                     { name, password, home, uid, gid }
//   startSshd(options)                sshd in the foreground with its own config and log
//     options.hostKeyTypes            ['ed25519', 'ecdsa', 'rsa'] by default ('dsa' too)
//     options.authorizedKeys          public-key lines accepted for the test user
//     options.config                  extra sshd_config lines; they come first, so they win
//                                     (sshd keeps the first value of a keyword); lines from
//                                     the first "Match" on go last
//     options.banner                  a Banner text
//     options.ipv6                    also listen on ::1 (same port)
//     options.logLevel                'VERBOSE' by default
//     options.root                    the path of a root from trixieRoot(): its sshd runs under
//                                     chroot there, with the root's own test user (login by key
//                                     only); paths in the config and on the SFTP side are
//                                     then the root's, the returned ones the host's
//     -> { host, port, dir, logFile, user, hostKeys: { type: { path, publicKey } }, log(), stop() }
//   trixieRoot()                      the Debian 13 root with OpenSSH 10 (scripts/trixie-root
//                                     makes it once per machine): { root } once it exists,
//                                     or { reason } when it cannot be made here
//   pathInRoot(root, file)            a host path as a process chrooted to root sees it
//   startMicrosocks()                 a SOCKS5 proxy without authentication
//   startTinyproxy({ connectPorts, config })
//                                     an HTTP proxy allowing CONNECT to connectPorts (and
//                                     only them; tinyproxy's default is 443 and 563)
//   startSshAgent({ keys })           ssh-agent -D with keys added by ssh-add; a key is a
//                                     path or { path, passphrase }
//     -> { socket, pid, env, stop() }
//   startTcpServer(onConnection, { ipv6 })
//                                     an in-process TCP server; onConnection(socket)
//     -> { host, port, connections(), unref(), stop() }
//                                     unref(): the server and its connections no longer
//                                     keep the process alive
//   startEchoServer({ ipv6 })          a TCP server that sends back what it receives
//   startDropbear({ hostKeyTypes, authorizedKeys, args })
//                                     Dropbear in the foreground (login of the test user by
//                                     password or key); hostKeyTypes ['ed25519', 'ecdsa', 'rsa']
//                                     by default, args: extra dropbear options
//     -> { host, port, dir, logFile, user, hostKeys: { type: { path, publicKey } }, log(), stop() }
//   startTinyssh({ authorizedKeys })  TinySSH, one tinysshd per connection under tcpserver
//                                     (publickey login only, ed25519 keys; sftp-server as its
//                                     "sftp" subsystem)
//     -> { host, port, dir, logFile, user, log(), stop() }
//                                     Both read the test user's ~/.ssh/authorized_keys: their
//                                     authorizedKeys are added there (and never removed, since
//                                     a peer of a parallel test may rely on them)
//   processExists(pid)                whether a process (not a zombie) has that pid
//   childrenOf(pid)                   all descendants of a process, from /proc
//   commandOf(pid)                    a process's command name, or '' once it is gone
//
// Daemons run under setsid with standard input closed and standard output and error
// in a log file of their directory (an inherited pipe would hang a CI step).

require('./sanitizer'); // first: the daemons must not inherit a preloaded sanitizer runtime
const { spawn, execFile, execFileSync, spawnSync } = require('node:child_process');
const { once } = require('node:events');
const fs = require('node:fs');
const net = require('node:net');
const os = require('node:os');
const path = require('node:path');

const TEST_USER = 'kvtest';
// The test user's password is a setting; the default serves the loopback-only peers.
const TEST_PASSWORD = process.env.KV_TEST_PASSWORD || 'kelvane-test-password';

const running = new Set(); // peers to stop at exit
const tempDirs = new Set();

// The test runner stops a file that runs past its time limit with SIGTERM, on which Node
// would end without exit handlers and leave the file's daemons running: exit instead.
process.once('SIGTERM', () => process.exit(128 + 15));

process.on('exit', () => {
  for (const peer of running) {
    try {
      peer.killNow();
    } catch {}
  }
  for (const dir of tempDirs) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch {}
  }
});

function tempDir(prefix = 'kelvane-peer-', parent = os.tmpdir()) {
  const dir = fs.realpathSync(fs.mkdtempSync(path.join(parent, prefix)));
  tempDirs.add(dir);
  return dir;
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function canListen(port, host) {
  const server = net.createServer();
  try {
    server.listen({ port, host, exclusive: true });
    await once(server, 'listening');
    return true;
  } catch {
    return false;
  } finally {
    server.close();
  }
}

// Below the kernel's ephemeral range, so that no outgoing connection takes it meanwhile.
async function freePort({ ipv6 = false } = {}) {
  for (let i = 0; i < 200; i++) {
    const port = 20000 + Math.floor(Math.random() * 12000);
    if ((await canListen(port, '127.0.0.1')) && (!ipv6 || (await canListen(port, '::1')))) return port;
  }
  throw new Error('no free port found');
}

async function waitForPort(port, host, { timeoutMs = 10000, alive = () => true, what = 'peer' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const ok = await new Promise((resolve) => {
      const s = net.connect({ port, host });
      s.once('connect', () => {
        s.destroy();
        resolve(true);
      });
      s.once('error', () => resolve(false));
    });
    if (ok) return;
    if (!alive()) throw new Error(`${what} exited before listening on ${host}:${port}`);
    if (Date.now() > deadline) throw new Error(`${what} did not listen on ${host}:${port}`);
    await sleep(20);
  }
}

// /proc/<pid>/stat: [state, ppid], or null when the process is gone.
function procStat(pid) {
  try {
    const text = fs.readFileSync(`/proc/${pid}/stat`, 'utf8');
    const rest = text.slice(text.lastIndexOf(')') + 2).split(' ');
    return [rest[0], Number(rest[1])];
  } catch {
    return null;
  }
}

function processExists(pid) {
  const stat = procStat(pid);
  return stat !== null && stat[0] !== 'Z' && stat[0] !== 'X';
}

function childrenOf(pid) {
  const parentOf = new Map();
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    const stat = procStat(name);
    if (stat) parentOf.set(Number(name), stat[1]);
  }
  const out = [];
  const wanted = new Set([pid]);
  let grew = true;
  while (grew) {
    grew = false;
    for (const [child, parent] of parentOf) {
      if (wanted.has(parent) && !wanted.has(child)) {
        wanted.add(child);
        out.push(child);
        grew = true;
      }
    }
  }
  return out;
}

function commandOf(pid) {
  try {
    return fs.readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  } catch {
    return '';
  }
}

function kill(pid, signal) {
  try {
    process.kill(pid, signal);
  } catch {}
}

// A daemon started by us: setsid, stdio to a log file, stopped with its process tree.
function startDaemon(file, args, { logFile, env } = {}) {
  const out = fs.openSync(logFile, 'a');
  const child = spawn(file, args, { detached: true, stdio: ['ignore', out, out], env: env || process.env });
  fs.closeSync(out);
  child.unref();
  let exited = child.exitCode !== null;
  // A program that cannot be started reports 'error' and no 'exit'.
  const exit = new Promise((resolve) => {
    child.once('exit', resolve);
    child.once('error', resolve);
  }).then(() => {
    exited = true;
  });
  const daemon = {
    child,
    pid: child.pid,
    alive: () => !exited,
    killNow() {
      const tree = [child.pid, ...childrenOf(child.pid)];
      for (const pid of tree) kill(pid, 'SIGKILL');
    },
    async stop() {
      if (!running.has(daemon)) return;
      running.delete(daemon);
      child.ref(); // the loop must wait for the exit event below
      const tree = exited ? childrenOf(child.pid) : [child.pid, ...childrenOf(child.pid)];
      for (const pid of tree) kill(pid, 'SIGTERM');
      const deadline = Date.now() + 3000;
      while (tree.some(processExists) && Date.now() < deadline) await sleep(20);
      for (const pid of tree) if (processExists(pid)) kill(pid, 'SIGKILL');
      while (tree.some(processExists)) await sleep(20);
      if (!exited) await exit;
    },
  };
  running.add(daemon);
  return daemon;
}

// Runs a command synchronously, retrying while another process holds the account
// database's lock.
function runWithRetry(file, args, input) {
  let last;
  for (let i = 0; i < 100; i++) {
    last = spawnSync(file, args, { input, encoding: 'utf8' });
    if (last.status === 0) return;
    spawnSync('sleep', ['0.05']);
  }
  throw new Error(`${file} ${args.join(' ')} failed: ${last.stderr}`);
}

function lookupUser(name) {
  const r = spawnSync('getent', ['passwd', name], { encoding: 'utf8' });
  if (r.status !== 0) return null;
  const [, , uid, gid, , home] = r.stdout.trim().split(':');
  return { name, uid: Number(uid), gid: Number(gid), home };
}

let testUser = null;
function ensureTestUser() {
  if (testUser) return testUser;
  if (process.getuid() !== 0) throw new Error('the sshd test user needs root');
  let user = lookupUser(TEST_USER);
  for (let i = 0; !user && i < 100; i++) {
    // Parallel test processes may race here: whoever loses finds the user made.
    spawnSync('useradd', ['--create-home', '--shell', '/bin/sh', TEST_USER], { encoding: 'utf8' });
    user = lookupUser(TEST_USER);
    if (!user) spawnSync('sleep', ['0.05']);
  }
  if (!user) throw new Error(`cannot create the test user ${TEST_USER}`);
  // Always (re)set: the same text every time, so concurrent runs agree.
  runWithRetry('chpasswd', [], `${TEST_USER}:${TEST_PASSWORD}\n`);
  prepareSshDir(user);
  testUser = { ...user, password: TEST_PASSWORD };
  return testUser;
}

// StrictModes: the home and ~/.ssh belong to the user and are not writable by others.
function prepareSshDir(user) {
  fs.chmodSync(user.home, 0o755);
  const sshDir = path.join(user.home, '.ssh');
  fs.mkdirSync(sshDir, { recursive: true, mode: 0o700 });
  fs.chownSync(sshDir, user.uid, user.gid);
  fs.chmodSync(sshDir, 0o700);
}

// The test user inside a root (made with it by scripts/trixie-root), with host paths:
// its uid and gid are the root's. It has no password.
function rootTestUser(root) {
  const line = fs.readFileSync(path.join(root, 'etc', 'passwd'), 'utf8').split('\n')
    .find((l) => l.startsWith(`${TEST_USER}:`));
  if (!line) throw new Error(`no user ${TEST_USER} in ${root}`);
  const [, , uid, gid, , home] = line.split(':');
  const user = { name: TEST_USER, uid: Number(uid), gid: Number(gid), home: path.join(root, home), password: null };
  prepareSshDir(user);
  return user;
}

// A host path as a process chrooted to `root` sees it.
const pathInRoot = (root, file) => `/${path.relative(root, file)}`;

const TRIXIE_ROOT_SCRIPT = path.resolve(__dirname, '..', '..', 'scripts', 'trixie-root');
let trixie = null;

// Asynchronous: making the root takes about a minute the first time on a machine, and
// other tests of this process go on meanwhile.
function trixieRoot() {
  trixie ??= new Promise((resolve, reject) => {
    execFile(TRIXIE_ROOT_SCRIPT, { encoding: 'utf8' }, (error, stdout, stderr) => {
      if (!error) {
        resolve({ root: fs.realpathSync(stdout.trim()) });
      } else if (error.code === 3) {
        resolve({ reason: `no Debian 13 root with OpenSSH 10 here (${stderr.trim().split('\n').pop()})` });
      } else {
        reject(new Error(`scripts/trixie-root failed (${error.code ?? error.signal}): ${stderr}`));
      }
    });
  });
  return trixie;
}

function keygen(type, file, bits) {
  const args = ['-q', '-N', '', '-t', type, '-f', file, '-C', `kelvane-test-${type}`];
  if (bits) args.push('-b', String(bits));
  execFileSync('ssh-keygen', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  fs.chmodSync(file, 0o600);
  return { path: file, publicKey: fs.readFileSync(`${file}.pub`, 'utf8').trim() };
}

async function startSshd({
  hostKeyTypes = ['ed25519', 'ecdsa', 'rsa'],
  authorizedKeys = [],
  config = [],
  banner = null,
  ipv6 = false,
  logLevel = 'VERBOSE',
  root = null,
} = {}) {
  const user = root ? rootTestUser(root) : ensureTestUser();
  // Host paths; sshd under chroot sees them without the root's prefix.
  const dir = root ? tempDir('kelvane-sshd-', path.join(root, 'var', 'tmp')) : tempDir('kelvane-sshd-');
  const seen = (p) => (root ? pathInRoot(root, p) : p);
  fs.mkdirSync(path.join(root || '/', 'run', 'sshd'), { recursive: true, mode: 0o755 });

  const hostKeys = {};
  for (const type of hostKeyTypes) {
    hostKeys[type] = keygen(type, path.join(dir, `ssh_host_${type}_key`), type === 'rsa' ? 2048 : null);
  }

  // Authorized keys of this instance, in the user's home (StrictModes refuses /tmp).
  const keysDir = path.join(user.home, '.ssh', `kelvane-${path.basename(dir)}`);
  fs.mkdirSync(keysDir, { mode: 0o700 });
  fs.chownSync(keysDir, user.uid, user.gid);
  const keysFile = path.join(keysDir, 'authorized_keys');
  fs.writeFileSync(keysFile, authorizedKeys.map((k) => `${k.trim()}\n`).join(''), { mode: 0o600 });
  fs.chownSync(keysFile, user.uid, user.gid);

  const port = await freePort({ ipv6 });
  const matchAt = config.findIndex((l) => /^\s*match\s/i.test(l));
  const head = matchAt < 0 ? config : config.slice(0, matchAt);
  const tail = matchAt < 0 ? [] : config.slice(matchAt);
  const lines = [
    ...head,
    `Port ${port}`,
    'ListenAddress 127.0.0.1',
    ...(ipv6 ? ['ListenAddress ::1'] : []),
    ...hostKeyTypes.map((t) => `HostKey ${seen(hostKeys[t].path)}`),
    // OpenSSH 9.8 and later would shut out loopback for a while after the failed
    // negotiations that tests make on purpose; older ones do not know the keyword.
    ...(root ? ['PerSourcePenalties no'] : []),
    'PidFile none',
    `LogLevel ${logLevel}`,
    'UsePAM yes',
    'PasswordAuthentication yes',
    'KbdInteractiveAuthentication yes',
    'PubkeyAuthentication yes',
    `AuthorizedKeysFile ${seen(keysFile)}`,
    `AllowUsers ${user.name}`,
    'PermitRootLogin no',
    'StrictModes yes',
    'MaxAuthTries 50',
    'MaxSessions 100',
    'MaxStartups 200:30:400',
    'AllowTcpForwarding yes',
    'AllowAgentForwarding yes',
    'X11Forwarding yes',
    'X11UseLocalhost yes',
    'Subsystem sftp internal-sftp',
  ];
  if (banner !== null) {
    const bannerFile = path.join(dir, 'banner');
    fs.writeFileSync(bannerFile, banner);
    lines.push(`Banner ${seen(bannerFile)}`);
  }
  lines.push(...tail);
  const configFile = path.join(dir, 'sshd_config');
  fs.writeFileSync(configFile, lines.join('\n') + '\n');

  const logFile = path.join(dir, 'sshd.log');
  const sshd = (...args) => (root ? ['chroot', [root, '/usr/sbin/sshd', ...args]] : ['/usr/sbin/sshd', args]);
  const check = spawnSync(...sshd('-t', '-f', seen(configFile)), { encoding: 'utf8' });
  if (check.status !== 0) throw new Error(`sshd config refused: ${check.stderr}`);

  const daemon = startDaemon(...sshd('-D', '-f', seen(configFile), '-E', seen(logFile)),
    { logFile: path.join(dir, 'out.log') });
  try {
    await waitForPort(port, '127.0.0.1', { alive: daemon.alive, what: 'sshd' });
  } catch (e) {
    await daemon.stop();
    throw new Error(`${e.message}\n${fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : ''}`);
  }
  return {
    host: '127.0.0.1',
    port,
    dir,
    pid: daemon.pid,
    logFile,
    configFile,
    user,
    hostKeys,
    log: () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : ''),
    async stop() {
      await daemon.stop();
      fs.rmSync(keysDir, { recursive: true, force: true });
    },
  };
}

async function startMicrosocks() {
  const dir = tempDir('kelvane-socks-');
  const port = await freePort();
  const daemon = startDaemon('microsocks', ['-i', '127.0.0.1', '-p', String(port), '-b', '127.0.0.1'], {
    logFile: path.join(dir, 'microsocks.log'),
  });
  try {
    await waitForPort(port, '127.0.0.1', { alive: daemon.alive, what: 'microsocks' });
  } catch (e) {
    await daemon.stop();
    throw e;
  }
  return { host: '127.0.0.1', port, dir, pid: daemon.pid, stop: () => daemon.stop() };
}

async function startTinyproxy({ connectPorts = [], config = [] } = {}) {
  const dir = tempDir('kelvane-tinyproxy-');
  const port = await freePort();
  const lines = [
    `Port ${port}`,
    'Listen 127.0.0.1',
    'Timeout 600',
    'MaxClients 100',
    'Allow 127.0.0.1',
    'DisableViaHeader Yes',
    'LogLevel Info',
    ...connectPorts.map((p) => `ConnectPort ${p}`),
    ...config,
  ];
  const configFile = path.join(dir, 'tinyproxy.conf');
  fs.writeFileSync(configFile, lines.join('\n') + '\n');
  const logFile = path.join(dir, 'tinyproxy.log');
  const daemon = startDaemon('tinyproxy', ['-d', '-c', configFile], { logFile });
  try {
    await waitForPort(port, '127.0.0.1', { alive: daemon.alive, what: 'tinyproxy' });
  } catch (e) {
    await daemon.stop();
    throw new Error(`${e.message}\n${fs.readFileSync(logFile, 'utf8')}`);
  }
  return {
    host: '127.0.0.1',
    port,
    dir,
    pid: daemon.pid,
    logFile,
    log: () => fs.readFileSync(logFile, 'utf8'),
    stop: () => daemon.stop(),
  };
}

async function startSshAgent({ keys = [] } = {}) {
  const dir = tempDir('kelvane-agent-');
  const socket = path.join(dir, 'agent.sock');
  const daemon = startDaemon('ssh-agent', ['-D', '-a', socket], { logFile: path.join(dir, 'agent.log') });
  const deadline = Date.now() + 10000;
  while (!fs.existsSync(socket)) {
    if (!daemon.alive() || Date.now() > deadline) {
      await daemon.stop();
      throw new Error('ssh-agent did not start');
    }
    await sleep(10);
  }
  const env = { ...process.env, SSH_AUTH_SOCK: socket };
  for (const key of keys) {
    const { path: keyPath, passphrase = null } = typeof key === 'string' ? { path: key } : key;
    const addEnv = { ...env };
    if (passphrase !== null) {
      // ssh-add asks through SSH_ASKPASS when forced to; the script prints the passphrase.
      const askpass = path.join(dir, `askpass-${path.basename(keyPath)}`);
      fs.writeFileSync(askpass, `#!/bin/sh\nprintf '%s\\n' "$KELVANE_PASSPHRASE"\n`, { mode: 0o700 });
      Object.assign(addEnv, {
        SSH_ASKPASS: askpass,
        SSH_ASKPASS_REQUIRE: 'force',
        DISPLAY: addEnv.DISPLAY || ':0',
        KELVANE_PASSPHRASE: passphrase,
      });
    }
    const r = spawnSync('ssh-add', [keyPath], { env: addEnv, encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    if (r.status !== 0) {
      await daemon.stop();
      throw new Error(`ssh-add ${keyPath} failed: ${r.stderr}`);
    }
  }
  return { socket, dir, pid: daemon.pid, env: { SSH_AUTH_SOCK: socket }, stop: () => daemon.stop() };
}

// ProFTPD's mod_sftp: an SFTP-only server (no exec) that logs in the test user by its
// password or by the key made here, and answers with SFTP status codes of later versions
// (above 8). Run as root in the foreground; it takes the user's identity per session.
//   startProftpd({ config })          config: extra proftpd.conf lines
//     -> { host, port, dir, pid, user, key: { path, publicKey }, log(), stop() }
async function startProftpd({ config = [] } = {}) {
  const user = ensureTestUser();
  const dir = tempDir('kelvane-proftpd-');
  const hostKeys = ['rsa', 'ecdsa', 'ed25519'].map((type) => {
    const file = path.join(dir, `ssh_host_${type}_key`);
    // mod_sftp reads RSA and ECDSA host keys in PEM form.
    const args = ['-q', '-N', '', '-t', type, '-f', file, ...(type === 'ed25519' ? [] : ['-m', 'PEM'])];
    execFileSync('ssh-keygen', args, { stdio: ['ignore', 'ignore', 'pipe'] });
    return file;
  });
  const key = keygen('ed25519', path.join(dir, 'user_ed25519'));
  // Authorized keys per user name, in RFC 4716 form.
  const keysDir = path.join(dir, 'authorized');
  fs.mkdirSync(keysDir);
  fs.writeFileSync(path.join(keysDir, user.name),
    execFileSync('ssh-keygen', ['-e', '-f', `${key.path}.pub`], { encoding: 'utf8' }));

  const port = await freePort();
  const logFile = path.join(dir, 'sftp.log');
  const lines = [
    ...config,
    'ServerType standalone',
    'ServerName "kelvane-test"',
    `Port ${port}`,
    'DefaultAddress 127.0.0.1',
    'SocketBindTight on',
    'UseIPv6 off',
    'User nobody',
    'Group nogroup',
    `ScoreboardFile ${path.join(dir, 'scoreboard')}`,
    `PidFile ${path.join(dir, 'proftpd.pid')}`,
    'DelayTable none',
    'WtmpLog off',
    'UseReverseDNS off',
    'RequireValidShell off',
    'MaxInstances 100',
    `SystemLog ${path.join(dir, 'system.log')}`,
    'LoadModule mod_sftp.c',
    'LoadModule mod_sftp_pam.c',
    'SFTPEngine on',
    `SFTPLog ${logFile}`,
    ...hostKeys.map((file) => `SFTPHostKey ${file}`),
    `SFTPAuthorizedUserKeys file:${keysDir}/%u`,
    'SFTPAuthMethods publickey password keyboard-interactive',
  ];
  const configFile = path.join(dir, 'proftpd.conf');
  fs.writeFileSync(configFile, lines.join('\n') + '\n');
  const check = spawnSync('proftpd', ['-t', '-c', configFile], { encoding: 'utf8' });
  if (check.status !== 0) throw new Error(`proftpd config refused: ${check.stderr}`);

  const daemon = startDaemon('proftpd', ['-n', '-c', configFile], { logFile: path.join(dir, 'out.log') });
  const log = () => ['out.log', 'system.log', 'sftp.log'].map((f) => path.join(dir, f))
    .filter((f) => fs.existsSync(f)).map((f) => fs.readFileSync(f, 'utf8')).join('');
  try {
    await waitForPort(port, '127.0.0.1', { alive: daemon.alive, what: 'proftpd' });
  } catch (e) {
    await daemon.stop();
    throw new Error(`${e.message}\n${log()}`);
  }
  return { host: '127.0.0.1', port, dir, pid: daemon.pid, user, key, log, stop: () => daemon.stop() };
}

async function startTcpServer(onConnection, { ipv6 = false } = {}) {
  const host = ipv6 ? '::1' : '127.0.0.1';
  const sockets = new Set();
  let count = 0;
  const server = net.createServer((socket) => {
    count++;
    sockets.add(socket);
    socket.on('close', () => sockets.delete(socket));
    socket.on('error', () => {});
    onConnection(socket);
  });
  server.listen({ port: 0, host });
  await once(server, 'listening');
  let stopped = false;
  return {
    host,
    port: server.address().port,
    connections: () => count,
    unref() {
      server.unref();
      for (const s of sockets) s.unref();
    },
    async stop() {
      if (stopped) return;
      stopped = true;
      for (const s of sockets) s.destroy();
      await new Promise((r) => server.close(r));
    },
  };
}

function startEchoServer(options) {
  return startTcpServer((socket) => socket.pipe(socket), options);
}

// ---- other servers than OpenSSH ----

async function startLogged(file, args, { dir, port, what, logFile }) {
  const daemon = startDaemon(file, args, { logFile });
  try {
    await waitForPort(port, '127.0.0.1', { alive: daemon.alive, what });
  } catch (e) {
    await daemon.stop();
    throw new Error(`${e.message}\n${fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : ''}`);
  }
  return {
    host: '127.0.0.1',
    port,
    dir,
    pid: daemon.pid,
    logFile,
    log: () => (fs.existsSync(logFile) ? fs.readFileSync(logFile, 'utf8') : ''),
    stop: () => daemon.stop(),
  };
}

// Neither Dropbear nor TinySSH takes another file than ~/.ssh/authorized_keys.
function addAuthorizedKeys(user, keys) {
  const keysFile = path.join(user.home, '.ssh', 'authorized_keys');
  const have = fs.existsSync(keysFile) ? fs.readFileSync(keysFile, 'utf8').split('\n') : [];
  const add = keys.map((k) => k.trim()).filter((k) => !have.includes(k));
  fs.appendFileSync(keysFile, add.map((k) => `${k}\n`).join(''), { mode: 0o600 });
  fs.chownSync(keysFile, user.uid, user.gid);
  fs.chmodSync(keysFile, 0o600);
}

async function startDropbear({ hostKeyTypes = ['ed25519', 'ecdsa', 'rsa'], authorizedKeys = [], args = [] } = {}) {
  const user = ensureTestUser();
  addAuthorizedKeys(user, authorizedKeys);
  const dir = tempDir('kelvane-dropbear-');
  const hostKeys = {};
  for (const type of hostKeyTypes) {
    const file = path.join(dir, `dropbear_${type}_host_key`);
    const out = execFileSync('dropbearkey', ['-t', type, '-f', file], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] });
    hostKeys[type] = { path: file, publicKey: out.split('\n').find((l) => /^(ssh-|ecdsa-)/.test(l)) };
  }
  const port = await freePort();
  const peer = await startLogged('/usr/sbin/dropbear', [
    '-F', '-E', '-p', `127.0.0.1:${port}`, '-P', path.join(dir, 'dropbear.pid'),
    ...hostKeyTypes.flatMap((t) => ['-r', hostKeys[t].path]),
    ...args,
  ], { dir, port, what: 'dropbear', logFile: path.join(dir, 'dropbear.log') });
  return { ...peer, user, hostKeys };
}

async function startTinyssh({ authorizedKeys = [] } = {}) {
  const user = ensureTestUser();
  const dir = tempDir('kelvane-tinyssh-');
  const keyDir = path.join(dir, 'keys');
  execFileSync('tinysshd-makekey', ['-q', keyDir], { stdio: ['ignore', 'pipe', 'pipe'] });
  addAuthorizedKeys(user, authorizedKeys);
  const port = await freePort();
  const peer = await startLogged('/usr/bin/tcpserver', [
    '-HRDl0', '127.0.0.1', String(port),
    '/usr/sbin/tinysshd', '-v', '-x', 'sftp=/usr/lib/openssh/sftp-server', keyDir,
  ], { dir, port, what: 'tinysshd', logFile: path.join(dir, 'tinysshd.log') });
  return { ...peer, user };
}

module.exports = {
  tempDir,
  freePort,
  ensureTestUser,
  startSshd,
  startMicrosocks,
  startTinyproxy,
  startSshAgent,
  startProftpd,
  startTcpServer,
  startEchoServer,
  startDropbear,
  startTinyssh,
  processExists,
  childrenOf,
  commandOf,
  waitForPort,
  trixieRoot,
  pathInRoot,
  TEST_USER,
  TEST_PASSWORD,
};
