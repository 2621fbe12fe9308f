'use strict';
// Under the sanitizer run node starts with the ASan runtime preloaded (LD_PRELOAD). Only
// node processes that load the addon want it: the peers and tools the tests start are
// not built for it (sshd's sandbox would not even let it run). Required first thing by
// the shared test helpers, this takes it out of the environment that children inherit;
// nodeEnv() puts it back for a child node.

const preload = process.env.KV_ASAN_PRELOAD ||
  (/libasan/.test(process.env.LD_PRELOAD || '') ? process.env.LD_PRELOAD : undefined);
if (preload) {
  process.env.KV_ASAN_PRELOAD = preload;
  if (process.env.LD_PRELOAD === preload) delete process.env.LD_PRELOAD;
}

// The environment of a child node that loads the addon: `env` with the preload back.
function nodeEnv(env) {
  return preload ? { ...env, LD_PRELOAD: preload } : env;
}

module.exports = { nodeEnv };
