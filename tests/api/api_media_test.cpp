// The five upload functions: media named by texts (CQ codes, base64, paths,
// file and HTTP URLs) and media lying in memory, measured from its bytes and
// the byte array's length word without reading past readable memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/api.h"
#include "api/api_conv.h"
#include "foundation/util.h"
#include "support/http_fixture.h"
#include "support/media_samples.h"
#include "support/plugin_dir.h"
#include "sys/memory.h"

namespace {

using namespace media_samples;

std::string gbk(const char* u8) { return hx_utf8_to_gbk(u8).value_or(""); }

std::string segment(const char* type, const std::string& bytes) {
  return std::string("[CQ:") + type + ",file=base64://" + hx_base64_encode(bytes).value_or("?") + "]";
}

// Bytes laid out as an E-language byte array (two header words, then the
// data) at the very end of readable memory: a read one byte past `tail`
// faults.
class ByteArray {
 public:
  ByteArray(const std::string& data, std::uint32_t word, const std::string& tail = "")
      : size_(8 + data.size() + tail.size()), block_(static_cast<char*>(sys_guarded_alloc(size_))) {
    const std::uint32_t header[2] = {1, word};
    std::memcpy(block_, header, 8);
    std::memcpy(block_ + 8, data.data(), data.size());
    std::memcpy(block_ + 8 + data.size(), tail.data(), tail.size());
  }
  ~ByteArray() { sys_guarded_free(block_, size_); }
  ByteArray(const ByteArray&) = delete;
  ByteArray& operator=(const ByteArray&) = delete;
  const void* data() const { return block_ + 8; }

 private:
  std::size_t size_;
  char* block_;
};

class MediaUpload : public PluginDirTest {};

TEST_F(MediaUpload, MemoryMediaIsMeasuredByFormatAndLengthWord) {
  const std::string junk = "unrelated bytes IEND \xFF\xD9;";
  const std::string ten(10, 't'), hundred(100, 'h');
  const struct {
    const char* name;
    std::string data;
    std::uint32_t word;
    std::string tail;
    std::string sent;  // the bytes the segment carries
  } cases[] = {
      {"png and junk, no usable word", png(), 0, junk, png()},
      {"png, word 7: too small to count", png(), 7, junk, png()},
      {"jpeg, word 10 past its end", jpeg() + ten, 60, "", jpeg() + ten},
      {"jpeg, word 100 past its end", jpeg() + hundred, 150, "", jpeg()},
      {"gif and junk", gif(), 0, "xx;", gif()},
      {"riff", riff(), 20, junk, riff()},
      {"mp4, word in front", mp4(), 44, junk, mp4()},
      {"ogg: only the word", ogg(), 40, junk, ogg().substr(0, 40)},
      {"word beyond readable memory", png(), 4096, "", png()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ByteArray array(c.data, c.word, c.tail);
    EXPECT_EQ(std::string(api_upload_group_image(0, 10001, array.data())), gbk(segment("image", c.sent).c_str()));
    EXPECT_TRUE(logged("上传群图片：" + std::to_string(c.sent.size()) + " 字节 → image CQ 码"));
  }
}

TEST_F(MediaUpload, UnmeasurableMediaFailsWithItsHead) {
  const ByteArray ogg_only(ogg(), 0);
  EXPECT_STREQ(api_upload_friend_record(0, 10001, ogg_only.data()), "");
  EXPECT_TRUE(logged("上传好友语音：认不出媒体长度（fmt=0 hdr=0 头=4F676753）"));
  // A path that happens to start like a bitmap is taken for one.
  const std::string path = "BMissing.png";
  EXPECT_STREQ(api_upload_group_image(0, 10001, path.c_str()), "");
  EXPECT_TRUE(logged("上传群图片：认不出媒体长度（fmt=0 hdr=0 头=424D6973）"));
  // A box running past readable memory gives no length.
  const ByteArray cut(mp4() + be32(4096) + "mdat", 0);
  EXPECT_STREQ(api_upload_video(0, 10001, cut.data()), "");
  EXPECT_TRUE(logged("上传短视频：认不出媒体长度"));
}

TEST_F(MediaUpload, MediaAtTheEdgesOfReadableMemory) {
  // Data that starts a page after a no-access one: the length word cannot be read.
  const std::size_t page = sys_page_size();
  char* block = static_cast<char*>(sys_guarded_alloc(page));
  ASSERT_NE(block, nullptr);
  const std::string image = png();
  std::memset(block, 'x', page);
  std::memcpy(block, image.data(), image.size());
  EXPECT_EQ(std::string(api_upload_group_image(0, 10001, block)), segment("image", image));
  // Media that ends right at the no-access page, with no end marker in reach.
  const std::string cut = jpeg().substr(0, 30);
  std::memcpy(block + page - cut.size(), cut.data(), cut.size());
  EXPECT_STREQ(api_upload_group_image(0, 10001, block + page - cut.size()), "");
  // A text with no terminator before the no-access page.
  std::memset(block, 'a', page);
  EXPECT_STREQ(api_upload_group_image(0, 10001, block), "");
  EXPECT_TRUE(logged("上传群图片：媒体参数不可读"));
  sys_guarded_free(block, page);
  EXPECT_STREQ(api_upload_group_image(0, 10001, nullptr), "");
  EXPECT_TRUE(logged("上传群图片：媒体参数为空"));
}

TEST_F(MediaUpload, CqAndBase64TextsPassThrough) {
  EXPECT_STREQ(api_upload_group_image(0, 10001, "[CQ:image,file=x.png]"), "[CQ:image,file=x.png]");
  EXPECT_STREQ(api_upload_group_image(0, 10001, "BASE64://QUJD"), "[CQ:image,file=base64://QUJD]");
  EXPECT_TRUE(logged("上传群图片：0 字节 → image CQ 码 29 字节"));
  EXPECT_STREQ(api_upload_video(0, 10001, "base64://QUJD"), "[CQ:video,file=base64://QUJD]");
  EXPECT_STREQ(api_upload_group_record(0, 10001, "[CQ"), "");  // neither, and no file of that name
  EXPECT_TRUE(logged("上传群语音：读不到媒体（[CQ）"));
}

TEST_F(MediaUpload, FilesAreFoundByPathUrlAndDataDirectories) {
  TempDir files;
  const std::string clip = riff(), image = png();
  ASSERT_TRUE(hx_write_file(files / "语音.wav", clip));
  ASSERT_TRUE(hx_write_file(files / "pic.png", image));
  // Relative paths: the current plugin's data directory, then the data directory.
  HxPlugin plugin;
  plugin.dataDir = files / "app";
  hx_dir_create(plugin.dataDir);
  ASSERT_TRUE(hx_write_file(hx_path_join(plugin.dataDir, "in_app.png"), image));
  ASSERT_TRUE(hx_write_file(hx_path_join(hx_data_dir(), "in_data.png"), image));
  const HxCurrentPlugin current(&plugin);

  const std::string record = segment("record", clip), picture = segment("image", image);
  const struct {
    std::string media;  // GBK, as plugins pass it
    std::string result;
  } cases[] = {
      {gbk((files / "语音.wav").c_str()), record},
      {"file://" + gbk((files / "语音.wav").c_str()), record},
      {"FILE:///" + files / "pic.png", picture},
      {"in_app.png", picture},
      {"in_data.png", picture},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.media);
    EXPECT_EQ(std::string(api_upload_group_record(0, 10001, c.media.c_str())),
              c.result == picture ? segment("record", image) : record);
  }
  EXPECT_STREQ(api_upload_friend_image(0, 10001, "no_such.png"), "");
  EXPECT_TRUE(logged("上传好友图片：读不到媒体（no_such.png）"));
  EXPECT_FALSE(up_fetch_bytes(""));
}

TEST_F(MediaUpload, DownloadsMustSucceed) {
#if !HX_HAVE_HTTP
  GTEST_SKIP() << "no HTTP client on this target";
#endif
  HttpFixture server;
  ASSERT_TRUE(server.listening());
  server.route("/pic.png", HttpFixture::ok(png()));
  server.route("/gone.png", "HTTP/1.0 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found");
  EXPECT_EQ(std::string(api_upload_group_image(0, 10001, server.url("/pic.png").c_str())), segment("image", png()));
  const std::string gone = server.url("/gone.png");
  EXPECT_STREQ(api_upload_group_image(0, 10001, gone.c_str()), "") << "an error page is no picture";
  EXPECT_TRUE(logged("上传群图片：读不到媒体（" + gone + "）"));
}

// A plugin built like users' plugins hands over the data of an E-language
// byte array; the host finds its length in front of it.
TEST_F(MediaUpload, APluginPassesAByteArray) {
  HxPlugin* p = load("tp_upload");
  ASSERT_NE(p, nullptr);
  TestPluginState* s = state(p);
  auto upload = reinterpret_cast<void (*)(int)>(sys_dl_sym(p->module.load(), "tp_upload"));
  ASSERT_TRUE(s && upload);
  for (int which : {0, 1}) {
    SCOPED_TRACE(which);
    upload(which);
    const std::string bytes(reinterpret_cast<const char*>(s->upload_data), static_cast<std::size_t>(s->upload_len));
    EXPECT_EQ(std::string(s->upload_result), segment(which == 0 ? "image" : "record", bytes));
  }
}

}  // namespace
