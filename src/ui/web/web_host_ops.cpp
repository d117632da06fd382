// The web console's operations beyond the pages' basics: what a user at a
// headless host needs besides plugins, accounts and settings — the stored log
// cleared, the account files rescanned and downloaded, an update check, the
// host stopped or restarted, and the log files read.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "config/cfg.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "sys/files.h"
#include "sys/process.h"
#include "ui/account_page.h"
#include "ui/main_tasks.h"
#include "ui/ui.h"
#include "ui/web/web_console.h"
#include "ui/web/web_internal.h"
#include "update/upd.h"

namespace hxweb {
namespace {

constexpr const char* kSource = "框架";
constexpr const char* kTag = "系统(↓)";
constexpr int kUpdateLines = 8;               // the check's own lines shown with its result
constexpr std::size_t kLogPiece = 64 * 1024;  // a log file download goes out in pieces of this size

std::string log_dir() { return hx_cfg_data_dir() + "logs"; }

// A log file's name as the writer makes them: YYYY-MM-DD[-N].log, nothing else.
bool log_file_name(std::string_view name) {
  if (name.size() < 14 || name.size() > 24 || name.substr(name.size() - 4) != ".log") return false;
  for (std::size_t i = 0; i + 4 < name.size(); ++i) {
    const char c = name[i];
    const bool digit = c >= '0' && c <= '9';
    if (!(digit || ((i == 4 || i == 7 || i >= 10) && c == '-'))) return false;
  }
  return true;
}

void post_log_clear(const httplib::Request&, httplib::Response& res) {
  if (!on_main(res, [] {
        const int held = hx_log_count();
        hx_log_clear();
        hx_logf(HX_LOG_SYSTEM, kSource, kTag, "网页控制台清空了日志（清除 %d 条；日志文件不受影响）", held);
      }))
    return;
  get_state(res);
}

void post_accounts_refresh(const httplib::Request&, httplib::Response& res) {
  if (!on_main(res, [] {
        hx_acc_refresh();
        hx_ui_refresh_accounts();
      }))
    return;
  get_state(res);
}

// The account's file as the host writes it (GBK JSON), as a download.
void get_account_export(const httplib::Request& req, httplib::Response& res) {
  const std::string id = req.get_param_value("id");
  const std::optional<HxAccount> a = hx_cfg_account(id);
  const std::optional<std::string> text = a ? hx_bot_to_json_gbk(&*a) : std::nullopt;
  if (!text) return reply_error(res, 404, "没有这个账号：" + id);
  hx_logf(HX_LOG_SYSTEM, kSource, kTag, "网页控制台导出了账号 %s 的配置", id.c_str());
  res.set_header("Content-Disposition", "attachment; filename=\"" + hx_acc_file_name(id) + "\"");
  res.set_content(*text, "application/json; charset=gbk");
}

// One check with the update service, now; the answer carries what it found
// and the lines it logged.
void post_update_check(const httplib::Request&, httplib::Response& res) {
  const std::uint64_t before = hx_log_total();
  HxUpdCheck found;
  const int fetched = hx_upd_check_once(&found);
  cJSON* o = cJSON_CreateObject();
  cJSON_AddBoolToObject(o, "hasUpdate", found.hasUpdate);
  cJSON_AddBoolToObject(o, "force", found.force);
  cJSON_AddStringToObject(o, "version", found.version.c_str());
  cJSON_AddBoolToObject(o, "downloaded", fetched == 1);
  // What the check said, as its lines in the log say it.
  std::string summary = "检查已完成，结果见日志";
  cJSON* lines = cJSON_AddArrayToObject(o, "lines");
  const std::uint64_t after = hx_log_total();
  for (std::uint64_t seq = after > before + kUpdateLines ? after - kUpdateLines : before; seq < after; ++seq) {
    hx_log_entry e;
    if (!hx_log_at_seq(seq, &e)) continue;
    const std::string_view text = e.text;
    if (text.rfind("版本检测：", 0) == 0) {
      summary = text;
    } else if (text.rfind("更新", 0) == 0) {
      cJSON_AddItemToArray(lines, cJSON_CreateString(e.text));
    }
  }
  cJSON_AddStringToObject(o, "summary", summary.c_str());
  reply_json(res, o);
}

// {"action": "stop" | "restart"}: the host ends in order, as when its window
// closes; a restart first starts the next process, which waits for this one.
void post_host(const httplib::Request& req, httplib::Response& res) {
  HxJson body = body_object(req, res);
  if (!body) return;
  const std::string action = field(body.get(), "action");
  if (action != "stop" && action != "restart") return reply_error(res, 400, "action 只能是 stop 或 restart");
  if (action == "restart") {
    // Under a service manager (systemd gives INVOCATION_ID) the service is
    // restarted by it: the unit restarts on this exit status.
    if (sys_getenv("INVOCATION_ID")) {
      hx_log(HX_LOG_SYSTEM, kSource, kTag, "网页控制台请求重启：交给服务管理器重启框架");
      hx_ui_set_exit_status(HX_EXIT_RESTART);
    } else {
      std::vector<std::string> args;
      for (const std::string& a : sys_own_args())
        if (a.rfind("--restart-of", 0) != 0 && a.rfind("--webconsole", 0) != 0) args.push_back(a);
      // The console stays where it was, on the port it has now.
      if (const int port = hx_web_port(); port > 0) args.push_back("--webconsole=" + std::to_string(port));
      args.push_back("--restart-of=" + std::to_string(sys_pid()));
      unsigned long error = 0;
      if (!sys_start_detached(sys_exe_path(), args, &error)) {
        hx_logf(HX_LOG_ERROR, kSource, "错误(↓)", "网页控制台请求重启，但新进程启动失败（错误 %lu），框架继续运行",
                error);
        return reply_error(res, 500, "新进程启动失败，框架继续运行（详见日志）");
      }
      hx_log(HX_LOG_SYSTEM, kSource, kTag, "网页控制台请求重启：新进程已启动，本进程退出");
    }
  } else {
    hx_log(HX_LOG_SYSTEM, kSource, kTag, "网页控制台请求关闭框架");
  }
  cJSON* o = cJSON_CreateObject();
  cJSON_AddStringToObject(o, "result", action == "stop" ? "框架正在关闭" : "框架正在重启");
  reply_json(res, o);
  // The main thread ends the loop once this answer is on its way.
  hx_ui_post_to_main([] { hx_ui_quit(); });
}

void get_log_files(const httplib::Request&, httplib::Response& res) {
  struct File {
    std::string name;
    long long size;
  };
  std::vector<File> files;
  const std::string dir = log_dir();
  for (const HxDirEntry& e : hx_list_dir(dir)) {
    if (e.isDir || !log_file_name(e.name)) continue;
    files.push_back({e.name, std::max(0LL, sys_file_size(hx_path_join(dir, e.name)))});
  }
  std::sort(files.begin(), files.end(), [](const File& a, const File& b) { return a.name > b.name; });
  cJSON* o = cJSON_CreateObject();
  cJSON_AddStringToObject(o, "dir", hx_path_show(dir));
  cJSON* list = cJSON_AddArrayToObject(o, "files");
  for (const File& f : files) {
    cJSON* item = cJSON_CreateObject();
    cJSON_AddStringToObject(item, "name", f.name.c_str());
    cJSON_AddNumberToObject(item, "size", static_cast<double>(f.size));
    cJSON_AddItemToArray(list, item);
  }
  reply_json(res, o);
}

// Streamed from the file as the client takes it: a log file may be larger
// than what the 32-bit program should hold in memory at once (64 MB by
// default). What is appended while it downloads is left for the next one.
void get_log_file(const httplib::Request& req, httplib::Response& res) {
  const std::string name = req.get_param_value("name");
  if (!log_file_name(name)) return reply_error(res, 400, "不是日志文件名（YYYY-MM-DD.log）");
  auto reader = std::make_shared<SysFileReader>();
  if (!reader->open(hx_path_join(log_dir(), name))) return reply_error(res, 404, "没有这个日志文件：" + name);
  res.set_header("Content-Disposition", "attachment; filename=\"" + name + "\"");
  res.set_content_provider(static_cast<std::size_t>(reader->size()), "text/plain; charset=utf-8",
                           [reader](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             char piece[kLogPiece];
                             const long long got =
                                 reader->read_at(offset, piece, length < sizeof piece ? length : sizeof piece);
                             // A file cut short since it was opened ends the answer early.
                             return got > 0 && sink.write(piece, static_cast<std::size_t>(got));
                           });
}

}  // namespace

void add_host_routes(const AddRoute& api) {
  api("/api/log/clear", true, post_log_clear);
  api("/api/accounts/refresh", true, post_accounts_refresh);
  api("/api/account/export", false, get_account_export);
  api("/api/update/check", true, post_update_check);
  api("/api/host", true, post_host);
  api("/api/logfiles", false, get_log_files);
  api("/api/logfile", false, get_log_file);
}

}  // namespace hxweb
