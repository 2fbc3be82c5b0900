#include "tests/e2e/program.h"

#include <fstream>
#include <future>
#include <regex>

#include "os/child.h"
#include "os/process.h"
#include "os/trusted_folders.h"
#include "tests/support/http_client.h"

#ifdef _WIN32
// clang-format off
#include <windows.h>
// clang-format on
#include <set>

#include "base/utf16.h"
#include "os/question_desktop_win32.h"
#include "text/json_writer.h"
#endif

namespace e2e {

#ifdef _WIN32
namespace {

std::string narrow(const std::wstring& w) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(w.data()), w.size()));
}

struct Boxes {
  DWORD pid;
  std::vector<HWND> found;
};

BOOL CALLBACK collectBox(HWND window, LPARAM param) {
  auto* boxes = reinterpret_cast<Boxes*>(param);
  DWORD pid = 0;
  GetWindowThreadProcessId(window, &pid);
  wchar_t cls[16] = {};
  if (pid == boxes->pid && IsWindowVisible(window) && GetClassNameW(window, cls, 16) > 0 &&
      std::wstring(cls) == L"#32770") {
    boxes->found.push_back(window);
  }
  return TRUE;
}

std::wstring windowText(HWND window) {
  std::wstring text(size_t(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(size_t(GetWindowTextW(window, text.data(), int(text.size()))));
  return text;
}

BOOL CALLBACK longestStatic(HWND child, LPARAM param) {
  auto* longest = reinterpret_cast<std::wstring*>(param);
  wchar_t cls[16] = {};
  if (GetClassNameW(child, cls, 16) > 0 && _wcsicmp(cls, L"Static") == 0) {
    std::wstring text = windowText(child);
    if (text.size() > longest->size()) *longest = std::move(text);
  }
  return TRUE;
}

// The message box's text: its longest static text (the icon is one too).
std::wstring boxText(HWND box) {
  std::wstring longest;
  EnumChildWindows(box, longestStatic, reinterpret_cast<LPARAM>(&longest));
  return longest;
}

BOOL CALLBACK collectQuestionDesktop(LPWSTR name, LPARAM param) {
  std::wstring_view prefix = os::win32::kQuestionDesktopPrefix;
  if (std::wstring_view(name).substr(0, prefix.size()) == prefix) {
    reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(name);
  }
  return TRUE;
}

// The program's visible dialog boxes: on its own desktop (its notices) and
// on the desktops where it asks.
std::vector<HWND> questionBoxes(DWORD pid) {
  Boxes boxes{pid, {}};
  EnumWindows(collectBox, reinterpret_cast<LPARAM>(&boxes));
  std::vector<std::wstring> desktops;
  EnumDesktopsW(GetProcessWindowStation(), collectQuestionDesktop,
                reinterpret_cast<LPARAM>(&desktops));
  for (const std::wstring& name : desktops) {
    HDESK desk = OpenDesktopW(name.c_str(), 0, FALSE, DESKTOP_READOBJECTS | DESKTOP_ENUMERATE);
    if (desk == nullptr) continue;
    EnumDesktopWindows(desk, collectBox, reinterpret_cast<LPARAM>(&boxes));
    CloseDesktop(desk);
  }
  return boxes.found;
}

// The user at the simulated machine's screen, for the Windows build, which
// asks in a real message box on a desktop of its own: records each question
// of the program as the Linux build's simulated machine does
// ("questions.jsonl") and answers as its file "answer" says (OK unless
// "cancel", once OK counts; "unanswered" leaves the box, "pending" leaves it
// until the file says otherwise). A box with OK alone (no Cancel button), on
// the program's own desktop, is a notice: recorded in "notices.jsonl" and
// closed with OK.
void answerQuestions(DWORD pid, sim::State state, std::shared_future<os::ExitState> exited) {
  std::set<HWND> seen;
  while (exited.wait_for(50ms) != std::future_status::ready) {
    for (HWND box : questionBoxes(pid)) {
      if (seen.count(box)) continue;
      const std::wstring text = boxText(box);
      if (text.empty()) continue;  // not built yet
      std::string record;
      {
        json::Object o(record);
        o.add("title", narrow(windowText(box))).add("text", narrow(text));
      }
      // Wine keeps the unused buttons of a message box, hidden.
      const HWND cancel = GetDlgItem(box, IDCANCEL);
      if (cancel == nullptr || !IsWindowVisible(cancel)) {
        seen.insert(box);
        state.append("notices.jsonl", record + "\n");
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        continue;
      }
      std::string answer = state.read("answer");
      while (!answer.empty() && (answer.back() == '\n' || answer.back() == ' ')) answer.pop_back();
      if (answer == "pending") continue;
      if (answer != "cancel" && answer != "unanswered" && !IsWindowEnabled(GetDlgItem(box, IDOK))) {
        continue;  // OK does not count yet
      }
      seen.insert(box);
      state.append("questions.jsonl", record + "\n");
      if (answer == "unanswered") continue;
      PostMessageW(box, WM_COMMAND, answer == "cancel" ? IDCANCEL : IDOK, 0);
    }
  }
}

// The name of the desktop that has the input; empty when it cannot be read.
std::wstring inputDesktop() {
  HDESK input = OpenInputDesktop(0, FALSE, READ_CONTROL | DESKTOP_READOBJECTS);
  if (input == nullptr) return {};
  wchar_t name[256] = {};
  DWORD needed = 0;
  GetUserObjectInformationW(input, UOI_NAME, name, sizeof name - sizeof(wchar_t), &needed);
  CloseDesktop(input);
  return name;
}

}  // namespace

bool questionsCanBeAsked() {
  static const bool can = [] {
    HDESK previous = OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP);
    HDESK probe =
        CreateDesktopW(L"Brandmauer-Posten-Probe", nullptr, nullptr, 0,
                       DESKTOP_SWITCHDESKTOP | DESKTOP_READOBJECTS | READ_CONTROL, nullptr);
    if (previous == nullptr || probe == nullptr) return false;
    const bool switched = SwitchDesktop(probe) && inputDesktop() == L"Brandmauer-Posten-Probe";
    SwitchDesktop(previous);
    CloseDesktop(probe);
    CloseDesktop(previous);
    return switched;
  }();
  return can;
}
#else
bool questionsCanBeAsked() { return true; }
#endif

Url parseUrlLine(const std::string& line) {
  static const std::regex form(R"(http://(127\.0\.0\.1:\d+)/\?t=([0-9a-f]{32})\n)");
  std::smatch m;
  if (!std::regex_match(line, m, form)) return {};
  return {m[1], m[2], "", ""};
}

Url openPage(const std::string& line) {
  Url url = parseUrlLine(line);
  if (url.code.empty()) return url;
  const http_client::Reply page = http_client::request(url.host, "GET", "/?t=" + url.code);
  static const std::regex meta(R"re(<meta name="x-token" content="([0-9a-f]{32})">)re");
  static const std::regex cookie(R"(^(sitzung=[0-9a-f]{32});)");
  std::smatch m;
  if (page.status != 200 || !std::regex_search(page.body, m, meta)) return url;
  url.token = m[1];
  const std::string setCookie = page.header("Set-Cookie");
  if (std::regex_search(setCookie, m, cookie)) url.cookie = m[1];
  return url;
}

Reply http(const std::string& host, const std::string& method, const std::string& target,
           const std::string& token, const std::string& body) {
  http_client::Reply raw = http_client::request(
      host, method, target, token.empty() ? "" : "X-Token: " + token + "\r\n", body);
  return {raw.status, raw.header("Content-Type"), raw.body};
}

Reply httpWithCookie(const std::string& host, const std::string& target,
                     const std::string& cookie) {
  http_client::Reply raw =
      http_client::request(host, "GET", target, cookie.empty() ? "" : "Cookie: " + cookie + "\r\n");
  return {raw.status, raw.header("Content-Type"), raw.body};
}

Machine::Machine() {
  auto bed = sim::Testbed::open();
  if (!bed.ok()) {
    ADD_FAILURE() << bed.message();
    return;
  }
  bed_ = std::move(bed.value());
  home_ = u8(bed_->state().folder()) / "home";
  const fs::path local = home_ / u8("Jürgen") / "AppData" / "Local";
  fs::create_directories(local);
  bed_->setEnv("LocalAppData", str(local));
  bed_->setEnv("ProgramFiles", str(home_ / "Programme"));
  fs::create_directories(home_ / "ProgramData");
  bed_->setEnv("ProgramData", str(home_ / "ProgramData"));
  // Under Wine both are the prefix's, the same for every test; so are the
  // history folders that earlier runs set aside.
  std::error_code ec;
  fs::remove_all(u8(historyFolder()), ec);
  fs::remove_all(u8(dataFolder()), ec);
  for (const fs::path& aside : setAsideHistoryFolders()) fs::remove_all(aside, ec);
  bed_->setEnv("ProgramFiles(x86)", "");
  // The program runs from a folder whose name holds a blank and an
  // apostrophe, as a download folder might.
  const fs::path source = u8(os::getEnv("BMP_PROGRAM"));
  EXPECT_TRUE(fs::exists(source)) << "BMP_PROGRAM must name the built program";
  program_ = home_ / u8("Jürgen's Werkzeuge") / source.filename();
  fs::create_directories(program_.parent_path());
  fs::copy_file(source, program_);
}

Machine::~Machine() {
  // A browser stand-in still running keeps its file on Windows: told to end
  // first, it goes within moments.
  if (bed_ && !installed_.empty()) bed_->state().closeWindow();
  for (const fs::path& file : installed_) {
    std::error_code ec;
    eventually([&] { return !fs::remove(file, ec) && !fs::exists(file, ec); }, 10s);
  }
}

std::string Machine::dataFolder() const {
  // As the program finds it: under Wine, whose processes all run elevated,
  // the prefix user's known folder, whatever LocalAppData says.
  return str(u8(os::localAppDataFolder()) / "Brandmauer-Posten");
}

std::string Machine::historyFolder() const {
  auto base = os::programDataFolder();
  EXPECT_TRUE(base.ok()) << base.message();
  return str(u8(base.ok() ? base.value() : "") / "Brandmauer-Posten");
}

std::vector<fs::path> Machine::setAsideHistoryFolders() const {
  const fs::path folder = u8(historyFolder());
  const std::string prefix = str(folder.filename()) + ".fremd-";
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder.parent_path(), ec)) {
    if (str(e.path().filename()).rfind(prefix, 0) == 0) out.push_back(e.path());
  }
  return out;
}

std::string Machine::log() const {
  std::ifstream in(u8(dataFolder()) / "log.txt", std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void Machine::installEdge() {
  // Wine rewrites ProgramFiles in every process it starts: to the folder
  // that the system reports, which is where the program looks then.
  installEdgeIn(u8(os::programFilesFolders().back()));
}

void Machine::installEdgeForTheUser() { installEdgeIn(u8(os::localAppDataFolder())); }

void Machine::installEdgeIn(const fs::path& root) {
  fs::path dir = root / "Microsoft" / "Edge" / "Application";
  fs::create_directories(dir);
  fs::copy_file(u8(bed_->standIn("msedge.exe")), dir / "msedge.exe",
                fs::copy_options::overwrite_existing);
  installed_.push_back(dir / "msedge.exe");
}

void Machine::placeProgram(const std::string& name) {
  const fs::path copy = home_ / u8(name) / program_.filename();
  fs::create_directories(copy.parent_path());
  fs::copy_file(program_, copy);
  program_ = copy;
}

Instance::Instance(const Machine& m, const std::vector<std::string>& args) {
  os::SpawnOptions options;
  options.captureOutput = true;
  // Started where the test runs, as a user would start it: a relative
  // SystemRoot names the system folder from here, not from inside it.
  options.inheritFolder = true;
  auto p = os::Process::start(m.program(), args, options);
  if (!p.ok()) {
    ADD_FAILURE() << p.message();
    out_ = std::make_unique<Collector>(nullptr);
    err_ = std::make_unique<Collector>(nullptr);
    return;
  }
  proc_ = std::move(p.value());
  out_ = std::make_unique<Collector>(proc_->takeStdout());
  err_ = std::make_unique<Collector>(proc_->takeStderr());
  exited_ = std::make_shared<std::promise<os::ExitState>>();
  exitFuture_ = exited_->get_future().share();
  os::Process* raw = proc_.get();
  std::thread([raw, done = exited_] { done->set_value(raw->wait()); }).detach();
#ifdef _WIN32
  std::thread(answerQuestions, DWORD(proc_->pid()), m.state(), exitFuture_).detach();
#endif
}

Instance::~Instance() {
  if (!proc_) return;
  if (!exit(0ms)) {
    proc_->kill();
    exit(10s);
  }
}

std::optional<os::ExitState> Instance::exit(std::chrono::milliseconds limit) {
  if (!proc_) return std::nullopt;
  if (exitFuture_.wait_for(limit) != std::future_status::ready) return std::nullopt;
  return exitFuture_.get();
}

}  // namespace e2e
