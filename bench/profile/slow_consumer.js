'use strict';
// A 128 MiB exec download whose data callback burns 2 ms per event (BENCH_SLOW_US to
// change), beside a 5 ms interval timer: the longest gap between the timer's ticks while
// the download runs, its throughput and the process's peak RSS. One JSON line out.

const fs = require('node:fs');
const { performance } = require('node:perf_hooks');
const { context, load } = require('./session');

async function main() {
  const { open } = load(context());
  const bytes = 128 << 20;
  const micros = Number(process.env.BENCH_SLOW_US || 2000);
  const s = await open();
  let count = 0;
  let events = 0;
  let done;
  const finished = new Promise((r) => (done = r));
  let last = performance.now();
  let gap = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    gap = Math.max(gap, now - last);
    last = now;
  }, 5);
  const t0 = performance.now();
  const channel = await (await s.client.channelOpenSession()).activate();
  const id = await channel.id();
  s.channels.set(id, {
    data(b) {
      events++;
      count += b.length;
      const end = performance.now() + micros / 1000;
      while (performance.now() < end);
      if (count === bytes) done();
    },
    close() {},
  });
  last = performance.now();
  await channel.requestExec(`head -c ${bytes} /dev/zero`);
  await finished;
  const seconds = (performance.now() - t0) / 1000;
  clearInterval(timer);
  await s.close();
  const hwm = /^VmHWM:\s+(\d+) kB$/m.exec(fs.readFileSync('/proc/self/status', 'utf8'));
  console.log(JSON.stringify({ 'max gap ms': gap, 'MiB/s': bytes / (1 << 20) / seconds, events, 'peak RSS MiB': Number(hwm[1]) / 1024 }));
}

main().then(() => process.exit(0), (e) => (console.error(e), process.exit(1)));
