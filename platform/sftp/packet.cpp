/*
 * Builds SFTP requests as whole packets and decodes reply payloads. Most requests begin with
 * start_packet(), which writes a zero length and the type byte; fields are then appended through
 * wire::Writer, and finish_packet() patches the length in at the front. WRITE heads are instead
 * laid out by hand in encode_write_head(), so that a head can be placed in front of data that is
 * already in position. decode_reply() checks the type against reply_name(), reads the id for every
 * type but VERSION, and lets decode_body() read the rest, rethrowing any error with the reply's
 * name added.
 */
#include "sftp/packet.hpp"

#include <algorithm>

#include "wire/endian.hpp"
#include "wire/reader.hpp"

namespace kv::sftp {

wire::Writer start_packet(std::uint8_t type, std::size_t reserve) {
  wire::Writer w;
  // The extra 5 bytes are the 4-byte length field and the type byte, which are written before any
  // of the reserved fields.
  w.reserve(reserve + 5);
  w.u32(0).u8(type);
  return w;
}

Packet finish_packet(wire::Writer& w) {
  Packet out = w.take();
  // The length counts everything after its own field; an INIT for version 3 is 9 bytes long, so it
  // stores 5.
  wire::store_u32(out.data(), static_cast<std::uint32_t>(out.size() - 4));
  return out;
}

Packet encode_init(std::uint32_t version) { return finish_packet(start_packet(fxp::kInit, 4).u32(version)); }

Packet encode_path(std::uint8_t type, std::uint32_t id, std::string_view path) {
  return finish_packet(start_packet(type, 8 + path.size()).u32(id).string(path));
}

Packet encode_path_attrs(std::uint8_t type, std::uint32_t id, std::string_view path, const FileAttributes& attrs) {
  wire::Writer w = start_packet(type, 40 + path.size());
  w.u32(id).string(path);
  encode_attributes(w, attrs);
  return finish_packet(w);
}

Packet encode_rename(std::uint32_t id, std::string_view from, std::string_view to) {
  return finish_packet(start_packet(fxp::kRename, 12 + from.size() + to.size()).u32(id).string(from).string(to));
}

Packet encode_open(std::uint32_t id, std::string_view path, std::uint32_t pflags, const FileAttributes& attrs) {
  wire::Writer w = start_packet(fxp::kOpen, 48 + path.size());
  w.u32(id).string(path).u32(pflags);
  encode_attributes(w, attrs);
  return finish_packet(w);
}

Packet encode_handle(std::uint8_t type, std::uint32_t id, Bytes handle) {
  return finish_packet(start_packet(type, 8 + handle.size()).u32(id).string(handle));
}

Packet encode_read(std::uint32_t id, Bytes handle, std::uint64_t offset, std::uint32_t length) {
  return finish_packet(start_packet(fxp::kRead, 20 + handle.size()).u32(id).string(handle).u64(offset).u32(length));
}

Packet encode_write(std::uint32_t id, Bytes handle, std::uint64_t offset, Bytes data) {
  // Head and data share a single allocation; with a 4-byte handle the head takes 29 bytes and the
  // data is copied in starting at byte 29.
  Packet out(write_head_size(handle.size()) + data.size());
  encode_write_head(out, id, handle, offset, static_cast<std::uint32_t>(data.size()));
  std::copy(data.begin(), data.end(), out.begin() + static_cast<std::ptrdiff_t>(write_head_size(handle.size())));
  return out;
}

void encode_write_head(std::span<std::uint8_t> out, std::uint32_t id, Bytes handle, std::uint64_t offset,
                       std::uint32_t data_length) {
  const std::size_t h = handle.size();
  std::uint8_t* p = out.data();
  // The declared length is the head without its length field plus the data that follows it: a
  // 4-byte handle and 100 bytes of data give 29 - 4 + 100 = 125.
  wire::store_u32(p, static_cast<std::uint32_t>(write_head_size(h) - 4 + data_length));
  p[4] = fxp::kWrite;
  wire::store_u32(p + 5, id);
  // Fixed offsets: type at 4, id at 5, handle length at 9, handle at 13, offset at 13+h, data
  // length at 21+h, ending at 25+h, which is write_head_size().
  wire::store_u32(p + 9, static_cast<std::uint32_t>(h));
  std::copy(handle.begin(), handle.end(), out.begin() + 13);
  wire::store_u64(p + 13 + h, offset);
  wire::store_u32(p + 21 + h, data_length);
}

Packet encode_extended(std::uint32_t id, std::string_view name, Bytes data) {
  wire::Writer w = start_packet(fxp::kExtended, 8 + name.size() + data.size());
  w.u32(id).string(name);
  Packet out = finish_packet(w);
  // The data is appended after finish_packet() has run, so the length field has to be stored again
  // to cover it.
  if (!data.empty()) {
    out.insert(out.end(), data.begin(), data.end());
    wire::store_u32(out.data(), static_cast<std::uint32_t>(out.size() - 4));
  }
  return out;
}

Packet encode_fsync(std::uint32_t id, Bytes handle) {
  return finish_packet(start_packet(fxp::kExtended, 32 + handle.size()).u32(id).string(kFsyncExtension).string(handle));
}

namespace {

std::vector<std::uint8_t> to_vector(Bytes b) { return {b.begin(), b.end()}; }

Name decode_name(wire::Reader& r) {
  const std::uint32_t count = r.u32();
  Name name;
  // Each entry takes at least 12 bytes: never reserve more than the data can hold.
  name.entries.reserve(std::min<std::size_t>(count, r.remaining() / 12));
  for (std::uint32_t i = 0; i < count; ++i) {
    // A count larger than the payload can hold is reported with both numbers instead of as a plain
    // short read.
    if (r.remaining() == 0) {
      throw Error::bad_message("announces " + std::to_string(count) + " entries but holds " + std::to_string(i));
    }
    NameEntry entry;
    entry.filename = r.string();
    (void)r.bytes();  // longname
    entry.attrs = decode_attributes(r);
    name.entries.push_back(std::move(entry));
  }
  return name;
}

// The reply's fields after its type byte.
ReplyBody decode_body(std::uint8_t type, std::uint32_t id, wire::Reader& r) {
  switch (type) {
    case fxp::kStatus: {
      Status s;
      s.id = id;
      // A code of a later version keeps its number.
      s.status_code = static_cast<StatusCode>(r.u32());
      // Version 3 servers may leave out the texts.
      if (r.remaining() > 0) s.error_message = r.string();
      if (r.remaining() > 0) s.language_tag = r.string();
      return s;
    }
    case fxp::kHandle: return Handle{to_vector(r.bytes())};
    case fxp::kData: return Data{rt::SharedBytes(to_vector(r.bytes()))};
    case fxp::kName: return decode_name(r);
    case fxp::kAttrs: return Attrs{decode_attributes(r)};
    case fxp::kExtendedReply: return ExtendedReply{to_vector(r.rest())};
    case fxp::kVersion: {
      Version v;
      v.version = r.u32();
      // Extensions are read as name and data pairs until no bytes are left.
      while (r.remaining() > 0) {
        std::string name = r.string();
        std::string data = r.string();
        v.extensions.emplace_back(std::move(name), std::move(data));
      }
      return v;
    }
  }
  // Not reached: decode_reply() refuses the types it has no name for.
  throw Error::bad_message("unknown reply type " + std::to_string(type));
}

}  // namespace

std::string_view reply_name(std::uint8_t type) {
  switch (type) {
    case fxp::kVersion: return "SSH_FXP_VERSION";
    case fxp::kStatus: return "SSH_FXP_STATUS";
    case fxp::kHandle: return "SSH_FXP_HANDLE";
    case fxp::kData: return "SSH_FXP_DATA";
    case fxp::kName: return "SSH_FXP_NAME";
    case fxp::kAttrs: return "SSH_FXP_ATTRS";
    case fxp::kExtendedReply: return "SSH_FXP_EXTENDED_REPLY";
    default: return {};
  }
}

Reply decode_reply(Bytes payload) {
  // These two checks sit outside the try block, so their messages do not get a reply name
  // attached.
  if (payload.empty()) throw Error::bad_message("empty reply");
  const std::uint8_t type = payload[0];
  const std::string_view name = reply_name(type);
  if (name.empty()) throw Error::bad_message("unknown reply type " + std::to_string(type));
  try {
    wire::Reader r(payload.subspan(1));
    Reply reply;
    // VERSION carries no id, so reply.id stays 0 for it.
    if (type != fxp::kVersion) reply.id = r.u32();
    reply.body = decode_body(type, reply.id, r);
    return reply;
  } catch (const wire::Error& e) {
    // Reader errors are turned into an Error, and both kinds are rethrown naming the reply, as in
    // "SSH_FXP_NAME reply".
    throw Error::from_wire(e).about(std::string(name) + " reply");
  } catch (const Error& e) {
    throw e.about(std::string(name) + " reply");
  }
}

std::optional<std::uint32_t> peek_reply_id(Bytes payload) {
  // An id needs the type byte plus 4 bytes. The type is not checked any further, so an unknown
  // type still yields an id.
  if (payload.size() < 5 || payload[0] == fxp::kVersion) return std::nullopt;
  return wire::load_u32(payload.data() + 1);
}

}  // namespace kv::sftp
