// Layout of the resource tables that lumetra_add_resources (cmake/LumetraResources.cmake)
// compiles into a module, and how a module's tables are found.
//
// Each call of lumetra_add_resources makes one table. Its generated source emits, with
// assembler directives so that no resource bytes pass through the C++ compiler:
//   - an ELF note (section ".note.lumetra.resources", owner "Lumetra", type kResourceNoteType)
//     whose 4-byte descriptor is the offset from the descriptor to the table; the linker merges
//     the notes of all tables of a module into its PT_NOTE segments, which stay mapped, so
//     FindResourceA finds the tables of the module at a given HMODULE from its program headers
//     (dl_iterate_phdr), for the executable and every shared library alike;
//   - the table: a ResourceTableHeader followed by `count` ResourceTableEntry records;
//   - the type names and the resource bytes (.incbin), each followed by one NUL byte that is
//     not counted in the size.
// All offsets are relative to the address of the field that holds them, so the table needs no
// relocation and the notes no dynamic symbol.
#pragma once
#include <cstdint>

namespace win32 {

constexpr uint32_t kResourceNoteType = 0x4C525431;    // "LRT1"
constexpr uint32_t kResourceTableMagic = 0x4C525442;  // "LRTB"

enum class ResourceKind : uint32_t {
  Bytes = 0,        // the bytes of a file, as they stand
  StringTable = 1,  // UTF-8 "id=text" lines, served as RT_STRING blocks of 16 strings
  VersionInfo = 2,  // UTF-8 "KEY=value" lines, served as the VS_VERSIONINFO block RT_VERSION 1
};

struct ResourceTableHeader {
  uint32_t magic;
  uint32_t count;
};

struct ResourceTableEntry {
  uint32_t kind;        // ResourceKind
  int32_t typeName;     // offset to the NUL-terminated type name, 0 for a numeric type
  uint32_t typeId;      // numeric type (RT_RCDATA = 10 ...) when typeName is 0
  uint32_t id;          // numeric name; 0 for string tables (they serve every block they fill)
  uint32_t language;    // LANGID
  int32_t data;         // offset to the bytes
  uint32_t size;        // number of bytes
};

}  // namespace win32
