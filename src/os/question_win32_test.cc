// The question before a block is lifted, with the real Win32 calls: the
// desktop of its own and who may open it, the message box and when its OK
// counts, and the screen given back afterwards.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "os/question.h"
#include "os/question_desktop_win32.h"
#include "tests/support/eventually.h"

namespace os::win32 {
namespace {

using namespace std::chrono_literals;

bool isSid(PSID sid, WELL_KNOWN_SID_TYPE type) {
  BYTE known[SECURITY_MAX_SID_SIZE];
  DWORD size = sizeof known;
  return CreateWellKnownSid(type, nullptr, known, &size) && EqualSid(sid, known);
}

// The desktop's DACL as Windows keeps it, read back from the desktop itself:
// SYSTEM and Administrators, and none of the groups every program of the
// user runs in.
TEST(QuestionDesktopTest, AdmitsOnlyAdministratorsAndSystem) {
  Result<std::unique_ptr<QuestionDesktop>> made = QuestionDesktop::create();
  ASSERT_TRUE(made.ok()) << made.message();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  ASSERT_EQ(GetSecurityInfo(made.value()->handle(), SE_WINDOW_OBJECT, DACL_SECURITY_INFORMATION,
                            nullptr, nullptr, &dacl, nullptr, &sd),
            DWORD(ERROR_SUCCESS));
  // Without a DACL everybody may open the desktop.
  ASSERT_NE(dacl, nullptr);
  const struct {
    WELL_KNOWN_SID_TYPE type;
    const char* name;
  } keptOut[] = {
      {WinBuiltinUsersSid, "Users"},
      {WinAuthenticatedUserSid, "Authenticated Users"},
      {WinWorldSid, "Everyone"},
      {WinInteractiveSid, "INTERACTIVE"},
  };
  std::vector<std::string> admitted;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ASSERT_TRUE(GetAce(dacl, i, &ace)) << i;
    ASSERT_EQ(static_cast<ACE_HEADER*>(ace)->AceType, ACCESS_ALLOWED_ACE_TYPE) << i;
    PSID sid = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
    for (const auto& group : keptOut) EXPECT_FALSE(isSid(sid, group.type)) << group.name;
    admitted.push_back(isSid(sid, WinLocalSystemSid)             ? "SYSTEM"
                       : isSid(sid, WinBuiltinAdministratorsSid) ? "Administrators"
                                                                 : "another account");
  }
  LocalFree(sd);
  EXPECT_EQ(admitted, (std::vector<std::string>{"SYSTEM", "Administrators"}));
}

// A name that a program of the user could make first would give the program
// the desktop: CreateDesktopW opens one that exists.
TEST(QuestionDesktopTest, EachDesktopHasANewNameThatNobodyCanForesee) {
  Result<std::unique_ptr<QuestionDesktop>> a = QuestionDesktop::create();
  Result<std::unique_ptr<QuestionDesktop>> b = QuestionDesktop::create();
  ASSERT_TRUE(a.ok() && b.ok());
  const size_t prefix = wcslen(kQuestionDesktopPrefix);
  for (const auto* desk : {a.value().get(), b.value().get()}) {
    EXPECT_EQ(wcsncmp(desk->name().c_str(), kQuestionDesktopPrefix, prefix), 0);
    EXPECT_EQ(desk->name().size(), prefix + 32);  // 128 random bits
    EXPECT_EQ(desktopName(desk->handle()), desk->name());
  }
  EXPECT_NE(a.value()->name(), b.value()->name());
}

BOOL CALLBACK findDialog(HWND window, LPARAM param) {
  wchar_t cls[16] = {};
  if (GetClassNameW(window, cls, 16) > 0 && std::wstring(cls) == L"#32770") {
    *reinterpret_cast<HWND*>(param) = window;
    return FALSE;
  }
  return TRUE;
}

// The box of showQuestionBox on a thread of its own, on this desktop.
class QuestionBoxTest : public ::testing::Test {
 protected:
  void ask(std::chrono::milliseconds okDelay) {
    std::promise<DWORD> thread;
    answer = std::async(std::launch::async, [&thread, okDelay] {
      thread.set_value(GetCurrentThreadId());
      return showQuestionBox(GetThreadDesktop(GetCurrentThreadId()), "Frage", "Aufheben?", 90s,
                             okDelay);
    });
    const DWORD asker = thread.get_future().get();
    const auto shown = [&] {
      EnumThreadWindows(asker, findDialog, reinterpret_cast<LPARAM>(&box));
      return box != nullptr && IsWindowVisible(box);
    };
    ASSERT_TRUE(eventually([&] {
      return shown() || answer.wait_for(0s) == std::future_status::ready;
    })) << "no box";
    if (!shown()) {
      // Wine without a display shows no window at all (the wine-window
      // suite has one).
      Result<Answer> got = answer.get();
      ASSERT_FALSE(got.ok());
      box = nullptr;
      GTEST_SKIP() << "no window can be shown here: " << got.message();
    }
  }
  void TearDown() override {
    if (box != nullptr && answer.valid()) PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
  }
  std::future<Result<Answer>> answer;
  HWND box = nullptr;
};

// Input that arrives as the box appears, a click or a key meant for the
// page, cannot answer it: OK is greyed, and even its command does nothing.
TEST_F(QuestionBoxTest, OkDoesNotCountBeforeTheDelay) {
  ask(std::chrono::hours(1));
  if (IsSkipped() || HasFatalFailure()) return;
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(box, IDOK)));
  EXPECT_TRUE(IsWindowEnabled(GetDlgItem(box, IDCANCEL)));
  SendMessageW(box, WM_COMMAND, IDOK, 0);
  // Had OK ended the box, Cancel would come too late to change the answer.
  SendMessageW(box, WM_COMMAND, IDCANCEL, 0);
  Result<Answer> got = answer.get();
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got.value(), Answer::cancel);
}

TEST_F(QuestionBoxTest, OkCountsOnceTheBoxHasStoodForTheDelay) {
  ask(50ms);
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_TRUE(eventually([&] { return IsWindowEnabled(GetDlgItem(box, IDOK)) != FALSE; }));
  SendMessageW(box, WM_COMMAND, IDOK, 0);
  Result<Answer> got = answer.get();
  ASSERT_TRUE(got.ok()) << got.message();
  EXPECT_EQ(got.value(), Answer::proceed);
}

BOOL CALLBACK collectQuestionDesktop(LPWSTR name, LPARAM param) {
  if (wcsncmp(name, kQuestionDesktopPrefix, wcslen(kQuestionDesktopPrefix)) == 0) {
    reinterpret_cast<std::vector<std::wstring>*>(param)->push_back(name);
  }
  return TRUE;
}

std::vector<std::wstring> questionDesktops() {
  std::vector<std::wstring> names;
  EnumDesktopsW(GetProcessWindowStation(), collectQuestionDesktop,
                reinterpret_cast<LPARAM>(&names));
  return names;
}

// The whole question: on Windows its box stands on its own desktop, which
// has the input meanwhile; Wine 8 says it switched desktops and does not,
// and then the answer is no without a box. Either way the desktop that had
// the input has it again afterwards, and the question's desktop is gone.
TEST(AskToProceedTest, AsksOnItsOwnDesktopAndGivesTheInputBack) {
  const std::wstring before = inputDesktopName();
  ASSERT_FALSE(before.empty());
  std::atomic<bool> asked{false};
  std::wstring boxDesktop, inputWhileAsked;
  std::thread user([&] {
    while (!asked) {
      for (const std::wstring& name : questionDesktops()) {
        HDESK desk = OpenDesktopW(name.c_str(), 0, FALSE, DESKTOP_READOBJECTS | DESKTOP_ENUMERATE);
        if (desk == nullptr) continue;
        HWND box = nullptr;
        EnumDesktopWindows(desk, findDialog, reinterpret_cast<LPARAM>(&box));
        CloseDesktop(desk);
        if (box != nullptr && boxDesktop.empty()) {
          boxDesktop = name;
          inputWhileAsked = inputDesktopName();
          PostMessageW(box, WM_COMMAND, IDCANCEL, 0);
        }
      }
      std::this_thread::sleep_for(20ms);
    }
  });
  Result<Answer> got = askToProceed("Frage", "Aufheben?", 20s);
  asked = true;
  user.join();
  EXPECT_EQ(inputDesktopName(), before);
  EXPECT_TRUE(questionDesktops().empty());
  if (got.ok()) {
    EXPECT_EQ(got.value(), Answer::cancel);
    EXPECT_FALSE(boxDesktop.empty());
    EXPECT_EQ(inputWhileAsked, boxDesktop);
  } else {
    EXPECT_EQ(got.message(),
              "Desktop für die Rückfrage nicht umgeschaltet: Windows meldet Erfolg, zeigt ihn aber "
              "nicht an");
    EXPECT_TRUE(boxDesktop.empty());
  }
}

}  // namespace
}  // namespace os::win32
