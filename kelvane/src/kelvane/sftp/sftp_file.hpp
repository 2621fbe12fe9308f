// SftpFile without Node: its native value (the SFTP library's file behind an
// asynchronous mutex, shared) and the bodies of its four methods. Each body holds the
// file's lock until its result is built, so calls on one file run one at a time, in the
// order of their turns (each JavaScript call takes its place in the file's line when
// it is made); a file never takes its session's lock. Failures are the file's FileError
// (AddonError Io to JavaScript: the I/O error, Custom { kind: ..., error: ... }).
// Releasing the last hold of a file that was not shut down queues a CLOSE for its handle.
// Every function here runs on a runtime task, best started on the session's executor
// (SftpFileSlot::executor), where the file's work runs anyway; the value may be released
// on any thread.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <vector>

#include "runtime/mutex.hpp"
#include "sftp/file.hpp"

namespace kelvane::sftp {

struct SftpFileSlot {
  using Turn = kv::rt::AsyncMutex::Turn;
  explicit SftpFileSlot(kv::sftp::File f) : file(std::move(f)) {}
  // A place in the line, taken when a call is made (any thread).
  Turn take_turn() { return mutex.take_turn(); }
  // Where the file's session lives: the bodies start there. Any thread.
  const asio::any_io_executor& executor() const { return file.executor(); }
  kv::rt::AsyncMutex mutex;
  kv::sftp::File file;
};

// The native value of a JavaScript SftpFile.
using SftpFileValue = std::shared_ptr<SftpFileSlot>;

// One read of up to `length` bytes (up to 64 when `length` is 0); empty at end of file.
// Each waits at `turn`'s place in the file's line when given, else at the end of it.
asio::awaitable<kv::rt::SharedBytes> read_file(SftpFileValue file, std::uint32_t length, SftpFileSlot::Turn turn = {});
// `data` laid out by the file (SftpFileSlot::file.lay_out) when the call was made.
asio::awaitable<void> write_file(SftpFileValue file, kv::sftp::WriteData data, SftpFileSlot::Turn turn = {});
asio::awaitable<void> flush_file(SftpFileValue file, SftpFileSlot::Turn turn = {});
asio::awaitable<void> shutdown_file(SftpFileValue file, SftpFileSlot::Turn turn = {});

}  // namespace kelvane::sftp
