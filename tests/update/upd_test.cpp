// The updater against the scripted update service (which refuses requests
// not signed as the host must sign them), and the apply step on real files
// with a stand-in program that records how it was started.
#include <gtest/gtest.h>

#include <cjson/cJSON.h>

#include <string>
#include <vector>

#include "config/cfg.h"
#include "foundation/json.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "support/backend.h"
#include "support/host_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "sys/crypto.h"
#include "sys/files.h"
#include "sys/http.h"
#include "sys/process.h"
#include "update/upd.h"

namespace {

// The service is always started with this secret; a test that writes another one into the settings
// gets requests the service refuses as badly signed.
constexpr const char* kSecret = "s3cret-key";

// Unlike an exact match, this finds `part` anywhere in any log entry, walking the entries from
// index 0 until hx_log_at reports no more, so callers can check just the tail of a long line.
bool logged(const std::string& part) {
  hx_log_entry e;
  for (int i = 0; hx_log_at(i, &e); ++i) {
    if (std::string(e.text).find(part) != std::string::npos) return true;
  }
  return false;
}

// Hex digest of `data`, or an empty string when sys_crypto gives no value.
std::string sha256(const std::string& data) { return sys_sha256_hex(data).value_or(""); }

// The stand-in program's bytes with a tail that tells copies apart.
std::string probe_bytes(const char* tail) {
  std::string bytes;
  EXPECT_EQ(sys_read_file(HX_UPD_PROBE, 64 << 20, bytes), SysReadStatus::ok);
  return bytes + tail;
}

// Gives each test its own data directory with main/data in it, a 2000-entry log and dry run off;
// TearDown clears the program path and data dir so no test inherits another's.
class UpdFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    hx_set_data_dir(data_.path());
    hx_dir_create(hx_path_join(data_.path(), std::string("main") + HX_SEP + "data"));
    hx_log_init(2000);
    hx_upd_set_dryrun(false);
  }
  void TearDown() override {
    hx_upd_set_program_path("");
    hx_upd_set_dryrun(false);
    hx_log_shutdown();
    hx_set_data_dir("");
  }
  // Downloaded packages wait in "update" under the data directory; an empty name yields the
  // directory itself, which the tests list to prove nothing is left behind.
  std::string pending(const std::string& name = "") const {
    const std::string dir = hx_path_join(data_.path(), "update");
    return name.empty() ? dir : hx_path_join(dir, name);
  }
  // The settings file has an empty [设置] section and an [更新] section with the service address,
  // product id and signing secret, each line ending in CRLF. An ASSERT failing here only leaves
  // this helper, and the test goes on.
  void write_settings(const std::string& base, const std::string& secret) {
    ASSERT_TRUE(hx_write_file(hx_cfg_ini_path(), "[设置]\r\n[更新]\r\n服务地址=" + base +
                                                     "\r\n产品标识=tolvex-test\r\n签名密钥=" + secret + "\r\n"));
  }
  TempDir data_;
};

// ---- Rules ----

TEST(UpdRules, VersionsOriginsUrlsAndTheNextCommandLine) {
  // Up to 31 characters pass and 32 fail; a leading dot, a slash, a space, an empty string and
  // non-ASCII text are each rejected.
  for (const char* ok : {"8.1", "8.1-beta_2", "a", "1234567890123456789012345678901"}) {
    EXPECT_TRUE(hx_upd_version_valid(ok)) << ok;
  }
  for (const char* bad : {"", ".hidden", "8.1/../x", "8 1", "12345678901234567890123456789012", "版本"}) {
    EXPECT_FALSE(hx_upd_version_valid(bad)) << bad;
  }
  // Hosts compare without regard to case; a different port, a host with more labels after it, or a
  // missing scheme makes the origins differ.
  const struct {
    const char *a, *b;
    bool same;
  } origins[] = {{"https://Up.Example.com/pkg/x.exe", "https://up.example.com", true},
                 {"http://127.0.0.1:81/x", "http://127.0.0.1:8080/api", false},
                 {"https://up.example.com.evil.net/x", "https://up.example.com", false},
                 {"up.example.com/x", "https://up.example.com", false}};
  for (const auto& o : origins) EXPECT_EQ(hx_upd_same_origin(o.a, o.b), o.same) << o.a << " vs " << o.b;
  const struct {
    const char* url;
    bool allowed;
  } urls[] = {{"https://up.example.com", true}, {"HTTPS://up.example.com:8443/x", true},
              {"http://127.0.0.1:8080", true},  {"http://localhost/x", true},
              {"127.0.0.1:9000/x", true},       {"http://up.example.com", false},
              {"up.example.com/x", false},      {"http://127.0.0.1.evil.net/", false},
              {"ftp://127.0.0.1/", false}};
  for (const auto& u : urls) EXPECT_EQ(hx_upd_url_allowed(u.url), u.allowed) << u.url;
  // A stale --updated-pid names a process long gone: ours replaces it.
  EXPECT_EQ(hx_upd_next_args({"--dir=x"}, 42), (std::vector<std::string>{"--dir=x", "--updated", "--updated-pid=42"}));
  EXPECT_EQ(hx_upd_next_args({"--updated", "--updated-pid=7", "--debug"}, 42),
            (std::vector<std::string>{"--updated", "--debug", "--updated-pid=42"}));
  // The request body is fixed apart from product and hardware id: version 8.0, stable channel, an
  // empty fp_parts, and the OS name picked by the path separator.
  EXPECT_EQ(hx_upd_check_body("p", "h"),
            std::string(R"({"product_id":"p","hwid":"h","app_version":"8.0","os_info":")") +
                (HX_SEP == '\\' ? "Windows" : "Linux") +
                R"(","fp_parts":{},"channel":"stable","current_version":"8.0"})");
}

// ---- The check against the service ----

class UpdCheck : public UpdFixture {
 protected:
  void SetUp() override {
    UpdFixture::SetUp();
    std::string why;
    if (!Backend::available(&why)) GTEST_SKIP() << why;
    if (!sys_crypto_available()) GTEST_SKIP() << "no HTTP client or SHA-256 on this target: no update check here";
  }
  // Starts the service with this script and points the settings at it.
  void serve(const std::string& script, const std::string& secret = kSecret) {
    // Replacing service_ ends any service from an earlier call. Only the settings get `secret`, so
    // a mismatch with kSecret is how a badly signed request is produced.
    service_ = std::make_unique<Backend>(std::vector<std::string>{"--secret", kSecret}, script, Backend::Kind::update);
    ASSERT_GT(service_->port(), 0) << service_->output();
    // The service listens on loopback over plain http, which the URL rules allow without https.
    base_ = "http://127.0.0.1:" + std::to_string(service_->port());
    write_settings(base_, secret);
  }
  std::vector<std::string> records() const { return service_->records(); }
  std::unique_ptr<Backend> service_;
  std::string base_;
};

TEST_F(UpdCheck, EachAnswerGivesItsOutcome) {
  // The package is served as text at /pkg/8.1.exe, and /pkg/moved.exe only redirects to it, so a
  // download that does not follow redirects gets no bytes.
  const std::string package = "the new program's bytes";
  const std::string good = sha256(package);
  const std::string file = R"("files": {"/pkg/8.1.exe": {"text": ")" + package +
                           R"("}, "/pkg/moved.exe": {"redirect": "{base}/pkg/8.1.exe"}})";
  const struct {
    const char* what;
    std::string check;
    std::string line;  // the summary, or an error line before it
    // Only the package download is recorded as a GET, so any GET record means the package was
    // asked for.
    bool fetched;      // the package was asked for
  } cases[] = {
      {"up to date", R"({"reply": {"has_update": false}})", "版本检测：当前版本 8.0 —— 已是最新版，无需更新", false},
      {"optional", R"({"reply": {"has_update": true, "force": false, "latest_version": "8.2"}})",
       "版本检测：当前版本 8.0，服务端最新 8.2 —— 有新版本但不强制，暂不更新（需要时请手动更新）", false},
      {"version under its other name", R"({"reply": {"has_update": true, "version": "8.3"}})",
       "服务端最新 8.3 —— 有新版本但不强制", false},
      {"wrong hash",
       R"({"reply": {"has_update": true, "force": true, "latest_version": "8.1", "download_url": "{base}/pkg/8.1.exe", "sha256": ")" +
           std::string(64, '0') + R"("}})",
       "更新：下载包校验不过（期望 " + std::string(64, '0') + "，实际 " + good + "），已丢弃，不会替换程序", true},
      {"no download address",
       R"({"reply": {"has_update": true, "force": true, "latest_version": "8.1", "sha256": "ab"}})",
       "版本检测：当前版本 8.0，服务端最新 8.1 —— "
       "需要更新（强制），但本次服务端要求强制更新但没给下载地址或校验值，下次启动会重试",
       false},
      {"another origin",
       R"({"reply": {"has_update": true, "force": true, "latest_version": "8.1", "download_url": "http://127.0.0.2:1/x", "sha256": "ab"}})",
       "更新：服务端给的下载地址与更新服务不同源（http://127.0.0.2:1/x vs ", false},
      {"a redirected download is not followed",
       R"({"reply": {"has_update": true, "force": true, "latest_version": "8.1", "download_url": "{base}/pkg/moved.exe", "sha256": ")" +
           good + R"("}})",
       "（期望 " + good + "，实际 (算不出)）", true},
      {"HTTP 500", R"({"status": 500})", "本次未能确认是否为最新版（更新服务返回 HTTP 500）", false},
      {"a redirected check is not followed", R"({"redirect": "{base}/api/v1/check-update"})",
       "（更新服务返回 HTTP 302）", false},
      {"not JSON", R"({"raw": "<html>"})", "（响应不是合法 JSON）", false},
      {"no version", R"({"reply": {"has_update": true, "force": true}})", "（服务端没给版本号）", false},
      {"a version with a path in it", R"({"reply": {"has_update": true, "latest_version": "../8.1"}})",
       "（服务端给的版本号含非法字符）", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets a fresh service and a fresh log, so records and logged lines come from this
    // case alone.
    serve(R"({"check": )" + c.check + ", " + file + "}");
    hx_log_init(2000);
    HxUpdCheck said;
    // No case leaves a package waiting, so every outcome here returns 0.
    EXPECT_EQ(hx_upd_check_once(&said), 0);
    EXPECT_TRUE(logged(c.line)) << c.line;
    bool fetched = false;
    for (const std::string& r : records()) fetched = fetched || r.find(R"("method": "GET")") != std::string::npos;
    EXPECT_EQ(fetched, c.fetched);
    // A package that failed its hash is deleted, not left to be applied at the next start.
    EXPECT_TRUE(hx_list_dir(pending()).empty()) << "nothing is left waiting";
    ASSERT_FALSE(records().empty());
    // The first record is the check itself: even when the answer is an error, the request was
    // signed as the service expects.
    EXPECT_NE(records().front().find(R"("verdict": "ok")"), std::string::npos)
        << records().front() << service_->output();
  }
}

TEST_F(UpdCheck, AForcedUpdateIsFetchedVerifiedAndAppliedAtTheNextStart) {
  const std::string package = probe_bytes("new");
  const std::string b64 = hx_base64_encode(package).value_or("");
  serve(R"({"check": {"reply": {"has_update": true, "force": true, "latest_version": "8.1",
     "download_url": "{base}/pkg/8.1.exe", "sha256": ")" +
        sha256(package) + R"("}}, "files": {"/pkg/8.1.exe": {"base64": ")" + b64 + R"("}}})");
  HxUpdCheck said;
  // 1 means a package was downloaded, verified and left pending.
  EXPECT_EQ(hx_upd_check_once(&said), 1);
  EXPECT_TRUE(said.hasUpdate && said.force);
  EXPECT_EQ(said.version, "8.1");
  EXPECT_TRUE(logged("更新：发现强制更新 8.1，开始后台下载"));
  EXPECT_TRUE(logged("更新：8.1 已下载并校验通过，将在下次启动框架时自动应用"));
  EXPECT_TRUE(logged("版本检测：当前版本 8.0，服务端最新 8.1 —— 需要更新（强制），已后台下载，下次启动框架时自动生效"));
  EXPECT_EQ(hx_read_file(pending("8.1.exe")).value_or("").size(), package.size());
  // The descriptor must start with version, sha256 and downloaded_at in that order; rfind at
  // position 0 is a starts-with test.
  const std::string desc = hx_read_file(pending("8.1.json")).value_or("");
  EXPECT_EQ(desc.rfind(R"({"version":"8.1","sha256":")" + sha256(package) + R"(","downloaded_at":)", 0), 0u) << desc;

  // The next start: the program file is replaced and the new one started.
  TempDir bin;
  // On Windows, detected by the backslash separator, the program needs its .exe suffix.
  const std::string program = bin / (std::string("tolvex") + (HX_SEP == '\\' ? ".exe" : ""));
  ASSERT_TRUE(hx_write_file(program, probe_bytes("old")));
  ASSERT_TRUE(sys_make_executable(program));
  hx_upd_set_program_path(program);
  // The program file is replaced in place; the old bytes stay in .bak and no .new file is left
  // over.
  EXPECT_EQ(hx_upd_apply_pending(), 1);
  EXPECT_TRUE(logged("更新：开始应用 8.1（校验通过）"));
  EXPECT_TRUE(logged("更新：8.1 已就位，正在切换到新版本"));
  // Old and new copies share the same base bytes and a 3-character tail, so with N base bytes
  // substr(N) of N+3 bytes is just "new" or "old".
  EXPECT_EQ(hx_read_file(program).value_or("").substr(package.size() - 3), "new");
  EXPECT_EQ(hx_read_file(program + ".bak").value_or("").substr(package.size() - 3), "old");
  EXPECT_FALSE(hx_file_exists(program + ".new"));
  EXPECT_TRUE(hx_list_dir(pending()).empty()) << "the package is gone once applied";
  const std::string args_file = bin / "probe_args.txt";
  // The new version is started without waiting for it; the probe writes its file under a temporary
  // name and renames it, so once it appears it is whole.
  ASSERT_TRUE(wait_until([&] { return hx_file_exists(args_file); }, 20000));
  const std::string args = hx_read_file(args_file).value_or("");
  // The apply step ran in this test process, so the pid passed on is this process's.
  EXPECT_NE(args.find("--updated\n--updated-pid=" + std::to_string(sys_pid()) + "\n"), std::string::npos) << args;
}

TEST_F(UpdCheck, TheServiceRefusesAWrongSignature) {
  serve(R"({"check": {"reply": {"has_update": false}}})", "another-secret");
  EXPECT_EQ(hx_upd_check_once(), 0);
  EXPECT_TRUE(logged("（更新服务返回 HTTP 401）"));
  // A refused check ends the exchange: exactly one request reaches the service.
  ASSERT_EQ(records().size(), 1u);
  EXPECT_NE(records()[0].find(R"("verdict": "bad signature")"), std::string::npos) << records()[0];
}

// An empty address and an empty secret are both reported as an address not configured;
// non-loopback http is refused before connecting, and loopback port 1 cannot be reached.
TEST_F(UpdCheck, SettingsThatCannotBeUsed) {
  const struct {
    std::string base, secret, reason;
  } cases[] = {{"", kSecret, "没配更新服务地址"},
               {"http://127.0.0.1:1", "", "没配更新服务地址"},
               {"http://updates.example.com", kSecret, "更新服务地址不是 https（明文 HTTP 只用于本机地址）"},
               {"http://127.0.0.1:1", kSecret, "连不上更新服务"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    write_settings(c.base, c.secret);
    hx_log_init(2000);
    EXPECT_EQ(hx_upd_check_once(), 0);
    EXPECT_TRUE(logged("版本检测：当前版本 8.0 —— 本次未能确认是否为最新版（" + c.reason +
                       "），不影响使用，下次启动会自动重试"));
  }
}

// ---- Applying a pending package ----

class UpdApply : public UpdFixture {
 protected:
  void SetUp() override {
    UpdFixture::SetUp();
    if (!sys_crypto_available()) GTEST_SKIP() << "no SHA-256 on this target: packages cannot be verified here";
    program_ = bin_ / (std::string("tolvex") + (HX_SEP == '\\' ? ".exe" : ""));
    ASSERT_TRUE(hx_write_file(program_, probe_bytes("old")));
    ASSERT_TRUE(sys_make_executable(program_));
    hx_upd_set_program_path(program_);
    hx_dir_create(pending());
  }
  void package(const std::string& version, const std::string& exe, const std::string& descriptor) {
    // An empty exe writes no program file, giving a descriptor with nothing beside it.
    if (!exe.empty()) {
      ASSERT_TRUE(hx_write_file(pending(version + ".exe"), exe));
    }
    ASSERT_TRUE(hx_write_file(pending(version + ".json"), descriptor));
  }
  TempDir bin_;
  std::string program_;
};

TEST_F(UpdApply, PackagesThatCannotBeTrustedAreDeleted) {
  const std::string exe = probe_bytes("new");
  const struct {
    const char* what;
    std::string version, exe, descriptor, line;
  } cases[] = {
      {"no sha256", "9.0", exe, R"({"version":"9.0"})",
       "更新：待应用包 9.0 缺少 sha256，已丢弃（不敢用没校验过的文件替换自己）"},
      {"not JSON", "9.0", exe, "garbage", "更新：待应用包 9.0 缺少 sha256"},
      {"another file's hash", "9.0", exe, R"({"sha256":")" + sha256("other") + R"("})",
       "更新：待应用包 9.0 校验不过（期望 " + sha256("other") + "，实际 " + sha256(exe) + "），已丢弃"},
      {"an empty program", "9.0", "", R"({"sha256":")" + sha256("") + R"("})", "更新：待应用包 9.0 校验不过"},
      {"a hidden name", ".hidden", exe, R"({"sha256":")" + sha256(exe) + R"("})", ""},
      {"no program beside it", "9.1", "", R"({"sha256":")" + sha256(exe) + R"("})", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    hx_log_init(2000);
    // package() skips an empty exe, so the empty program file is written here explicitly.
    if (std::string(c.what) == "an empty program") {
      ASSERT_TRUE(hx_write_file(pending("9.0.exe"), ""));
    }
    package(c.version, c.exe, c.descriptor);
    EXPECT_EQ(hx_upd_apply_pending(), 0);
    // An empty expected line (the hidden name, the missing program) asks only that nothing be
    // applied.
    EXPECT_TRUE(c.line.empty() || logged(c.line)) << c.line;
    // The descriptor is removed in every case, so the package is not tried again.
    EXPECT_FALSE(hx_file_exists(pending(c.version + ".json")));
    EXPECT_TRUE(c.line.empty() || !hx_file_exists(pending(c.version + ".exe")));
    // Clears any program file still there so the next case starts with an empty pending directory.
    sys_remove_file(pending(c.version + ".exe"));
    EXPECT_EQ(hx_read_file(program_).value_or("").substr(exe.size() - 3), "old") << "the program is untouched";
    EXPECT_FALSE(hx_file_exists(program_ + ".bak"));
  }
}

TEST_F(UpdApply, DryRunOnlyReports) {
  const std::string exe = probe_bytes("new");
  package("9.0", exe, R"({"version":"9.0","sha256":")" + sha256(exe) + R"(","downloaded_at":1})");
  // Dry run still verifies and returns 1 but keeps the package and makes no backup.
  hx_upd_set_dryrun(true);
  EXPECT_EQ(hx_upd_apply_pending(), 1);
  EXPECT_TRUE(logged("更新：［空跑］检测到待应用包 9.0，校验通过 —— 正式运行会替换 " + program_ + " 并重启"));
  EXPECT_TRUE(hx_file_exists(pending("9.0.exe")));
  EXPECT_FALSE(hx_file_exists(program_ + ".bak"));
}

// The host itself at start-up: a pending package is applied before anything
// else, the new version is started with the old one's arguments and pid,
// and the old one ends at once.
TEST_F(UpdApply, TheHostAppliesAPendingPackageAtStart) {
  std::string host_bytes;
  // The real host is copied in as the program so that its own start-up does the apply; the cap is
  // 256 MiB because sanitizer builds are large.
  ASSERT_EQ(sys_read_file(HostProcess::exe(), 256 << 20, host_bytes), SysReadStatus::ok);
  ASSERT_TRUE(hx_write_file(program_, host_bytes));
  ASSERT_TRUE(sys_make_executable(program_));
  const std::string exe = probe_bytes("new");
  package("9.0", exe, R"({"version":"9.0","sha256":")" + sha256(exe) + R"(","downloaded_at":1})");
  TempDir cwd;
  // --dir points the old version at the data directory holding the package; a separate working
  // directory keeps it from relying on the current one.
  ChildProcess old_version(program_, {"--dir=" + data_.path()}, cwd.path());
  ASSERT_TRUE(old_version.started());
  int code = -1;
  ASSERT_TRUE(old_version.wait_exit(&code, 30000)) << old_version.output();
  EXPECT_EQ(code, 0) << old_version.output();
  const std::string args_file = bin_ / "probe_args.txt";
  ASSERT_TRUE(wait_until([&] { return hx_file_exists(args_file); }, 20000));
  // The new version gets the old one's arguments unchanged, then --updated and the old process's
  // pid.
  EXPECT_EQ(hx_read_file(args_file).value_or(""),
            "--dir=" + data_.path() + "\n--updated\n--updated-pid=" + std::to_string(old_version.pid()) + "\n");
  // The old program kept whole (read without hx_read_file's cap: an ASan build is over 32 MiB).
  std::string kept;
  // The backup must match the host byte for byte, proving the replaced program is kept whole.
  ASSERT_EQ(sys_read_file(program_ + ".bak", 256 << 20, kept), SysReadStatus::ok);
  EXPECT_EQ(kept.size(), host_bytes.size());
  EXPECT_TRUE(kept == host_bytes);
  EXPECT_FALSE(hx_file_exists(program_ + ".new"));
  EXPECT_FALSE(hx_file_exists(pending("9.0.exe")));
}

}  // namespace
