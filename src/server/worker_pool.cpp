/*
 * Runs queued tasks on threads that start on demand. submit queues a task, then wakes an idle
 * worker, starts one below the core count, or leaves growth to a single watcher thread, which adds
 * a worker when a stall passes with no task finished. The counters and the queue in Queue are
 * guarded by its mutex. Threads hold a share of Queue, so it outlives the pool if they are
 * detached.
 */
#include "server/worker_pool.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace fodrik::server {

namespace {

struct Task {
  std::function<void()> run;
  std::size_t bytes = 0;
};

// How long queued calls may see no call finish before another thread starts.
constexpr auto kStall = std::chrono::milliseconds(2);

}  // namespace

struct WorkerPool::Queue {
  std::mutex mu;
  std::condition_variable work, watch;
  std::deque<Task> tasks;
  std::vector<std::thread> handles;
  std::size_t maxQueued = 1, maxQueuedBytes = 0, queuedBytes = 0;
  int maxThreads = 1, coreThreads = 1;
  // woken counts the wake-ups sent to idle workers that have not resumed yet; idle alone would
  // count such a worker as free twice.
  int threads = 0, idle = 0, woken = 0;
  std::uint64_t finished = 0;
  bool watching = false, watcherIdle = false, stopping = false;
};

WorkerPool::WorkerPool(int maxWorkers, std::size_t maxQueued, std::size_t maxQueuedBytes)
    : q_(std::make_shared<Queue>()) {
  q_->maxThreads = std::max(1, maxWorkers);
  q_->coreThreads = std::min(q_->maxThreads, static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));
  q_->maxQueued = std::max<std::size_t>(1, maxQueued);
  q_->maxQueuedBytes = maxQueuedBytes;
}

WorkerPool::~WorkerPool() { drain(); }

bool WorkerPool::submit(std::function<void()> task, std::size_t bytes) {
  Queue& q = *q_;
  std::lock_guard lock(q.mu);
  // An empty queue takes a task of any size, so one larger than maxQueuedBytes can still run.
  if (!q.tasks.empty() && (q.tasks.size() >= q.maxQueued || q.queuedBytes + bytes > q.maxQueuedBytes)) return false;
  q.tasks.push_back({std::move(task), bytes});
  q.queuedBytes += bytes;
  if (q.idle > q.woken) {
    ++q.woken;
    q.work.notify_one();
  } else if (q.threads < q.coreThreads) {
    spawnLocked(q_);
  } else if (q.threads < q.maxThreads) {
    if (!q.watching) {
      q.watching = true;
      q.handles.emplace_back([q = q_] { watch(q); });
    } else if (q.watcherIdle) {
      // A watcher that is not idle is in its timed wait and looks at the queue again by itself.
      q.watch.notify_one();
    }
  }
  return true;
}

void WorkerPool::drain() {
  stop();
  // A task still running may submit more and so start threads, hence the repeat until no handle is
  // left. Joining happens outside the lock, which the workers need to finish.
  for (;;) {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(q_->mu);
      threads.swap(q_->handles);
    }
    if (threads.empty()) return;
    for (auto& t : threads) t.join();
  }
}

void WorkerPool::abandon() {
  stop();
  std::lock_guard lock(q_->mu);
  for (auto& t : q_->handles) t.detach();
  q_->handles.clear();
}

void WorkerPool::spawnLocked(const std::shared_ptr<Queue>& q) {
  ++q->threads;
  q->handles.emplace_back([q] { work(*q); });
}

void WorkerPool::stop() {
  {
    std::lock_guard lock(q_->mu);
    q_->stopping = true;
  }
  q_->work.notify_all();
  q_->watch.notify_all();
}

void WorkerPool::work(Queue& q) {
  std::unique_lock lock(q.mu);
  for (;;) {
    while (q.tasks.empty() && !q.stopping) {
      ++q.idle;
      q.work.wait(lock);
      --q.idle;
      if (q.woken > 0) --q.woken;
    }
    // Reached with an empty queue only when stopping, so queued tasks run before the workers
    // leave.
    if (q.tasks.empty()) return;
    Task task = std::move(q.tasks.front());
    q.tasks.pop_front();
    q.queuedBytes -= task.bytes;
    lock.unlock();
    task.run();
    task.run = nullptr;  // the call's captures go before the thread counts as free
    lock.lock();
    ++q.finished;
  }
}

void WorkerPool::watch(const std::shared_ptr<Queue>& qp) {
  Queue& q = *qp;
  std::unique_lock lock(q.mu);
  while (!q.stopping) {
    if (q.tasks.empty() || q.threads >= q.maxThreads) {
      q.watcherIdle = true;
      q.watch.wait(lock);
      q.watcherIdle = false;
      continue;
    }
    // If finished is the same after the wait, no task ended in those 2 ms. One thread is added per
    // stall, so four blocked workers become five, then six after another stall.
    const auto before = q.finished;
    q.watch.wait_for(lock, kStall);
    if (!q.stopping && !q.tasks.empty() && q.finished == before && q.idle == 0 && q.threads < q.maxThreads)
      spawnLocked(qp);
  }
}

}  // namespace fodrik::server
