// The real program started as a child process against the simulator: its
// own copy in a folder whose name holds a blank and an apostrophe, a data
// folder under a user named Jürgen, its standard output read line by line.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "os/child.h"
#include "sim/testbed.h"
#include "tests/support/eventually.h"

namespace e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The id of the process that runs `path`: one process per program, as on a
// real machine, where the system names one image per process. The ids lie
// far above any that Windows or Wine gives, so under Wine no real process
// answers for them.
inline int64_t processIdOf(const std::string& path) {
  return 2000000000 + static_cast<int64_t>(std::hash<std::string>{}(path) % 1000000) * 4;
}

// Whether `text` holds `part` (a log line, a piece of a reply).
inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

inline fs::path u8(const std::string& s) { return fs::path(std::u8string(s.begin(), s.end())); }
inline std::string str(const fs::path& p) {
  auto u = p.u8string();
  return std::string(u.begin(), u.end());
}

// Everything a pipe delivers, collected by a thread of its own.
class Collector {
 public:
  explicit Collector(std::unique_ptr<os::Pipe> pipe) : data_(std::make_shared<Data>()) {
    if (!pipe) {
      data_->ended = true;
      return;
    }
    std::thread([d = data_, p = std::move(pipe)] {
      for (std::string chunk; !(chunk = p->read()).empty();) {
        std::lock_guard<std::mutex> l(d->m);
        d->text += chunk;
        d->cv.notify_all();
      }
      std::lock_guard<std::mutex> l(d->m);
      d->ended = true;
      d->cv.notify_all();
    }).detach();
  }
  // The text up to and including the first line feed, or empty on time-out.
  std::string firstLine(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(data_->m);
    data_->cv.wait_for(l, limit,
                       [&] { return data_->ended || data_->text.find('\n') != std::string::npos; });
    size_t nl = data_->text.find('\n');
    return nl == std::string::npos ? "" : data_->text.substr(0, nl + 1);
  }
  std::string all(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(data_->m);
    data_->cv.wait_for(l, limit, [&] { return data_->ended; });
    return data_->text;
  }

 private:
  struct Data {
    std::mutex m;
    std::condition_variable cv;
    std::string text;
    bool ended = false;
  };
  std::shared_ptr<Data> data_;
};

// Whether the program can ask its question before a block is lifted here.
// The Linux build asks the simulated machine. The Windows build asks on a
// desktop of its own and needs to switch the screen to it; Wine 8 only
// pretends to (SwitchDesktop succeeds, the input stays where it was), and
// the program then refuses every lift as unconfirmed.
bool questionsCanBeAsked();

// What a client learns from the URL line: the host and the one-time code
// it carries, and, once it has opened the page with that code as the
// browser does, the session cookie and the token from the page's head.
struct Url {
  std::string host, code, cookie, token;
};

// "http://127.0.0.1:PORT/?t=CODE\n" taken apart, without a request; empty
// fields when the line has another form.
Url parseUrlLine(const std::string& line);

// The same, and the page opened with the code (spending it). `token` stays
// empty when the line has another form or the page was refused.
Url openPage(const std::string& line);

// A plain HTTP/1.1 exchange with "Connection: close".
struct Reply {
  int status = 0;
  std::string contentType, body;
};
Reply http(const std::string& host, const std::string& method, const std::string& target,
           const std::string& token = "", const std::string& body = "");
// A page request with the session cookie.
Reply httpWithCookie(const std::string& host, const std::string& target, const std::string& cookie);

// One simulated machine and one user for a test.
class Machine {
 public:
  Machine();
  ~Machine();

  const sim::State& state() const { return bed_->state(); }
  sim::Testbed& bed() { return *bed_; }
  const fs::path& home() const { return home_; }
  std::string program() const { return str(program_); }
  std::string dataFolder() const;
  // Where the history lives: Brandmauer-Posten in the machine's ProgramData
  // (on Linux a folder of this machine; under Wine the prefix's, emptied for
  // each machine).
  std::string historyFolder() const;
  // History folders that someone else had made and the program set aside
  // beside it ("Brandmauer-Posten.fremd-...").
  std::vector<fs::path> setAsideHistoryFolders() const;
  std::string log() const;  // the whole log.txt
  // Puts the browser stand-in where the Edge candidate of the machine's
  // program folder looks (on Windows the system's own Program Files).
  void installEdge();
  // Puts it where the per-user Edge candidate looks, under LocalAppData.
  void installEdgeForTheUser();
  // Copies the program into the folder `name` under home() and runs that
  // copy from then on.
  void placeProgram(const std::string& name);

 private:
  void installEdgeIn(const fs::path& root);

  std::unique_ptr<sim::Testbed> bed_;
  fs::path home_, program_;
  std::vector<fs::path> installed_;
};

// A running instance of the program.
class Instance {
 public:
  Instance(const Machine& m, const std::vector<std::string>& args);
  ~Instance();

  std::string urlLine(std::chrono::milliseconds limit = 30s) { return out_->firstLine(limit); }
  std::string stdoutText(std::chrono::milliseconds limit) { return out_->all(limit); }
  std::string stderrText(std::chrono::milliseconds limit) { return err_->all(limit); }
  // The exit state, or nullopt when the process is still running at `limit`.
  std::optional<os::ExitState> exit(std::chrono::milliseconds limit);
  int64_t pid() const { return proc_ ? proc_->pid() : 0; }

 private:
  std::unique_ptr<os::Process> proc_;
  std::unique_ptr<Collector> out_, err_;
  std::shared_ptr<std::promise<os::ExitState>> exited_;
  std::shared_future<os::ExitState> exitFuture_;
};

// Where questionsCanBeAsked() is false: `reply` refuses the lift of `what`
// as unconfirmed, and `log`, read after the reply, says that no window could
// ask.
inline void expectLiftRefusedWithoutWindow(const Reply& reply, const std::string& log,
                                           const std::string& what) {
  EXPECT_EQ(reply.status, 403) << reply.body;
  EXPECT_EQ(reply.body,
            "{\"error\":\"Nicht freigegeben: Die Frage im Fenster von Brandmauer-Posten wurde "
            "nicht mit OK beantwortet.\"}\n");
  EXPECT_TRUE(contains(log,
                       " Freigabe nicht bestätigt (kein Fenster: Desktop für die Rückfrage "
                       "nicht umgeschaltet: Windows meldet Erfolg, zeigt ihn aber nicht an): " +
                           what + "\n"))
      << log;
  EXPECT_FALSE(contains(log, " Sperre aufheben: ")) << log;
}

}  // namespace e2e
