/*
 * Runs each SftpChannel operation as a coroutine over one shared SftpSessionSlot. Activation turns
 * an SSH channel into a byte stream and starts the SFTP session on it. Every later method first
 * waits on the slot's asynchronous mutex at the caller's turn, and only then touches the session.
 * Most bodies go through the local `locked` helper, which holds the guard across the whole awaited
 * library call. stat and read_dir convert the library's result into the module's plain values
 * after the lock is released. open and close take the lock themselves because they do work around
 * the library call.
 */
#include "kelvane/sftp/sftp_channel.hpp"

#include "kelvane/frame/node_error.hpp"
#include "ssh/channel_stream.hpp"

namespace kelvane::sftp {

namespace {

// SFTP modes are the version 3 pflags: READ 0x1 up to EXCL 0x20.
constexpr std::uint32_t kModeLimit = 64;

// The body of one method under the session's lock.
template <typename F>
auto locked(std::shared_ptr<SftpSessionSlot> slot, SftpSessionSlot::Turn turn, F op) -> decltype(op(slot->session)) {
  // The guard lives until op's awaitable completes, so the next turn starts only after the
  // library's reply has arrived or its failure has been thrown.
  auto guard = co_await slot->mutex.lock(std::move(turn));
  co_return co_await op(slot->session);
}

}  // namespace

// The slot is made only after SftpSession::start returns, so a start failure yields no SftpChannel
// at all.
asio::awaitable<SftpChannel> start_sftp_channel(std::unique_ptr<kv::stream::ByteStream> stream,
                                                std::uint32_t channel_id) {
  auto session = co_await kv::sftp::SftpSession::start(std::move(stream));
  co_return SftpChannel{std::make_shared<SftpSessionSlot>(std::move(session)), channel_id};
}

asio::awaitable<SftpChannel> activate_sftp(channel::NewSshChannelValue slot, channel::NewChannelSlot::Turn turn) {
  // take_channel consumes the channel from the NewSshChannel slot at this turn, so a second
  // activation on the same value finds it already consumed.
  kv::ssh::Channel channel = co_await channel::take_channel(*slot, std::move(turn));
  // The id is read here because the channel itself is moved into its byte stream on the last line.
  const std::uint32_t id = channel.id();
  // The server's answer is not awaited: a refusal shows as a session that never starts.
  co_await channel.request_subsystem(true, "sftp");
  co_return co_await start_sftp_channel(std::move(channel).into_stream(), id);
}

asio::awaitable<SftpFileMetadata> stat(std::shared_ptr<SftpSessionSlot> slot, std::string path,
                                       SftpSessionSlot::Turn turn) {
  // The lambda captures path by reference. That works because path lives in this coroutine's
  // frame, which stays alive while locked is awaited and built into metadata.
  co_return build_file_metadata(co_await locked(std::move(slot), std::move(turn),
                                                [&](kv::sftp::SftpSession& s) { return s.stat(std::move(path)); }));
}

asio::awaitable<void> create_dir(std::shared_ptr<SftpSessionSlot> slot, std::string path, SftpSessionSlot::Turn turn) {
  // Unlike stat, these are plain functions that return locked's awaitable, so path is moved into
  // the lambda by value: the function's parameters are gone by the time the awaitable runs.
  return locked(std::move(slot), std::move(turn),
                [path = std::move(path)](kv::sftp::SftpSession& s) { return s.create_dir(path); });
}

asio::awaitable<void> remove_dir(std::shared_ptr<SftpSessionSlot> slot, std::string path, SftpSessionSlot::Turn turn) {
  return locked(std::move(slot), std::move(turn),
                [path = std::move(path)](kv::sftp::SftpSession& s) { return s.remove_dir(path); });
}

asio::awaitable<void> remove_file(std::shared_ptr<SftpSessionSlot> slot, std::string path, SftpSessionSlot::Turn turn) {
  return locked(std::move(slot), std::move(turn),
                [path = std::move(path)](kv::sftp::SftpSession& s) { return s.remove_file(path); });
}

asio::awaitable<void> rename(std::shared_ptr<SftpSessionSlot> slot, std::string from, std::string to,
                             SftpSessionSlot::Turn turn) {
  return locked(std::move(slot), std::move(turn),
                [from = std::move(from), to = std::move(to)](kv::sftp::SftpSession& s) { return s.rename(from, to); });
}

asio::awaitable<void> chmod(std::shared_ptr<SftpSessionSlot> slot, std::string path, std::uint32_t mode,
                            SftpSessionSlot::Turn turn) {
  // One lock over both requests: nothing of this channel runs between the STAT and the SETSTAT.
  return locked(std::move(slot), std::move(turn),
                [path = std::move(path), mode](kv::sftp::SftpSession& s) { return s.chmod(path, mode); });
}

asio::awaitable<std::string> readlink(std::shared_ptr<SftpSessionSlot> slot, std::string path,
                                      SftpSessionSlot::Turn turn) {
  return locked(std::move(slot), std::move(turn),
                [path = std::move(path)](kv::sftp::SftpSession& s) { return s.readlink(path); });
}

asio::awaitable<std::vector<SftpDirEntry>> read_dir(std::shared_ptr<SftpSessionSlot> slot, std::string path,
                                                    SftpSessionSlot::Turn turn) {
  co_return build_dir_entries(co_await locked(std::move(slot), std::move(turn),
                                              [&](kv::sftp::SftpSession& s) { return s.read_dir(std::move(path)); }));
}

asio::awaitable<SftpFileValue> open(std::shared_ptr<SftpSessionSlot> slot, std::string path, std::uint32_t mode,
                                    SftpSessionSlot::Turn turn) {
  auto guard = co_await slot->mutex.lock(std::move(turn));
  // The lock is taken first, so a refused mode still waits its turn and fails in order with the
  // other calls. For example, mode 3 passes and mode 64 throws.
  if (mode >= kModeLimit) throw NodeError(Status::GenericFailure, "incorrect mode");
  auto file = co_await slot->session.open(std::move(path), mode);
  // The file gets its own slot and mutex, so its reads and writes queue apart from the session's
  // line.
  co_return std::make_shared<SftpFileSlot>(std::move(file));
}

asio::awaitable<void> close(std::shared_ptr<SftpSessionSlot> slot, SftpSessionSlot::Turn turn) {
  // Waiting for the lock lets calls already in line finish before the session is closed.
  auto guard = co_await slot->mutex.lock(std::move(turn));
  slot->session.close();
}

}  // namespace kelvane::sftp
