#include "log/background_line_writer.hpp"

#include <vector>

namespace keelgard::log {

BackgroundLineWriter::BackgroundLineWriter(WriteBatch write, std::size_t capacity)
    : write_(std::move(write)), queue_(capacity), thread_([this] { run(); }) {}

BackgroundLineWriter::~BackgroundLineWriter() { stop(); }

void BackgroundLineWriter::stop() {
  queue_.close();
  if (thread_.joinable()) thread_.join();
}

void BackgroundLineWriter::run() {
  std::vector<QueuedLine> batch;
  while (queue_.take_all(batch)) {
    try {
      write_(batch);
    } catch (...) {
      // A failed write loses its lines and nothing else: logging never takes the service down.
    }
    const auto written = batch.size();
    batch.clear();
    queue_.release(written);
  }
}

}  // namespace keelgard::log
