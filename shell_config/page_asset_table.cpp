#include "shell_config/page_asset_table.h"

#include <brotli/decode.h>

namespace quillory {
namespace page_files {
const std::vector<EmbeddedFile>& pages();  // generated from pages/ by the build
}

const EmbeddedFile* PageAssetTable::find(std::string_view key) const {
  for (const EmbeddedFile& file : files_) {
    if (file.key == key) return &file;
  }
  return nullptr;
}

std::optional<std::string> PageAssetTable::read(std::string_view key) const {
  const EmbeddedFile* file = find(key);
  if (file == nullptr) return std::nullopt;
  return brotli_decompress(file->stored, file->plain_size);
}

std::optional<std::string> brotli_decompress(std::string_view stream, size_t plain_size) {
  // One spare byte tells a stream that would grow past the recorded size from an exact one.
  std::string out(plain_size + 1, '\0');
  size_t decoded = out.size();
  const BrotliDecoderResult result =
      BrotliDecoderDecompress(stream.size(), reinterpret_cast<const uint8_t*>(stream.data()), &decoded,
                              reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != plain_size) return std::nullopt;
  out.resize(decoded);
  return out;
}

const PageAssetTable& embedded_page_assets() {
  static const PageAssetTable table(page_files::pages());
  return table;
}

}  // namespace quillory
