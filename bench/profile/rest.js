'use strict';
// Memory at rest after a burst: eight sessions each download 256 MiB at once (BENCH_REST_MB
// to change), then stay open and idle; RSS before, at the peak, and after 5 s of rest
// (BENCH_REST_S), garbage collected. One JSON line out.

const fs = require('node:fs');
const { context, load } = require('./session');

const MiB = 1 << 20;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const rss = () => process.memoryUsage().rss / MiB;

async function collected() {
  for (let i = 0; i < 3; i++) {
    global.gc();
    await sleep(100);
  }
  return rss();
}

async function main() {
  const { open, exec } = load(context());
  const bytes = Number(process.env.BENCH_REST_MB || 256) * MiB;
  const seconds = Number(process.env.BENCH_REST_S || 5);
  const sessions = await Promise.all(Array.from({ length: 8 }, () => open()));
  const before = await collected();
  const got = await Promise.all(sessions.map((s) => exec(s, `head -c ${bytes} /dev/zero`)));
  if (got.some((n) => n !== bytes)) throw new Error(`downloaded ${got.join(', ')} of ${bytes} each`);
  const peak = Number(/^VmHWM:\s+(\d+) kB$/m.exec(fs.readFileSync('/proc/self/status', 'utf8'))[1]) / 1024;
  const done = await collected();
  await sleep(seconds * 1000);
  const rest = await collected();
  await Promise.all(sessions.map((s) => s.close()));
  console.log(JSON.stringify({ 'RSS before MiB': before, 'RSS peak MiB': peak, 'RSS just after MiB': done, 'RSS at rest MiB': rest }));
}

main().then(() => process.exit(0), (e) => (console.error(e), process.exit(1)));
