// What the host may read of memory it is pointed at: answers from the
// system's own view of the address space, checked against blocks that end
// at a no-access page.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sys/memory.h"

namespace {

// Owns one block from sys_guarded_alloc and hands it back with the same size, which is why size_
// is kept. Copying is deleted so the block is freed only once. The checks below find no readable
// byte just before the block or just after it.
class Guarded {
 public:
  explicit Guarded(std::size_t size) : size_(size), p_(static_cast<char*>(sys_guarded_alloc(size))) {}
  ~Guarded() { sys_guarded_free(p_, size_); }
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;
  char* get() const { return p_; }

 private:
  std::size_t size_;
  char* p_;
};

TEST(ReadableExtent, EndsWhereTheReadableMemoryEnds) {
  // A two-page block: each extent stops at the block's ends, and the second argument caps the
  // answer, so 1 << 30 works as no cap here.
  const std::size_t page = sys_page_size();
  Guarded block(page * 2);
  char* p = block.get();
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(sys_readable_extent(p, 1 << 30), page * 2);
  EXPECT_EQ(sys_readable_extent(p + page * 2 - 1, 1 << 30), 1u);
  EXPECT_EQ(sys_readable_extent(p + page * 2, 1 << 30), 0u) << "the guard page after";
  EXPECT_EQ(sys_readable_extent(p - 1, 1 << 30), 0u) << "the guard page before";
  EXPECT_EQ(sys_readable_extent(p + 10, 100), 100u) << "capped";
  EXPECT_EQ(sys_readable_extent(nullptr, 100), 0u);
  // Starts at 1 so that the later call on an unreadable start is seen to overwrite it with 0.
  std::size_t before = 1;
  EXPECT_EQ(sys_readable_extent(p + 100, 1 << 30, &before), page * 2 - 100);
  EXPECT_EQ(before, 100u) << "the region's bytes in front";
  EXPECT_EQ(sys_readable_extent(p - 1, 1, &before), 0u);
  EXPECT_EQ(before, 0u);
  int local = 0;
  EXPECT_GE(sys_readable_extent(&local, sizeof local), sizeof local);
  EXPECT_GE(sys_readable_extent(reinterpret_cast<const void*>(&sys_page_size), 1), 1u) << "code";

  // Unlike the extent, a range is all or nothing: one byte past the block makes it fail.
  EXPECT_TRUE(sys_range_readable(p, page * 2));
  EXPECT_FALSE(sys_range_readable(p, page * 2 + 1));
  EXPECT_FALSE(sys_range_readable(p - 8, 8));
  EXPECT_TRUE(sys_range_readable(&local, sizeof local));
}

TEST(ReadableExtent, TextsMustEndInReadableMemory) {
  Guarded block(16);
  char* p = block.get();
  ASSERT_NE(p, nullptr);
  std::memcpy(p, "0123456789abcdef", 16);  // no terminator before the guard page
  EXPECT_FALSE(sys_readable_text(p, 1 << 20));
  p[15] = '\0';
  EXPECT_EQ(sys_readable_text(p, 1 << 20), std::string_view("0123456789abcde"));
  // The terminator sits at offset 15, past a limit of 10, so no end is found within the limit.
  EXPECT_FALSE(sys_readable_text(p, 10)) << "no end within the limit";
  EXPECT_FALSE(sys_readable_text(nullptr, 10));
}

}  // namespace
