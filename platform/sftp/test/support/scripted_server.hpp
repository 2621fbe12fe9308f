// A scripted SFTP version 3 server for tests, over one end of a memory pipe. By default it
// serves a small in-memory file system (files and directories by path, handles "H000",
// "H001", ...); a test overrides any request with `hook`, which may answer with packets of
// its choice, answer nothing, or fall back to the default. Every request is recorded as
// received (type, id, whole packet), so tests can check the exact bytes.
//
// Server-side helpers build replies: status(), handle(), data(), name(), attrs(),
// extended_reply(), version().
// The server runs as one task on the runtime; the recorded requests and the file system
// may be read from the test thread once the client's operation has completed.
#pragma once

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sftp/framer.hpp"
#include "sftp/packet.hpp"
#include "stream/byte_stream.hpp"
#include "wire/endian.hpp"
#include "wire/reader.hpp"

namespace kv::sftp::test {

// Holds one received request. fields() skips the 4-byte length and the type (5 bytes) for INIT,
// which has no id, and also the id (9 bytes) for every other type.
struct Request {
  std::uint8_t type = 0;
  std::uint32_t id = 0;              // 0 for INIT
  std::vector<std::uint8_t> packet;  // the whole packet, length included
  // The fields after the id (after the type for INIT).
  wire::Reader fields() const { return wire::Reader(std::span(packet).subspan(type == fxp::kInit ? 5 : 9)); }
};

// Reply builders.
inline Packet status(std::uint32_t id, std::uint32_t code, std::string_view message = "", std::string_view tag = "") {
  // finish_packet returns a packet that starts with its 4-byte length.
  return finish_packet(start_packet(fxp::kStatus).u32(id).u32(code).string(message).string(tag));
}
// Converts the enum to its wire code and builds the same STATUS.
inline Packet status(std::uint32_t id, StatusCode code, std::string_view message = "", std::string_view tag = "") {
  return status(id, static_cast<std::uint32_t>(code), message, tag);
}
inline Packet handle_reply(std::uint32_t id, std::string_view handle) {
  return finish_packet(start_packet(fxp::kHandle).u32(id).string(handle));
}
inline Packet data_reply(std::uint32_t id, std::span<const std::uint8_t> data) {
  return finish_packet(start_packet(fxp::kData).u32(id).string(data));
}
inline Packet attrs_reply(std::uint32_t id, const FileAttributes& attrs) {
  wire::Writer w = start_packet(fxp::kAttrs);
  w.u32(id);
  encode_attributes(w, attrs);
  return finish_packet(w);
}
// Each entry is written as its filename, then "longname " plus the filename, then its attributes.
inline Packet name_reply(std::uint32_t id, const std::vector<std::pair<std::string, FileAttributes>>& entries) {
  wire::Writer w = start_packet(fxp::kName);
  w.u32(id).u32(static_cast<std::uint32_t>(entries.size()));
  for (const auto& [name, attrs] : entries) {
    w.string(name).string("longname " + name);
    encode_attributes(w, attrs);
  }
  return finish_packet(w);
}
// The data goes in raw, without its own length prefix. The length field is rewritten afterwards so
// that it covers the appended bytes: for example, 5 bytes of type and id plus 36 of data give 41.
inline Packet extended_reply(std::uint32_t id, std::span<const std::uint8_t> data) {
  wire::Writer w = start_packet(fxp::kExtendedReply);
  w.u32(id);
  Packet p = finish_packet(w);
  p.insert(p.end(), data.begin(), data.end());
  wire::store_u32(p.data(), static_cast<std::uint32_t>(p.size() - 4));
  return p;
}
inline Packet version_reply(std::uint32_t version, const std::vector<std::pair<std::string, std::string>>& extensions) {
  wire::Writer w = start_packet(fxp::kVersion);
  w.u32(version);
  for (const auto& [name, data] : extensions) w.string(name).string(data);
  return finish_packet(w);
}
// Builds a type-0 packet and drops its 5 bytes of length and type, leaving only the big-endian
// u64s; for example, {1, 2} yields 16 bytes.
inline std::vector<std::uint8_t> u64s(std::initializer_list<std::uint64_t> values) {
  wire::Writer w = start_packet(0);
  for (auto v : values) w.u64(v);
  auto p = finish_packet(w);
  return {p.begin() + 5, p.end()};
}

// Must be owned by a shared_ptr before start(), because start() calls shared_from_this.
class ScriptedServer : public std::enable_shared_from_this<ScriptedServer> {
 public:
  // What a hook answers: packets to send (possibly none), or nullopt for the default.
  using Answer = std::optional<std::vector<Packet>>;
  using Hook = std::function<Answer(ScriptedServer&, const Request&)>;

  // Set before start().
  std::vector<std::pair<std::string, std::string>> extensions;
  // The limits query is answered with this data only when it is set. Otherwise the server answers
  // OpUnsupported.
  std::optional<std::vector<std::uint8_t>> limits_reply;  // data of the limits EXTENDED_REPLY
  // handle_name pads "H" plus the counter with '0' to this length. With 4, handle 0 becomes "H000"
  // and handle 1 becomes "H100".
  std::size_t handle_length = 4;
  // Caps the byte count of each DATA reply.
  std::size_t max_read_reply = 1 << 30;  // most bytes one DATA carries
  // Runs under the server mutex for each request, before the default answer. A nullopt result
  // falls back to respond().
  Hook hook;

  struct Node {
    bool dir = false;
    std::vector<std::uint8_t> content;
    std::uint32_t mode = 0100644;
  };
  // Keyed by full path. The map's order sets the order of entries in a listing.
  std::map<std::string, Node> files;

  // Starts serving `end` on `executor`.
  void start(const asio::any_io_executor& executor, std::unique_ptr<stream::ByteStream> end) {
    asio::co_spawn(
        executor,
        [self = shared_from_this(), end = std::move(end)]() mutable -> asio::awaitable<void> {
          co_await self->serve(*end);
        },
        asio::detached);
  }

  // Returns a copy taken under the mutex, so the test thread can read it while the server task
  // runs.
  std::vector<Request> requests() const {
    std::lock_guard l(m_);
    return requests_;
  }
  std::vector<Request> requests_of(std::uint8_t type) const {
    std::vector<Request> out;
    for (auto& r : requests()) {
      if (r.type == type) out.push_back(r);
    }
    return out;
  }
  bool ended() const {
    std::lock_guard l(m_);
    return ended_;
  }
  // Returns empty content for an unknown path as well as for an empty file.
  std::vector<std::uint8_t> content(const std::string& path) const {
    std::lock_guard l(m_);
    auto it = files.find(path);
    return it == files.end() ? std::vector<std::uint8_t>{} : it->second.content;
  }

  // A packet to send after the answer to the next request (any thread).
  void send_later(Packet packet) {
    std::lock_guard l(m_);
    later.push_back(std::move(packet));
  }
  // Packets a hook wants sent after its answer (from the hook itself).
  std::vector<Packet> later;

  std::string handle_name(std::size_t n) const {
    std::string h = "H" + std::to_string(n);
    h.resize(handle_length, '0');
    return h;
  }

 private:
  // Reads up to 64 KiB at a time. A read error is treated like the end of the stream. Framed
  // payloads are answered one by one, in order, and ended_ is set only once the stream is
  // finished.
  asio::awaitable<void> serve(stream::ByteStream& end) {
    PacketFramer framer;
    std::vector<std::uint8_t> buf(64 * 1024);
    for (;;) {
      std::size_t n = 0;
      try {
        n = co_await end.read_some(buf);
      } catch (...) {
        n = 0;
      }
      if (n == 0) break;
      std::span<const std::uint8_t> input(buf.data(), n);
      while (auto framed = framer.next(input)) {
        // Clients send no DATA packets: only payloads are requests.
        auto* payload = std::get_if<std::vector<std::uint8_t>>(&*framed);
        // Empty payloads and non-payload frames are skipped without an answer.
        if (!payload || payload->empty()) continue;
        co_await answer(end, *payload);
      }
    }
    std::lock_guard l(m_);
    ended_ = true;
  }

  // Records and answers one request.
  asio::awaitable<void> answer(stream::ByteStream& end, const std::vector<std::uint8_t>& payload) {
    // Rebuilds the whole packet by putting the payload's length in front of it, so recorded bytes
    // match what the client sent.
    Request req;
    req.type = payload[0];
    // INIT carries a version, not an id, and a payload shorter than 5 bytes has no id to read;
    // both keep id 0.
    if (req.type != fxp::kInit && payload.size() >= 5) {
      req.id = wire::load_u32(payload.data() + 1);
    }
    const auto len = static_cast<std::uint32_t>(payload.size());
    req.packet.resize(4 + payload.size());
    wire::store_u32(req.packet.data(), len);
    std::copy(payload.begin(), payload.end(), req.packet.begin() + 4);
    std::vector<Packet> out;
    {
      // The hook, the default answer and the draining of later all run under the lock. The writes
      // below happen outside it.
      std::lock_guard l(m_);
      requests_.push_back(req);
      Answer answer;
      if (hook) answer = hook(*this, req);
      out = answer ? std::move(*answer) : respond(req);
      for (auto& p : later) out.push_back(std::move(p));
      later.clear();
    }
    for (auto& p : out) {
      try {
        std::span<const std::uint8_t> rest(p);
        while (!rest.empty()) rest = rest.subspan(co_await end.write_some(rest));
      } catch (...) {
        // A write failure abandons the remaining packets of this answer; serve then finds the end
        // on its next read.
        break;
      }
    }
  }

  std::vector<Packet> respond(const Request& req) {
    // Saved for open_handle, which builds its HANDLE reply from this id.
    current_id_ = req.id;
    auto f = req.fields();
    switch (req.type) {
      case fxp::kInit: return {version_reply(3, extensions)};
      case fxp::kExtended: return {on_extended(req.id, f)};
      case fxp::kOpen: return {on_open(req.id, f)};
      case fxp::kOpendir: return {on_opendir(req.id, f)};
      case fxp::kReaddir: return {on_readdir(req.id, f)};
      case fxp::kRead: return {on_read(req.id, f)};
      case fxp::kWrite: return {on_write(req.id, f)};
      case fxp::kClose: return {on_close(req.id, f)};
      case fxp::kStat: return {on_stat(req.id, f)};
      case fxp::kMkdir: return {on_mkdir(req.id, f)};
      // RMDIR and REMOVE share one handler that erases the path, whether or not it is a directory.
      case fxp::kRmdir:
      case fxp::kRemove: return {on_remove(req.id, f)};
      // Types without a handler, such as SETSTAT or RENAME, get an OK status.
      default: return {status(req.id, StatusCode::Ok)};
    }
  }

  // The default answer to each request, from its fields after the id.
  Packet on_extended(std::uint32_t id, wire::Reader& f) const {
    const std::string name = f.string();
    // The fsync extension always gets OK. Any other name is refused.
    if (name == kLimitsExtension && limits_reply) return extended_reply(id, *limits_reply);
    if (name == kFsyncExtension) return status(id, StatusCode::Ok);
    return status(id, StatusCode::OpUnsupported, "unsupported");
  }
  Packet on_open(std::uint32_t id, wire::Reader& f) {
    const std::string path = f.string();
    const std::uint32_t pflags = f.u32();
    auto it = files.find(path);
    if (it == files.end()) {
      // The 0x08 flag creates a missing file. Without it, a missing path fails.
      if (!(pflags & 0x08)) return status(id, StatusCode::NoSuchFile, "No such file");
      it = files.emplace(path, Node{}).first;
    } else if ((pflags & 0x08) && (pflags & 0x20)) {
      return status(id, StatusCode::Failure, "File exists");
    }
    // The 0x10 flag empties the content, whether the file existed or was just created.
    if (pflags & 0x10) it->second.content.clear();
    return open_handle(path);
  }
  Packet on_opendir(std::uint32_t id, wire::Reader& f) {
    const std::string path = f.string();
    auto it = files.find(path);
    if (it == files.end()) return status(id, StatusCode::NoSuchFile, "No such file");
    if (!it->second.dir) return status(id, StatusCode::Failure, "Not a directory");
    return open_handle(path);
  }
  // The first READDIR on a handle returns . and .., then every direct child; later ones return
  // EOF. With prefix "/d/", "/d/.hidden" is listed but "/d/x/y" would not be, since a further '/'
  // follows the prefix.
  Packet on_readdir(std::uint32_t id, wire::Reader& f) {
    auto h = handles_.find(text_of(f.bytes()));
    if (h == handles_.end()) return status(id, StatusCode::Failure, "bad handle");
    if (h->second.listed) return status(id, StatusCode::Eof, "");
    h->second.listed = true;
    std::vector<std::pair<std::string, FileAttributes>> entries{{".", dir_attrs()}, {"..", dir_attrs()}};
    const std::string prefix = h->second.path + "/";
    for (const auto& [path, node] : files) {
      if (path.rfind(prefix, 0) == 0 && path.find('/', prefix.size()) == std::string::npos) {
        entries.emplace_back(path.substr(prefix.size()), attrs_of(node));
      }
    }
    return name_reply(id, entries);
  }
  Packet on_read(std::uint32_t id, wire::Reader& f) {
    auto h = handles_.find(text_of(f.bytes()));
    if (h == handles_.end()) return status(id, StatusCode::Failure, "bad handle");
    const std::uint64_t offset = f.u64();
    const std::uint32_t length = f.u32();
    const auto& content = files[h->second.path].content;
    // Reading at or past the end gives EOF, not an empty DATA.
    if (offset >= content.size()) return status(id, StatusCode::Eof, "End of file");
    // The reply is the smallest of the requested length, the bytes left and the cap. For example,
    // a read of 1 MiB at offset 32768 of a 40000-byte file with a cap of 16384 returns 7232 bytes.
    const std::size_t n = std::min<std::size_t>({length, content.size() - offset, max_read_reply});
    return data_reply(id, std::span(content).subspan(offset, n));
  }
  Packet on_write(std::uint32_t id, wire::Reader& f) {
    auto h = handles_.find(text_of(f.bytes()));
    if (h == handles_.end()) return status(id, StatusCode::Failure, "bad handle");
    const std::uint64_t offset = f.u64();
    auto data = f.bytes();
    auto& content = files[h->second.path].content;
    // Writing past the end grows the content, filling any gap with zero bytes.
    if (content.size() < offset + data.size()) content.resize(offset + data.size());
    std::copy(data.begin(), data.end(), content.begin() + static_cast<std::ptrdiff_t>(offset));
    return status(id, StatusCode::Ok);
  }
  Packet on_close(std::uint32_t id, wire::Reader& f) {
    // Erasing the handle ends it; a second CLOSE of the same handle fails.
    if (handles_.erase(text_of(f.bytes())) == 0) return status(id, StatusCode::Failure, "bad handle");
    return status(id, StatusCode::Ok);
  }
  Packet on_stat(std::uint32_t id, wire::Reader& f) const {
    auto it = files.find(f.string());
    if (it == files.end()) return status(id, StatusCode::NoSuchFile, "No such file");
    return attrs_reply(id, attrs_of(it->second));
  }
  Packet on_mkdir(std::uint32_t id, wire::Reader& f) {
    const std::string path = f.string();
    // An existing path of any kind makes MKDIR fail.
    if (files.count(path)) return status(id, StatusCode::Failure, "exists");
    files[path] = Node{true, {}, 040755};
    return status(id, StatusCode::Ok);
  }
  Packet on_remove(std::uint32_t id, wire::Reader& f) {
    if (files.erase(f.string()) == 0) return status(id, StatusCode::NoSuchFile, "No such file");
    return status(id, StatusCode::Ok);
  }

  static std::string text_of(std::span<const std::uint8_t> b) { return std::string(b.begin(), b.end()); }
  // Directory entries . and .. carry only permissions.
  static FileAttributes dir_attrs() {
    FileAttributes a;
    a.permissions = 040755;
    return a;
  }
  // Only size and mode come from the node; uid, gid and both times are fixed values.
  static FileAttributes attrs_of(const Node& node) {
    FileAttributes a;
    a.size = node.content.size();
    a.uid = 1000;
    a.gid = 1000;
    a.permissions = node.mode;
    a.atime = 1700000000;
    a.mtime = 1700000001;
    return a;
  }
  Packet open_handle(const std::string& path) {
    // The counter only grows, so within one server a handle number is never reused.
    std::string h = handle_name(next_handle_++);
    handles_[h] = {path, false};
    // The id is the request's: patched by the caller.
    return handle_reply(current_id_, h);
  }

  // listed makes the second READDIR on the same handle answer EOF.
  struct OpenHandle {
    std::string path;
    bool listed = false;
  };
  // Guards requests_, ended_ and later. The hook and the default answers also run while it is
  // held.
  mutable std::mutex m_;
  std::vector<Request> requests_;
  std::map<std::string, OpenHandle> handles_;
  std::size_t next_handle_ = 0;
  std::uint32_t current_id_ = 0;
  bool ended_ = false;
};

}  // namespace kv::sftp::test
