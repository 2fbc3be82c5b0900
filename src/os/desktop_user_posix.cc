// The desktop user on the simulated machine (desktop_user_posix.h).
#include "os/desktop_user_posix.h"

#include <boost/json.hpp>
#include <fstream>
#include <iterator>

#include "os/desktop_user.h"
#include "os/files.h"
#include "os/process.h"
#include "os/trusted_folders.h"

namespace os {
namespace posix {

namespace bj = boost::json;

// Three outcomes: an error, a user, or success holding an empty optional, so callers check ok()
// before they look at the optional.
Result<std::optional<DesktopUser>> simulatedDesktopUser() {
  const std::string state = getEnv("BMP_SIM_STATE");
  if (state.empty()) return std::optional<DesktopUser>();
  const std::string file = joinPath(state, "desktop-user.json");
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::optional<DesktopUser>();
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  boost::system::error_code ec;
  // With the error code, malformed text (an empty file too) ends in the error below instead of an
  // exception.
  const bj::value doc = bj::parse(text, ec);
  if (ec || !doc.is_object()) return fail(file + ": kein JSON-Objekt");
  const bj::object& o = doc.get_object();
  // Looked at before the name and profile, since {"shell":false} carries neither and would
  // otherwise fail as incomplete. A "shell" that is true or no boolean changes nothing.
  if (const bj::value* shell = o.if_contains("shell"); shell && shell->is_bool()) {
    if (!shell->get_bool()) return fail("kein Desktop, dessen Rechte übernommen werden könnten");
  }
  const bj::value* name = o.if_contains("name");
  const bj::value* profile = o.if_contains("profile");
  if (!name || !name->is_string() || !profile || !profile->is_string()) {
    return fail(file + ": \"name\" und \"profile\" fehlen");
  }
  // Copied into strings of their own, because doc and its text end with this function.
  return std::optional<DesktopUser>(
      DesktopUser{std::string(name->get_string()), std::string(profile->get_string())});
}

// "/home/Kind" gives "/home/Kind/AppData/Local"; the folder is not checked for existence.
std::string localAppDataUnder(const std::string& profile) {
  return joinPath(joinPath(profile, "AppData"), "Local");
}

}  // namespace posix

Result<std::string> desktopUserLocalAppData() {
  const auto user = posix::simulatedDesktopUser();
  if (!user.ok()) return user.error();
  if (user.value()) return posix::localAppDataUnder(user.value()->profile);
  // Reached only when no other account is named; an empty result becomes an error, not an empty
  // path.
  std::string own = localAppDataFolder();
  if (own.empty()) return fail("LocalAppData des Desktop-Benutzers unbekannt");
  return own;
}

}  // namespace os
