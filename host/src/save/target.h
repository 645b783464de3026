// Whether a path chosen in the save dialog may be written: a plain absolute
// path on a local drive, reached only through real folders (no link and no
// bind mount on the way), naming nothing yet or a writable plain file that is
// not mounted there. Only reads; changes nothing on disk.
#pragma once

#include <string>

#include "platform/fs.h"
#include "save/frame.h"

namespace save {

inline constexpr const char* kNotLocalPath = "Bitte wählen Sie einen lokalen Dateipfad.";
inline constexpr const char* kNotLocalDrive = "Bitte wählen Sie ein lokales Laufwerk oder einen USB-Datenträger.";
inline constexpr const char* kRedirectedFolder = "Bitte wählen Sie einen lokalen Ordner ohne Umleitung.";
inline constexpr const char* kNotWritableFile = "Bitte wählen Sie eine beschreibbare Datei, keinen Ordner oder Link.";

struct TargetCheck {
  Refusal refusal;   // the first rule that failed
  std::string path;  // on success, a copy of the input
};
// With `held`, also that the target's folder is still the held one: a folder
// on the way moved, or swapped for a link, leads elsewhere by path.
TargetCheck validate_target(const std::string& path, const platform::Fd* held = nullptr);

}  // namespace save
