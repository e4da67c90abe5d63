/*
 * Finds the build-id of the running program in its own mapped memory. executableBuildId walks the
 * main executable's program headers and hands the note segments to findInNotes, which steps from
 * note to note until one matches. The first hit is copied out and ends the search.
 */
#include "permissions/linux/gnu_build_id.h"

#include <elf.h>
#include <link.h>

#include <cstring>

namespace norvane::linux_platform {

namespace {

// The alignment must be a power of two for the mask to work: 5 with alignment 4 gives (5 + 3) & ~3
// = 8.
constexpr std::size_t alignUp(std::size_t value, std::size_t alignment) {
  return (value + alignment - 1) & ~(alignment - 1);
}

std::optional<Bytes> findInNotes(const std::uint8_t* data, std::size_t size,
                                 std::size_t alignment) {
  std::size_t offset = 0;
  while (offset + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    std::memcpy(&header, data + offset, sizeof header);
    const std::size_t nameOffset = offset + sizeof header;
    const std::size_t descOffset = nameOffset + alignUp(header.n_namesz, alignment);
    const std::size_t next = descOffset + alignUp(header.n_descsz, alignment);
    // descOffset is compared first so that the subtraction cannot wrap; a note that reaches past
    // the segment ends the scan.
    if (descOffset > size || header.n_descsz > size - descOffset) break;
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 &&
        std::memcmp(data + nameOffset, "GNU", 4) == 0 && header.n_descsz > 0) {
      return Bytes(data + descOffset, data + descOffset + header.n_descsz);
    }
    if (next <= offset) break;
    offset = next;
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> executableBuildId() {
  std::optional<Bytes> found;
  // The first object reported is the main program.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* out) -> int {
        auto& result = *static_cast<std::optional<Bytes>*>(out);
        for (int i = 0; i < info->dlpi_phnum && !result; ++i) {
          const auto& segment = info->dlpi_phdr[i];
          if (segment.p_type != PT_NOTE) continue;
          const auto* data =
              reinterpret_cast<const std::uint8_t*>(info->dlpi_addr + segment.p_vaddr);
          result = findInNotes(data, segment.p_memsz, segment.p_align == 8 ? 8 : 4);
        }
        // A non-zero return stops the iteration after this first object, so shared libraries are
        // not searched.
        return 1;
      },
      &found);
  return found;
}

}  // namespace norvane::linux_platform
