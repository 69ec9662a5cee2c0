// mendal.exe as a user meets it, driven from another process: the opening
// line, a declined confirmation, and the exit button.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/support/sim_fixture.h"

namespace {

// Control ids passed to GetDlgItem and GetDlgItemTextW; they have to match the ids the program
// gives its controls.
constexpr int kMessages = 1000;
constexpr int kDrive = 1002;

std::wstring Wide(const std::string& utf8) {
    // The first call only measures. Because the length is passed explicitly, n counts no
    // terminator, and an empty input gives 0 and so an empty string.
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

// The top-level window of a process with this caption, waited for.
HWND WaitForWindow(DWORD pid, const std::wstring& caption) {
    // 1500 tries with 20 ms pauses, so about 30 seconds before giving up.
    for (int i = 0; i < 1500; ++i) {
        HWND w = nullptr;
        // Passing the previous match back in continues the search after it. Another process may
        // own a window with the same caption, so each match is checked for its owner.
        while ((w = ::FindWindowExW(nullptr, w, nullptr, caption.c_str())) != nullptr) {
            DWORD owner = 0;
            ::GetWindowThreadProcessId(w, &owner);
            if (owner == pid && ::IsWindowVisible(w)) return w;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return nullptr;
}

// LB_GETTEXTLEN leaves out the terminator that LB_GETTEXT writes, hence one extra character that
// is cut off again: "abc" gives n = 3, a buffer of 4 and a result of 3.
std::wstring ListLine(HWND list, int index) {
    const LRESULT n = ::SendMessageW(list, LB_GETTEXTLEN, index, 0);
    if (n == LB_ERR) return L"<none>";
    std::wstring text(static_cast<size_t>(n) + 1, L'\0');
    ::SendMessageW(list, LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(n));
    return text;
}

TEST(MendalWindow, OpensWithTheDriveDeclinesAndExits) {
    trennic::testing::TempHost host({trennic::testing::Drive('E')});
    ::SetEnvironmentVariableA("TRENNIC_SIM", host.Dir().c_str());
    // The quotes keep a path with spaces together as one argument. The child receives a copy of
    // the environment as it is at creation, so the variable has to be set before this.
    std::string cmd = "\"" MENDAL_EXE "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(::CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                 &si, &pi));

    const HWND main = WaitForWindow(pi.dwProcessId, Wide("Velmora Zephyl/ZK-42_更新修復程式"));
    ASSERT_NE(main, nullptr) << "the main window did not open";
    const HWND list = ::GetDlgItem(main, kMessages);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(::SendMessageW(list, LB_GETCOUNT, 0, 0), 2);
    EXPECT_EQ(ListLine(list, 0), Wide("於磁碟 [\\\\.\\E:] 磁碟修復精靈偵測到 Velmora 隨身碟!!"));
    // Then which physical drive that is.
    EXPECT_EQ(ListLine(list, 1).rfind(L"The drive: E:", 0), 0u);

    // Start asks first; declining starts nothing and leaves both buttons on.
    ::PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                   reinterpret_cast<LPARAM>(::GetDlgItem(main, IDOK)));
    // The click was posted, not sent: a sent message returns only when its handler does, which
    // would block this test if the handler waits for the dialog's answer.
    const HWND confirm = WaitForWindow(pi.dwProcessId, L"Dialog");
    ASSERT_NE(confirm, nullptr) << "no confirmation";
    // It names the drive, and Enter answers 取消.
    wchar_t named[256] = {};
    ::GetDlgItemTextW(confirm, kDrive, named, 256);
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // rest of the text open.
    EXPECT_EQ(std::wstring(named).rfind(L"It erases the drive E:", 0), 0u);
    // DM_GETDEFID puts the button id in the low word and a flag in the high word.
    EXPECT_EQ(LOWORD(::SendMessageW(confirm, DM_GETDEFID, 0, 0)), IDCANCEL);
    ::PostMessageW(confirm, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    // The posted answer is handled later in the other process, so closing is polled for about 5
    // seconds.
    for (int i = 0; i < 500 && ::IsWindow(confirm); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(::IsWindow(confirm));
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(main, IDOK)));
    EXPECT_TRUE(::IsWindowEnabled(::GetDlgItem(main, IDCANCEL)));
    // The count is unchanged, so declining added no line to the list.
    EXPECT_EQ(::SendMessageW(list, LB_GETCOUNT, 0, 0), 2);

    // The exit button closes the window and ends the program.
    ::PostMessageW(main, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    EXPECT_EQ(::WaitForSingleObject(pi.hProcess, 20000), WAIT_OBJECT_0);
    ::TerminateProcess(pi.hProcess, 1);
    ::CloseHandle(pi.hProcess);
    ::CloseHandle(pi.hThread);
}

}  // namespace
