#include "mdx/readers/mdd_reader.h"

#include <algorithm>
#include <utility>

#include "mdx/utils/io_utils.h"

namespace mdx {

namespace {

Result<ZdbReader> open_member(const Url& url) {
  MDX_ASSIGN_OR_RETURN(BufferedFileReader file, open_url_file(url));
  return ZdbReader::open(std::move(file));
}

}  // namespace

std::string mdd_resource_key(std::string_view path, EngineVersion engine) {
  std::string key(path);
  if (engine != EngineVersion::kV3) std::replace(key.begin(), key.end(), '/', '\\');
  return key;
}

MddReader::MddReader(std::vector<ZdbReader> chain, Url url, std::string file_stem)
    : chain_(std::move(chain)),
      url_(std::move(url)),
      file_stem_(std::move(file_stem)),
      guard_(std::make_unique<std::mutex>()) {}

Result<MddReader> MddReader::open(const Url& mdd_url) {
  // Members already opened close with `chain` when a later one fails.
  std::vector<ZdbReader> chain;
  if (url_file_exists(mdd_url)) {
    MDX_ASSIGN_OR_RETURN(ZdbReader first, open_member(mdd_url));
    chain.push_back(std::move(first));
  }
  MDX_ASSIGN_OR_RETURN(std::string file_stem, url_file_stem(mdd_url));

  // Numbers may be missing anywhere in the range, so every one is tried.
  for (int i = 1; i <= kMaxMddNumber; ++i) {
    const Url numbered = url_with_extension(mdd_url, std::to_string(i) + ".mdd");
    if (!url_file_exists(numbered)) continue;
    MDX_ASSIGN_OR_RETURN(ZdbReader member, open_member(numbered));
    chain.push_back(std::move(member));
  }
  return MddReader(std::move(chain), mdd_url, std::move(file_stem));
}

Result<std::optional<std::string>> MddReader::get_resource(std::string_view path) {
  std::lock_guard<std::mutex> lock(*guard_);
  if (chain_.empty()) return std::optional<std::string>();

  const std::string key = mdd_resource_key(path, chain_.front().info().header.engine_version);
  for (ZdbReader& member : chain_) {
    MDX_ASSIGN_OR_RETURN(std::optional<KeyEntry> entry,
                         member.find(key, /*prefix=*/false, /*trim_retry=*/false, /*exact=*/true));
    if (!entry) continue;
    MDX_ASSIGN_OR_RETURN(std::string bytes, member.read_record_bytes(*entry, /*follow_links=*/true));
    return std::optional<std::string>(std::move(bytes));
  }
  return std::optional<std::string>();
}

void MddReader::clear_caches() {
  std::lock_guard<std::mutex> lock(*guard_);
  for (ZdbReader& member : chain_) member.clear_caches();
}

}  // namespace mdx
