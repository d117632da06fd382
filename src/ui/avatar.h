// The avatar cache: pictures of QQ accounts kept as files under
// main/data/cache/avatar, fetched in the background from the avatar
// service (setting 服务地址 of section 头像) when a drawing asks for one
// that is missing. Decoding the files is the window's business.
//
// Any thread may call these.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr int HX_AV_QUEUE = 16;  // numbers waiting at most
inline constexpr std::size_t HX_AV_MAX_BYTES = 0x400000;
inline constexpr const char* HX_AV_SECTION = "头像";
inline constexpr const char* HX_AV_DEFAULT_SERVICE = "http://q1.qlogo.cn";

// main/data/cache/avatar/qq<QQ>.jpg; empty for a number that is not digits.
std::string hx_av_path(std::string_view qq);
// The service's base address from the settings file (read again each time
// the thread starts), without a trailing "/".
std::string hx_av_service();
// "<service>/g?b=qq&nk=<QQ>&s=100".
std::string hx_av_url(std::string_view service, std::string_view qq);

// True when the picture file exists. Otherwise queues the number (unless it
// is queued already or HX_AV_QUEUE numbers wait: then the request is
// dropped and the next drawing asks again), starting the download thread
// on first use after hx_av_init, and returns false. A number whose download
// failed is not queued again for a minute.
bool hx_av_request(std::string_view qq);
int hx_av_waiting();
// Told (on the download thread) when a picture was stored.
void hx_av_set_on_cached(void (*on_cached)(std::string_view qq));

// Whether bytes are a picture the window can show: a JPEG, PNG, GIF or BMP
// signature with a consistent structure.
bool hx_av_is_picture(std::string_view bytes);

// Fetches the oldest waiting number now (what the thread does each turn);
// false when none waited or nothing was stored.
bool hx_av_fetch_next();
