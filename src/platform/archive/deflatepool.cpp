/*
 * Runs deflate jobs on up to threads_ worker threads, which submit starts as needed. One mutex m_
 * guards the queue, the running list and each job's finished_ flag. A worker takes jobs in order,
 * reads the file unless the input is in memory, deflates with the job's own cancel flag and
 * progress counter, then stores the result and wakes everyone waiting on finished_.
 */
#include "deflatepool.h"

#include <QFile>
#include <algorithm>

namespace archive {

namespace {

// Reads a file whole; empty on success, else the reason.
QString readWhole(const QString& file, QByteArray& out) {
  QFile f(file);
  if (!f.open(QIODevice::ReadOnly)) return f.errorString();
  out.resize(qsizetype(f.size()));
  qint64 at = 0;
  while (at < out.size()) {
    const qint64 n = f.read(out.data() + at, out.size() - at);
    if (n < 0) return f.errorString();
    // A file that became shorter than its size ends the loop, and the buffer is cut to what was
    // read.
    if (n == 0) break;
    at += n;
  }
  out.resize(qsizetype(at));
  return {};
}

}  // namespace

// A count of 0 still gives one thread.
DeflatePool::DeflatePool(size_t threads) : threads_(std::max<size_t>(1, threads)) {}

DeflatePool::~DeflatePool() {
  {
    std::lock_guard<std::mutex> lock(m_);
    closing_ = true;
    // Queued jobs are marked finished without a result; running ones see cancel and stop between
    // blocks.
    for (const auto& job : queue_) job->finished_ = true;
    queue_.clear();
    for (DeflateJob* job : running_) job->cancel = true;
  }
  work_.notify_all();
  for (std::thread& t : pool_) t.join();
}

void DeflatePool::submit(const std::shared_ptr<DeflateJob>& job) {
  {
    std::lock_guard<std::mutex> lock(m_);
    queue_.push_back(job);
    // Each submit starts one more worker until there are threads_; with 4, the first four submits
    // start one each.
    if (pool_.size() < threads_) pool_.emplace_back([this] { run(); });
  }
  work_.notify_one();
}

bool DeflatePool::finished(const DeflateJob& job) {
  std::lock_guard<std::mutex> lock(m_);
  return job.finished_;
}

bool DeflatePool::waitFor(const std::vector<std::shared_ptr<DeflateJob>>& jobs, std::chrono::milliseconds time) {
  std::unique_lock<std::mutex> lock(m_);
  return finished_.wait_for(lock, time, [&] {
    return std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->finished_; });
  });
}

void DeflatePool::cancel(const std::vector<std::shared_ptr<DeflateJob>>& jobs) {
  std::unique_lock<std::mutex> lock(m_);
  for (const auto& job : jobs) {
    job->cancel = true;
    const auto at = std::find(queue_.begin(), queue_.end(), job);
    if (at != queue_.end()) {
      queue_.erase(at);
      job->finished_ = true;
    }
  }
  finished_.wait(lock, [&] { return std::all_of(jobs.begin(), jobs.end(), [](const auto& j) { return j->finished_; }); });
}

void DeflatePool::run() {
  for (;;) {
    std::shared_ptr<DeflateJob> job;
    {
      std::unique_lock<std::mutex> lock(m_);
      work_.wait(lock, [this] { return closing_ || !queue_.empty(); });
      // A worker leaves only when closing with an empty queue.
      if (queue_.empty()) return;  // closing
      job = queue_.front();
      queue_.pop_front();
      running_.push_back(job.get());
    }
    // The input is moved out, so its memory goes with bytes once the job is done.
    QByteArray bytes = std::move(job->input_);
    DeflatedEntry result;
    if (!job->cancel) {
      const QString why = job->inMemory ? QString() : readWhole(job->file, bytes);
      if (!why.isEmpty())
        result.reason = why;
      else
        result = deflateEntry(bytes.constData(), bytes.size(), job->level, &job->cancel, &job->done);
    }
    {
      std::lock_guard<std::mutex> lock(m_);
      job->result = std::move(result);
      // The size is recorded even when reading failed or the job was cancelled.
      job->size = bytes.size();
      job->finished_ = true;
      running_.erase(std::find(running_.begin(), running_.end(), job.get()));
    }
    finished_.notify_all();
  }
}

}  // namespace archive
