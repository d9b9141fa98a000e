/*
 * Tests advise_huge_pages against the kernel's own view of memory. Each test maps anonymous
 * memory, advises part of it, then reads the VmFlags line of the enclosing mapping from
 * /proc/self/smaps and looks for the " hg" flag. Both tests skip when the transparent huge page
 * directory is missing. The first checks that the first 2 MiB-aligned page inside an unaligned
 * buffer is marked, the partial page before it is not, and existing bytes survive. The second
 * checks that a buffer one byte under kHugePageAdviceMinBytes stays unmarked and that a null
 * pointer is accepted.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/memory/huge_page_advice.hpp"

namespace tavik::platform {
namespace {

constexpr std::uintptr_t kTwoMiB = 2u * 1024u * 1024u;

// The VmFlags line of the mapping that holds `address`, from
// /proc/self/smaps; empty when none does.
std::string mapping_flags(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0;
    std::uintptr_t to = 0;
    char dash = 0;
    std::istringstream head(line);
    // Mapping headers start with a hex "from-to" range, and their first colon (in the device
    // field) comes after the first space. That tells them apart from "Key: value" field lines, and
    // each header resets inside for the lines that follow it.
    if (head >> std::hex >> from >> dash >> to && dash == '-' && line.find(':') > line.find(' ')) {
      inside = from <= address && address < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return line;
  }
  return "";
}

// Owns an anonymous private mapping for the test's lifetime. data is MAP_FAILED when mmap fails,
// and the destructor checks for that before unmapping.
struct Mapping {
  explicit Mapping(std::size_t bytes) : size(bytes) {
    data = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  }
  ~Mapping() {
    if (data != MAP_FAILED) ::munmap(data, size);
  }
  std::size_t size;
  void* data;
};

TEST(HugePageAdvice, MarksTheWholeHugePagesOfALargeBufferAndKeepsItsBytes) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "no huge pages here";
  // 16 huge pages of mapping leave room to shift the buffer by 4096 bytes and still fit 12 huge
  // pages of buffer inside.
  Mapping mapping(16 * kTwoMiB);
  ASSERT_NE(mapping.data, MAP_FAILED);
  // A buffer that starts and ends inside a huge page, with bytes already in
  // it.
  auto* buffer = static_cast<char*>(mapping.data) + 4096;
  const std::size_t size = 12 * kTwoMiB;
  std::memset(buffer, 'x', 4096);
  advise_huge_pages(buffer, size);
  // Rounds the buffer start up to the next 2 MiB boundary: it adds kTwoMiB - 1, then clears the
  // low 21 bits.
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(buffer) + kTwoMiB - 1) & ~(kTwoMiB - 1);
  EXPECT_NE(mapping_flags(first).find(" hg"), std::string::npos) << mapping_flags(first);
  // The partial page before the first whole one is left as it was.
  EXPECT_EQ(mapping_flags(reinterpret_cast<std::uintptr_t>(buffer)).find(" hg"), std::string::npos);
  EXPECT_EQ(std::string(buffer, 4096), std::string(4096, 'x'));
}

TEST(HugePageAdvice, LeavesSmallBuffersAlone) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage")) GTEST_SKIP() << "no huge pages here";
  Mapping mapping(4 * kTwoMiB);
  ASSERT_NE(mapping.data, MAP_FAILED);
  const std::uintptr_t first = (reinterpret_cast<std::uintptr_t>(mapping.data) + kTwoMiB - 1) & ~(kTwoMiB - 1);
  advise_huge_pages(reinterpret_cast<void*>(first), kHugePageAdviceMinBytes - 1);
  EXPECT_EQ(mapping_flags(first).find(" hg"), std::string::npos) << mapping_flags(first);
  // Null with a large size must return without touching memory; the test passes if nothing
  // crashes.
  advise_huge_pages(nullptr, 64 * kTwoMiB);
}

}  // namespace
}  // namespace tavik::platform
