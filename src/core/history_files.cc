#include "core/history_files.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include "os/os.h"

namespace fs = std::filesystem;

std::string FolderStoreFiles::path(std::string_view name) const {
  return os::joinPath(folder_, std::string(name));
}

Result<std::optional<std::string>> FolderStoreFiles::read(std::string_view name, size_t maxBytes) {
  const std::string p = path(name);
  if (!os::fileExists(p)) return std::optional<std::string>();
  const int64_t size = os::fileSize(p);
  if (size < 0) return fail("Datei nicht lesbar: " + std::string(name));
  if (static_cast<uint64_t>(size) > maxBytes) return fail("Datei zu groß: " + std::string(name));
  std::ifstream in(fs::u8path(p), std::ios::binary);
  if (!in) return fail("Datei nicht lesbar: " + std::string(name));
  std::string content(static_cast<size_t>(size), '\0');
  in.read(content.data(), size);
  if (in.gcount() != size) return fail("Datei nicht lesbar: " + std::string(name));
  return std::optional<std::string>(std::move(content));
}

Status FolderStoreFiles::replace(std::string_view name, std::string_view bytes) {
  const std::string target = path(name);
  const std::string temp = target + ".neu";
  {
    std::ofstream out(fs::u8path(temp), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out.flush();
    if (!out) {
      (void)os::removeFile(temp);
      return fail("Schreiben fehlgeschlagen: " + std::string(name) + ".neu");
    }
  }
  std::error_code ec;
  fs::rename(fs::u8path(temp), fs::u8path(target), ec);
  if (ec) {
    (void)os::removeFile(temp);
    return fail("Ersetzen fehlgeschlagen: " + std::string(name) + ": " + ec.message());
  }
  return {};
}

Status FolderStoreFiles::rename(std::string_view from, std::string_view to) {
  std::error_code ec;
  fs::rename(fs::u8path(path(from)), fs::u8path(path(to)), ec);
  if (ec) return fail("Umbenennen fehlgeschlagen: " + std::string(from) + ": " + ec.message());
  return {};
}
