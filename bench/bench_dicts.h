// The benchmark dictionaries: deterministic headwords and records, written with the fixture
// writer into a cache folder outside the repository and reused while they are there.
//
// Headwords look like those of a large general dictionary: lower-case words of one to five
// syllables, capitalised names, phrases with spaces, hyphens and apostrophes, accented Latin
// words and a few Greek, Cyrillic and CJK ones. Records are HTML of a fixed byte length.
// Everything follows from the seed, so a file regenerated elsewhere has the same bytes.
//
// Thread safety: the functions are re-entrant; ensure_dictionary writes a file under a temporary
// name and renames it, so two runs at once at worst generate the same file twice.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mdx/utils/result.h"
#include "tests/fixtures/mdict_writer.h"

namespace bench {

struct DictionaryDef {
  std::string name;          // file stem in the cache folder
  int engine = 2;
  std::string encoding;      // "UTF-8" or "UTF-16LE"
  size_t entries = 0;
  uint64_t seed = 1;
  size_t record_bytes = 300;        // bytes of each record's HTML (UTF-8)
  size_t key_block_entries = 64;    // entries per key block
  size_t record_block_size = 16384; // decompressed bytes after which a record block closes
  // Stores one key this many key blocks before its place (0: every key in its place): taken
  // from the middle of a block into the middle of another, so every block's bounds stay in
  // order, as a writer that misplaced one key leaves a file.
  size_t moved_key_blocks = 0;
};

// The four dictionaries of the run: 1,000,000, 200,000 and 50,000 entries of engine 2 and
// 200,000 of engine 3.
std::vector<DictionaryDef> standard_dictionaries();

// A file of more than 1 MiB of keys stored out of order: 333,000 entries of engine 2 with one
// key 50 blocks before its place.
DictionaryDef disordered_dictionary();

// Small dictionaries for a group of many: number i (from 0) of n, 1,000 entries of engine 2
// with 40-byte records, all in the cache folder beside the others.
std::vector<DictionaryDef> many_dictionaries(size_t n);

// ${XDG_CACHE_HOME:-$HOME/.cache}/quillory-bench, or $QUILLORY_BENCH_CACHE when set.
std::string cache_dir();

// The file name of a definition, with the generator's version so that a changed generator never
// reuses an old file.
std::string dictionary_path(const DictionaryDef& def);

// The headwords and records of a definition, in generation order (the writer sorts them).
std::vector<fixtures::Entry> generate_entries(const DictionaryDef& def);

// The path of the dictionary, generating it first when the cache does not hold it.
mdx::Result<std::string> ensure_dictionary(const DictionaryDef& def, bool* generated = nullptr);

}  // namespace bench
