// What must end when the JavaScript environment that made it ends, even while runtime
// tasks still hold it: a session whose socket would otherwise stay open for the life
// of the process (a worker thread terminated while one of its writes waits on the
// server's window, say). The environment keeps such values weakly and, from its cleanup,
// asks each one still alive to end.
#pragma once

namespace kelvane {

class EndsWithEnvironment {
 public:
  virtual ~EndsWithEnvironment() = default;
  // JavaScript thread, at environment cleanup: start ending; never blocks, never throws.
  virtual void end_with_environment() noexcept = 0;
};

}  // namespace kelvane
