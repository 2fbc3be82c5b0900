// Start-up: flags, log, administrator test and hand-over to an elevated copy,
// the listener, the token, the server, the URL, the watchdog and the window;
// then serving until something calls quit.
#include <chrono>
#include <thread>

#include "core/flags.h"
#include "core/http_server.h"
#include "core/log.h"
#include "core/server.h"
#include "os/os.h"
#include "platform/windows_platform.h"

namespace {

constexpr auto kWindowDelay = std::chrono::milliseconds(300);

std::string makeToken() {
  uint8_t raw[16];
  Status st = os::randomBytes(raw, sizeof raw);
  if (!st.ok()) {
    // No token from anything weaker than the system's random source.
    os::writeStderr("Fatal: " + st.message() + "\n");
    os::exitNow(1);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string token;
  for (uint8_t b : raw) {
    token += kHex[b >> 4];
    token += kHex[b & 0xF];
  }
  return token;
}

const char* boolText(bool b) { return b ? "true" : "false"; }

}  // namespace

int main(int argc, char** argv) {
  os::initProcess();
  std::vector<std::string> args = os::commandLine(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  FlagParse parsed = parseFlags(args);
  if (parsed.outcome == FlagParse::kHelp) {
    os::writeStderr(parsed.message);
    return 0;
  }
  if (parsed.outcome == FlagParse::kBad) {
    os::writeStderr(parsed.message);
    return 2;
  }
  const Flags flags = parsed.flags;

  initLog();
  static WindowsPlatform platform([](int code, const std::string& reason) { quit(code, reason); });
  const bool admin = platform.isAdmin();
  logEntry(std::string("Start (elevated-Flag=") + boolText(flags.elevated) +
           ", Admin=" + boolText(admin) + ")");

  if (!admin && !flags.elevated && platform.relaunchElevated().ok()) {
    os::exitNow(0);  // the elevated copy carries on
  }

  auto listener = HttpServer::listen("127.0.0.1", 0);
  if (!listener.ok()) quit(1, "Port konnte nicht geöffnet werden: " + listener.message());

  const std::string token = makeToken();
  const std::string host = listener.value()->localAddress();
  auto srv = server::create(token, host, admin, &platform, systemResolver(),
                            [](int code, const std::string& reason) { quit(code, reason); });
  Handler handler = srv->routes();

  const std::string url = "http://" + host + "/?t=" + token;
  os::writeStdout(url + "\n");

  std::thread([srv] { srv->watchdog(); }).detach();
  if (!flags.nobrowser) {
    std::thread([url] {
      std::this_thread::sleep_for(kWindowDelay);
      platform.openUI(url);
    }).detach();
  }

  (void)listener.value()->serve(std::move(handler));
  // Ended at once like every other end: the detached tasks may still be using
  // the log and the platform, so no static object is destroyed under them.
  os::exitNow(0);
}
