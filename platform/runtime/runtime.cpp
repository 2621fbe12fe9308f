#include "runtime/runtime.hpp"

#include <pthread.h>
#include <sched.h>

#include <asio/executor_work_guard.hpp>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>

#include "runtime/blocking.hpp"

namespace kv::rt {

Runtime::Runtime(unsigned workers) : context_(std::make_unique<asio::io_context>()) {
  if (workers == 0) workers = 1;
  // The blocking pool is a service of the context, so it is shut down with it.
  asio::use_service<BlockingPool>(*context_);
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([ctx = context_.get()] {
      pthread_setname_np(pthread_self(), "kelvane-worker");
      auto work = asio::make_work_guard(*ctx);
      ctx->run();
    });
  }
}

Runtime::~Runtime() {
  context_->stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  // Destroys every task still parked in the context.
  context_.reset();
}

asio::any_io_executor Runtime::executor() { return context_->get_executor(); }

unsigned Runtime::worker_count_from_env() {
  if (const char* value = std::getenv("KELVANE_WORKER_THREADS")) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || errno != 0 || n <= 0 || n > 4096) {
      throw std::runtime_error(std::string("KELVANE_WORKER_THREADS must be a positive integer, got \"") + value +
                               "\"");
    }
    return static_cast<unsigned>(n);
  }
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const unsigned n = std::thread::hardware_concurrency();
  return n ? n : 1;
}

}  // namespace kv::rt
