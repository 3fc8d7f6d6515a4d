// Writes the fuzzer's seed corpus: small dictionaries of every engine, compression and cipher,
// some with a resource file, made by the fixture writer at run time.
#include <cstdio>
#include <string>

#include "tests/fixtures/mdict_writer.h"
#include "tests/fuzz/fuzz_input.h"

namespace {

fixtures::DictDescription small_description(int engine, int compression, int cipher) {
  fixtures::DictDescription desc;
  desc.engine = engine;
  fixtures::BlockCoding coding;
  coding.compression = compression;
  coding.cipher = cipher;
  desc.key_blocks = coding;
  desc.record_blocks = coding;
  desc.key_index = fixtures::compressed(compression);
  desc.record_index = coding;
  desc.descriptors = fixtures::compressed(compression);
  desc.key_block_entries = 2;
  desc.record_block_size = 48;
  desc.entries = {{"apple", "<b>apple</b> <img src=\"a.png\">"},
                  {"Apple", "@@@LINK=apple"},
                  {"banana", "a yellow fruit"},
                  {"cherry", "@@@LINK=cherry"},
                  {"date", "<link rel=stylesheet href=\"b.css\">sweet"}};
  return desc;
}

fixtures::DictDescription small_mdd(int engine) {
  fixtures::DictDescription desc;
  desc.engine = engine;
  desc.key_block_entries = 1;
  desc.entries = {{"/a.png", std::string("\x89PNG\r\n\x1a\n", 8)}, {"/img/b.css", "b{}"}};
  return desc;
}

int written = 0;

bool save(const std::string& dir, const std::string& mdx, const std::string* mdd) {
  std::string bytes = mdx;
  if (mdd) {
    bytes += fuzzing::kMddMarker;
    bytes += *mdd;
  }
  const std::string path = dir + "/seed-" + std::to_string(written++);
  return fixtures::write_raw(path, bytes).has_value();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s CORPUS_DIR\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  for (int engine : {1, 2, 3}) {
    for (int compression = 0; compression <= 5; ++compression) {
      for (int cipher = 0; cipher <= 2; ++cipher) {
        auto desc = small_description(engine, compression, cipher);
        if (engine == 2 && cipher == 1) desc.encrypted = 2;  // scrambled key index
        if (engine != 3 && compression == 1) desc.encoding = "UTF-16LE";
        if (compression == 4) {
          desc.stylesheet = "1\n<b>\n</b>\n";
          desc.entries.push_back({"egg", "`1`bold`2`"});
        }
        auto mdx = fixtures::build_mdx(desc);
        if (!mdx.has_value()) {
          std::fprintf(stderr, "seed failed: %s\n", mdx.error().describe().c_str());
          return 1;
        }
        std::string mdd_bytes;
        const bool with_mdd = cipher == 0;
        if (with_mdd) {
          auto mdd = fixtures::build_mdd(small_mdd(engine));
          if (!mdd.has_value()) return 1;
          mdd_bytes = mdd->bytes;
        }
        if (!save(dir, mdx->bytes, with_mdd ? &mdd_bytes : nullptr)) return 1;
      }
    }
  }
  std::printf("%d seeds written to %s\n", written, dir.c_str());
  return 0;
}
