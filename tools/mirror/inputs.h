// What the mirror builder reads: Microsoft's DirectX redistributable (a
// cabinet of cabinets, possibly behind a self-extracting program), folders
// of DLLs per architecture and a Windows installation folder.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vx::mirror {

enum class Arch { X64, X86 };

// "x64" / "x86", as the mirror's paths spell them.
const char* ArchName(Arch arch);
std::optional<Arch> ParseArch(std::string_view name);

std::string Lower(std::string_view text);

// The machine word of a Windows image, or nothing when bytes are no image.
std::optional<uint16_t> ImageMachine(const std::string& bytes);

// Why bytes cannot serve as a file of the architecture (named `name` for
// the message), or empty when they can. Files with a Windows image ending
// (.dll, .sys, .exe ...) must be images of that architecture.
std::string ImageProblem(const std::string& name, const std::string& bytes, Arch arch);

bool ReadWholeFile(const std::filesystem::path& path, std::string& bytes, std::string& error);

// Looks a relative path ("drivers/ntfs.sys") up below base ignoring letter
// case, the way Windows finds files on a folder copied or mounted from it.
// Folder listings are remembered for the object's lifetime.
class CaselessTree {
 public:
  std::optional<std::filesystem::path> Find(const std::filesystem::path& base, const std::string& relative);

 private:
  const std::map<std::string, std::string>& Listing(const std::filesystem::path& folder);
  std::map<std::filesystem::path, std::map<std::string, std::string>> listings_;
};

// One DLL found in the DirectX package.
struct PackageDll {
  std::string bytes;
  std::string cabinet;  // the inner cabinet it came from
  int cabinetDate = -1;  // year * 12 + month of the cabinet's name, -1 when it has none
};

// The DLLs of the DirectX package by architecture and lower-case file name.
struct DirectXContents {
  // Which DLLs to keep (all when empty): the package unpacks to several
  // hundred megabytes, of which the mirror wants a part.
  std::set<std::pair<Arch, std::string>> wanted;
  std::map<std::pair<Arch, std::string>, PackageDll> dlls;
  std::vector<std::string> notes;  // cabinets skipped, conflicting copies
  size_t cabinets = 0;
};

// Reads the package (the redistributable's program or cabinet, or a folder
// holding the cabinets it unpacks to). False with error when it cannot be
// read as one.
bool ReadDirectXPackage(const std::filesystem::path& package, DirectXContents& contents, std::string& error);

// The architecture an inner cabinet's name gives ("Jun2010_d3dx9_43_x64.cab"
// gives x64), and the date its name begins with ("Jun2010": 2010 * 12 + 5).
std::optional<Arch> CabinetArch(std::string_view cabinetName);
int CabinetDate(std::string_view cabinetName);

}  // namespace vx::mirror
