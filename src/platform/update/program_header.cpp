#include "platform/update/program_header.hpp"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>
#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "platform/files/os_error.hpp"

namespace tavik::platform::update {

namespace {

#if defined(__x86_64__)
constexpr std::uint16_t kThisMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr std::uint16_t kThisMachine = EM_AARCH64;
#else
#error "No ELF machine is defined for this processor"
#endif
constexpr unsigned char kThisClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kThisByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;
// The header of this class, which every field read here lies within.
constexpr std::size_t kHeaderBytes = kThisClass == ELFCLASS64 ? sizeof(Elf64_Ehdr) : sizeof(Elf32_Ehdr);

std::string refusal(std::string_view why) {
  return "the update package is not a program for this computer: " + std::string(why);
}

// e_type and e_machine sit at the same offsets in both classes.
std::uint16_t half_word_at(std::string_view header, std::size_t offset) {
  const auto first = static_cast<std::uint16_t>(static_cast<unsigned char>(header[offset]));
  const auto second = static_cast<std::uint16_t>(static_cast<unsigned char>(header[offset + 1]));
  return kThisByteOrder == ELFDATA2LSB ? static_cast<std::uint16_t>(first | (second << 8))
                                       : static_cast<std::uint16_t>((first << 8) | second);
}

}  // namespace

Result<Unit, std::string> check_program_header(std::string_view first_bytes) {
  if (first_bytes.size() < SELFMAG || first_bytes.substr(0, SELFMAG) != std::string_view(ELFMAG, SELFMAG)) {
    return make_err(refusal("it is not an ELF file"));
  }
  if (first_bytes.size() < kHeaderBytes) return make_err(refusal("its ELF header is cut short"));
  if (static_cast<unsigned char>(first_bytes[EI_CLASS]) != kThisClass) {
    return make_err(refusal(kThisClass == ELFCLASS64 ? "it is not a 64-bit program" : "it is not a 32-bit program"));
  }
  if (static_cast<unsigned char>(first_bytes[EI_DATA]) != kThisByteOrder) {
    return make_err(refusal("it is not in this processor's byte order"));
  }
  if (half_word_at(first_bytes, offsetof(Elf64_Ehdr, e_machine)) != kThisMachine) {
    return make_err(refusal("it is built for another processor"));
  }
  const std::uint16_t type = half_word_at(first_bytes, offsetof(Elf64_Ehdr, e_type));
  if (type != ET_EXEC && type != ET_DYN) return make_err(refusal("it is not an executable"));
  return Unit{};
}

Result<Unit, std::string> check_program_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return make_err("cannot read the downloaded update package: " + os_error_text(errno));
  std::array<char, sizeof(Elf64_Ehdr)> header{};
  std::size_t filled = 0;
  while (filled < header.size()) {
    const ssize_t n = ::read(fd, header.data() + filled, header.size() - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      return make_err("cannot read the downloaded update package: " + os_error_text(error));
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
  }
  ::close(fd);
  return check_program_header(std::string_view(header.data(), filled));
}

}  // namespace tavik::platform::update
