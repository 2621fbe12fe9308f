// SftpChannel without Node: its native value (the session behind an asynchronous mutex,
// and the channel's local id), the activation that makes it (NewSshChannel.activateSftp),
// and the bodies of its methods.
//
// Every method takes the session's lock for its whole operation, so the calls on one
// SftpChannel run one at a time, in the order of their turns (each JavaScript call
// takes its place in the line when it is made; a body given none queues when it runs);
// the files it opens never take it. The SFTP library's failures escape as they are (AddonError
// Sftp to JavaScript, its rendering);
// `open` refuses a mode of 64 or more with NodeError GenericFailure "incorrect mode",
// after taking the lock and before anything else.
// Activation fails with "Channel is already consumed" (NodeError), AddonError Ssh
// ("SendError") when the subsystem request cannot be queued, or AddonError Sftp.
// Every function here runs on a runtime task, best started on the session's executor
// (SftpSessionSlot::executor), where the session's work runs anyway; the value may be
// released on any thread.
#pragma once

#include <asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kelvane/channel/new_channel.hpp"
#include "kelvane/sftp/sftp_file.hpp"
#include "kelvane/sftp/sftp_values.hpp"
#include "runtime/mutex.hpp"
#include "sftp/session.hpp"

namespace kelvane::sftp {

struct SftpSessionSlot {
  using Turn = kv::rt::AsyncMutex::Turn;
  explicit SftpSessionSlot(kv::sftp::SftpSession s) : session(std::move(s)) {}
  // A place in the line, taken when a call is made (any thread).
  Turn take_turn() { return mutex.take_turn(); }
  // Where the session lives: the bodies start there. Any thread.
  const asio::any_io_executor& executor() const { return session.raw()->executor(); }
  kv::rt::AsyncMutex mutex;
  kv::sftp::SftpSession session;
};

// The native value of a JavaScript SftpChannel.
struct SftpChannel {
  std::shared_ptr<SftpSessionSlot> session;
  std::uint32_t channel_id = 0;
};

// NewSshChannel.activateSftp: takes the channel, asks for the "sftp" subsystem (without
// waiting for the answer), and starts the SFTP session over the channel's byte stream.
asio::awaitable<SftpChannel> activate_sftp(channel::NewSshChannelValue slot, channel::NewChannelSlot::Turn turn = {});

// A session over any byte stream (activation's last step; also for tests).
asio::awaitable<SftpChannel> start_sftp_channel(std::unique_ptr<kv::stream::ByteStream> stream,
                                                std::uint32_t channel_id);

asio::awaitable<SftpFileMetadata> stat(std::shared_ptr<SftpSessionSlot> slot, std::string path,
                                       SftpSessionSlot::Turn turn = {});
asio::awaitable<void> create_dir(std::shared_ptr<SftpSessionSlot> slot, std::string path,
                                 SftpSessionSlot::Turn turn = {});
asio::awaitable<void> remove_dir(std::shared_ptr<SftpSessionSlot> slot, std::string path,
                                 SftpSessionSlot::Turn turn = {});
asio::awaitable<void> remove_file(std::shared_ptr<SftpSessionSlot> slot, std::string path,
                                  SftpSessionSlot::Turn turn = {});
asio::awaitable<void> rename(std::shared_ptr<SftpSessionSlot> slot, std::string from, std::string to,
                             SftpSessionSlot::Turn turn = {});
asio::awaitable<void> chmod(std::shared_ptr<SftpSessionSlot> slot, std::string path, std::uint32_t mode,
                            SftpSessionSlot::Turn turn = {});
asio::awaitable<std::string> readlink(std::shared_ptr<SftpSessionSlot> slot, std::string path,
                                      SftpSessionSlot::Turn turn = {});
asio::awaitable<std::vector<SftpDirEntry>> read_dir(std::shared_ptr<SftpSessionSlot> slot, std::string path,
                                                    SftpSessionSlot::Turn turn = {});
asio::awaitable<SftpFileValue> open(std::shared_ptr<SftpSessionSlot> slot, std::string path, std::uint32_t mode,
                                    SftpSessionSlot::Turn turn = {});
asio::awaitable<void> close(std::shared_ptr<SftpSessionSlot> slot, SftpSessionSlot::Turn turn = {});

}  // namespace kelvane::sftp
