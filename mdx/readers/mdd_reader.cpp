#include "mdx/readers/mdd_reader.h"

#include <algorithm>
#include <utility>

#include "mdx/utils/io_utils.h"
#include "mdx/utils/utils.h"
#include "platform/os/files.h"

namespace mdx {

namespace {

// What a look at a path says of a file that could not be opened: missing, or its status.
quillory::os::FileStatus status_at(const std::string& path) {
  quillory::os::OsResult<quillory::os::FileStatus> status = quillory::os::file_status(path);
  if (status) return *status;
  quillory::os::FileStatus missing;
  missing.kind = quillory::os::FileKind::kMissing;
  return missing;
}

// Opens one member and notes in `found` what was opened (or looked at, for a file that could
// not be opened), and which one failed.
Result<ZdbReader> open_member(const Url& url, MddChainFiles& found) {
  OpenedFile seen;
  if (Result<std::string> path = url_to_file_path(url)) seen.path = std::move(path).value();
  Result<BufferedFileReader> file = open_url_file(url);
  if (!file) {
    seen.status = status_at(seen.path);
    found.failed_path = seen.path;
    found.files.push_back(std::move(seen));
    return Err(std::move(file).error());
  }
  seen.status = file->file_status();
  Result<ZdbReader> member = ZdbReader::open(std::move(file).value());
  if (!member) found.failed_path = seen.path;
  found.files.push_back(std::move(seen));
  return member;
}

// Which of stem.mdd (number 0) and stem.1.mdd ... stem.99.mdd exist. The folder is listed once
// and only the names it holds (ASCII case aside, for case-insensitive file systems) are asked
// about, as url_file_exists asks; a folder that cannot be listed has every name asked about.
class MemberFinder {
 public:
  explicit MemberFinder(const Url& mdd_url) : mdd_url_(mdd_url) {
    // Only the last segment differs between the members: the numbered names are the name of
    // number 1 with its number replaced.
    Result<std::string> first = url_to_file_path(mdd_url);
    Result<std::string> one = url_to_file_path(url_with_extension(mdd_url, "1.mdd"));
    if (!first || !one || first->find('\0') != std::string::npos ||
        one->find('\0') != std::string::npos || !one->ends_with(".1.mdd")) {
      return;
    }
    const size_t slash = one->rfind('/');
    if (slash == std::string::npos || first->rfind('/') != slash ||
        first->compare(0, slash, *one, 0, slash) != 0) {
      return;
    }
    folder_ = one->substr(0, slash + 1);
    prefix_ = one->substr(slash + 1, one->size() - slash - 1 - std::string_view("1.mdd").size());
    first_name_ = first->substr(slash + 1);
    names_ = list_folder_names(folder_, prefix_);
  }

  bool exists(int number) const {
    if (!names_) return url_file_exists(url_of(number));
    const std::string name = number == 0 ? first_name_ : prefix_ + std::to_string(number) + ".mdd";
    if (std::none_of(names_->begin(), names_->end(),
                     [&](const std::string& listed) { return ascii_iequals(listed, name); })) {
      return false;
    }
    return quillory::os::path_exists(folder_ + name);
  }

  Url url_of(int number) const {
    return number == 0 ? mdd_url_ : url_with_extension(mdd_url_, std::to_string(number) + ".mdd");
  }

 private:
  const Url& mdd_url_;
  std::string folder_;  // with its trailing slash
  std::string prefix_;  // "stem." as the folder names it
  std::string first_name_;
  std::optional<std::vector<std::string>> names_;
};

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

Result<MddReader> MddReader::open(const Url& mdd_url, MddChainFiles* found) {
  MddChainFiles unused;
  MddChainFiles& seen = found ? *found : unused;
  // Members already opened close with `chain` when a later one fails.
  std::vector<ZdbReader> chain;
  const MemberFinder members(mdd_url);
  if (members.exists(0)) {
    MDX_ASSIGN_OR_RETURN(ZdbReader first, open_member(mdd_url, seen));
    chain.push_back(std::move(first));
  }
  MDX_ASSIGN_OR_RETURN(std::string file_stem, url_file_stem(mdd_url));

  // Numbers may be missing anywhere in the range, so every one is tried.
  for (int i = 1; i <= kMaxMddNumber; ++i) {
    if (!members.exists(i)) continue;
    MDX_ASSIGN_OR_RETURN(ZdbReader member, open_member(members.url_of(i), seen));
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
