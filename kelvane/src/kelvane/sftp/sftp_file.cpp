/*
 * Runs the four SftpFile bodies, each under the file slot's own asynchronous mutex. They go
 * through a local `locked` helper that holds the guard until the library's file operation
 * completes. Every body returns the helper's awaitable directly, so its arguments are moved into
 * the lambda by value rather than referenced.
 */
#include "kelvane/sftp/sftp_file.hpp"

#include <span>

namespace kelvane::sftp {

namespace {

// The body of one file method under the file's lock.
template <typename F>
auto locked(SftpFileValue file, SftpFileSlot::Turn turn, F op) -> decltype(op(file->file)) {
  auto guard = co_await file->mutex.lock(std::move(turn));
  co_return co_await op(file->file);
}

}  // namespace

asio::awaitable<kv::rt::SharedBytes> read_file(SftpFileValue file, std::uint32_t length, SftpFileSlot::Turn turn) {
  // A length of 0 still reads: up to 64 bytes.
  const std::size_t max = length == 0 ? 64 : length;
  return locked(std::move(file), std::move(turn), [max](kv::sftp::File& f) { return f.read(max); });
}

asio::awaitable<void> write_file(SftpFileValue file, kv::sftp::WriteData data, SftpFileSlot::Turn turn) {
  // mutable lets the lambda move its captured data into write_all. locked calls the lambda exactly
  // once, so the data is moved only once.
  return locked(std::move(file), std::move(turn),
                [data = std::move(data)](kv::sftp::File& f) mutable { return f.write_all(std::move(data)); });
}

asio::awaitable<void> flush_file(SftpFileValue file, SftpFileSlot::Turn turn) {
  return locked(std::move(file), std::move(turn), [](kv::sftp::File& f) { return f.flush(); });
}

asio::awaitable<void> shutdown_file(SftpFileValue file, SftpFileSlot::Turn turn) {
  return locked(std::move(file), std::move(turn), [](kv::sftp::File& f) { return f.shutdown(); });
}

}  // namespace kelvane::sftp
