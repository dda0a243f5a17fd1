// DeflatePool: threads that read files whole (or take bytes handed over)
// and deflate them (deflateEntry), one job at a time each, in the order the
// jobs come.
//
// A job is shared between its submitter and the pool. Its result is the
// submitter's to read once finished() says so; until then only `done` (the
// bytes deflated so far) may be read. cancel() takes the listed jobs off the
// queue and stops the running ones at their next block of input; it returns
// when none of them runs any more (each is then finished, not ok, with no
// reason). The destructor does the same for every job and joins the threads.
//
// The pool's own calls are for one thread (the owner's); the threads start
// with the first job.
#pragma once

#include <QString>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "deflate.h"

namespace archive {

struct DeflateJob {
  DeflateJob(QString f, int l) : file(std::move(f)), level(l) {}
  // Bytes in memory deflated instead of a file's (file names them).
  DeflateJob(QString f, int l, QByteArray bytes) : file(std::move(f)), level(l), inMemory(true), input_(std::move(bytes)) {}
  const QString file;
  const int level;
  const bool inMemory = false;
  std::atomic<qint64> done{0};     // bytes deflated so far
  std::atomic<bool> cancel{false};
  // Valid once finished: the deflated bytes (or the reason, from reading or
  // from zlib) and how many bytes the file gave.
  DeflatedEntry result;
  qint64 size = 0;

 private:
  friend class DeflatePool;
  bool finished_ = false;  // under the pool's lock
  QByteArray input_;       // the pool's once submitted (let go of once deflated)
};

class DeflatePool {
 public:
  explicit DeflatePool(size_t threads);
  ~DeflatePool();
  DeflatePool(const DeflatePool&) = delete;
  DeflatePool& operator=(const DeflatePool&) = delete;

  void submit(const std::shared_ptr<DeflateJob>& job);
  bool finished(const DeflateJob& job);
  // Waits until each job is finished or the time is up; whether all are.
  bool waitFor(const std::vector<std::shared_ptr<DeflateJob>>& jobs, std::chrono::milliseconds time);
  void cancel(const std::vector<std::shared_ptr<DeflateJob>>& jobs);

 private:
  void run();
  const size_t threads_;
  std::mutex m_;
  std::condition_variable work_, finished_;
  std::deque<std::shared_ptr<DeflateJob>> queue_;
  std::vector<DeflateJob*> running_;
  std::vector<std::thread> pool_;
  bool closing_ = false;
};

}  // namespace archive
