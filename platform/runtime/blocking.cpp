/*
 * Runs queued jobs on up to 16 lazily started threads. submit_job queues a job under the mutex and
 * starts a new thread only when no worker is idle, otherwise it wakes one. Workers count
 * themselves idle while waiting and run each job outside the lock. shutdown drops the jobs not yet
 * started and joins the threads.
 */
#include "runtime/blocking.hpp"

#include <pthread.h>

namespace kv::rt {

namespace {
constexpr unsigned kMaxBlockingThreads = 16;
}

BlockingPool::~BlockingPool() { shutdown(); }

void BlockingPool::submit_job(std::unique_ptr<Job> job) {
  std::unique_lock lock(mutex_);
  if (stopping_) return;  // dropped: its coroutine is being destroyed with the runtime
  jobs_.push_back(std::move(job));
  // At the cap of 16 threads, the job waits in the queue for the next free worker.
  if (idle_ == 0 && threads_.size() < kMaxBlockingThreads) {
    threads_.emplace_back([this] { worker(); });
  } else {
    cv_.notify_one();
  }
}

void BlockingPool::worker() {
  pthread_setname_np(pthread_self(), "kelvane-block");
  std::unique_lock lock(mutex_);
  for (;;) {
    ++idle_;
    cv_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    --idle_;
    if (jobs_.empty()) return;  // stopping with nothing left to run
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    // Unlocked so that submits and other workers go on while this job blocks; the job is also
    // destroyed before the lock is taken again.
    lock.unlock();
    job->run();
    job.reset();
    lock.lock();
  }
}

void BlockingPool::shutdown() {
  std::deque<std::unique_ptr<Job>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(mutex_);
    // A repeat call, such as the destructor after an explicit shutdown, returns at once.
    if (stopping_ && threads_.empty()) return;
    stopping_ = true;
    dropped.swap(jobs_);
    threads.swap(threads_);
    cv_.notify_all();
  }
  dropped.clear();  // destroys waiting coroutines while the context's services exist
  for (auto& t : threads) t.join();
}

}  // namespace kv::rt
