#include "runtime/runtime.hpp"

#include <pthread.h>
#include <sched.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/strand.hpp>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "runtime/blocking.hpp"

namespace kv::rt {

namespace {
// An io_context whose services can be shut down while every other context of the
// runtime still exists: destroying a parked task may post to another context.
class WorkerContext : public asio::io_context {
 public:
  using asio::io_context::io_context;
  void shut_down_services() { shutdown(); }
};

// The worker this thread is (null on other threads), and what it runs at the end of its
// current turn.
struct TurnEnd {
  asio::io_context* context = nullptr;
  bool posted = false;
  std::vector<std::function<void()>> pending;
};
thread_local TurnEnd turn_end;

void run_turn_end() {
  // Functions queued while these run go to the next turn.
  std::vector<std::function<void()>> due;
  due.swap(turn_end.pending);
  turn_end.posted = false;
  for (auto& fn : due) fn();
  due.clear();
  if (turn_end.pending.empty()) turn_end.pending.swap(due);  // keeps the capacity
}

}  // namespace

bool at_turn_end(std::function<void()> fn) {
  if (!turn_end.context) return false;
  turn_end.pending.push_back(std::move(fn));
  if (!turn_end.posted) {
    turn_end.posted = true;
    asio::post(*turn_end.context, &run_turn_end);
  }
  return true;
}

bool after(std::chrono::steady_clock::duration delay, std::function<void()> fn) {
  if (!turn_end.context) return false;
  auto timer = std::make_shared<asio::steady_timer>(*turn_end.context, delay);
  timer->async_wait([timer, fn = std::move(fn)](const asio::error_code&) { fn(); });
  return true;
}

bool running_in_this_thread(const asio::any_io_executor& ex) {
  using IoExecutor = asio::io_context::executor_type;
  if (!ex) return false;
  if (const auto* io = ex.target<IoExecutor>()) return io->running_in_this_thread();
  if (const auto* strand = ex.target<asio::strand<IoExecutor>>()) return strand->running_in_this_thread();
  if (const auto* strand = ex.target<asio::strand<asio::any_io_executor>>()) return strand->running_in_this_thread();
  return false;
}

Runtime::Runtime(unsigned workers) : pool_(std::make_shared<BlockingPool>()) {
  if (workers == 0) workers = 1;
  contexts_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    // Hint 1: posts from the context's own thread go to a thread-private queue, with no
    // lock and no wake-up.
    contexts_.push_back(std::make_unique<WorkerContext>(1));
    asio::make_service<BlockingLink>(*contexts_.back(), pool_);
  }
  threads_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) {
    threads_.emplace_back([ctx = contexts_[i].get()] {
      pthread_setname_np(pthread_self(), "kelvane-worker");
      turn_end.context = ctx;
      auto work = asio::make_work_guard(*ctx);
      ctx->run();
      turn_end = {};
    });
  }
}

Runtime::~Runtime() {
  stop();
  for (auto& t : threads_) {
    if (t.joinable()) t.join();
  }
  // Jobs not started are dropped (their coroutines destroyed while the contexts exist);
  // running ones are waited for.
  pool_->shutdown();
  // Destroys every task still parked, while all contexts exist: a task destroyed in one
  // context may reach into, or post to, another (a disconnect handed to its session).
  // What such a post queues is destroyed by the next pass.
  for (int pass = 0; pass < 3; ++pass) {
    for (auto& ctx : contexts_) static_cast<WorkerContext&>(*ctx).shut_down_services();
  }
  contexts_.clear();
}

asio::any_io_executor Runtime::executor() {
  const unsigned i = next_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
  return contexts_[i]->get_executor();
}

asio::any_io_executor Runtime::executor_for_session() {
  const unsigned i = next_session_.fetch_add(1, std::memory_order_relaxed) % contexts_.size();
  return contexts_[i]->get_executor();
}

asio::any_io_executor Runtime::executor(unsigned i) { return contexts_.at(i)->get_executor(); }

bool Runtime::running_in_this_thread() const {
  for (const auto& ctx : contexts_) {
    if (ctx->get_executor().running_in_this_thread()) return true;
  }
  return false;
}

void Runtime::stop() {
  for (auto& ctx : contexts_) ctx->stop();
}

unsigned Runtime::worker_count_from_env() {
  if (const char* value = std::getenv("KELVANE_WORKER_THREADS")) {
    char* end = nullptr;
    errno = 0;
    const long n = std::strtol(value, &end, 10);
    if (*value == '\0' || *end != '\0' || errno != 0 || n <= 0 || n > 4096) {
      throw std::runtime_error(std::string("KELVANE_WORKER_THREADS must be a positive integer, got \"") + value + "\"");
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
