// The Mendal window on Win32: the dialogs of mendal.rc around RunRecovery.
//
// The run goes on a worker thread. It tells the window what to show by
// posting messages (the text travels in a heap string the window frees);
// the completion notice is sent instead, so that the run waits until the user
// has closed it. The window's thread stays in the dialog's own message loop:
// nothing polls.
#include "frontend/codebank_lookup.h"
#include "frontend/drive_line.h"
#include "frontend/next_step.h"
#include "frontend/recovery.h"
#include "frontend/texts.h"
// clang-format off
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>
// clang-format on

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "app/win32/resource.h"

namespace {

constexpr UINT kClear = WM_APP + 1;     // no arguments
constexpr UINT kAdd = WM_APP + 2;       // lParam: std::string* (UTF-8), owned by the window
constexpr UINT kProgress = WM_APP + 3;  // wParam: the value
constexpr UINT kNotice = WM_APP + 4;    // sent: returns once the notice is closed
constexpr UINT kFinished = WM_APP + 5;  // the worker has ended

std::wstring Wide(const std::string& utf8) {
    if (utf8.empty()) return {};
    const int n =
        ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
    return out;
}

std::string Utf8(const std::wstring& wide) {
    if (wide.empty()) return {};
    const int n = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                        nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), out.data(), n,
                          nullptr, nullptr);
    return out;
}

// The run's view of the window, called on the worker.
class PostingReport final : public mendal::RecoveryReport {
  public:
    explicit PostingReport(HWND dlg) : dlg_(dlg) {}
    void ClearMessages() override { ::PostMessageW(dlg_, kClear, 0, 0); }
    void AddMessage(const std::string& line) override {
        auto text = std::make_unique<std::string>(line);
        if (::PostMessageW(dlg_, kAdd, 0, reinterpret_cast<LPARAM>(text.get()))) text.release();
    }
    void SetProgress(int value) override {
        ::PostMessageW(dlg_, kProgress, static_cast<WPARAM>(value), 0);
    }
    // Sent, so that the run waits for the user. A sent message overtakes
    // the posted ones: the window drains those first (OnNotice).
    void RunCompletionNotice() override { ::SendMessageW(dlg_, kNotice, 0, 0); }

  private:
    HWND dlg_;
};

INT_PTR CALLBACK PlainDialog(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
        case WM_INITDIALOG:
            // The confirmation's line naming the drive, when there is one.
            if (lParam != 0) {
                ::SetDlgItemTextW(dlg, IDC_DRIVE, reinterpret_cast<const wchar_t*>(lParam));
            }
            return TRUE;
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
                ::EndDialog(dlg, LOWORD(wParam));
                return TRUE;
            }
            break;
        default:
            break;
    }
    return FALSE;
}

struct Window {
    HINSTANCE instance = nullptr;
    HWND dlg = nullptr;
    HICON icon = nullptr;
    HICON smallIcon = nullptr;
    HBITMAP background = nullptr;
    std::atomic<int> done{0};
    bool busy = false;
    int progress = 0;
    mendal::RecoveryOptions options;
    mendal::RecoveryOutcome outcome;
    std::string driveLine;  // names the drive the opening look found
    std::unique_ptr<PostingReport> report;
    std::thread worker;

    HWND Control(int id) const { return ::GetDlgItem(dlg, id); }

    void AddLine(const std::string& line) {
        const std::wstring text = Wide(line);
        const HWND list = Control(IDC_MESSAGES);
        ::SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
        // Long lines scroll sideways: the list is as wide as its widest line.
        HDC dc = ::GetDC(list);
        const HGDIOBJ old =
            ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(list, WM_GETFONT, 0, 0)));
        SIZE size{};
        ::GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
        ::SelectObject(dc, old);
        ::ReleaseDC(list, dc);
        const auto widest = static_cast<LONG>(::SendMessageW(list, LB_GETHORIZONTALEXTENT, 0, 0));
        if (size.cx + 8 > widest) {
            ::SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(size.cx + 8), 0);
        }
    }

    void EnableButtons(bool enable) {
        ::EnableWindow(Control(IDOK), enable);
        ::EnableWindow(Control(IDCANCEL), enable);
    }

    void SetProgress(int value) {
        progress = value;
        ::SendMessageW(Control(IDC_PROGRESS), PBM_SETPOS, static_cast<WPARAM>(value), 0);
    }

    void OnInit() {
        const mendal::Detection opening = mendal::DetectDrive();
        AddLine(opening.text);
        if (opening.found && !opening.drivePath.empty()) {
            // Which physical drive that is; the run erases that one only.
            driveLine = mendal::DescribeDrive(opening.drivePath, mendal::DriveLook::AllDrives);
            AddLine(mendal::Fill(mendal::texts::kDriveNamed, {driveLine}));
            const size_t colon = opening.drivePath.rfind(':');
            if (colon != std::string::npos && colon > 0) {
                options.driveLetter = opening.drivePath[colon - 1];
            }
        }
        if (HMENU menu = ::GetSystemMenu(dlg, FALSE)) {
            wchar_t text[128];
            if (::LoadStringW(instance, IDS_ABOUTBOX, text, 128) > 0) {
                ::AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
                ::AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, text);
            }
        }
        ::SendMessageW(dlg, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
        ::SendMessageW(dlg, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon));
        done = 0;
        busy = false;
        ::SendMessageW(Control(IDC_PROGRESS), PBM_SETRANGE32, 0, 100);
        SetProgress(0);
        report = std::make_unique<PostingReport>(dlg);
    }

    void OnStart() {
        if (busy) return;
        const std::wstring drive =
            driveLine.empty() ? std::wstring()
                              : Wide(mendal::Fill(mendal::texts::kConfirmDrive, {driveLine}));
        if (::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_START_DIALOG), dlg, PlainDialog,
                              reinterpret_cast<LPARAM>(drive.empty() ? nullptr : drive.c_str())) !=
            IDOK) {
            return;
        }
        EnableButtons(false);
        done = 0;
        busy = true;
        progress = 0;
        worker = std::thread([this] {
            outcome = mendal::RunRecovery(*report, done, options);
            ::PostMessageW(dlg, kFinished, 0, 0);
        });
    }

    void OnFinished() {
        if (worker.joinable()) worker.join();
        if (const std::string next = mendal::NextStepLine(outcome); !next.empty()) AddLine(next);
        EnableButtons(true);
        busy = false;
    }

    void OnNotice() {
        // The lines and progress the run posted before the notice come first.
        MSG m;
        while (::PeekMessageW(&m, dlg, kClear, kProgress, PM_REMOVE))
            Serve(m.message, m.wParam, m.lParam);
        ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_END_DIALOG), dlg, PlainDialog, 0);
    }

    void Serve(UINT message, WPARAM wParam, LPARAM lParam) {
        switch (message) {
            case kClear:
                ::SendMessageW(Control(IDC_MESSAGES), LB_RESETCONTENT, 0, 0);
                break;
            case kAdd: {
                std::unique_ptr<std::string> text(reinterpret_cast<std::string*>(lParam));
                AddLine(*text);
                break;
            }
            case kProgress:
                SetProgress(static_cast<int>(wParam));
                break;
            default:
                break;
        }
    }

    bool EraseBackground(HDC dc) {
        BITMAP bm{};
        if (background == nullptr || !::GetObjectW(background, sizeof bm, &bm)) return false;
        HDC memory = ::CreateCompatibleDC(dc);
        const HGDIOBJ old = ::SelectObject(memory, background);
        ::BitBlt(dc, 0, 0, bm.bmWidth, bm.bmHeight, memory, 0, 0, SRCCOPY);
        ::SelectObject(memory, old);
        ::DeleteDC(memory);
        return true;
    }
};

Window* g_window = nullptr;

INT_PTR CALLBACK MainDialog(HWND dlg, UINT message, WPARAM wParam, LPARAM lParam) {
    Window& w = *g_window;
    switch (message) {
        case WM_INITDIALOG:
            w.dlg = dlg;
            w.OnInit();
            return TRUE;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == IDM_ABOUTBOX) {
                ::DialogBoxParamW(w.instance, MAKEINTRESOURCEW(IDD_ABOUTBOX), dlg, PlainDialog, 0);
                return TRUE;
            }
            return FALSE;
        case WM_ERASEBKGND:
            if (w.EraseBackground(reinterpret_cast<HDC>(wParam))) {
                ::SetWindowLongPtrW(dlg, DWLP_MSGRESULT, TRUE);
                return TRUE;
            }
            return FALSE;
        case WM_QUERYDRAGICON:
            return reinterpret_cast<INT_PTR>(w.icon);
        case WM_COMMAND:
            if (LOWORD(wParam) == IDOK) {
                w.OnStart();
                return TRUE;
            }
            if (LOWORD(wParam) == IDCANCEL) {
                // Escape and the close box come here too: no way out during a run.
                if (!w.busy) ::EndDialog(dlg, IDCANCEL);
                return TRUE;
            }
            return FALSE;
        case kClear:
        case kAdd:
        case kProgress:
            w.Serve(message, wParam, lParam);
            return TRUE;
        case kNotice:
            w.OnNotice();
            return TRUE;
        case kFinished:
            w.OnFinished();
            return TRUE;
        default:
            return FALSE;
    }
}

// "--codebank DIR": the folder that holds CodeBank; the check after the run
// from the settings file.
mendal::RecoveryOptions OptionsFromCommandLine() {
    mendal::RecoveryOptions options;
    int argc = 0;
    LPWSTR* argv = ::CommandLineToArgvW(::GetCommandLineW(), &argc);
    if (argv == nullptr) return options;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wstring(argv[i]) == L"--codebank") options.codeBankRoot = Utf8(argv[i + 1]);
    }
    ::LocalFree(argv);
    // A check after the run, when the settings file asks for one.
    options.check = mendal::CheckFromSettings(mendal::CodeBankSources::FromProcess({}).configHome);
    return options;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int) {
    INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), 0xFF};
    ::InitCommonControlsEx(&controls);
    Window window;
    window.instance = instance;
    window.options = OptionsFromCommandLine();
    window.icon = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 32, 32, 0));
    window.smallIcon = static_cast<HICON>(
        ::LoadImageW(instance, MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON, 16, 16, 0));
    window.background = static_cast<HBITMAP>(::LoadImageW(
        instance, MAKEINTRESOURCEW(IDB_BACKGROUND), IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    g_window = &window;
    ::DialogBoxParamW(instance, MAKEINTRESOURCEW(IDD_MENDAL_DIALOG), nullptr, MainDialog, 0);
    if (window.worker.joinable()) window.worker.join();
    g_window = nullptr;
    return 0;
}
