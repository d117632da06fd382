// The five upload functions: a picture, voice clip or video, named by a text
// or lying in the plugin's memory, becomes a CQ segment that carries it
// inline as base64. Nothing is sent to the backend here.
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "api/api.h"
#include "api/api_conv.h"
#include "api/media_format.h"
#include "foundation/log.h"
#include "foundation/util.h"
#include "plugin/plugin.h"
#include "sys/memory.h"

namespace {

constexpr const char* kErrTag = "错误(↓)";
constexpr const char* kApiTag = "API";
constexpr std::size_t kJoinedPathMax = 519;  // the longest joined path tried

const char* const kSegmentTypes[] = {"image", "record", "video"};

bool starts_ci(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

// The length word of an E-language byte array in front of the data: the
// word at -4, else at -8, whichever is valid first; 0 when none is (or the
// eight bytes in front cannot be read). `before`: readable bytes known to
// lie in front of the data.
SYS_READS_MEASURED std::uint32_t length_word(const unsigned char* data, std::size_t extent, std::size_t before) {
  if (before < 8 && (reinterpret_cast<std::uintptr_t>(data) < 8 || !sys_range_readable(data - 8, 8))) return 0;
  for (int offset : {4, 8}) {
    const unsigned char* at = data - offset;
    const std::uint32_t word = static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
                               static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
    if (media_word_valid(word, extent)) return word;
  }
  return 0;
}

// Reads a file, trying a relative path in the plugin's data directory and
// then in the data directory when it is not beside the working directory.
std::optional<std::string> read_media_file(const std::string& path) {
  if (std::optional<std::string> bytes = hx_read_file(path); bytes && !bytes->empty()) return bytes;
  if (!path.empty() && path.size() > 1 && path[1] == ':') return std::nullopt;
  std::string dirs[2];
  if (const HxPlugin* p = hx_pl_current()) dirs[0] = p->dataDir;
  dirs[1] = hx_data_dir();
  for (const std::string& dir : dirs) {
    if (dir.empty()) continue;
    const std::string joined = hx_path_join(dir, path);
    if (joined.size() > kJoinedPathMax) continue;
    if (std::optional<std::string> bytes = hx_read_file(joined); bytes && !bytes->empty()) return bytes;
  }
  return std::nullopt;
}

bool all_ascii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// The result: "[CQ:<type>,file=base64://<b64>]" made GBK for the plugin.
const char* segment_result(const char* api, std::size_t bytes, const char* type, std::string_view b64) {
  std::string cq;
  cq.reserve(b64.size() + 33);
  cq.append("[CQ:").append(type).append(",file=base64://").append(b64).append("]");
  // Base64 and the segment's frame are ASCII, which every conversion keeps
  // as it is; only a plugin's own base64 text may hold anything else.
  std::optional<std::string> gbk;
  if (!all_ascii(b64)) gbk = utf8_to_gbk_safe(cq.c_str());
  const std::string_view out = gbk ? std::string_view(*gbk) : std::string_view(cq);
  if (out.size() >= HX_UPLOAD_MAX) {
    hx_logf(HX_LOG_ERROR, api_source(), kErrTag, "%s：媒体太大（%u 字节），CQ 码超过 24 MiB", api,
            static_cast<unsigned>(bytes));
    return "";
  }
  const char* ret = upload_ret(out);
  hx_logf(HX_LOG_API, api_source(), kApiTag, "%s：%u 字节 → %s CQ 码 %u 字节", api, static_cast<unsigned>(bytes), type,
          static_cast<unsigned>(std::strlen(ret)));
  return ret;
}

const char* encoded_result(const char* api, std::string_view bytes, const char* type) {
  const std::optional<std::string> b64 = hx_base64_encode(bytes);
  if (!b64) {
    hx_logf(HX_LOG_ERROR, api_source(), kErrTag, "%s：base64 编码失败（%u 字节）", api,
            static_cast<unsigned>(bytes.size()));
    return "";
  }
  return segment_result(api, bytes.size(), type, *b64);
}

SYS_READS_MEASURED unsigned head_byte(const unsigned char* data, std::size_t extent, std::size_t i) {
  return i < extent ? data[i] : 0u;
}

// Media in the plugin's memory: measured, then encoded where it lies.
const char* in_memory_result(const char* api, const unsigned char* data, std::size_t extent, std::size_t before,
                             MediaFormat format, const char* type) {
  const std::size_t format_length = media_format_length(format, data, extent);
  const std::size_t count = media_byte_count(format_length, length_word(data, extent, before));
  if (!count) {
    hx_logf(HX_LOG_ERROR, api_source(), kErrTag, "%s：认不出媒体长度（fmt=%u hdr=%u 头=%02X%02X%02X%02X）", api, 0u, 0u,
            head_byte(data, extent, 0), head_byte(data, extent, 1), head_byte(data, extent, 2),
            head_byte(data, extent, 3));
    return "";
  }
  return encoded_result(api, std::string_view(reinterpret_cast<const char*>(data), count), type);
}

}  // namespace

std::optional<std::string> up_fetch_bytes(std::string_view media) {
  if (media.empty()) return std::nullopt;
  if (starts_ci(media, "http://") || starts_ci(media, "https://")) return hx_http_download_ok(media);
  bool rooted = false;
  if (starts_ci(media, "file://")) {
    media.remove_prefix(7);
    while (!media.empty() && media.front() == '/') {
      media.remove_prefix(1);
      rooted = true;
    }
  }
  std::optional<std::string> path = hx_auto_to_utf8(media);
  if (!path) return std::nullopt;
  // "file:///C:/x" names C:/x; where paths start at "/", "file:///x" names /x.
  if (rooted && SYS_PATH_SEP_CODE == '/' && !(path->size() > 1 && (*path)[1] == ':')) path->insert(0, "/");
  return read_media_file(*path);
}

const char* api_upload_media_ex(hx_i64 bot, const void* media, int kind, const char* api) {
  (void)bot;  // the segment is the same for every account
  return api_guard<const char*>("", [&]() -> const char* {
    const char* type = kSegmentTypes[kind >= 0 && kind <= 2 ? kind : 0];
    if (!media) {
      hx_logf(HX_LOG_ERROR, api_source(), kErrTag, "%s：媒体参数为空", api);
      return "";
    }
    const auto* data = static_cast<const unsigned char*>(media);
    std::size_t before = 0;
    const std::size_t extent = sys_readable_extent(media, HX_MEDIA_EXTENT_MAX, &before);
    if (!extent) {
      hx_logf(HX_LOG_ERROR, api_source(), kErrTag, "%s：媒体参数不可读", api);
      return "";
    }
    const std::string_view head(static_cast<const char*>(media), extent < 9 ? extent : 9);
    const bool cq = head.substr(0, 4) == "[CQ:", b64 = starts_ci(head, "base64://");
    if (!cq && !b64) {
      if (const MediaFormat format = media_signature(data, extent); format != MediaFormat::none)
        return in_memory_result(api, data, extent, before, format, type);
    }
    const std::optional<std::string_view> text = sys_readable_text(static_cast<const char*>(media), HX_READ_MAX);
    if (!text) {
      hx_logf(HX_LOG_ERROR, api_source(), kErrTag, "%s：媒体参数不可读", api);  // no end in readable memory
      return "";
    }
    if (cq) return upload_ret(*text);
    if (b64) return segment_result(api, 0, type, text->substr(9));
    std::optional<std::string> bytes = up_fetch_bytes(*text);
    if (!bytes) {
      const std::string shown = hx_auto_to_utf8(*text).value_or(std::string(*text));
      const std::string_view cut(shown.data(), hx_utf8_cut(shown, 120));
      hx_logf(HX_LOG_ERROR, api_source(), kErrTag, "%s：读不到媒体（%.*s）", api, static_cast<int>(cut.size()),
              cut.data());
      return "";
    }
    return encoded_result(api, *bytes, type);
  });
}

hx_text HX_STDCALL api_upload_group_image(hx_word, hx_i64 bot, const void* media) {
  return api_upload_media_ex(bot, media, 0, "上传群图片");
}
hx_text HX_STDCALL api_upload_friend_image(hx_word, hx_i64 bot, const void* media) {
  return api_upload_media_ex(bot, media, 0, "上传好友图片");
}
hx_text HX_STDCALL api_upload_friend_record(hx_word, hx_i64 bot, const void* media) {
  return api_upload_media_ex(bot, media, 1, "上传好友语音");
}
hx_text HX_STDCALL api_upload_group_record(hx_word, hx_i64 bot, const void* media) {
  return api_upload_media_ex(bot, media, 1, "上传群语音");
}
hx_text HX_STDCALL api_upload_video(hx_word, hx_i64 bot, const void* media) {
  return api_upload_media_ex(bot, media, 2, "上传短视频");
}
