// The floors of the benchmarks that read whole dictionaries: where each stored block of a
// file lies, and reading those blocks with pread and inflating them with zlib into reused
// buffers, with no reader in between.
//
// Thread safety: a RawBlocks (its file and buffers) is used by one thread at a time; a
// BlockMap is a plain value.
#pragma once

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "mdx/readers/db_header.h"
#include "mdx/readers/zdb_reader.h"
#include "mdx/storage/content_block_index_unit.h"
#include "mdx/storage/key_block_index_unit.h"

namespace bench {

// Reads stored blocks with pread and inflates them with zlib into reused buffers: the work no
// reader of these files can avoid.
class RawBlocks {
 public:
  explicit RawBlocks(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {
    if (fd_ < 0) die("cannot open " + path);
  }
  ~RawBlocks() { ::close(fd_); }
  RawBlocks(const RawBlocks&) = delete;
  RawBlocks& operator=(const RawBlocks&) = delete;

  // The block of `stored` bytes at `offset`; `head` bytes (8 for a storage block head, 16 with
  // an engine-3 frame in front) come before the zlib stream. Returns the decompressed size.
  size_t inflate_at(uint64_t offset, uint64_t stored, size_t head, uint64_t decompressed) {
    in_.resize(stored);
    if (::pread(fd_, in_.data(), stored, static_cast<off_t>(offset)) !=
        static_cast<ssize_t>(stored)) {
      die("short read");
    }
    if (stored < head || static_cast<uint8_t>(in_[head - 8]) != 0x02) {
      die("the floor expects plain zlib blocks");
    }
    out_.resize(decompressed);
    uLongf out_size = static_cast<uLongf>(decompressed);
    const int rc = ::uncompress(reinterpret_cast<Bytef*>(out_.data()), &out_size,
                                reinterpret_cast<const Bytef*>(in_.data() + head),
                                static_cast<uLong>(stored - head));
    if (rc != Z_OK) die("inflate failed: " + std::to_string(rc));
    return out_size;
  }

  // Reads `n` bytes at `offset`.
  std::string read_at(uint64_t offset, size_t n) {
    std::string bytes(n, '\0');
    if (::pread(fd_, bytes.data(), n, static_cast<off_t>(offset)) != static_cast<ssize_t>(n)) {
      die("short read");
    }
    return bytes;
  }

 private:
  int fd_;
  std::string in_;
  std::string out_;
};

// Where each block lies, taken once from an opened reader; the floors then read the file alone.
struct BlockMap {
  struct Block {
    uint64_t offset;
    uint64_t stored;
    uint64_t decompressed;
  };
  std::vector<Block> key_blocks;
  std::vector<Block> record_blocks;
  size_t head = 8;  // bytes before the zlib stream
  bool engine3 = false;
  uint64_t key_bytes = 0;
  uint64_t record_bytes = 0;

  static BlockMap of(mdx::ZdbReader& db) {
    BlockMap m;
    m.engine3 = db.info().header.engine_version == mdx::EngineVersion::kV3;
    m.head = m.engine3 ? 16 : 8;
    for (const mdx::KeyBlockInfo& b : db.key_block_index().blocks()) {
      m.key_blocks.push_back(
          {db.key_blocks_offset() + b.block_offset, b.compressed_size, b.decompressed_size});
      m.key_bytes += b.decompressed_size;
    }
    for (const mdx::ContentBlockInfo& b : db.content_block_index().blocks()) {
      m.record_blocks.push_back({db.record_blocks_offset() + b.compressed_offset,
                                 b.compressed_size, b.decompressed_size});
      m.record_bytes += b.decompressed_size;
    }
    return m;
  }
};

// Inflates every block of the list; returns the bytes decompressed.
inline size_t inflate_all(RawBlocks& raw, const BlockMap& m, const std::vector<BlockMap::Block>& blocks) {
  size_t total = 0;
  for (const BlockMap::Block& b : blocks) {
    total += raw.inflate_at(b.offset, b.stored, m.head, b.decompressed);
  }
  return total;
}

}  // namespace bench
