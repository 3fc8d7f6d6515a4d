#include "app/core/mdx_origins.h"

#include <glib.h>

namespace quillory {
namespace {

constexpr size_t kHostDigits = 32;  // 128 bits

}  // namespace

std::string dictionary_host(std::string_view dict_id) {
  gchar* digest = g_compute_checksum_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(dict_id.data()),
                                              dict_id.size());
  std::string host(digest, kHostDigits);
  g_free(digest);
  return host;
}

std::string dictionary_origin(std::string_view dict_id) {
  std::string origin(kMdxScheme);
  origin += "://";
  origin += dictionary_host(dict_id);
  return origin;
}

}  // namespace quillory
