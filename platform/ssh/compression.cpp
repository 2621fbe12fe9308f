#include "ssh/compression.hpp"

#include <openssl/crypto.h>
#include <zlib.h>

#include <cstddef>
#include <cstdlib>

#include "ssh/packet_error.hpp"

namespace kv::ssh {
namespace {

// zlib keeps up to 32 KiB of recent plaintext in its window, which can hold a password
// or a private key's signature input: its memory is wiped before it is freed.
struct WipedBlock {
  std::size_t size;
};

voidpf wiped_alloc(voidpf, uInt items, uInt size) {
  const std::size_t bytes = static_cast<std::size_t>(items) * size;
  auto* block = static_cast<unsigned char*>(std::malloc(sizeof(std::max_align_t) + bytes));
  if (!block) return Z_NULL;
  reinterpret_cast<WipedBlock*>(block)->size = bytes;
  return block + sizeof(std::max_align_t);
}

void wiped_free(voidpf, voidpf address) {
  if (!address) return;
  auto* block = static_cast<unsigned char*>(address) - sizeof(std::max_align_t);
  OPENSSL_cleanse(address, reinterpret_cast<WipedBlock*>(block)->size);
  std::free(block);
}

void use_wiped_memory(z_stream& z) {
  z.zalloc = &wiped_alloc;
  z.zfree = &wiped_free;
  z.opaque = Z_NULL;
}

}  // namespace

struct Compressor::State {
  z_stream z{};
};

Compressor::Compressor() : state_(std::make_unique<State>()) {
  use_wiped_memory(state_->z);
  if (deflateInit(&state_->z, Z_DEFAULT_COMPRESSION) != Z_OK) throw PacketError::compress();
}

Compressor::~Compressor() { deflateEnd(&state_->z); }

void Compressor::compress(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  z_stream& z = state_->z;
  z.next_in = const_cast<Bytef*>(payload.data());
  z.avail_in = static_cast<uInt>(payload.size());
  // Z_PARTIAL_FLUSH: everything given so far comes out now, the stream stays open.
  for (;;) {
    const std::size_t before = out.size();
    const std::size_t room = payload.size() / 2 + 64;
    out.resize(before + room);
    z.next_out = out.data() + before;
    z.avail_out = static_cast<uInt>(room);
    int rc = deflate(&z, Z_PARTIAL_FLUSH);
    out.resize(before + room - z.avail_out);
    if (rc != Z_OK && rc != Z_BUF_ERROR) throw PacketError::compress();
    if (z.avail_out != 0) break;  // all input consumed and flushed
  }
  z.next_in = nullptr;
}

struct Decompressor::State {
  z_stream z{};
};

Decompressor::Decompressor(std::size_t limit) : state_(std::make_unique<State>()), limit_(limit) {
  use_wiped_memory(state_->z);
  if (inflateInit(&state_->z) != Z_OK) throw PacketError::decompress();
}

Decompressor::~Decompressor() { inflateEnd(&state_->z); }

void Decompressor::decompress(std::span<const std::uint8_t> payload, std::vector<std::uint8_t>& out) {
  z_stream& z = state_->z;
  out.clear();
  z.next_in = const_cast<Bytef*>(payload.data());
  z.avail_in = static_cast<uInt>(payload.size());
  for (;;) {
    // Never more room than the limit allows, plus one byte to notice going past it.
    const std::size_t before = out.size();
    const std::size_t room =
        std::min<std::size_t>(std::max<std::size_t>(payload.size() * 4, 4096), limit_ + 1 - before);
    out.resize(before + room);
    z.next_out = out.data() + before;
    z.avail_out = static_cast<uInt>(room);
    int rc = inflate(&z, Z_PARTIAL_FLUSH);
    out.resize(before + room - z.avail_out);
    if (out.size() > limit_) throw PacketError::decompressed_too_large();
    if (rc == Z_BUF_ERROR) break;                     // no progress possible: input used up
    if (rc != Z_OK) throw PacketError::decompress();  // corrupt data, or an end of stream SSH never sends
    if (z.avail_in == 0 && z.avail_out != 0) break;
  }
  z.next_in = nullptr;
}

}  // namespace kv::ssh
