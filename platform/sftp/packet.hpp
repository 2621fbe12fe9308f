// SFTP version 3 packets: the type numbers, the requests this client sends (each a
// whole packet, length field included) and the replies it reads (decoded from a
// packet's payload: the type byte and what follows it).
// Thread-agnostic: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "runtime/block_pool.hpp"
#include "sftp/attributes.hpp"
#include "sftp/error.hpp"
#include "wire/writer.hpp"

namespace kv::sftp {

namespace fxp {
inline constexpr std::uint8_t kInit = 1;
inline constexpr std::uint8_t kVersion = 2;
inline constexpr std::uint8_t kOpen = 3;
inline constexpr std::uint8_t kClose = 4;
inline constexpr std::uint8_t kRead = 5;
inline constexpr std::uint8_t kWrite = 6;
inline constexpr std::uint8_t kSetstat = 9;
inline constexpr std::uint8_t kOpendir = 11;
inline constexpr std::uint8_t kReaddir = 12;
inline constexpr std::uint8_t kRemove = 13;
inline constexpr std::uint8_t kMkdir = 14;
inline constexpr std::uint8_t kRmdir = 15;
inline constexpr std::uint8_t kStat = 17;
inline constexpr std::uint8_t kRename = 18;
inline constexpr std::uint8_t kReadlink = 19;
inline constexpr std::uint8_t kStatus = 101;
inline constexpr std::uint8_t kHandle = 102;
inline constexpr std::uint8_t kData = 103;
inline constexpr std::uint8_t kName = 104;
inline constexpr std::uint8_t kAttrs = 105;
inline constexpr std::uint8_t kExtended = 200;
inline constexpr std::uint8_t kExtendedReply = 201;
}  // namespace fxp

// The OpenSSH extensions this client uses, and the version data they must announce.
inline constexpr std::string_view kLimitsExtension = "limits@openssh.com";
inline constexpr std::string_view kFsyncExtension = "fsync@openssh.com";

using Packet = std::vector<std::uint8_t>;
using Bytes = std::span<const std::uint8_t>;

// A packet on its way out: bytes of its own, or a slice of a block it shares with
// others (the data of a write, laid out as its WRITE packets). Empty: the end-of-session
// marker.
class Outgoing {
 public:
  Outgoing() = default;
  Outgoing(Packet packet) : own_(std::move(packet)) {}  // NOLINT(google-explicit-constructor)
  Outgoing(rt::BlockRef keep, Bytes bytes) : keep_(std::move(keep)), view_(bytes) {}

  Bytes bytes() const { return keep_ ? view_ : Bytes(own_); }
  std::size_t size() const { return bytes().size(); }
  bool empty() const { return size() == 0; }

 private:
  Packet own_;
  rt::BlockRef keep_;
  Bytes view_;
};

// The size of a WRITE packet's head (everything before its data) for a handle of
// `handle_length` bytes: length, type, id, handle, offset, data length.
constexpr std::size_t write_head_size(std::size_t handle_length) { return 25 + handle_length; }

// A packet of `type` being built, with room for `reserve` more bytes; its 4-byte length
// is left for finish_packet() to fill in.
wire::Writer start_packet(std::uint8_t type, std::size_t reserve = 64);
// The whole packet, length field included (takes the writer's bytes).
Packet finish_packet(wire::Writer& w);

// Requests. `id` is the request id; paths and handles go out byte for byte.
Packet encode_init(std::uint32_t version);
Packet encode_path(std::uint8_t type, std::uint32_t id,
                   std::string_view path);  // STAT, RMDIR, REMOVE, OPENDIR, READLINK
Packet encode_path_attrs(std::uint8_t type, std::uint32_t id, std::string_view path,
                         const FileAttributes& attrs);  // MKDIR, SETSTAT
Packet encode_rename(std::uint32_t id, std::string_view from, std::string_view to);
Packet encode_open(std::uint32_t id, std::string_view path, std::uint32_t pflags, const FileAttributes& attrs);
Packet encode_handle(std::uint8_t type, std::uint32_t id, Bytes handle);  // CLOSE, READDIR
Packet encode_read(std::uint32_t id, Bytes handle, std::uint64_t offset, std::uint32_t length);
Packet encode_write(std::uint32_t id, Bytes handle, std::uint64_t offset, Bytes data);
// The head of a WRITE packet of `data_length` bytes of data, written into `out`
// (write_head_size() bytes), in front of where the data is.
void encode_write_head(std::span<std::uint8_t> out, std::uint32_t id, Bytes handle, std::uint64_t offset,
                       std::uint32_t data_length);
// SSH_FXP_EXTENDED: the name, then `data` as is (already encoded fields).
Packet encode_extended(std::uint32_t id, std::string_view name, Bytes data = {});
// fsync@openssh.com for a handle.
Packet encode_fsync(std::uint32_t id, Bytes handle);

// Replies.
struct Version {
  std::uint32_t version = 0;
  std::vector<std::pair<std::string, std::string>> extensions;  // name, data; in order
};
struct Handle {
  std::vector<std::uint8_t> handle;
};
struct Data {
  rt::SharedBytes data;  // in the block the framer filled, when it came from there
};
struct NameEntry {
  std::string filename;  // as the server sent it; the longname is dropped
  FileAttributes attrs;
};
struct Name {
  std::vector<NameEntry> entries;
};
struct Attrs {
  FileAttributes attrs;
};
struct ExtendedReply {
  std::vector<std::uint8_t> data;
};

using ReplyBody = std::variant<Version, Status, Handle, Data, Name, Attrs, ExtendedReply>;

struct Reply {
  std::uint32_t id = 0;  // 0 for VERSION, which carries none
  ReplyBody body;
};

// "SSH_FXP_STATUS", ... for a reply type this client knows; empty for any other.
std::string_view reply_name(std::uint8_t type);

// Decodes one packet's payload (type byte first). A STATUS may lack its texts (they are
// then empty) and may carry a code of a later version. Throws Error
// UnexpectedBehavior("Bad message: ...") for an empty payload, an unknown type, or fields
// that the payload cannot hold, naming the reply ("Bad message: SSH_FXP_NAME reply:
// announces 3 entries but holds 1"). Bytes after the last field are ignored.
Reply decode_reply(Bytes payload);

// The id of a payload that carries one (every type but VERSION), if it is long enough.
std::optional<std::uint32_t> peek_reply_id(Bytes payload);

}  // namespace kv::sftp
