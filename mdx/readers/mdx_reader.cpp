#include "mdx/readers/mdx_reader.h"

#include <utility>

#include "mdx/utils/diagnostics.h"
#include "mdx/utils/io_utils.h"

namespace mdx {

namespace {

// Builds the text only when someone listens.
void emit_open_diagnostic(DiagnosticLevel level, std::string_view before, const MdxError& error,
                          std::string_view after) {
  emit_diagnostic_lazily(level, kMdxReaderDiagnosticTarget, [&] {
    std::string text(before);
    text += error.describe();
    text += after;
    return text;
  });
}

}  // namespace

MdxReader::MdxReader(ZdbReader db, std::string file_stem, Url url,
                     std::optional<CompactStylesheet> stylesheet, std::optional<MddReader> mdd,
                     std::optional<FtsIndex> fts_index)
    : db_(std::move(db)),
      file_stem_(std::move(file_stem)),
      url_(std::move(url)),
      stylesheet_(std::move(stylesheet)),
      mdd_(std::move(mdd)),
      fts_index_(std::move(fts_index)) {}

Result<std::unique_ptr<MdxReader>> MdxReader::open(const Url& url) {
  MDX_ASSIGN_OR_RETURN(BufferedFileReader file, open_url_file(url));
  MDX_ASSIGN_OR_RETURN(ZdbReader db, ZdbReader::open(std::move(file)));
  std::vector<OpenedFile> files{{url_to_file_path(url).value_or(std::string()), db.file_status()}};

  std::optional<MddReader> mdd;
  std::optional<UnreadableResourceFile> unreadable;
  {
    MddChainFiles chain;
    Result<MddReader> opened = MddReader::open(url_with_extension(url, "mdd"), &chain);
    files.insert(files.end(), chain.files.begin(), chain.files.end());
    if (opened) {
      mdd.emplace(std::move(opened).value());
    } else {
      unreadable = UnreadableResourceFile{chain.failed_path, opened.error()};
      emit_open_diagnostic(DiagnosticLevel::kWarning, "Failed to load MDD data database: ",
                           opened.error(), ". Data resources will not be available.");
    }
  }

  MDX_ASSIGN_OR_RETURN(std::string file_stem, url_file_stem(url));

  std::optional<CompactStylesheet> stylesheet;
  {
    MDX_ASSIGN_OR_RETURN(CompactStylesheet parsed,
                         parse_compact_stylesheet(db.info().header.stylesheet));
    if (!parsed.empty()) stylesheet.emplace(std::move(parsed));
  }

  std::optional<FtsIndex> fts_index;
  {
    Result<FtsIndex> opened = open_fts_index(url_with_extension(url, "idx"));
    if (opened) {
      fts_index.emplace(std::move(opened).value());
    } else {
      emit_open_diagnostic(DiagnosticLevel::kInfo, "Failed to load FTS index: ", opened.error(),
                           ". Full-text search will not be available.");
    }
  }

  std::unique_ptr<MdxReader> reader(new MdxReader(std::move(db), std::move(file_stem), url,
                                                  std::move(stylesheet), std::move(mdd),
                                                  std::move(fts_index)));
  reader->files_ = std::move(files);
  reader->unreadable_ = std::move(unreadable);
  return reader;
}

Result<std::string> MdxReader::read_styled_text(const KeyEntry& entry, bool apply_stylesheet) {
  MDX_ASSIGN_OR_RETURN(std::string text, db_.read_record_text(entry, /*follow_links=*/true));
  if (apply_stylesheet && stylesheet_) return apply_compact_stylesheet(text, *stylesheet_);
  return text;
}

Result<std::string> MdxReader::entry_html(const KeyEntry& entry) {
  switch (db_.info().header.content_type) {
    case DbContentType::kHtml:
      return read_styled_text(entry, /*apply_stylesheet=*/true);
    case DbContentType::kText: {
      MDX_ASSIGN_OR_RETURN(std::string text, read_styled_text(entry, /*apply_stylesheet=*/true));
      std::string html;
      html.reserve(1024);
      text_to_html(text, html);
      return html;
    }
    case DbContentType::kBinary:
      break;
  }
  return Err(MdxError::invalid_data_format("Db content type is not supported"));
}

size_t MdxReader::held_bytes() {
  size_t bytes = sizeof(MdxReader) + db_.held_bytes();
  if (mdd_) {
    for (size_t i = 0; i < mdd_->size(); ++i) bytes += mdd_->member(i).held_bytes();
  }
  return bytes;
}

void MdxReader::clear_caches() {
  db_.clear_caches();
  if (mdd_) mdd_->clear_caches();
}

void text_to_html(std::string_view text, std::string& out) {
  // Every character replaced is ASCII, and UTF-8 never uses ASCII bytes inside a multi-byte
  // sequence, so working byte by byte is working character by character.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    switch (c) {
      case '"': out += "&quot;"; break;
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '\n': out += "<br>"; break;
      case '\\':
        if (i + 1 < text.size() && text[i + 1] == 'n') {
          out += "<br>";
          ++i;
        } else {
          out += '\\';
        }
        break;
      default: out += c; break;
    }
  }
}

}  // namespace mdx
