// MddReader: the resource files of one dictionary, a chain of databases opened from stem.mdd,
// stem.1.mdd, stem.2.mdd ... stem.99.mdd, in that order, each one only when it exists. A
// resource is read from the first member that holds its key.
//
// Thread safety: an MddReader belongs to one MdxReader and is used by one thread at a time. A
// guard still serialises get_resource and clear_caches over the chain, so a reader that is
// handed between threads never has two walks of its chain at once; the two never nest.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mdx/utils/error.h"
#include "mdx/readers/db_header.h"
#include "mdx/readers/zdb_reader.h"
#include "mdx/utils/io_utils.h"
#include "mdx/utils/result.h"
#include "mdx/utils/url_utils.h"

namespace mdx {

// The highest number n of a stem.n.mdd resource file.
inline constexpr int kMaxMddNumber = 99;

// The key a resource path is stored under: engines 1 and 2 keep Windows-style paths, so every
// slash becomes a backslash ("/img/a.png" gives "\img\a.png"); engine 3 stores the path as it is.
std::string mdd_resource_key(std::string_view path, EngineVersion engine);

// What MddReader::open found: every member file it opened or tried to, in chain order, and the
// path of the one that could not be opened (empty when none failed).
struct MddChainFiles {
  std::vector<OpenedFile> files;
  std::string failed_path;
};

class MddReader {
 public:
  // Opens the chain from the URL of stem.mdd: stem.mdd itself, then stem.1.mdd to stem.99.mdd,
  // skipping numbers whose file does not exist (a gap does not end the search). Any file that
  // exists but fails to open fails the whole chain, with that file's error; files opened so far
  // are closed. No file at all gives an empty chain. The stem's errors (url_file_stem) fail it
  // too. `found`, when given, is told which files were opened, the failing one included.
  static Result<MddReader> open(const Url& mdd_url, MddChainFiles* found = nullptr);

  MddReader(MddReader&&) noexcept = default;
  MddReader& operator=(MddReader&&) noexcept = default;
  MddReader(const MddReader&) = delete;
  MddReader& operator=(const MddReader&) = delete;

  // The bytes of the resource at `path` (e.g. "/img/a.png"), links followed, from the first
  // member that holds its key (mdd_resource_key by the first member's engine); nullopt when no
  // member does or the chain is empty. A failing look-up or record read ends the search with
  // its error.
  Result<std::optional<std::string>> get_resource(std::string_view path);

  // Empties the block caches of every member, in chain order.
  void clear_caches();

  // The members in chain order.
  size_t size() const { return chain_.size(); }
  bool empty() const { return chain_.empty(); }
  ZdbReader& member(size_t i) { return chain_[i]; }

  // The URL of stem.mdd and its file stem, as opened.
  const Url& url() const { return url_; }
  const std::string& file_stem() const { return file_stem_; }

 private:
  MddReader(std::vector<ZdbReader> chain, Url url, std::string file_stem);

  std::vector<ZdbReader> chain_;
  Url url_;
  std::string file_stem_;
  // Behind a pointer so the reader stays movable.
  std::unique_ptr<std::mutex> guard_;
};

}  // namespace mdx
