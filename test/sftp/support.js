'use strict';
// Shared by the SFTP tests: an SFTP session on a real sshd (internal-sftp) as the test
// user, a scratch directory in its home, and a scripted SFTP server for what sshd cannot
// produce: the npm package ssh2's server accepts the "sftp" subsystem as a raw channel,
// and a small responder of ours speaks SFTP version 3 on it, with hooks per request and
// a record of every request received.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');

const { kelvane, connectTo, loginTo, outcome, sleep, startSsh2Server } = require('../client/support');

// Logged in to sshd, with a fresh SFTP session: { client, events, sftp }.
async function sftpOn(sshd) {
  const { client, events } = await loginTo(sshd);
  const sftp = await (await client.channelOpenSession()).activateSftp();
  return { client, events, sftp };
}

// A new directory in the test user's home, owned by the user; removed at exit.
const scratchDirs = new Set();
process.on('exit', () => {
  for (const dir of scratchDirs) {
    try {
      fs.rmSync(dir, { recursive: true, force: true });
    } catch {}
  }
});
function scratchDir(sshd, name) {
  const dir = path.join(sshd.user.home, `sftp-${name}-${process.pid}-${Date.now()}`);
  fs.mkdirSync(dir, { mode: 0o755 });
  fs.chownSync(dir, sshd.user.uid, sshd.user.gid);
  scratchDirs.add(dir);
  return dir;
}

// A file (or symlink) made by us for the test user.
function putFile(sshd, file, content, mode = 0o644) {
  fs.writeFileSync(file, content, { mode });
  fs.chmodSync(file, mode);
  fs.chownSync(file, sshd.user.uid, sshd.user.gid);
}

// --- the scripted server ---------------------------------------------------------------

const FXP = {
  INIT: 1, VERSION: 2, OPEN: 3, CLOSE: 4, READ: 5, WRITE: 6, SETSTAT: 9, OPENDIR: 11, READDIR: 12, REMOVE: 13,
  MKDIR: 14, RMDIR: 15, STAT: 17, RENAME: 18, READLINK: 19, STATUS: 101, HANDLE: 102, DATA: 103, NAME: 104,
  ATTRS: 105, EXTENDED: 200, EXTENDED_REPLY: 201,
};

const u32 = (v) => {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(v >>> 0);
  return b;
};
const u64 = (v) => {
  const b = Buffer.alloc(8);
  b.writeBigUInt64BE(BigInt(v));
  return b;
};
const str = (s) => {
  const b = Buffer.isBuffer(s) ? s : Buffer.from(s);
  return Buffer.concat([u32(b.length), b]);
};
const packet = (type, ...fields) => {
  const body = Buffer.concat([Buffer.from([type]), ...fields]);
  return Buffer.concat([u32(body.length), body]);
};
const attrs = ({ size, uid, gid, permissions, atime, mtime } = {}) => {
  let flags = 0;
  const parts = [];
  if (size !== undefined) (flags |= 1), parts.push(u64(size));
  if (uid !== undefined) (flags |= 2), parts.push(u32(uid), u32(gid));
  if (permissions !== undefined) (flags |= 4), parts.push(u32(permissions));
  if (atime !== undefined) (flags |= 8), parts.push(u32(atime), u32(mtime));
  return Buffer.concat([u32(flags), ...parts]);
};

// Reply builders: each gives one whole packet.
const reply = {
  version: (extensions = [], version = 3) =>
    packet(FXP.VERSION, u32(version), ...extensions.flatMap(([name, data]) => [str(name), str(data)])),
  status: (id, code, message = '', tag = '') => packet(FXP.STATUS, u32(id), u32(code), str(message), str(tag)),
  handle: (id, handle) => packet(FXP.HANDLE, u32(id), str(handle)),
  data: (id, bytes) => packet(FXP.DATA, u32(id), str(Buffer.from(bytes))),
  name: (id, entries) =>
    packet(FXP.NAME, u32(id), u32(entries.length),
      ...entries.flatMap(([name, a]) => [str(name), str(`longname ${name}`), attrs(a)])),
  attrs: (id, a) => packet(FXP.ATTRS, u32(id), attrs(a)),
  extended: (id, bytes) => packet(FXP.EXTENDED_REPLY, u32(id), Buffer.from(bytes)),
};

// A request as received: { type, id, body } with a reader over the fields after the id.
class Fields {
  constructor(buf) {
    this.buf = buf;
    this.pos = 0;
  }
  u32() {
    const v = this.buf.readUInt32BE(this.pos);
    this.pos += 4;
    return v;
  }
  u64() {
    const v = this.buf.readBigUInt64BE(this.pos);
    this.pos += 8;
    return Number(v);
  }
  bytes() {
    const n = this.u32();
    const v = this.buf.subarray(this.pos, this.pos + n);
    this.pos += n;
    return v;
  }
  text() {
    return this.bytes().toString();
  }
}

// The default responder: an in-memory file system of { path: Buffer } files, handles
// "H000", "H001", ...; `extensions` for the VERSION reply; `limits` ([4 numbers]) answer
// the limits query. options.hook(request, server) may return an array of packets to send
// (possibly empty: no answer), or undefined for the default.
//   -> { host, port, requests, files, stop() }
async function startSftpScript(options = {}) {
  const files = new Map(Object.entries(options.files || {}).map(([k, v]) => [k, Buffer.from(v)]));
  const requests = [];
  const handles = new Map();
  let nextHandle = 0;

  function respond(req) {
    const f = new Fields(req.body);
    switch (req.type) {
      case FXP.INIT: return [reply.version(options.extensions || [])];
      case FXP.EXTENDED: {
        const name = f.text();
        if (name === 'limits@openssh.com' && options.limits) return [reply.extended(req.id, Buffer.concat(options.limits.map(u64)))];
        if (name === 'fsync@openssh.com') return [reply.status(req.id, 0)];
        return [reply.status(req.id, 8, 'unsupported')];
      }
      case FXP.OPEN: {
        const name = f.text();
        const pflags = f.u32();
        if (!files.has(name)) {
          if (!(pflags & 8)) return [reply.status(req.id, 2, 'No such file')];
          files.set(name, Buffer.alloc(0));
        }
        if (pflags & 16) files.set(name, Buffer.alloc(0));
        const handle = `H${String(nextHandle++).padStart(3, '0')}`;
        handles.set(handle, name);
        return [reply.handle(req.id, handle)];
      }
      case FXP.OPENDIR: {
        const handle = `H${String(nextHandle++).padStart(3, '0')}`;
        handles.set(handle, f.text());
        return [reply.handle(req.id, handle)];
      }
      case FXP.READDIR: return [reply.status(req.id, 1, 'End of file')];
      case FXP.READ: {
        const name = handles.get(f.text());
        const offset = f.u64();
        const length = f.u32();
        const content = files.get(name) || Buffer.alloc(0);
        if (offset >= content.length) return [reply.status(req.id, 1, 'End of file')];
        return [reply.data(req.id, content.subarray(offset, offset + length))];
      }
      case FXP.WRITE: {
        const name = handles.get(f.text());
        const offset = f.u64();
        const data = f.bytes();
        let content = files.get(name) || Buffer.alloc(0);
        if (content.length < offset + data.length) content = Buffer.concat([content, Buffer.alloc(offset + data.length - content.length)]);
        data.copy(content, offset);
        files.set(name, content);
        return [reply.status(req.id, 0)];
      }
      case FXP.CLOSE:
        handles.delete(f.text());
        return [reply.status(req.id, 0)];
      case FXP.STAT: {
        const name = f.text();
        if (!files.has(name)) return [reply.status(req.id, 2, 'No such file')];
        return [reply.attrs(req.id, { size: files.get(name).length, permissions: 0o100644 })];
      }
      default: return [reply.status(req.id, 0)];
    }
  }

  const server = await startSsh2Server((client) => {
    client.on('authentication', (ctx) => ctx.accept());
    client.on('ready', () => {
      client.on('session', (accept) => {
        accept().on('subsystem', (acceptSubsystem, reject, info) => {
          if (info.name !== 'sftp') return reject();
          const channel = acceptSubsystem();
          let pending = Buffer.alloc(0);
          channel.on('data', (chunk) => {
            pending = Buffer.concat([pending, chunk]);
            while (pending.length >= 4 && pending.length >= 4 + pending.readUInt32BE(0)) {
              const length = pending.readUInt32BE(0);
              const whole = pending.subarray(0, 4 + length);
              pending = pending.subarray(4 + length);
              const type = whole[4];
              const req = type === FXP.INIT
                ? { type, id: 0, body: whole.subarray(5), packet: whole }
                : { type, id: whole.readUInt32BE(5), body: whole.subarray(9), packet: whole };
              requests.push(req);
              const custom = options.hook ? options.hook(req, { channel, files, respond }) : undefined;
              for (const p of custom || respond(req)) channel.write(p);
            }
          });
          channel.on('error', () => {});
        });
      });
    });
  });
  return { ...server, requests, files, of: (type) => requests.filter((r) => r.type === type) };
}

// Logged in (any user) to a scripted server, with an SFTP session.
async function sftpOnScript(script) {
  const { client, events } = await connectTo(script);
  await client.authenticateNone('anyone');
  const sftp = await (await client.channelOpenSession()).activateSftp();
  return { client, events, sftp };
}

module.exports = {
  assert,
  kelvane,
  outcome,
  sleep,
  sftpOn,
  sftpOnScript,
  scratchDir,
  putFile,
  startSftpScript,
  reply,
  Fields,
  FXP,
  packet,
  u32,
  u64,
  str,
  attrs,
};
