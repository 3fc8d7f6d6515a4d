#include "app/config/config_copies.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/base/utc_timestamp.h"
#include "app/config/config_file.h"
#include "platform/os/files.h"
#include "platform/os/folder_listing.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kCopySuffix = ".bak";
// Names tried before giving up: a race with another writer of copies costs one each.
constexpr int kMaxSequence = 100;

// The stamp and sequence of a copy's name, or nullopt for any other name.
std::optional<std::pair<std::string, int>> copy_order(std::string_view name) {
  const std::string prefix = std::string(kConfigFileName) + ".";
  if (name.size() < prefix.size() + kCopySuffix.size() || name.substr(0, prefix.size()) != prefix ||
      name.substr(name.size() - kCopySuffix.size()) != kCopySuffix)
    return std::nullopt;
  std::string_view middle = name.substr(prefix.size(), name.size() - prefix.size() - kCopySuffix.size());
  auto digits = [](std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  if (middle.size() < 15 || !digits(middle.substr(0, 8)) || middle[8] != '-' || !digits(middle.substr(9, 6)))
    return std::nullopt;
  std::string stamp(middle.substr(0, 15));
  std::string_view rest = middle.substr(15);
  if (rest.empty()) return std::pair{stamp, 1};
  if (rest[0] != '-' || !digits(rest.substr(1)) || rest.size() > 6) return std::nullopt;
  return std::pair{stamp, std::stoi(std::string(rest.substr(1)))};
}

struct Copy {
  std::pair<std::string, int> order;  // stamp, then sequence: the order they were made in
  fs::path path;
  bool regular;
};

std::vector<Copy> list_copies(const fs::path& folder) {
  std::vector<Copy> copies;
  os::OsResult<os::FolderListing> listing = os::FolderListing::open(folder);
  if (!listing) return copies;
  while (std::optional<std::string_view> name = listing->next()) {
    std::optional<std::pair<std::string, int>> order = copy_order(*name);
    if (!order) continue;
    fs::path path = folder / *name;
    const bool regular = os::is_regular_file_itself(path);
    copies.push_back(Copy{std::move(*order), std::move(path), regular});
  }
  std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) { return a.order < b.order; });
  return copies;
}

// Removes copies (regular files only: an entry moved aside stays) until `keep` remain counting
// the new one, made in the second `now`: first those dated after it, which a clock once set
// wrong made, furthest ahead first; then the oldest.
void prune_copies(const fs::path& folder, const fs::path& newest, const std::string& now, size_t keep) {
  std::vector<Copy> copies = list_copies(folder);
  std::erase_if(copies, [&newest](const Copy& copy) { return !copy.regular || copy.path == newest; });
  if (copies.size() + 1 <= keep) return;
  const auto ahead = std::stable_partition(copies.begin(), copies.end(),
                                           [&now](const Copy& copy) { return copy.order.first > now; });
  std::reverse(copies.begin(), ahead);
  for (size_t i = 0; i < copies.size() + 1 - keep; ++i) {
    // A copy that cannot be removed stays until a later copy prunes again.
    (void)os::remove_file(copies[i].path);
  }
}

std::string stamp_of(uint64_t ticks) { return copy_order(config_copy_name(ticks, 1))->first; }

// Runs place(path) with the first dated name it can take (EEXIST moves on to the next one). The
// sequence starts above every copy of the same second, so that names keep the order of making
// even once older ones are pruned.
TextResult<fs::path> at_free_name(const fs::path& folder, uint64_t ticks,
                                  const std::function<os::OsResult<void>(const fs::path&)>& place) {
  const std::string stamp = stamp_of(ticks);
  int sequence = 1;
  for (const Copy& copy : list_copies(folder)) {
    if (copy.order.first == stamp) sequence = std::max(sequence, copy.order.second + 1);
  }
  os::OsError failure{EEXIST};
  for (int tries = 0; tries < kMaxSequence && failure.errnum == EEXIST; ++tries, ++sequence) {
    fs::path path = folder / config_copy_name(ticks, sequence);
    os::OsResult<void> placed = place(path);
    if (placed) return path;
    failure = placed.error();
  }
  return Err(failure.text());
}

}  // namespace

std::string config_copy_name(uint64_t ticks, int sequence) {
  std::string stamp;
  for (char c : format_utc_timestamp(ticks)) {  // "YYYY-MM-DD hh:mm:ss" -> "YYYYMMDD-hhmmss"
    if (c == ' ') stamp += '-';
    else if (c != '-' && c != ':') stamp += c;
  }
  std::string name = std::string(kConfigFileName) + "." + stamp;
  if (sequence > 1) name += "-" + std::to_string(sequence);
  return name + std::string(kCopySuffix);
}

TextResult<fs::path> keep_config_copy(const fs::path& folder, std::string_view bytes, uint64_t ticks) {
  TextResult<fs::path> copy =
      at_free_name(folder, ticks, [bytes](const fs::path& path) { return os::write_new_file_atomically(path, bytes); });
  if (copy.has_value()) prune_copies(folder, *copy, stamp_of(ticks), kKeptConfigCopies);
  return copy;
}

TextResult<fs::path> move_config_aside(const fs::path& folder, uint64_t ticks) {
  const fs::path from = folder / kConfigFileName;
  return at_free_name(folder, ticks, [&from](const fs::path& path) { return os::rename_without_replacing(from, path); });
}

}  // namespace quillory
