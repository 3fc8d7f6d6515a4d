#include "app/config/config_file.h"

#include <cstddef>
#include <exception>
#include <iterator>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "app/base/text_result.h"
#include "platform/text/utf8.h"

namespace quillory {
namespace {

using json = nlohmann::json;

// Nesting deeper than this is refused rather than followed.
constexpr size_t kMaxDepth = 128;

// The library's exception text without its "[json.exception.name.id] " prefix.
std::string strip_library_prefix(std::string what) {
  if (!what.empty() && what[0] == '[') {
    size_t close = what.find("] ");
    if (close != std::string::npos) what.erase(0, close + 2);
  }
  return what;
}

// Hands the text to the JSON reader byte by byte and counts what it has consumed, so the reader's
// events can be placed in the text (its own position is not reported with events).
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* at, size_t* consumed) : at_(at), consumed_(consumed) {}
  reference operator*() const { return *at_; }
  CountingIterator& operator++() {
    ++at_;
    ++*consumed_;
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIterator& other) const { return at_ == other.at_; }
  bool operator!=(const CountingIterator& other) const { return at_ != other.at_; }

 private:
  const char* at_;
  size_t* consumed_;
};

// What a JSON value is read into.
enum class Shape {
  kConfig,      // AppConfig: object or array of up to 4
  kDictList,    // array of DictMeta
  kDictMeta,    // object or array of up to 2
  kGroups,      // object of name -> string array
  kVariants,    // object of character -> string array
  kStringList,  // array of strings
  kString,
  kSkip,        // any value, dropped
};

const char* expected_text(Shape shape) {
  switch (shape) {
    case Shape::kConfig: return "struct AppConfig";
    case Shape::kDictMeta: return "struct DictMeta";
    case Shape::kDictList:
    case Shape::kStringList: return "a sequence";
    case Shape::kGroups:
    case Shape::kVariants: return "a map";
    case Shape::kString: return "a string";
    case Shape::kSkip: break;
  }
  return "any value";
}

// Where the next value goes.
struct Slot {
  Shape shape = Shape::kSkip;
  std::string* text = nullptr;               // kString
  std::vector<std::string>* list = nullptr;  // kStringList
};

// An open object or array being filled.
struct Frame {
  Shape shape;
  bool array;
  uint32_t count = 0;  // arrays: elements so far; objects: bit set of the fields seen
  std::vector<std::string>* list = nullptr;  // kStringList
  Slot pending{};      // objects: the slot of the member whose key was read last
  size_t skip_depth = 0;  // kSkip: open containers inside the skipped value
};

// nlohmann SAX handler that reads the text straight into AppConfig or VariantTable, with the
// first error as "<description> at line L column C".
class ShapeReader {
 public:
  ShapeReader(std::string_view text, Shape top, AppConfig* config, VariantTable* variants)
      : text_(text), top_{top}, config_(config), variants_(variants) {}

  size_t* consumed() { return &consumed_; }
  const std::optional<std::string>& error() const { return error_; }

  // Records the first error; the text is placed at the last byte read so far.
  bool fail(std::string description) { return fail_at(consumed_, std::move(description)); }

  bool null() { return scalar("null"); }
  bool boolean(bool value) { return scalar(value ? "boolean `true`" : "boolean `false`"); }
  bool number_integer(json::number_integer_t value) {
    return number([&] { return "integer `" + std::to_string(value) + "`"; });
  }
  bool number_unsigned(json::number_unsigned_t value) {
    return number([&] { return "integer `" + std::to_string(value) + "`"; });
  }
  bool number_float(json::number_float_t, const json::string_t& token) {
    return number([&] { return "floating point `" + text::utf8_excerpt(token) + "`"; });
  }
  bool binary(json::binary_t&) { return fail("binary data is not JSON"); }

  bool string(json::string_t& value) {
    if (skipping()) return true;
    Slot slot;
    if (!take_slot(&slot)) return false;
    if (slot.shape == Shape::kSkip) return true;
    if (slot.shape != Shape::kString) return type_error(slot, "string \"" + text::utf8_excerpt(value) + "\"");
    *slot.text = std::move(value);
    return true;
  }

  bool start_object(std::size_t) { return start_container(/*array=*/false); }
  bool start_array(std::size_t) { return start_container(/*array=*/true); }

  // An object or an array begins: counted inside a skipped value, else given the frame of the
  // shape its slot expects. Records (a dictionary's, the configuration) come as either; groups
  // and variants only as objects, lists only as arrays.
  bool start_container(bool array) {
    if (!enter()) return false;
    if (skipping()) {
      ++frames_.back().skip_depth;
      return true;
    }
    Slot slot;
    if (!take_slot(&slot)) return false;
    switch (slot.shape) {
      case Shape::kSkip: frames_.push_back(Frame{Shape::kSkip, array, 0, nullptr, {}, 1}); return true;
      case Shape::kDictMeta: config_->all_dicts.emplace_back(); [[fallthrough]];
      case Shape::kConfig: frames_.push_back(Frame{slot.shape, array}); return true;
      case Shape::kGroups:
      case Shape::kVariants:
        if (array) break;
        frames_.push_back(Frame{slot.shape, false});
        return true;
      case Shape::kDictList:
        if (!array) break;
        frames_.push_back(Frame{slot.shape, true});
        return true;
      case Shape::kStringList:
        if (!array) break;
        frames_.push_back(Frame{slot.shape, true, 0, slot.list});
        return true;
      default: break;
    }
    return type_error(slot, array ? "sequence" : "map");
  }

  bool key(json::string_t& name) {
    if (skipping()) return true;
    Frame& frame = frames_.back();
    switch (frame.shape) {
      case Shape::kConfig: {
        static constexpr std::string_view kFields[] = {"all_dicts", "groups", "current_group", "excluded"};
        for (uint32_t i = 0; i < 4; ++i) {
          if (name != kFields[i]) continue;
          if (!mark_seen(frame, i, name)) return false;
          frame.pending = config_field(i);
          return true;
        }
        frame.pending = Slot{};
        return true;
      }
      case Shape::kDictMeta: {
        DictMeta& meta = config_->all_dicts.back();
        if (name == "id" || name == "name") {
          uint32_t i = name == "id" ? 0 : 1;
          if (!mark_seen(frame, i, name)) return false;
          frame.pending = Slot{Shape::kString, i == 0 ? &meta.id : &meta.name};
        } else {
          frame.pending = Slot{};
        }
        return true;
      }
      case Shape::kGroups:
        // A repeated name keeps its first place and takes the list read last.
        frame.pending = Slot{Shape::kStringList, nullptr, &config_->groups.insert_or_assign(name, {})};
        return true;
      case Shape::kVariants: {
        std::vector<std::string>& list = (*variants_)[name];
        list.clear();  // a repeated key keeps its last value
        frame.pending = Slot{Shape::kStringList, nullptr, &list};
        return true;
      }
      default:
        return fail("unexpected key");  // the reader only reports keys inside objects
    }
  }

  bool end_object() { return leave(); }
  bool end_array() { return leave(); }

  bool parse_error(std::size_t, const std::string& last_token, const nlohmann::detail::exception& e) {
    return fail(reader_message(e.what(), last_token));
  }

 private:
  // Strips the library's "[json.exception.parse_error.101] parse error at line 1, column 2: "
  // so only the description remains; the position is given our way. The reader quotes the
  // token it stopped in, which for a string left open is the rest of the file: only a piece of
  // it is kept.
  static std::string reader_message(std::string what, const std::string& last_token) {
    what = strip_library_prefix(std::move(what));
    if (what.rfind("parse error", 0) == 0) {
      size_t colon = what.find(": ");
      if (colon != std::string::npos) what.erase(0, colon + 2);
    }
    const std::string excerpt = text::utf8_excerpt(last_token);
    if (excerpt != last_token) {
      for (size_t at = what.find(last_token); at != std::string::npos; at = what.find(last_token, at + excerpt.size()))
        what.replace(at, last_token.size(), excerpt);
    }
    return what;
  }

  bool fail_at(size_t consumed, std::string description) {
    if (error_) return false;
    size_t at = consumed > 0 ? consumed - 1 : 0;
    size_t line = 1;
    size_t line_start = 0;
    for (size_t i = 0; i < at && i < text_.size(); ++i) {
      if (text_[i] == '\n') {
        ++line;
        line_start = i + 1;
      }
    }
    // The reader quotes what it last read, which may hold the very bytes that are not UTF-8;
    // the text goes to the page, so it is made valid.
    std::string text;
    text::append_utf8_repaired(description, text);
    error_ = std::move(text) + " at line " + std::to_string(line) + " column " +
             std::to_string(at - line_start + 1);
    return false;
  }

  bool skipping() const { return !frames_.empty() && frames_.back().shape == Shape::kSkip; }

  bool enter() {
    if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
    return true;
  }

  bool leave() {
    --depth_;
    Frame& frame = frames_.back();
    if (frame.shape == Shape::kSkip && --frame.skip_depth > 0) return true;
    frames_.pop_back();
    return true;
  }

  bool mark_seen(Frame& frame, uint32_t field, const std::string& name) {
    if (frame.count & (1u << field)) return fail("duplicate field `" + name + "`");
    frame.count |= 1u << field;
    return true;
  }

  Slot config_field(uint32_t index) {
    switch (index) {
      case 0: return Slot{Shape::kDictList};
      case 1: return Slot{Shape::kGroups};
      case 2: return Slot{Shape::kString, &config_->current_group};
      default: return Slot{Shape::kStringList, nullptr, &config_->excluded};
    }
  }

  // The slot of the value that starts now, or false after an error (an array too long).
  bool take_slot(Slot* slot) {
    if (frames_.empty()) {
      *slot = top_;
      return true;
    }
    Frame& frame = frames_.back();
    if (!frame.array) {
      *slot = frame.pending;
      frame.pending = Slot{};
      return true;
    }
    uint32_t index = frame.count++;
    switch (frame.shape) {
      case Shape::kConfig:
        if (index >= 4) return fail(length_error(index + 1, "struct AppConfig", 4));
        *slot = config_field(index);
        return true;
      case Shape::kDictList:
        *slot = Slot{Shape::kDictMeta};
        return true;
      case Shape::kDictMeta: {
        if (index >= 2) return fail(length_error(index + 1, "struct DictMeta", 2));
        DictMeta& meta = config_->all_dicts.back();
        *slot = Slot{Shape::kString, index == 0 ? &meta.id : &meta.name};
        return true;
      }
      case Shape::kStringList:
        *slot = Slot{Shape::kString, &frame.list->emplace_back()};
        return true;
      default:
        return fail("unexpected array element");
    }
  }

  static std::string length_error(uint32_t length, const char* what, int most) {
    return "invalid length " + std::to_string(length) + ", expected " + what + " with at most " +
           std::to_string(most) + " elements";
  }

  bool type_error(const Slot& slot, const std::string& unexpected) {
    return fail("invalid type: " + unexpected + ", expected " + expected_text(slot.shape));
  }

  bool scalar(const char* unexpected) {
    if (skipping()) return true;
    Slot slot;
    if (!take_slot(&slot)) return false;
    return slot.shape == Shape::kSkip || type_error(slot, unexpected);
  }

  // A number is only known once the byte after it was read; place its errors on its last byte.
  template <typename Describe>
  bool number(Describe describe) {
    if (skipping()) return true;
    Slot slot;
    if (!take_slot(&slot)) return false;
    if (slot.shape == Shape::kSkip) return true;
    size_t end = consumed_;
    if (end > 0 && std::string_view("0123456789+-.eE").find(text_[end - 1]) == std::string_view::npos)
      --end;
    return fail_at(end, "invalid type: " + describe() + ", expected " + expected_text(slot.shape));
  }

  std::string_view text_;
  Slot top_;
  AppConfig* config_;
  VariantTable* variants_;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  size_t consumed_ = 0;
  std::optional<std::string> error_;
};

// Runs the reader over the text; the error text on failure.
std::optional<std::string> read_shape(std::string_view text, Shape top, AppConfig* config,
                                      VariantTable* variants) {
  ShapeReader reader(text, top, config, variants);
  // The JSON reader skips a leading UTF-8 byte-order mark, which many editors write: the file is
  // read as if it were absent. Its bytes are still counted, so places are those of the file.
  try {
    CountingIterator first(text.data(), reader.consumed());
    CountingIterator last(text.data() + text.size(), reader.consumed());
    bool ok = json::sax_parse(first, last, &reader, json::input_format_t::json, /*strict=*/true);
    if (!ok && !reader.error()) reader.fail("invalid JSON");
  } catch (const std::exception& e) {
    reader.fail(e.what());
  }
  return reader.error();
}

}  // namespace

AppConfig default_config() {
  AppConfig config;
  config.groups.insert_or_assign(kDefaultGroupName, {});
  config.current_group = kDefaultGroupName;
  return config;
}

TextResult<std::string> serialize_config(const AppConfig& config) {
  try {
    using ordered = nlohmann::ordered_json;
    ordered dicts = ordered::array();
    for (const DictMeta& meta : config.all_dicts) dicts.push_back(ordered{{"id", meta.id}, {"name", meta.name}});
    ordered groups = ordered::object();
    for (const auto& [name, ids] : config.groups) groups[name] = ids;
    ordered root = ordered::object();
    root["all_dicts"] = std::move(dicts);
    root["groups"] = std::move(groups);
    root["current_group"] = config.current_group;
    root["excluded"] = config.excluded;
    return root.dump(2);
  } catch (const std::exception& e) {
    return Err(strip_library_prefix(e.what()));
  }
}

TextResult<AppConfig> parse_app_config(std::string_view bytes) {
  AppConfig config;
  if (std::optional<std::string> error = read_shape(bytes, Shape::kConfig, &config, nullptr))
    return Err(std::move(*error));
  return config;
}

TextResult<VariantTable> parse_variant_table(std::string_view bytes) {
  VariantTable table;
  if (std::optional<std::string> error = read_shape(bytes, Shape::kVariants, nullptr, &table))
    return Err(std::move(*error));
  return table;
}

}  // namespace quillory
