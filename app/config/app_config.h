// The persistent configuration as data: the imported dictionaries, the named groups, the
// current group and the excluded dictionaries. Reading, writing and the default content are in
// config_file.h; the live copy is `AppState::config`, saved by app/core/config_store.h.
//
// Thread safety: plain values. The shared copy is only touched under its lock.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillory {

// One imported dictionary.
struct DictMeta {
  std::string id;    // the absolute path of the .mdx file: the dictionary's identity everywhere
  std::string name;  // the display name

  bool operator==(const DictMeta&) const = default;
};

// Group name -> dictionary ids, in insertion (display) order. Names are unique and compared
// byte for byte; each list is in display and search order and may hold any ids.
class GroupMap {
 public:
  using Entry = std::pair<std::string, std::vector<std::string>>;
  using value_type = Entry;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  GroupMap() = default;
  GroupMap(std::initializer_list<Entry> entries) {
    for (const Entry& e : entries) insert_or_assign(e.first, e.second);
  }

  bool empty() const { return entries_.empty(); }
  size_t size() const { return entries_.size(); }
  iterator begin() { return entries_.begin(); }
  iterator end() { return entries_.end(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }
  // The first group in map order; the map must not be empty.
  const Entry& front() const { return entries_.front(); }

  // The id list of the group, or null when there is no group of that name.
  std::vector<std::string>* find(std::string_view name) {
    auto it = position(name);
    return it == entries_.end() ? nullptr : &it->second;
  }
  const std::vector<std::string>* find(std::string_view name) const {
    return const_cast<GroupMap*>(this)->find(name);
  }
  bool contains(std::string_view name) const { return find(name) != nullptr; }

  // A new name is added at the end; an existing one keeps its position and takes the new list.
  std::vector<std::string>& insert_or_assign(std::string name, std::vector<std::string> ids) {
    auto it = position(name);
    if (it != entries_.end()) {
      it->second = std::move(ids);
      return it->second;
    }
    entries_.emplace_back(std::move(name), std::move(ids));
    return entries_.back().second;
  }

  // Removes the group; false when there was none. The others keep their order.
  bool erase(std::string_view name) {
    auto it = position(name);
    if (it == entries_.end()) return false;
    entries_.erase(it);
    return true;
  }

  bool operator==(const GroupMap&) const = default;

 private:
  std::vector<Entry>::iterator position(std::string_view name) {
    return std::find_if(entries_.begin(), entries_.end(),
                        [name](const Entry& e) { return e.first == name; });
  }

  std::vector<Entry> entries_;
};

// The configuration of dict_groups.json; the fields in the order of the file's keys.
struct AppConfig {
  std::vector<DictMeta> all_dicts;  // every dictionary ever imported, in import order
  GroupMap groups;
  std::string current_group;  // may name no group: readers then see an empty list
  std::vector<std::string> excluded;  // dictionaries taken out of use

  bool operator==(const AppConfig&) const = default;
};

}  // namespace quillory
