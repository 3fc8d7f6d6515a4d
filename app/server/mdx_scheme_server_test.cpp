#include "app/server/mdx_scheme_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/base/percent_encoding.h"
#include "app/core/content_type.h"
#include "app/core/log.h"
#include "app/core/mdx_origins.h"
#include "app/dict/reader_cache.h"
#include "app/html/entry_page.h"
#include "app/server/mdx_routes.h"
#include "shell_config/page_asset_table.h"
#include "shell_config/shell_config.h"
#include "tests/fixtures/mdict_writer.h"
#include "tests/fixtures/temp_dir.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;
using testing::StartsWith;

constexpr char kPng[] = "\x89PNG\r\n\x1a\nlogo";

void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// --- the pieces of a route -----------------------------------------------------------------

TEST(ParseEntryIndexTest, AcceptsOnlyASignedDecimalInRange) {
  struct Case {
    std::string text;
    int64_t value;
  };
  const Case cases[] = {
      {"12", 12},   {"+12", 12},  {"-0", 0},     {"-7", -7},  {"007", 7},
      {"", -1},     {"+", -1},    {"-", -1},     {"12a", -1}, {" 1", -1},
      {"1 ", -1},   {"0x1", -1},  {"1.0", -1},   {"++1", -1},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", -1},
      {"-9223372036854775808", INT64_MIN},
      {"-9223372036854775809", -1},
      {"99999999999999999999999", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_entry_index(c.text), c.value) << c.text;
}

TEST(ResourceCandidatePathsTest, TriesBothBasesInTheFixedOrder) {
  EXPECT_THAT(resource_candidate_paths("\\img\\A.png"),
              ElementsAre("/img/A.png", "//img/A.png", "\\img\\A.png", "\\\\img\\A.png",
                          "/\\img\\A.png", "img/a.png", "/img/a.png", "img\\a.png",
                          "\\img\\a.png", "/img\\a.png"));
  // Without separators t is s, so repeats are left out; base B lower-cases beyond ASCII.
  EXPECT_THAT(resource_candidate_paths("/ΣÄ.png"),
              ElementsAre("ΣÄ.png", "/ΣÄ.png", "\\ΣÄ.png", "σä.png", "/σä.png", "\\σä.png"));
}

// --- the server over fixture dictionaries -------------------------------------------------

// A program folder with the log, a dictionary folder holding Lexicon.mdx with its Lexicon.mdd
// and loose files, a second dictionary without resource files, and a folder of files that no
// request may reach.
class MdxSchemeServerTest : public testing::Test {
 protected:
  void SetUp() override {
    thread_reader_cache().clear();
    fs::create_directories(program_dir());
    fs::create_directories(dict_dir());

    fixtures::DictDescription desc;
    desc.entries = {
        {"apple", "<p>APPLE</p><img src=\"img/logo.png\">"},
        {"banana", "<p>BANANA</p>"},
        {"cherry", "<p>CHERRY</p>"},
    };
    ASSERT_TRUE(fixtures::write_mdx(lexicon(), desc).has_value());

    fixtures::DictDescription resources;
    resources.entries = {
        {"\\img\\logo.png", kPng},
        {"\\style.css", "body{color:red}"},
        {"\\A", "capital-a"},
        {"\\.fonts\\notes.txt", "mdd-notes"},  // the .mdd is the dictionary's own: served as stored
    };
    ASSERT_TRUE(fixtures::write_mdd(fixtures::mdd_path(lexicon()), resources).has_value());

    fixtures::DictDescription plain;
    plain.entries = {{"word", "<p>WORD</p>"}};
    ASSERT_TRUE(fixtures::write_mdx(plain_dict(), plain).has_value());

    write_file(dict_dir() / "Pics" / "Photo.JPG", "jpeg-bytes");
    write_file(dict_dir() / "sound.mp3", "mp3-bytes");
    write_file(outside_dir() / "secret.txt", "secret");
    write_file(outside_dir() / "secret.png", "secret");

    AppConfig config;
    config.all_dicts = {{lexicon(), "Lexicon"}, {plain_dict(), "Plain"}};
    config.groups.insert_or_assign("默认分组", {lexicon(), missing_dict()});
    config.current_group = "默认分组";
    state_ = std::make_unique<AppState>(program_dir(), config, VariantTable{},
                                        program_dir() / kLogFileName);
  }

  void TearDown() override { thread_reader_cache().clear(); }

  fs::path program_dir() const { return fs::path(dir_.path()) / "program"; }
  fs::path dict_dir() const { return fs::path(dir_.path()) / "dicts"; }
  fs::path outside_dir() const { return fs::path(dir_.path()) / "outside"; }
  std::string lexicon() const { return (dict_dir() / "Lexicon.mdx").native(); }
  std::string plain_dict() const { return (dict_dir() / "Plain.mdx").native(); }
  // Known to the configuration (in a group only) but never written.
  std::string missing_dict() const { return (dict_dir() / "Missing.mdx").native(); }

  // A request on the protocol base's host, or on another origin.
  SchemeResponse get(std::string_view path_and_query, std::string_view origin = kProtocolBase) {
    return handle_mdx_request(*state_, std::string(origin) + std::string(path_and_query));
  }
  // Entry pages and resources on the dictionary's own origin, unless another is given.
  SchemeResponse entry(const std::string& id, std::string_view query, std::optional<std::string> origin = {}) {
    return get("/entry/" + percent_encode(id) + "?" + std::string(query), origin.value_or(dictionary_origin(id)));
  }
  // The resource path is put into the URL as given (already encoded as the test needs).
  SchemeResponse resource(const std::string& id, std::string_view encoded_path,
                          std::optional<std::string> origin = {}) {
    return get("/mdd/" + percent_encode(id) + "/" + std::string(encoded_path), origin.value_or(dictionary_origin(id)));
  }

  std::string log_text() const { return read_file(program_dir() / kLogFileName); }

  fixtures::TempDir dir_;
  std::unique_ptr<AppState> state_;
};

// What every answer carries besides its type: the policy of what a page may reach, and the one
// origin besides its own that may read it (the main page's).
constexpr char kPolicy[] =
    "default-src 'self'; script-src 'self' 'unsafe-inline' 'unsafe-eval' mdx://localhost; "
    "style-src 'self' 'unsafe-inline' mdx://localhost http: https: data:; img-src 'self' http: https: data: blob:; "
    "font-src 'self' http: https: data:; media-src 'self' http: https: data: blob:; connect-src 'self'; "
    "form-action 'self'";

void expect_not_found(const SchemeResponse& response, std::string_view body) {
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, body);
  EXPECT_THAT(response.headers,
              ElementsAre(Pair("Content-Type", kPlainTextContentType), Pair("Content-Security-Policy", kPolicy),
                          Pair("Access-Control-Allow-Origin", kPageOrigin)));
}

void expect_ok(const SchemeResponse& response, std::string_view type, std::string_view body) {
  EXPECT_EQ(response.status, 200) << response.body;
  EXPECT_EQ(response.body, body);
  EXPECT_THAT(response.headers,
              ElementsAre(Pair("Content-Type", std::string(type)), Pair("Content-Security-Policy", kPolicy),
                          Pair("Access-Control-Allow-Origin", kPageOrigin)));
}

TEST_F(MdxSchemeServerTest, RoutesByCaseSensitivePrefixes) {
  struct Case {
    std::string path;
    std::string body;
  };
  const Case cases[] = {
      {"/Static/entry.js", "未知的 mdx 协议路径"}, {"/mdd", "未知的 mdx 协议路径"},
      {"/entry", "未知的 mdx 协议路径"},         {"/", "未知的 mdx 协议路径"},
      {"", "未知的 mdx 协议路径"},               {"/static", "未知的 mdx 协议路径"},
      {"/static/ENTRY.JS", "未知静态资源"},      {"/static/entry.jsx", "未知静态资源"},
      {"/static/", "未知静态资源"},              {"/static/custom.css/", "未知静态资源"},
      {"/static/sub/entry.js", "未知静态资源"},  {"/static/index.html", "未知静态资源"},
      {"/static/deskhost-bridge.js", "未知静态资源"}, {"/mdd/", "资源路径为空"},
      {"/mdd/some-id", "资源路径为空"},          {"/mdd/some-id/", "资源路径为空"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    expect_not_found(get(c.path), c.body);
  }
  EXPECT_TRUE(take_pending_errors(*state_).empty());
}

TEST_F(MdxSchemeServerTest, ServesTheBuiltInPageFilesWithTheirTypes) {
  const std::pair<std::string, std::string> files[] = {
      {"search.js", kJavascriptContentType},
      {"entry.js", kJavascriptContentType},
      {"selection.js", kJavascriptContentType},
      {"entry.css", kCssContentType},
      {"base.css", kCssContentType},
  };
  for (const auto& [name, type] : files) {
    SCOPED_TRACE(name);
    expect_ok(get("/static/" + name + "?v=1"), type, *builtin_static_file(name));
  }
}

// The main page's script and sheet: the asset table's joined files (the views' scripts, the
// sheets), byte for byte; shell_config/page_asset_table_test.cpp proves those the files that
// index.html loads, joined in its order.
TEST_F(MdxSchemeServerTest, ServesTheMainPagesJoinedScriptAndSheet) {
  struct Case {
    std::string name;
    std::string type;
    std::string first;  // the file the join begins with
  };
  const Case cases[] = {{"app.js", kJavascriptContentType, "base.js"}, {"style.css", kCssContentType, "base.css"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<std::string> joined = embedded_page_assets().read("/" + c.name);
    ASSERT_TRUE(joined.has_value());
    const std::optional<std::string> first = embedded_page_assets().read("/" + c.first);
    ASSERT_TRUE(first.has_value());
    EXPECT_GT(joined->size(), first->size());
    EXPECT_TRUE(joined->starts_with(*first));
    expect_ok(get("/static/" + c.name), c.type, *joined);
  }
}

TEST_F(MdxSchemeServerTest, ReadsCustomCssAtEveryRequestAndFallsBack) {
  const std::string fallback = "/* 将 custom.css 放在 exe 同目录即可覆盖词典字体 */";
  ASSERT_EQ(fallback.size(), 65u);
  expect_ok(get("/static/custom.css"), kCssContentType, fallback);

  write_file(program_dir() / "custom.css", "body{font:1px}\xFF");  // served unchecked
  expect_ok(get("/static/custom.css"), kCssContentType, "body{font:1px}\xFF");
  write_file(program_dir() / "custom.css", "");
  expect_ok(get("/static/custom.css"), kCssContentType, "");

  fs::remove(program_dir() / "custom.css");
  fs::create_directory(program_dir() / "custom.css");  // exists but cannot be read as a file
  expect_ok(get("/static/custom.css"), kCssContentType, fallback);
}

// --- /entry/ ------------------------------------------------------------------------------

TEST_F(MdxSchemeServerTest, EntrySelectsByIndexElseByKey) {
  struct Case {
    std::string query;
    std::string marker;
  };
  const Case cases[] = {
      {"idx=1&k=banana", "BANANA"},
      {"idx=1", "BANANA"},            // an index alone
      {"idx=%2B1", "BANANA"},         // "+1"
      // An index that names another headword, or none, is one of an older version of the
      // dictionary: the key is sought instead.
      {"idx=1&k=cherry", "CHERRY"},
      {"idx=7&k=cherry", "CHERRY"},
      {"idx=-0&k=apple", "APPLE"},
      {"idx=-5&k=cherry", "CHERRY"},  // any negative index seeks by key
      {"idx=1a&k=cherry", "CHERRY"},
      {"idx=&k=cherry", "CHERRY"},
      {"idx=-&k=cherry", "CHERRY"},
      {"idx=99999999999999999999&k=cherry", "CHERRY"},
      {"k=apple", "APPLE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const SchemeResponse response = entry(lexicon(), c.query);
    EXPECT_EQ(response.status, 200) << response.body;
    EXPECT_EQ(response.header("Content-Type"), kHtmlContentType);
    EXPECT_EQ(response.header("Access-Control-Allow-Origin"), kPageOrigin);
    EXPECT_EQ(response.header("Content-Security-Policy"), kPolicy);
    EXPECT_THAT(response.body, HasSubstr(c.marker));
  }
  EXPECT_TRUE(take_pending_errors(*state_).empty());
}

TEST_F(MdxSchemeServerTest, EntryIsTheRenderedPageWithTheIframeId) {
  const SchemeResponse named = entry(lexicon(), "ifid=dict-iframe-3&idx=0");
  EXPECT_EQ(named.body, render_entry_page("<p>APPLE</p><img src=\"img/logo.png\">", lexicon(),
                                          "dict-iframe-3"));
  EXPECT_THAT(named.body, HasSubstr("<base href=\"" + dictionary_origin(lexicon()) + "/mdd/" +
                                    percent_encode(lexicon()) + "/\">"));

  EXPECT_THAT(entry(lexicon(), "idx=0").body, HasSubstr("data-iframe-id=\"dict-iframe-0\""));
  EXPECT_THAT(entry(lexicon(), "ifid=&idx=0").body, HasSubstr("data-iframe-id=\"\""));
}

TEST_F(MdxSchemeServerTest, EntryFailureLogsQueuesAndAnswersWithTheErrorAlone) {
  const SchemeResponse response = entry(lexicon(), "idx=-1&k=durian&ifid=x");
  expect_not_found(response, "未找到词条");
  const std::string message = lexicon() + " #-1：未找到词条";
  EXPECT_THAT(take_pending_errors(*state_),
              ElementsAre(PendingError{"词条加载失败", message, "warning"}));
  EXPECT_THAT(log_text(), HasSubstr("] 词条加载失败 " + message + "\n"));
  EXPECT_THAT(log_text(), HasSubstr("] ERROR 词条加载失败: " + message + "\n"));

  // A headword gone from the dictionary since its index was handed out is said to be gone.
  expect_not_found(entry(lexicon(), "idx=1&k=durian"), "未找到词条");
  EXPECT_THAT(take_pending_errors(*state_),
              ElementsAre(PendingError{"词条加载失败", lexicon() + " #1：未找到词条", "warning"}));
}

TEST_F(MdxSchemeServerTest, EntryReportsIndexAndOpenErrorsWithTheLibraryText) {
  const SchemeResponse past_end = entry(lexicon(), "idx=7");
  EXPECT_EQ(past_end.status, 404);
  EXPECT_FALSE(past_end.body.empty());
  std::vector<PendingError> errors = take_pending_errors(*state_);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, lexicon() + " #7：" + past_end.body);

  // Known to the configuration, but no file: the open error, nothing cached.
  const SchemeResponse unopened = entry(missing_dict(), "k=x");
  EXPECT_EQ(unopened.status, 404);
  EXPECT_THAT(unopened.body, StartsWith("打开词典失败 " + missing_dict() + ": "));
  errors = take_pending_errors(*state_);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].message, missing_dict() + " #-1：" + unopened.body);
  EXPECT_FALSE(thread_reader_cache().contains(missing_dict()));
}

TEST_F(MdxSchemeServerTest, EntryOfAnIdTheConfigurationDoesNotKnowOpensNothing) {
  fixtures::DictDescription desc;
  desc.entries = {{"apple", "<p>STRAY</p>"}};
  const std::string stray = (outside_dir() / "Stray.mdx").native();
  ASSERT_TRUE(fixtures::write_mdx(stray, desc).has_value());
  const uint64_t opened = thread_reader_cache().open_count();

  // Our own refusal: nothing is logged or queued, however often a script asks.
  for (const std::string& id : {stray, std::string(), std::string("Lexicon.mdx"),
                                dict_dir().native() + "/./Lexicon.mdx"}) {
    SCOPED_TRACE(id);
    for (int i = 0; i < 3; ++i) expect_not_found(entry(id, "k=apple"), "未找到词条");
  }
  expect_not_found(get("/entry/"), "未找到词条");
  expect_not_found(get("/entry/", dictionary_origin("")), "未找到词条");
  EXPECT_THAT(take_pending_errors(*state_), testing::IsEmpty());
  EXPECT_EQ(log_text(), "");
  EXPECT_EQ(thread_reader_cache().open_count(), opened);
}

TEST_F(MdxSchemeServerTest, AnEntryFailureStillWaitingInTheQueueIsNotQueuedAgain) {
  const std::string by_key = lexicon() + " #-1：未找到词条";
  for (int i = 0; i < 50; ++i) expect_not_found(entry(lexicon(), "k=durian"), "未找到词条");
  EXPECT_EQ(entry(lexicon(), "idx=7").status, 404);  // another failure is queued on its own
  expect_not_found(entry(lexicon(), "k=fig"), "未找到词条");  // reads the same as the first
  std::vector<PendingError> errors = take_pending_errors(*state_);
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], (PendingError{"词条加载失败", by_key, "warning"}));
  EXPECT_THAT(errors[1].message, StartsWith(lexicon() + " #7："));
  const std::string log = log_text();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 4);  // two lines for each queued one

  // Once the page has taken it, the failure is reported again.
  expect_not_found(entry(lexicon(), "k=durian"), "未找到词条");
  EXPECT_THAT(take_pending_errors(*state_), ElementsAre(PendingError{"词条加载失败", by_key, "warning"}));
}

// --- /mdd/ --------------------------------------------------------------------------------

TEST_F(MdxSchemeServerTest, ResourceFromTheResourceFiles) {
  struct Case {
    std::string path;  // as it appears in the URL
    std::string type;
    std::string body;
  };
  const Case cases[] = {
      {"img/logo.png", "image/png", kPng},
      {"img%2Flogo.png", "image/png", kPng},
      {"%5Cimg%5Clogo.png", "image/png", kPng},
      {"IMG/Logo.PNG", "image/png", kPng},      // found under the lower-cased candidates
      {"%2541", kOctetStream, "capital-a"},     // decoded twice: "A"
      {"Style.CSS", kCssContentType, "body{color:red}"},  // stored bytes, not rewritten
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    expect_ok(resource(lexicon(), c.path), c.type, c.body);
  }
}

TEST_F(MdxSchemeServerTest, ResourceFallsBackToTheFolderWithoutRegardToCase) {
  struct Case {
    std::string id;
    std::string path;
    std::string type;
    std::string body;
  };
  const Case cases[] = {
      {lexicon(), "Pics/Photo.JPG", "image/jpeg", "jpeg-bytes"},
      {lexicon(), "pics/photo.jpg", "image/jpeg", "jpeg-bytes"},
      {lexicon(), "%5CPICS%5Cphoto.jpg", "image/jpeg", "jpeg-bytes"},  // never the drive root
      {lexicon(), "./pics//./PHOTO.jpg", "image/jpeg", "jpeg-bytes"},
      {plain_dict(), "SOUND.MP3", "audio/mpeg", "mp3-bytes"},        // no resource files at all
      {missing_dict(), "sound.mp3", "audio/mpeg", "mp3-bytes"},      // cannot be opened at all
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    expect_ok(resource(c.id, c.path), c.type, c.body);
  }
  expect_not_found(resource(lexicon(), "pics/none.jpg"), "MDD 中无此资源: pics/none.jpg");
  expect_not_found(resource(lexicon(), "Pics"), "MDD 中无此资源: Pics");  // a folder
  EXPECT_TRUE(take_pending_errors(*state_).empty());
}

TEST_F(MdxSchemeServerTest, RefusesPathsThatCouldLeaveTheFolder) {
  // ../outside/secret.txt, reached from the dictionary folder, is a real file.
  ASSERT_TRUE(fs::exists(dict_dir() / ".." / "outside" / "secret.txt"));
  const std::string secret = (outside_dir() / "secret.txt").native();
  struct Case {
    std::string path;  // in the URL
    std::string shown;  // decoded once
  };
  const Case cases[] = {
      {"..%2Foutside%2Fsecret.txt", "../outside/secret.txt"},
      {"%252E%252E%252Foutside%252Fsecret.txt", "%2E%2E%2Foutside%2Fsecret.txt"},
      {"%5C..%5Coutside%5Csecret.txt", "\\..\\outside\\secret.txt"},
      {"pics/..%5C..%5Coutside/secret.txt", "pics/..\\..\\outside/secret.txt"},
      {"C:/x", "C:/x"},
      {"%2F%2Fserver%2Fx", "//server/x"},
      {"%5C%5Cserver%5Cx", "\\\\server\\x"},
      {percent_encode(secret), secret},  // absolute: looked up inside the folder
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    expect_not_found(resource(lexicon(), c.path), "MDD 中无此资源: " + c.shown);
  }
}

TEST_F(MdxSchemeServerTest, NeverServesALinkThatResolvesOutsideTheFolder) {
  fs::create_symlink(outside_dir() / "secret.png", dict_dir() / "leak.png");
  fs::create_directory_symlink(outside_dir(), dict_dir() / "out");
  fs::create_symlink(dict_dir() / "sound.mp3", dict_dir() / "alias.mp3");
  for (const std::string path : {"leak.png", "LEAK.PNG", "out/secret.png", "OUT/Secret.png"}) {
    SCOPED_TRACE(path);
    expect_not_found(resource(lexicon(), path), "MDD 中无此资源: " + path);
  }
  expect_ok(resource(lexicon(), "Alias.mp3"), "audio/mpeg", "mp3-bytes");  // links inside are fine
}

// A file of the folder that is swapped, again and again, for a link to a file outside it: what
// is served is always the file inside or nothing, never the outside one. Before the server
// checked what it had opened, a swap between its check and its open leaked the outside file.
TEST_F(MdxSchemeServerTest, AFileSwappedForALinkDuringTheRequestNeverLeaksWhatLiesOutside) {
  const fs::path target = dict_dir() / "swap.png";
  const fs::path staged_file = dict_dir() / ".staged-file";
  const fs::path staged_link = dict_dir() / ".staged-link";
  write_file(target, "inside");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    while (!done.load()) {
      write_file(staged_file, "inside");
      fs::rename(staged_file, target);
      fs::create_symlink(outside_dir() / "secret.png", staged_link);
      fs::rename(staged_link, target);
    }
  });
  int served = 0;
  for (int i = 0; i < 3000; ++i) {
    const SchemeResponse response = resource(lexicon(), i % 2 == 0 ? "swap.png" : "SWAP.PNG");
    ASSERT_NE(response.body, "secret") << "request " << i;
    if (response.status == 200) {
      EXPECT_EQ(response.body, "inside");
      ++served;
    }
  }
  done = true;
  swapper.join();
  EXPECT_GT(served, 0);
}

TEST_F(MdxSchemeServerTest, ServesNoResourceOfAnIdTheConfigurationDoesNotKnow) {
  write_file(outside_dir() / "img" / "logo.png", "outside-png");
  const std::string stray = (outside_dir() / "x.mdx").native();
  const uint64_t opened = thread_reader_cache().open_count();
  for (const std::string& id : {stray, std::string("Lexicon.mdx"), std::string("/")}) {
    SCOPED_TRACE(id);
    expect_not_found(resource(id, "secret.txt"), "MDD 中无此资源: secret.txt");
    expect_not_found(resource(id, "img/logo.png"), "MDD 中无此资源: img/logo.png");
  }
  EXPECT_EQ(thread_reader_cache().open_count(), opened);
}

// Each dictionary is served on its own host only: a page cannot ask its own origin (or the
// protocol base) for another dictionary's entries or resources, and no dictionary's origin
// serves the page files or the user's style sheet.
TEST_F(MdxSchemeServerTest, EachDictionaryIsServedOnItsOwnHostOnly) {
  const std::string own_host = dictionary_host(lexicon());
  const uint64_t opened = thread_reader_cache().open_count();
  const std::string elsewhere[] = {
      std::string(kProtocolBase),
      dictionary_origin(plain_dict()),
      "mdx://" + own_host + ":1",
      "mdx://x@" + own_host,
      "mdx://" + own_host + "0",
      "mdx://%" + own_host,
      "mdx://",
  };
  for (const std::string& origin : elsewhere) {
    SCOPED_TRACE(origin);
    expect_not_found(entry(lexicon(), "idx=0", origin), "未找到词条");
    expect_not_found(resource(lexicon(), "img/logo.png", origin), "MDD 中无此资源: img/logo.png");
    expect_not_found(resource(lexicon(), "Pics/Photo.JPG", origin), "MDD 中无此资源: Pics/Photo.JPG");
  }
  EXPECT_EQ(thread_reader_cache().open_count(), opened);
  EXPECT_THAT(take_pending_errors(*state_), testing::IsEmpty());
  EXPECT_EQ(log_text(), "");

  // Hosts compare as WebKit's origins do, without regard to ASCII case.
  std::string upper = own_host;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_THAT(entry(lexicon(), "idx=0", "mdx://" + upper).body, HasSubstr("APPLE"));
  expect_ok(resource(lexicon(), "img/logo.png", "mdx://" + upper), "image/png", kPng);

  expect_not_found(get("/static/entry.css", dictionary_origin(lexicon())), "未知静态资源");
  expect_not_found(get("/static/custom.css", dictionary_origin(lexicon())), "未知静态资源");
  expect_ok(get("/static/entry.css", "mdx://LOCALHOST"), kCssContentType, *builtin_static_file("entry.css"));
}

// A dictionary saved in the home folder has the home folder as its folder: only files a page
// loads are served from it, nothing hidden, and the first refusal of each dictionary is logged.
TEST_F(MdxSchemeServerTest, TheFolderServesOnlyPageResourcesThatAreNotHidden) {
  write_file(dict_dir() / ".ssh" / "id_rsa", "private key");
  write_file(dict_dir() / ".config" / "quillory" / "dict_groups.json", "{}");
  write_file(dict_dir() / ".cache" / "thumbnails" / "face.png", "thumbnail");
  write_file(dict_dir() / "Documents" / "tax.txt", "tax");
  write_file(dict_dir() / "Documents" / "notes.json", "notes");
  write_file(dict_dir() / "quillory.log", "log");
  write_file(dict_dir() / "Pics" / ".hidden.png", "hidden");
  fs::create_symlink(dict_dir() / ".cache" / "thumbnails" / "face.png", dict_dir() / "Pics" / "face.png");
  fs::create_directory_symlink(dict_dir() / ".ssh", dict_dir() / "keys");
  const std::string refused[] = {
      ".ssh/id_rsa",      "%2ESSH/ID_RSA",     "%5C.ssh%5Cid_rsa",       ".config/quillory/dict_groups.json",
      ".cache/thumbnails/face.png", ".CACHE/Thumbnails/FACE.PNG", "Documents/tax.txt", "DOCUMENTS/TAX.TXT",
      "documents/notes.json", "quillory.log",   "Pics/.hidden.png",       "PICS/.HIDDEN.PNG",
      "Pics/face.png",    "keys/id_rsa",       "KEYS/ID_RSA",            "./.ssh/id_rsa",
  };
  for (const std::string& path : refused) {
    SCOPED_TRACE(path);
    const SchemeResponse response = resource(lexicon(), path);
    EXPECT_EQ(response.status, 404);
    EXPECT_THAT(response.body, StartsWith("MDD 中无此资源: "));
  }
  // What a page loads still comes from the folder, and the .mdd serves whatever it holds.
  expect_ok(resource(lexicon(), "PICS/photo.jpg"), "image/jpeg", "jpeg-bytes");
  expect_ok(resource(lexicon(), ".fonts/notes.txt"), "text/plain", "mdd-notes");

  const std::string refusal = "mdx: refused a file of the folder of " + lexicon() + ": ";
  std::string log = log_text();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
  EXPECT_THAT(log, HasSubstr(refusal));
  expect_not_found(resource(plain_dict(), "notes.json"), "MDD 中无此资源: notes.json");
  log = log_text();
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << log;
  EXPECT_THAT(log, HasSubstr("mdx: refused a file of the folder of " + plain_dict() + ": "));
  EXPECT_TRUE(take_pending_errors(*state_).empty());
}

TEST_F(MdxSchemeServerTest, ServeEntryPointHandsTheResponseToTheResponder) {
  auto shared = std::make_shared<AppState>(program_dir(), AppConfig{}, VariantTable{},
                                           program_dir() / kLogFileName);
  std::vector<int> statuses;
  const SchemeResponder respond = [&](SchemeResponse response) { statuses.push_back(response.status); };
  serve_mdx_request(shared, MdxRequest::parse("mdx://localhost/static/custom.css"), respond);
  serve_mdx_request(shared, MdxRequest::parse("mdx://localhost/nowhere"), respond);
  EXPECT_THAT(statuses, ElementsAre(200, 404));
}

}  // namespace
}  // namespace quillory
