/*
 * Implements the SFTP client's start and its path operations on top of RawSession. start picks the
 * executor, moves there, starts the raw session and sends INIT. It reads the fsync and limits
 * extensions from the VERSION reply, and queries the limits before it hands the session out. Each
 * path operation hops to the session's executor when called from elsewhere, takes a fresh request
 * id, sends one request and checks the reply with expect_reply or expect_ok. chmod chains a STAT
 * before its SETSTAT, and open counts a handle only once the server has granted it.
 */
#include "sftp/session.hpp"

#include <asio/this_coro.hpp>

#include "runtime/on_executor.hpp"
#include "wire/reader.hpp"

namespace kv::sftp {

// Rule B: only a STATUS with code Ok returns. A STATUS with any other code is thrown as Error
// Status carrying the whole status, and any other reply type is thrown as UnexpectedPacket.
void expect_ok(Reply reply) {
  if (auto* status = std::get_if<Status>(&reply.body)) {
    if (status->status_code == StatusCode::Ok) return;
    throw Error::status(std::move(*status));
  }
  throw Error::unexpected_packet();
}

namespace {

// An extension counts only when some pair has both its name and data exactly "1": the name with
// data "2" leaves the feature off.
bool announced(const Version& version, std::string_view name) {
  for (const auto& [ext, data] : version.extensions) {
    if (ext == name && data == "1") return true;
  }
  return false;
}

// The limits reply: four u64, 0 meaning none; bytes after them are ignored.
void apply_limits(RawSession& raw, const ExtendedReply& reply) {
  wire::Reader r(reply.data);
  // Each call reads the next u64 in order (packet, read, write, open handles), and 0 becomes
  // absent.
  auto limit = [&]() -> std::optional<std::uint64_t> {
    const std::uint64_t v = r.u64();
    if (v == 0) return std::nullopt;
    return v;
  };
  try {
    raw.limits.max_packet_length = limit();
    raw.limits.max_read_length = limit();
    raw.limits.max_write_length = limit();
    raw.limits.max_open_handles = limit();
  } catch (const wire::Error& e) {
    throw Error::from_wire(e);
  }
  if (raw.limits.max_packet_length) {
    // The packet limit only shrinks from the default: a server maximum of 34000 gives 34000, while
    // one of 1048576 keeps 262144.
    raw.packet_limit = std::min(kDefaultPacketLimit, static_cast<std::uint32_t>(*raw.limits.max_packet_length));
  }
}

}  // namespace

asio::awaitable<SftpSession> SftpSession::start(std::unique_ptr<stream::ByteStream> stream) {
  // The session lives where the stream does (a channel's session), so that their
  // hand-offs stay on one thread; a stream of no executor in particular takes the
  // caller's.
  asio::any_io_executor ex = stream->executor();
  // A stream with no executor of its own leaves ex empty, so the calling task's executor is taken
  // instead.
  if (!ex) ex = co_await asio::this_coro::executor;
  // Reruns start on that executor, so that RawSession::start and every await after it happen on
  // its one thread.
  if (!rt::running_in_this_thread(ex)) co_return co_await rt::on_executor(ex, start(std::move(stream)));
  auto raw = RawSession::start(ex, std::move(stream));

  Reply reply = co_await raw->init(encode_init(3));
  auto* version = std::get_if<Version>(&reply.body);
  // Whatever packet comes first answers INIT; anything but VERSION fails the start, and the
  // version number in it is not checked.
  if (!version) throw Error::unexpected_packet();
  raw->fsync = announced(*version, kFsyncExtension);

  if (announced(*version, kLimitsExtension)) {
    const std::uint32_t id = raw->next_id();
    Reply limits = co_await raw->request(id, encode_extended(id, kLimitsExtension));
    // A STATUS with code Ok is not thrown here; it then fails below as UnexpectedPacket, because
    // it is not an EXTENDED_REPLY.
    if (auto* status = std::get_if<Status>(&limits.body); status && status->status_code != StatusCode::Ok) {
      throw Error::status(std::move(*status));
    }
    auto* data = std::get_if<ExtendedReply>(&limits.body);
    if (!data) throw Error::unexpected_packet();
    apply_limits(*raw, *data);
  }
  co_return SftpSession(std::move(raw));
}

asio::awaitable<FileAttributes> SftpSession::stat(std::string path) {
  // Every operation below begins this way: from another thread it awaits a copy of itself run on
  // the session's executor, where the request and its reply meet.
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), stat(std::move(path)));
  const std::uint32_t id = raw_->next_id();
  co_return expect_reply<Attrs>(co_await raw_->request(id, encode_path(fxp::kStat, id, path))).attrs;
}

asio::awaitable<void> SftpSession::create_dir(std::string path) {
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), create_dir(std::move(path)));
  const std::uint32_t id = raw_->next_id();
  expect_ok(co_await raw_->request(id, encode_path_attrs(fxp::kMkdir, id, path, FileAttributes{})));
}

asio::awaitable<void> SftpSession::remove_dir(std::string path) {
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), remove_dir(std::move(path)));
  const std::uint32_t id = raw_->next_id();
  expect_ok(co_await raw_->request(id, encode_path(fxp::kRmdir, id, path)));
}

asio::awaitable<void> SftpSession::remove_file(std::string path) {
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), remove_file(std::move(path)));
  const std::uint32_t id = raw_->next_id();
  expect_ok(co_await raw_->request(id, encode_path(fxp::kRemove, id, path)));
}

asio::awaitable<void> SftpSession::rename(std::string from, std::string to) {
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), rename(std::move(from), std::move(to)));
  const std::uint32_t id = raw_->next_id();
  expect_ok(co_await raw_->request(id, encode_rename(id, from, to)));
}

asio::awaitable<void> SftpSession::chmod(std::string path, std::uint32_t mode) {
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), chmod(std::move(path), mode));
  // STAT comes first so that SETSTAT sends back every other attribute as the server reported it.
  // This already runs on the executor, so stat does not hop.
  FileAttributes attrs = co_await stat(path);
  attrs.permissions = mode;
  const std::uint32_t id = raw_->next_id();
  expect_ok(co_await raw_->request(id, encode_path_attrs(fxp::kSetstat, id, path, attrs)));
}

asio::awaitable<std::string> SftpSession::readlink(std::string path) {
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), readlink(std::move(path)));
  const std::uint32_t id = raw_->next_id();
  Name name = expect_reply<Name>(co_await raw_->request(id, encode_path(fxp::kReadlink, id, path)));
  if (name.entries.empty()) throw Error::unexpected_behavior("no file");
  co_return std::move(name.entries.front().filename);
}

asio::awaitable<File> SftpSession::open(std::string path, std::uint32_t pflags) {
  if (!raw_->here()) co_return co_await rt::on_executor(raw_->executor(), open(std::move(path), pflags));
  // The check comes before anything is sent, and the count rises only after a HANDLE reply, so a
  // failed OPEN leaves it unchanged.
  if (raw_->handle_limit_reached()) throw Error::limited("handle limit reached");
  const std::uint32_t id = raw_->next_id();
  Handle handle = expect_reply<Handle>(co_await raw_->request(id, encode_open(id, path, pflags, FileAttributes{})));
  raw_->handle_opened();
  co_return File(raw_, std::move(handle.handle));
}

}  // namespace kv::sftp
