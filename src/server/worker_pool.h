#pragma once
// The threads tool calls run on. Internal to the server module.
#include <cstddef>
#include <functional>
#include <memory>

namespace fodrik::server {

// Runs calls on as few threads as keep the cores busy. Threads start on
// first use, one per core; a watcher adds more (up to the limit) only while
// calls wait and none has finished for a moment, which means the running ones
// are blocked rather than busy. Cheap calls thus never pay for thread switches
// and slow calls still run side by side. The queue is bounded by the number
// and size of waiting calls; beyond that submit() refuses instead of blocking,
// so the reader never stops. The state is shared so that the pool can be
// abandoned when the run fails and the process is about to exit.
class WorkerPool {
 public:
  WorkerPool(int maxWorkers, std::size_t maxQueued, std::size_t maxQueuedBytes);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False when too many calls are waiting already; the task is then dropped.
  bool submit(std::function<void()> task, std::size_t bytes);

  // Runs everything queued, then stops the threads.
  void drain();

  // Lets running calls go on without waiting for them; queued ones still run.
  // Only for a run that failed: the process exits right after.
  void abandon();

 private:
  struct Queue;
  static void spawnLocked(const std::shared_ptr<Queue>& q);
  static void work(Queue& q);
  static void watch(const std::shared_ptr<Queue>& q);
  void stop();

  std::shared_ptr<Queue> q_;
};

}  // namespace fodrik::server
