// The same file by volume serial number and file ID, each path opened by
// its own name with no right beyond reading attributes and shared with
// everyone, so the program's own use of its file is never in the way.
// clang-format off
#include <windows.h>
// clang-format on

#include <cstring>
#include <optional>

#include "os/file_identity.h"
#include "os/signature.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::ScopedHandle;
using win32::wide;

struct Identity {
  uint64_t volume = 0;
  unsigned char id[16] = {};
};

// A drive path on a local volume; anything else is not opened.
bool local(const std::string& path) {
  const PathVolume volume = pathVolume(path);
  return volume.kind == PathVolume::Kind::drive &&
         GetDriveTypeW(wide(volume.root).c_str()) != DRIVE_REMOTE;
}

std::optional<Identity> identityOf(const std::string& path) {
  if (!local(path)) return std::nullopt;
  ScopedHandle file(CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return std::nullopt;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    return std::nullopt;
  }
  Identity out;
  FILE_ID_INFO id;
  if (GetFileInformationByHandleEx(file.get(), FileIdInfo, &id, sizeof id)) {
    out.volume = id.VolumeSerialNumber;
    std::memcpy(out.id, id.FileId.Identifier, sizeof out.id);
    return out;
  }
  // Volumes without 128-bit IDs: the 32-bit serial number and 64-bit index.
  out.volume = info.dwVolumeSerialNumber;
  const uint64_t index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  std::memcpy(out.id, &index, sizeof index);
  return out;
}

}  // namespace

bool sameFile(const std::string& a, const std::string& b) {
  const std::optional<Identity> ia = identityOf(a);
  if (!ia) return false;
  const std::optional<Identity> ib = identityOf(b);
  return ib && ia->volume == ib->volume && std::memcmp(ia->id, ib->id, sizeof ia->id) == 0;
}

}  // namespace os
