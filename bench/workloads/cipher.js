'use strict';
// What protecting one packet costs kelvane, against OpenSSL's own cost for the same
// bytes: build/packet_cost (bench/native/packet_cost.cpp) seals and opens packets of
// 32 KiB of payload with kelvane's chacha20-poly1305@openssh.com and aes128-gcm@openssh.com
// and runs OpenSSL alone over the same bytes (ChaCha20, Poly1305, its ChaCha20-Poly1305
// and AES-128-GCM), and `openssl speed -evp` gives the same for the system's OpenSSL. CPU
// time of one thread; each figure is the least of several runs, since other load on the
// machine only ever adds to one. Runs on the main process.

const path = require('node:path');
const { spawnSync } = require('node:child_process');
const { row } = require('../lib/rows');
const { num } = require('../lib/stats');

const PAYLOAD = 32768;

function run(file, args, timeoutMs) {
  const r = spawnSync(file, args, { encoding: 'utf8', timeout: timeoutMs });
  if (r.error) throw new Error(`${path.basename(file)}: ${r.error.message}`);
  if (r.status !== 0) throw new Error(`${path.basename(file)} exited ${r.signal || r.status}: ${(r.stderr || '').trim().slice(-300)}`);
  return r.stdout;
}

// `openssl speed -evp <cipher>` on buffers of `bytes`, `runs` times: microseconds per
// buffer, the least of the runs (it divides by user CPU time).
function opensslSpeed(cipher, bytes, runs) {
  let best = Infinity;
  for (let i = 0; i < runs; i++) {
    const out = run('openssl', ['speed', '-seconds', '1', '-bytes', String(bytes), '-evp', cipher], 60000);
    const line = out.split('\n').find((l) => l.toLowerCase().startsWith(cipher.toLowerCase()));
    const k = line && Number(line.trim().split(/\s+/).pop().replace(/k$/, ''));
    if (!Number.isFinite(k) || k <= 0) throw new Error(`no figure from openssl speed -evp ${cipher}: ${out.slice(-200)}`);
    best = Math.min(best, (bytes / (k * 1000)) * 1e6);
  }
  return best;
}

async function cipher(bench) {
  const { opts, log } = bench;
  if (!opts.clients.includes('kelvane')) return [];
  const tool = path.join(bench.build, 'packet_cost');
  log('cipher cost per packet');
  const rounds = opts.quick ? 8 : 20;
  const measured = JSON.parse(run(tool, [String(PAYLOAD), String(rounds), '50'], 120000));
  const m = measured.micros;
  const runs = opts.quick ? 1 : 3;
  const speed = {
    'ChaCha20-Poly1305': opensslSpeed('ChaCha20-Poly1305', measured.packet, runs),
    ChaCha20: opensslSpeed('ChaCha20', measured.packet, runs),
    'AES-128-GCM': opensslSpeed('AES-128-GCM', measured.packet, runs),
  };
  const us = (x) => `${num(x)} µs`;
  const name = (c) => `${c}, one packet of ${PAYLOAD / 1024} KiB of payload, one thread's CPU time`;
  const chachaAlone = `OpenSSL alone over the same bytes: ChaCha20 ${us(m['openssl ChaCha20'])} + Poly1305 ${us(m['openssl Poly1305'])}, its ChaCha20-Poly1305 ${us(m['openssl ChaCha20-Poly1305'])}; \`openssl speed -evp\`: chacha20-poly1305 ${us(speed['ChaCha20-Poly1305'])}, chacha20 ${us(speed.ChaCha20)}`;
  const gcmAlone = `OpenSSL's AES-128-GCM alone over the same bytes: ${us(m['openssl AES-128-GCM'])}; \`openssl speed -evp aes-128-gcm\`: ${us(speed['AES-128-GCM'])}`;
  const one = (cipherName, op, alone) =>
    row({ name: name(cipherName), metric: `${op} (${alone})`, unit: 'µs', values: { kelvane: m[`${cipherName} ${op}`] }, ratios: false, lowerIsBetter: true });
  return [
    one('chacha20-poly1305', 'seal', chachaAlone),
    one('chacha20-poly1305', 'open', chachaAlone),
    one('aes128-gcm', 'seal', gcmAlone),
    one('aes128-gcm', 'open', gcmAlone),
  ];
}

module.exports = { cipher };
