// The mirror's archives: one DLL per 7z archive, at the archive's top level,
// and the check that the program's own extraction gives that DLL back.
#pragma once

#include <filesystem>
#include <string>

namespace vx::mirror {

// A 7z archive holding one file `name` with `bytes`. The same input always
// gives the same archive: no times are stored and the writer's settings are
// fixed. False with error when the writer fails.
bool MakeSevenZip(const std::string& name, const std::string& bytes, std::string& archive, std::string& error);

// A throw-away Windows machine to unpack archives in: a folder with drive C:
// and WINEPREFIX pointing at it for the life of the object. The archive
// extraction resolves its Windows paths through it.
class CheckMachine {
 public:
  CheckMachine() = default;
  ~CheckMachine();
  CheckMachine(const CheckMachine&) = delete;
  CheckMachine& operator=(const CheckMachine&) = delete;

  bool Open(std::string& error);

  // Unpacks archive (saved as archiveName) with the program's extraction and
  // checks that it gives exactly one file, `name`, holding `bytes`. Empty
  // when it does, otherwise what went wrong.
  std::string Check(const std::string& archiveName, const std::string& archive, const std::string& name,
                    const std::string& bytes);

 private:
  std::filesystem::path root_;
};

}  // namespace vx::mirror
