// A small host of the filter's property page, as ffmpeg's -show_audio_device_dialog and graph
// editors open it: it registers the DLL, creates the filter by its class identifier, connects it
// to a Null Renderer, asks ISpecifyPropertyPages for the pages and opens them with
// OleCreatePropertyFrame. A second thread plays the user: it finds the frame and the page's
// controls, chooses a format and a frame count, asks for a screenshot (a request file that the
// test's script answers with a done file), reads what the page says, and presses a button.
// Afterwards the host prints the filter's settings (decoded from IPersistStream::Save) and the
// connected type, and unregisters the DLL.
//
//   ql_page_host DLL MODE SHOT_REQUEST SHOT_DONE
//   MODE: ok      choose 44100/1/16 and 4410 frames, press OK
//         cancel  choose the same, press Cancel
//         running run the graph, choose 44100/1/16, press OK (refused), then Cancel
//         refused behind a peer that takes integer PCM only, choose 48000/2/32f, press OK
//                 (refused), then Cancel
//         empty   with 4410 frames set before, empty the frames box, press OK
//         frames  type 960 frames in the connection's format (no reconnection), press OK; the
//                 host then prints the connection's buffer size too
//         released  no frame: the host shows the page in a window of its own and releases it
//                 without Deactivate, then types into the page and sends the window PSN_APPLY
//   ql_page_host DLL register|unregister   only that, for a tool's run in between
// Exit code 0 when every step could be taken (the script checks what was printed), 1 otherwise.
// Every line is flushed as it is printed, and the last one is "page host: exit code N": output
// that stops before it belongs to a run that was ended from outside (Wine ends a program whose
// wine server goes away, with exit code 0), and the script fails such a run.
#include "util/win/ComInit.h"
#include "util/win/ComPtr.h"
#include "util/win/CoTaskMemPtr.h"
#include "baseclasses/MediaType.h"
#include "Include/QeloFilterInterface.h"
#include "tests/common/GraphHelpers.h"
#include "ids/QLSilenceSourceGuids.h"
#include "page/SettingsPageIds.h"
#include "settings/SettingsRecord.h"
#include "settings/SilenceSettings.h"

#include <windows.h>
#include <dshow.h>
#include <qedit.h>
#include <uuids.h>
#include <olectl.h>
#include <prsht.h>

#include <atomic>
#include <cstring>
#include <cstdio>
#include <cwchar>
#include <string>
#include <thread>

namespace {

constexpr DWORD kStepBoundMs = 60000;   // only a hang reaches it
constexpr DWORD kApplyButton = 0x3021;  // the property sheet's Apply button

struct Run {
    std::wstring mode, shotRequest, shotDone;
    DWORD frameThread = 0;  // the thread that owns the frame's windows
    std::atomic<bool> failed{false};
};

void Say(const wchar_t* format, const std::wstring& text) {
    std::wprintf(format, text.c_str());
    std::fflush(stdout);
}

void Say(const wchar_t* line) {
    Say(L"%ls\n", line);
}

// "0x" and eight upper-case hex digits, as the script matches HRESULTs.
std::wstring Hex(unsigned long value) {
    static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text = L"0x";
    for (int shift = 28; shift >= 0; shift -= 4) text += kDigits[(value >> shift) & 0xF];
    return text;
}

struct Found {
    HWND window;
};

BOOL CALLBACK TakeVisibleWindow(HWND window, LPARAM context) {
    if (!::IsWindowVisible(window)) return TRUE;
    reinterpret_cast<Found*>(context)->window = window;
    return FALSE;
}

// The frame: a visible top-level window of the thread that opened it.
HWND FindFrame(DWORD thread) {
    Found found{nullptr};
    ::EnumThreadWindows(thread, &TakeVisibleWindow, reinterpret_cast<LPARAM>(&found));
    return found.window;
}

struct FoundControl {
    int id;
    HWND window;
};

BOOL CALLBACK TakeControlOfId(HWND window, LPARAM context) {
    auto* f = reinterpret_cast<FoundControl*>(context);
    if (::GetDlgCtrlID(window) != f->id) return TRUE;
    f->window = window;
    return FALSE;
}

HWND FindControl(HWND frame, int id) {
    FoundControl found{id, nullptr};
    ::EnumChildWindows(frame, &TakeControlOfId, reinterpret_cast<LPARAM>(&found));
    return found.window;
}

template <class Find>
HWND WaitFor(Find find) {
    const ULONGLONG since = ::GetTickCount64();
    while (::GetTickCount64() - since < kStepBoundMs) {
        if (HWND found = find()) return found;
        ::Sleep(50);
    }
    return nullptr;
}

std::wstring TextOf(HWND window) {
    wchar_t text[512] = L"";
    ::SendMessageW(window, WM_GETTEXT, std::size(text), reinterpret_cast<LPARAM>(text));
    return text;
}

void AskForScreenshot(const Run& run) {
    const HANDLE request = ::CreateFileW(run.shotRequest.c_str(), GENERIC_WRITE, 0, nullptr,
                                         CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (request != INVALID_HANDLE_VALUE) ::CloseHandle(request);
    const ULONGLONG since = ::GetTickCount64();
    while (::GetFileAttributesW(run.shotDone.c_str()) == INVALID_FILE_ATTRIBUTES &&
           ::GetTickCount64() - since < kStepBoundMs) {
        ::Sleep(100);
    }
}

// The user: chooses, reads, takes the screenshot, presses.
void PlayTheUser(Run* run) {
    const HWND frame = WaitFor([&] { return FindFrame(run->frameThread); });
    const HWND format = frame ? WaitFor([&] { return FindControl(frame, IDC_FORMAT); }) : nullptr;
    const HWND frames = frame ? FindControl(frame, IDC_FRAMES) : nullptr;
    if (!format || !frames) {
        Say(L"page host: the frame or the page's controls were not found");
        run->failed = true;
        if (frame) ::PostMessageW(frame, WM_CLOSE, 0, 0);
        return;
    }
    Say(L"frame title: %ls\n", TextOf(frame));
    Say(L"page shows format: %ls\n", TextOf(format));
    Say(L"page shows buffer: %ls\n", TextOf(FindControl(frame, IDC_BUFFER_INFO)));
    Say(L"page shows frames: %ls\n", TextOf(frames));
    const HWND page = ::GetParent(format);
    const bool refused = run->mode == L"refused";
    const bool framesOnly = run->mode == L"empty" || run->mode == L"frames";
    const size_t chosen = (refused ? FindSilenceFormatByFields(48000, 2, 32, true)
                                   : FindSilenceFormatByFields(44100, 1, 16, false))
                              .value_or(0);
    if (!framesOnly) {
        ::SendMessageW(format, CB_SETCURSEL, chosen + 1, 0);
        ::SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_FORMAT, CBN_SELCHANGE),
                       reinterpret_cast<LPARAM>(format));
    }
    const wchar_t* typed = run->mode == L"ok" || run->mode == L"cancel" ? L"4410"
                           : run->mode == L"empty"                      ? L""
                           : run->mode == L"frames"                     ? L"960"
                                                                        : nullptr;
    if (typed) {
        ::SendMessageW(frames, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(typed));
        ::SendMessageW(page, WM_COMMAND, MAKEWPARAM(IDC_FRAMES, EN_CHANGE),
                       reinterpret_cast<LPARAM>(frames));
    }
    Say(L"chosen format: %ls\n", TextOf(format));
    Say(L"chosen format info: %ls\n", TextOf(FindControl(frame, IDC_FORMAT_INFO)));
    Say(L"chosen buffer: %ls\n", TextOf(FindControl(frame, IDC_BUFFER_INFO)));
    Say(L"stream: %ls\n", TextOf(FindControl(frame, IDC_STREAM_INFO)));
    Say(L"apply button: %ls\n", ::IsWindowEnabled(FindControl(frame, kApplyButton))
                                    ? std::wstring(L"enabled")
                                    : std::wstring(L"disabled"));
    if (run->mode == L"running" || refused) {
        // OK while the graph runs, or in a format the peer refuses: the page says why, and the
        // frame stays open.
        ::SendMessageW(FindControl(frame, IDOK), BM_CLICK, 0, 0);
        ::Sleep(200);
        Say(L"after OK: %ls\n", TextOf(FindControl(frame, IDC_STATUS)));
        Say(L"frame after OK: %ls\n",
            ::IsWindowVisible(frame) ? std::wstring(L"open") : std::wstring(L"closed"));
    }
    if (run->mode == L"ok") AskForScreenshot(*run);
    const int button = run->mode == L"ok" || framesOnly ? IDOK : IDCANCEL;
    const HWND press = FindControl(frame, button);
    Say(L"pressing: %ls\n", press ? TextOf(press) : std::wstring(L"(no such button)"));
    if (!press) {
        run->failed = true;
        ::PostMessageW(frame, WM_CLOSE, 0, 0);
        return;
    }
    ::PostMessageW(press, BM_CLICK, 0, 0);
}

// The settings as the filter saves them, and the type the pin is connected in.
void PrintFilter(IBaseFilter* filter, IPin* pin) {
    ComPtr<IPersistStream> persist;
    ComPtr<IStream> stream;
    SilenceSettings settings;
    if (SUCCEEDED(filter->QueryInterface(IID_IPersistStream, persist.PutVoid())) &&
        SUCCEEDED(::CreateStreamOnHGlobal(nullptr, TRUE, stream.Put())) &&
        SUCCEEDED(persist->Save(stream.Get(), FALSE))) {
        BYTE record[kSettingsRecordBytes];
        const LARGE_INTEGER zero{};
        stream->Seek(zero, STREAM_SEEK_SET, nullptr);
        stream->Read(record, sizeof(record), nullptr);
        BYTE body[kSettingsBodyBytes];
        std::memcpy(body, record + kSettingsHeaderBytes, sizeof(body));
        DecodeSettingsBody(body, &settings);
    }
    Say(L"settings format: %ls\n",
        settings.format ? SilenceFormatText(kSilenceFormatTable[*settings.format]) : L"none");
    Say(L"settings frames: %ls\n",
        settings.framesPerBuffer ? std::to_wstring(*settings.framesPerBuffer) : L"none");
    CMediaType mt;
    if (pin->ConnectionMediaType(&mt) == S_OK && mt.pbFormat) {
        const auto* wave = reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat);
        Say(L"connected: %ls\n", std::to_wstring(wave->nSamplesPerSec) + L"/" +
                                     std::to_wstring(wave->nChannels) + L"/" +
                                     std::to_wstring(wave->wBitsPerSample));
    } else {
        Say(L"connected: %ls\n", L"no");
    }
    ComPtr<IAMBufferNegotiation> negotiation;
    ALLOCATOR_PROPERTIES props{};
    if (SUCCEEDED(pin->QueryInterface(IID_IAMBufferNegotiation, negotiation.PutVoid())) &&
        negotiation->GetAllocatorProperties(&props) == S_OK) {
        Say(L"connection buffer: %ls bytes\n", std::to_wstring(props.cbBuffer));
    }
}

// The page shown in a window of the host's own, released while shown: a host may let go of it
// without Deactivate. Its dialog must go with it, and the window it subclassed must get its own
// procedure back, so that typing into the page and the sheet's PSN_APPLY reach no freed page.
int ReleaseWhileShown(IBaseFilter* filter) {
    WNDCLASSW frameClass{};
    frameClass.lpfnWndProc = &::DefWindowProcW;
    frameClass.hInstance = ::GetModuleHandleW(nullptr);
    frameClass.lpszClassName = L"QLPageHostFrame";
    ::RegisterClassW(&frameClass);
    const HWND window =
        ::CreateWindowExW(0, frameClass.lpszClassName, L"page host", WS_OVERLAPPEDWINDOW, 0, 0, 500,
                          400, nullptr, nullptr, frameClass.hInstance, nullptr);
    ComPtr<IPropertyPage> page;
    if (!window ||
        FAILED(::CoCreateInstance(CLSID_QLSilenceSettingsPage, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IPropertyPage, page.PutVoid()))) {
        Say(L"page host: no window or no page");
        return 1;
    }
    const LONG_PTR ownProcedure = ::GetWindowLongPtrW(window, GWLP_WNDPROC);
    IUnknown* objects[] = {filter};
    const RECT rect{0, 0, 480, 360};
    if (FAILED(page->SetObjects(1, objects)) || FAILED(page->Activate(window, &rect, FALSE))) {
        Say(L"page host: the page could not be shown");
        return 1;
    }
    const HWND frames = FindControl(window, IDC_FRAMES);
    const HWND dialog = frames ? ::GetParent(frames) : nullptr;
    Say(L"page shown: %ls\n", dialog ? std::wstring(L"yes") : std::wstring(L"no"));
    page = nullptr;  // the last reference, and no Deactivate
    Say(L"dialog after release: %ls\n",
        dialog && ::IsWindow(dialog) ? std::wstring(L"still there") : std::wstring(L"gone"));
    Say(L"window procedure after release: %ls\n",
        ::GetWindowLongPtrW(window, GWLP_WNDPROC) == ownProcedure ? std::wstring(L"its own")
                                                                  : std::wstring(L"the page's"));
    if (dialog && ::IsWindow(dialog)) {
        ::SendMessageW(frames, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(L"960"));
        ::SendMessageW(dialog, WM_COMMAND, MAKEWPARAM(IDC_FRAMES, EN_CHANGE),
                       reinterpret_cast<LPARAM>(frames));
    }
    NMHDR apply{dialog, 0, static_cast<UINT>(PSN_APPLY)};
    ::SendMessageW(window, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&apply));
    Say(L"after release: %ls\n", std::wstring(L"typing and PSN_APPLY answered"));
    ::DestroyWindow(window);
    return 0;
}

HRESULT CallRegistration(HMODULE dll, const char* entry) {
    using Function = HRESULT(STDAPICALLTYPE*)();
    const auto function =
        reinterpret_cast<Function>(reinterpret_cast<void*>(::GetProcAddress(dll, entry)));
    return function ? function() : E_NOINTERFACE;
}

int ShowPage(Run* run) {
    const ComInit com(COINIT_APARTMENTTHREADED);
    ComPtr<IBaseFilter> filter;
    if (FAILED(::CoCreateInstance(CLSID_QLSilenceSource, nullptr, CLSCTX_INPROC_SERVER,
                                  IID_IBaseFilter, filter.PutVoid()))) {
        Say(L"page host: the filter could not be created");
        return 1;
    }
    // "refused": behind a Sample Grabber that takes integer PCM only, so a float format is one
    // the peer refuses.
    const bool refusing = run->mode == L"refused";
    SampleCollector collector;
    TestGraph graph;
    if (FAILED(graph.Build(filter.Get(), refusing ? &collector : nullptr))) {
        Say(L"page host: the graph could not be built");
        return 1;
    }
    if (refusing) {
        ComPtr<ISampleGrabber> grabber;
        AM_MEDIA_TYPE pcm{};
        pcm.majortype = MEDIATYPE_Audio;
        pcm.subtype = MEDIASUBTYPE_PCM;
        if (FAILED(graph.Grabber()->QueryInterface(IID_ISampleGrabber, grabber.PutVoid())) ||
            FAILED(grabber->SetMediaType(&pcm))) {
            return 1;
        }
    }
    if (run->mode == L"released") {
        const int code = ReleaseWhileShown(filter.Get());
        PrintFilter(filter.Get(), graph.SourcePin());
        return code;
    }
    if (run->mode == L"empty") {
        ComPtr<IQeloFilterInterface> control;
        if (FAILED(filter->QueryInterface(IID_IQeloFilterInterface, control.PutVoid())) ||
            FAILED(control->SetProperty(QELO_PROPERTY_FRAMES_PER_BUFFER, 4410, 0))) {
            return 1;
        }
    }
    if (run->mode == L"running" && FAILED(graph.Run())) return 1;
    ComPtr<ISpecifyPropertyPages> specify;
    CAUUID pages{};
    if (FAILED(filter->QueryInterface(IID_ISpecifyPropertyPages, specify.PutVoid())) ||
        FAILED(specify->GetPages(&pages))) {
        Say(L"page host: no property page");
        return 1;
    }
    const CoTaskMemPtr<GUID> pageIds(pages.pElems);
    run->frameThread = ::GetCurrentThreadId();
    std::thread user(PlayTheUser, run);
    IUnknown* objects[] = {filter.Get()};
    const HRESULT hr = ::OleCreatePropertyFrame(nullptr, 0, 0, L"QL Silence Filter", 1, objects,
                                                pages.cElems, pageIds.get(), 0, 0, nullptr);
    user.join();
    Say(L"OleCreatePropertyFrame: %ls\n", Hex(static_cast<unsigned long>(hr)));
    graph.Stop();
    PrintFilter(filter.Get(), graph.SourcePin());
    return SUCCEEDED(hr) && !run->failed ? 0 : 1;
}

int RunHost(int argc, wchar_t** argv) {
    const std::wstring mode = argc >= 3 ? argv[2] : L"";
    if (argc == 3 && (mode == L"register" || mode == L"unregister")) {
        const HMODULE dll = ::LoadLibraryW(argv[1]);
        const HRESULT hr = dll ? CallRegistration(dll, mode == L"register" ? "DllRegisterServer"
                                                                           : "DllUnregisterServer")
                               : E_FAIL;
        Say(L"%ls\n", mode + L": " + Hex(static_cast<unsigned long>(hr)));
        return SUCCEEDED(hr) ? 0 : 1;
    }
    if (argc != 5) {
        Say(L"usage: ql_page_host DLL ok|cancel|running|refused|empty|frames|released "
            L"SHOT_REQUEST SHOT_DONE\n"
            L"       ql_page_host DLL register|unregister");
        return 1;
    }
    Run run;
    run.mode = argv[2];
    run.shotRequest = argv[3];
    run.shotDone = argv[4];
    const HMODULE dll = ::LoadLibraryW(argv[1]);
    if (!dll || FAILED(CallRegistration(dll, "DllRegisterServer"))) {
        Say(L"page host: %ls could not be registered\n", argv[1]);
        return 1;
    }
    const int code = ShowPage(&run);
    CallRegistration(dll, "DllUnregisterServer");
    return code;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const int code = RunHost(argc, argv);
    // The last line, once every step is done: the script takes a run without it for one that
    // was ended before it finished, whatever exit code Wine gave it.
    Say(L"page host: exit code %ls\n", std::to_wstring(code));
    return code;
}
