// The two kinds of file a save writes and what each requires of its bytes.
#pragma once

#include <cstdint>
#include <string_view>

namespace save {

inline constexpr std::uint64_t MAX_CHUNK_BYTES = 67'108'864;
// 2^32 is one more than 32 bits can hold, so sizes need std::uint64_t.
inline constexpr std::uint64_t MAX_PDF_BYTES = 4'294'967'296;
// 2 GiB plus 32 MiB (2,147,483,648 + 33,554,432), so a file slightly over the 2 GiB named in the
// message still fits.
inline constexpr std::uint64_t MAX_PROJECT_BYTES = 2'181'038'080;

struct SaveKind {
  std::string_view extension;
  std::string_view label;
  std::string_view head;
  std::uint64_t max_total;
  std::string_view too_large;
};

inline constexpr SaveKind PdfReport{
    "pdf", "PDF-Protokoll", "%PDF-", MAX_PDF_BYTES,
    "Das PDF wird größer als 4 GiB. Bitte wählen Sie eine niedrigere Qualität."};
inline constexpr SaveKind ProjectFile{
    "bildkartothek", "BildKartothek-Projekt", "BildKartothek/2\n", MAX_PROJECT_BYTES,
    "Die Projektdatei wird größer als 2 GiB. Bitte reduzieren Sie die Bildmenge."};

// 16 bytes long, so it fits in the 64-byte tail that PendingSave keeps.
inline constexpr std::string_view PROJECT_END = "\nBildKartothek.\n";

inline const SaveKind& kind_of(bool is_project) { return is_project ? ProjectFile : PdfReport; }

}  // namespace save
