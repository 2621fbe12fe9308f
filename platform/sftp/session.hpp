// The SFTP client session: the start over a byte stream (version exchange, limits query)
// and the path operations. Directory listing is in read_dir.cpp, files in file.hpp.
//
// Every operation goes through the raw session's request exchange. Two reply rules:
//   A (a data reply is expected): that type succeeds; any SSH_FXP_STATUS fails with
//     Error Status, code 0 included; any other type fails with UnexpectedPacket;
//   B (a status is expected): SSH_FXP_STATUS code 0 succeeds; another code fails with
//     Error Status; any other type fails with UnexpectedPacket.
// Failures are thrown as Error.
// Use from runtime tasks. Every operation runs on the session's executor (the stream's):
// one called from elsewhere goes there for its duration. The operations of one session
// may run interleaved; callers that want them one at a time serialise them themselves.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sftp/attributes.hpp"
#include "sftp/file.hpp"
#include "sftp/raw_session.hpp"
#include "stream/byte_stream.hpp"

namespace kv::sftp {

// One directory entry as read: the filename and its attributes.
struct DirEntry {
  std::string filename;
  FileAttributes attrs;
};

class SftpSession {
 public:
  // Starts the client over `stream`, on the stream's executor (or the calling task's, for
  // a stream of none in particular, which must then be single-threaded): SSH_FXP_INIT version 3 without extensions, any
  // version accepted in the reply, the fsync flag when "fsync@openssh.com" is announced with data "1", and the limits
  // query when "limits@openssh.com" is announced with data "1".
  static asio::awaitable<SftpSession> start(std::unique_ptr<stream::ByteStream> stream);

  explicit SftpSession(std::shared_ptr<RawSession> raw) : raw_(std::move(raw)) {}
  // An empty session, to be assigned; its operations must not be called.
  SftpSession() = default;

  // SSH_FXP_STAT, rule A with ATTRS.
  asio::awaitable<FileAttributes> stat(std::string path);
  // SSH_FXP_MKDIR with empty attrs, rule B.
  asio::awaitable<void> create_dir(std::string path);
  asio::awaitable<void> remove_dir(std::string path);
  asio::awaitable<void> remove_file(std::string path);
  asio::awaitable<void> rename(std::string from, std::string to);
  // STAT, then SETSTAT with the attributes as received and the permissions set to `mode`.
  asio::awaitable<void> chmod(std::string path, std::uint32_t mode);
  // The first entry's filename of the READLINK reply; UnexpectedBehavior("no file") when
  // there is none.
  asio::awaitable<std::string> readlink(std::string path);
  // OPENDIR, READDIR until EOF, CLOSE. Each NAME reply's entries go in front of those
  // gathered before. Limited("Handle limit reached") when the server's maximum of open
  // handles is reached (nothing is sent).
  asio::awaitable<std::vector<DirEntry>> read_dir(std::string path);
  // SSH_FXP_OPEN with `pflags` as given and empty attrs. Limited("handle limit reached")
  // when the server's maximum of open handles is reached (nothing is sent).
  asio::awaitable<File> open(std::string path, std::uint32_t pflags);
  // Queues the end-of-session marker (see RawSession::close). Any thread.
  void close() { raw_->close(); }

  const std::shared_ptr<RawSession>& raw() const { return raw_; }

 private:
  std::shared_ptr<RawSession> raw_;
};

// The reply rules.
template <typename T>
T expect_reply(Reply reply) {
  if (auto* value = std::get_if<T>(&reply.body)) return std::move(*value);
  if (auto* status = std::get_if<Status>(&reply.body)) throw Error::status(std::move(*status));
  throw Error::unexpected_packet();
}
void expect_ok(Reply reply);

}  // namespace kv::sftp
