/*
 * Reads the DLL names in a PE file's import and delay-load import tables, then walks from a
 * program through every DLL found beside it to list the imports a Windows loader would not find.
 * PeImage owns one file's bytes. Its imports() checks the MZ and PE headers, records the image
 * base and where the section table lies, then maps each descriptor's name RVA to a file offset
 * through that table and reads the NUL-terminated name there. missing_imports keeps a stack of
 * files still to read and a set of lower-case names already queued, so each DLL beside the program
 * is read once however many files import it. read_dll_list supplies the lower-case system list it
 * compares against.
 */
#include "pe_imports.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>

namespace morvelle::test {

namespace fs = std::filesystem;

namespace {

// Offsets in bytes: kPeOffsetField from the file's start, the Coff ones from the COFF header, the
// Pe32 ones from the optional header, the Section ones from a section entry, and the descriptor
// ones from each import or delay-load descriptor.
constexpr std::size_t kPeOffsetField = 0x3c;
constexpr std::size_t kCoffHeaderBytes = 20;
constexpr std::size_t kSectionCountField = 2;
constexpr std::size_t kOptionalHeaderSizeField = 16;
constexpr std::uint16_t kPe32Magic = 0x10b;
constexpr std::uint16_t kPe32PlusMagic = 0x20b;
constexpr std::size_t kPe32ImageBase = 28, kPe32PlusImageBase = 24;
// In both formats the directory count is the word just before the first directory, and PE32+
// places both 16 bytes further on than PE32.
constexpr std::size_t kPe32DirectoryCount = 92, kPe32PlusDirectoryCount = 108;
constexpr std::size_t kPe32Directories = 96, kPe32PlusDirectories = 112;
constexpr std::size_t kDirectoryBytes = 8;
constexpr std::uint32_t kImportDirectory = 1, kDelayImportDirectory = 13;
constexpr std::size_t kSectionBytes = 40;
constexpr std::size_t kSectionVirtualSize = 8, kSectionAddress = 12, kSectionRawSize = 16, kSectionRawOffset = 20;
constexpr std::size_t kImportDescriptorBytes = 20, kImportNameField = 12;
constexpr std::size_t kDelayDescriptorBytes = 32, kDelayNameField = 4;
// Old delay-load descriptors hold addresses rather than RVAs.
constexpr std::uint32_t kDelayRvaBased = 1;
// Caps each table walk, so a table with no descriptor whose name is zero stops after 4096 entries,
// and the names read until then are kept.
constexpr std::size_t kMaxDescriptors = 4096;

// Each byte reaches tolower as an unsigned char, so bytes above 127 are never passed as negative
// values.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// imports() must run before file_offset or string_at, because it sets the image base and section
// table fields they read. Every multi-byte read goes through le, which gives 0 for a range past
// the end, so header fields of a short file read as zero instead of reading out of bounds.
class PeImage {
public:
  explicit PeImage(std::vector<unsigned char> bytes) : bytes_(std::move(bytes)) {}

  std::expected<std::vector<std::string>, std::string> imports() {
    // The file must reach past the 4-byte PE header offset and start with the MZ mark.
    if (bytes_.size() < kPeOffsetField + 4 || bytes_[0] != 'M' || bytes_[1] != 'Z')
      return std::unexpected("not a PE file");
    const std::uint32_t pe = u32(kPeOffsetField);
    // One fits call covers the signature and the whole 20-byte COFF header, so the section count
    // and optional-header size read next lie inside the file.
    if (!fits(pe, 4 + kCoffHeaderBytes) || std::memcmp(&bytes_[pe], "PE\0\0", 4) != 0)
      return std::unexpected("no PE signature");
    const std::size_t coff = pe + 4;
    const std::size_t optional = coff + kCoffHeaderBytes;
    const std::uint16_t section_count = u16(coff + kSectionCountField);
    const std::uint16_t optional_size = u16(coff + kOptionalHeaderSizeField);
    if (!fits(optional, optional_size)) return std::unexpected("truncated optional header");
    const std::uint16_t magic = u16(optional);
    if (magic != kPe32Magic && magic != kPe32PlusMagic) return std::unexpected("unknown optional header");
    const bool plus = magic == kPe32PlusMagic;
    // Kept for delay-load descriptors that hold virtual addresses; it is 8 bytes wide in PE32+ and
    // 4 in PE32.
    image_base_ = plus ? u64(optional + kPe32PlusImageBase) : u32(optional + kPe32ImageBase);
    const std::uint32_t directory_count = u32(optional + (plus ? kPe32PlusDirectoryCount : kPe32DirectoryCount));
    const std::size_t directories = optional + (plus ? kPe32PlusDirectories : kPe32Directories);
    // The section table follows the optional header at the size the COFF header gives, which may
    // differ from where the directories end.
    sections_ = optional + optional_size;
    section_count_ = section_count;
    if (!fits(sections_, kSectionBytes * section_count_)) return std::unexpected("truncated section table");

    std::vector<std::string> names;
    // Yields a directory's RVA (its first word; the size word is not read), or 0 when the index is
    // past the header's own count or the entry lies outside the file, which the callers treat as
    // no table.
    const auto directory = [&](std::uint32_t index) -> std::uint32_t {
      if (index >= directory_count || !fits(directories + index * kDirectoryBytes, kDirectoryBytes)) return 0;
      return u32(directories + index * kDirectoryBytes);
    };
    if (const std::uint32_t rva = directory(kImportDirectory); rva != 0) {
      auto offset = file_offset(rva);
      // The RVA is mapped once; after that, offset advances 20 bytes a descriptor within the file,
      // until a descriptor whose name RVA is 0.
      for (std::size_t i = 0; offset && i < kMaxDescriptors; ++i, *offset += kImportDescriptorBytes) {
        if (!fits(*offset, kImportDescriptorBytes)) return std::unexpected("truncated import table");
        const std::uint32_t name = u32(*offset + kImportNameField);
        if (name == 0) break;
        auto text = string_at(name);
        if (!text) return std::unexpected(text.error());
        names.push_back(*text);
      }
      // Reached only when the directory's RVA maps into no section; a mapped but truncated table
      // returns its own error inside the loop.
      if (!offset) return std::unexpected("import table outside the sections");
    }
    if (const std::uint32_t rva = directory(kDelayImportDirectory); rva != 0) {
      auto offset = file_offset(rva);
      for (std::size_t i = 0; offset && i < kMaxDescriptors; ++i, *offset += kDelayDescriptorBytes) {
        if (!fits(*offset, kDelayDescriptorBytes)) return std::unexpected("truncated delay-load table");
        const std::uint32_t attributes = u32(*offset);
        std::uint64_t name = u32(*offset + kDelayNameField);
        if (name == 0) break;
        // With bit 0 clear the name is a virtual address: with image base 0x400000, a name at
        // 0x405000 becomes RVA 0x5000.
        if ((attributes & kDelayRvaBased) == 0) name -= image_base_;
        auto text = string_at(static_cast<std::uint32_t>(name));
        if (!text) return std::unexpected(text.error());
        names.push_back(*text);
      }
      if (!offset) return std::unexpected("delay-load table outside the sections");
    }
    return names;
  }

private:
  // Checks that offset..offset+size lies in the file without adding the two, which could wrap;
  // with 100 bytes, fits(96, 4) holds and fits(97, 4) fails.
  bool fits(std::size_t offset, std::size_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }

  // Builds the value from the highest byte down, so the bytes 34 12 give 0x1234.
  std::uint64_t le(std::size_t offset, std::size_t size) const {
    if (!fits(offset, size)) return 0;
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;)
      value = (value << 8) | bytes_[offset + i];
    return value;
  }
  std::uint16_t u16(std::size_t offset) const { return static_cast<std::uint16_t>(le(offset, 2)); }
  std::uint32_t u32(std::size_t offset) const { return static_cast<std::uint32_t>(le(offset, 4)); }
  std::uint64_t u64(std::size_t offset) const { return le(offset, 8); }

  // Finds a section whose span holds the RVA, taking the larger of virtual and raw size as the
  // span, and adds the RVA's distance into it to the raw offset. A section at 0x2000 with raw
  // offset 0x600 maps RVA 0x2010 to 0x610. An offset past the file's end makes the search go on to
  // later sections.
  std::optional<std::size_t> file_offset(std::uint32_t rva) const {
    for (std::size_t i = 0; i < section_count_; ++i) {
      const std::size_t section = sections_ + i * kSectionBytes;
      const std::uint32_t address = u32(section + kSectionAddress);
      const std::uint32_t span = std::max(u32(section + kSectionVirtualSize), u32(section + kSectionRawSize));
      if (rva >= address && rva - address < span) {
        const std::size_t offset = std::size_t{u32(section + kSectionRawOffset)} + (rva - address);
        if (offset < bytes_.size()) return offset;
      }
    }
    return std::nullopt;
  }

  // Reads up to the first NUL after the mapped offset; a name that runs to the file's end is an
  // error, so no partial name is returned.
  std::expected<std::string, std::string> string_at(std::uint32_t rva) const {
    const auto offset = file_offset(rva);
    if (!offset) return std::unexpected("a DLL name outside the sections");
    const auto begin = bytes_.begin() + static_cast<std::ptrdiff_t>(*offset);
    const auto end = std::find(begin, bytes_.end(), '\0');
    if (end == bytes_.end()) return std::unexpected("an unterminated DLL name");
    return std::string(begin, end);
  }

  std::vector<unsigned char> bytes_;
  std::uint64_t image_base_ = 0;
  std::size_t sections_ = 0;
  std::size_t section_count_ = 0;
};

// The file of that name in `folder`, whatever its case (Windows' names ignore case).
std::optional<fs::path> find_beside(const fs::path& folder, const std::string& name) {
  const std::string wanted = lower(name);
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.is_regular_file() && lower(entry.path().filename().string()) == wanted) return entry.path();
  return std::nullopt;
}

} // namespace

// The whole file is read into memory. A parse error carries no file name; missing_imports adds the
// importer's name.
std::expected<std::vector<std::string>, std::string> pe_imports(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::unexpected("cannot open " + file.string());
  std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  return PeImage(std::move(bytes)).imports();
}

// Depth-first walk. The program's own name is in seen from the start, so a DLL importing it does
// not queue it again. A DLL found beside the program is queued once by lower-case name. A name in
// neither the folder nor the system list is reported each time a file imports it.
std::vector<std::string> missing_imports(const fs::path& program, const std::vector<std::string>& system_dlls) {
  const std::set<std::string> system(system_dlls.begin(), system_dlls.end());
  const fs::path folder = program.parent_path();
  std::vector<std::string> missing;
  std::set<std::string> seen{lower(program.filename().string())};
  std::vector<fs::path> pending{program};
  while (!pending.empty()) {
    const fs::path file = pending.back();
    pending.pop_back();
    const auto imports = pe_imports(file);
    if (!imports) {
      // An unreadable file is reported and skipped, and the walk goes on with the files still
      // pending.
      missing.push_back(file.filename().string() + ": " + imports.error());
      continue;
    }
    for (const std::string& dll : *imports) {
      const std::string key = lower(dll);
      // A copy beside the program is taken before a system DLL of the same name and is read in
      // turn, so its own imports are checked too.
      if (const auto beside = find_beside(folder, dll)) {
        if (seen.insert(key).second) pending.push_back(*beside);
      } else if (!system.contains(key)) {
        missing.push_back(file.filename().string() + ": " + dll);
      }
    }
  }
  return missing;
}

// Drops everything from the first '#', trims spaces, tabs and carriage returns at both ends, and
// skips lines left empty: "  KERNEL32.dll  # core\r" gives "kernel32.dll". A file that cannot be
// opened gives an empty list.
std::vector<std::string> read_dll_list(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> names;
  for (std::string line; std::getline(in, line);) {
    line = line.substr(0, line.find('#'));
    const auto first = line.find_first_not_of(" \t\r");
    if (first == std::string::npos) continue;
    const auto last = line.find_last_not_of(" \t\r");
    names.push_back(lower(line.substr(first, last - first + 1)));
  }
  return names;
}

} // namespace morvelle::test
