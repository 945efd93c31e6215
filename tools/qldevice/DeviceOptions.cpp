/*
 * Turns qldevice's arguments into a ParsedDeviceCommand, or into an error text saying why they
 * were refused. The first argument picks a row of the command table; the rest are walked left to
 * right, each checked against that command before its value is parsed and stored. Rules that
 * involve two options wait until the walk is over, because options may come in any order. The
 * first error ends parsing and can leave the result partly filled, so a caller must look at the
 * error before using the other fields.
 */
#include "tools/qldevice/DeviceOptions.h"

#include "devices/CaptureDeviceEntries.h"
#include "settings/SilenceSettings.h"

#include <cwctype>
#include <string_view>

namespace {

struct Command {
    const wchar_t* word;
    DeviceCommand command;
    const wchar_t* usage;  // its line of DeviceUsage()
};
// Both the parser and DeviceUsageLine read this table. Help has no row, so the general usage line
// appears for it. DeviceUsage() spells the same syntax out separately, so a changed option has to
// be edited there and in Takes as well.
constexpr Command kCommands[] = {
    {L"install", DeviceCommand::Install,
     L"qldevice install [--name NAME] [--format RATE/CHANNELS/BITS] [--frames N]"},
    {L"remove", DeviceCommand::Remove, L"qldevice remove [--name NAME | --all]"},
    {L"status", DeviceCommand::Status, L"qldevice status [--name NAME]"},
    {L"list", DeviceCommand::List, L"qldevice list"}};

// The options each command takes.
bool Takes(DeviceCommand command, std::wstring_view option) {
    // Help never gets here, as the parser returns before it looks at options.
    if (option == L"--name") return command != DeviceCommand::List;
    if (option == L"--format" || option == L"--frames") return command == DeviceCommand::Install;
    if (option == L"--all") return command == DeviceCommand::Remove;
    return false;
}

// Applies one option with its value (none for --all); the error, or empty.
std::wstring Apply(std::wstring_view option, const wchar_t* value, ParsedDeviceCommand* parsed,
                   std::optional<uint64_t>* frames) {
    if (option == L"--all") {
        parsed->all = true;
        return {};
    }
    // A null value means the option was the last argument; --all, which has none, has already
    // returned.
    if (!value) return std::wstring(option) + L" needs a value";
    if (option == L"--name") {
        parsed->name = value;
        const std::wstring problem = DeviceNameProblem(parsed->name);
        // An empty problem goes back unchanged, which the parser reads as success; otherwise the
        // refused name is quoted before the reason.
        return problem.empty() ? problem : L"--name \"" + parsed->name + L"\": " + problem;
    }
    if (option == L"--format") {
        // The setting is an optional index into the format table, not the format itself.
        parsed->settings.format = ParseSilenceFormatText(value);
        if (parsed->settings.format) return {};
        return L"--format " + std::wstring(value) +
               L" is not one of the filter's formats: RATE/CHANNELS/BITS, with an f after 32 for "
               L"float, for example 44100/1/16 or 48000/2/32f (qlprobe --list-formats lists them)";
    }
    *frames = ParseDecimal(value, 12);  // room to say a count is too large
    if (*frames) return {};
    return L"--frames " + std::wstring(value) + L" is not a number of frames";
}

// Frames are checked against the format the entry streams in, once both are known.
std::wstring CheckFrames(uint64_t frames, ParsedDeviceCommand* parsed) {
    // Without --format, the count is measured against table entry 0.
    const PcmFormat& format = kSilenceFormatTable[parsed->settings.format.value_or(0)];
    if (IsUsableFramesPerBuffer(frames, format)) {
        // Narrowed to 32 bits only after the full 64-bit count has passed, so a huge number is
        // refused instead of wrapping to a small one.
        parsed->settings.framesPerBuffer = static_cast<uint32_t>(frames);
        return {};
    }
    // The upper limit is the number of whole blocks that fit: with 2 channels of 16 bits a block
    // is 4 bytes, so it is a quarter of kMaxAllocatorBytes.
    return L"--frames " + std::to_wstring(frames) + L": a buffer holds 1 to " +
           std::to_wstring(kMaxAllocatorBytes / format.BlockAlign()) + L" frames of " +
           SilenceFormatText(format);
}

}  // namespace

std::wstring DeviceNameProblem(const std::wstring& name) {
    if (name.empty()) return L"a device needs a name";
    if (name.size() > kMaxDeviceNameChars) {
        return L"at most " + std::to_wstring(kMaxDeviceNameChars) + L" characters";
    }
    if (name.find(L'\\') != std::wstring::npos) return L"no backslash in a device name";
    for (wchar_t c : name) {
        if (std::iswcntrl(c)) return L"no control characters in a device name";
    }
    // front() and back() need a non-empty string, which the first test ensures.
    if (name.front() == L' ' || name.back() == L' ') return L"no space at either end";
    return {};
}

ParsedDeviceCommand ParseDeviceCommand(int argc, const wchar_t* const* argv) {
    ParsedDeviceCommand parsed;
    // Filled in before anything can return, so a command without --name acts on the default entry.
    // The name alone therefore cannot tell whether the user gave one.
    parsed.name = qlsilence::kDeviceInstanceName;
    if (argc < 2) {
        parsed.error = L"no command given";
        return parsed;
    }
    const std::wstring_view word = argv[1];
    if (word == L"--help" || word == L"-h" || word == L"/?") {
        if (argc > 2) parsed.error = L"--help takes nothing after it";
        return parsed;
    }
    bool known = false;
    for (const Command& c : kCommands) {
        if (word == c.word) {
            parsed.command = c.command;
            known = true;
        }
    }
    // The command is still Help at this point, so the usage line printed with this error covers
    // all the commands.
    if (!known) {
        parsed.error = L"unknown command \"" + std::wstring(word) + L"\"";
        return parsed;
    }
    std::optional<uint64_t> frames;
    // Remembers that --name was seen, even if its value equals the default name.
    bool named = false;
    for (int i = 2; i < argc && parsed.error.empty(); ++i) {
        const std::wstring_view option = argv[i];
        if (!Takes(parsed.command, option)) {
            parsed.error = std::wstring(word) + L" does not take \"" + std::wstring(option) + L"\"";
            break;
        }
        named = named || option == L"--name";
        const bool hasValue = option != L"--all";
        // Advancing i consumes the value, whatever it looks like. In "install --name A --frames
        // 480", --name is at 2 and A is taken at 3; the loop then steps to --frames at 4, and 480
        // is taken at 5.
        const wchar_t* value = hasValue && i + 1 < argc ? argv[++i] : nullptr;
        parsed.error = Apply(option, value, &parsed, &frames);
    }
    // Checked after the walk so that the order of --name and --all does not matter.
    if (parsed.error.empty() && parsed.all && named) {
        parsed.error = L"remove takes --name or --all, not both";
    }
    // Must follow the loop: in "--frames 480 --format 96000/6/24" the format that decides the
    // limit is read after the count.
    if (parsed.error.empty() && frames) parsed.error = CheckFrames(*frames, &parsed);
    return parsed;
}

std::wstring DeviceUsageLine(const ParsedDeviceCommand& parsed) {
    // Stays in use when no row matches, which is the case for Help.
    const wchar_t* usage = L"qldevice install|remove|status|list [options]";
    for (const Command& c : kCommands) {
        if (c.command == parsed.command) usage = c.usage;
    }
    return L"usage: " + std::wstring(usage) + L" (qldevice --help says more)\n";
}

const wchar_t* DeviceUsage() {
    return L"usage: qldevice install [--name NAME] [--format RATE/CHANNELS/BITS] [--frames N]\n"
           L"       qldevice remove [--name NAME | --all]\n"
           L"       qldevice status [--name NAME]\n"
           L"       qldevice list\n"
           L"\n"
           L"Lists the QL Silence Filter among the audio capture devices, so that programs which\n"
           L"record from a capture device can choose \"QL Silence Filter\", or takes it out "
           L"again.\n"
           L"install and remove change HKEY_CLASSES_ROOT: run them from an elevated prompt. Each\n"
           L"qldevice (64-bit or 32-bit) handles the registrations of its own bitness.\n"
           L"  install  add the device entry; QLSilenceSource.dll must be registered first\n"
           L"           (install.cmd or the MSI package registers it). Installing again rewrites\n"
           L"           the entry; an entry of another filter with that name is left alone.\n"
           L"           --name    another entry beside the default one, a device of its own\n"
           L"                     (default: \"QL Silence Filter\")\n"
           L"           --format  the format the device connects in when a program asks for\n"
           L"                     none: 44100/1/16, 96000/6/24, 48000/2/32f (f: float) ...\n"
           L"                     (qlprobe --list-formats lists them; default 48000/2/16)\n"
           L"           --frames  sample frames per buffer (default: 10 ms of the format)\n"
           L"  remove   take the device entry out (--name: that one, --all: every entry qldevice\n"
           L"           made; never another filter's); succeeds when there is none.\n"
           L"           (uninstall.cmd and the MSI package's uninstall remove them too.)\n"
           L"  status   say whether the COM server and the device entry are registered\n"
           L"  list     every entry qldevice made, with its settings\n"
           L"Exit codes: 0 done, 1 bad command line, 2 install refused: QLSilenceSource.dll is\n"
           L"not registered, 3 the system refused (COM, the filter mapper or the device\n"
           L"enumerator failed; the message gives the HRESULT), 4 status found a device entry\n"
           L"whose COM server is not registered or whose DLL is missing (hosts cannot open it),\n"
           L"5 install or remove refused: the device entry of that name is another filter's\n"
           L"(left as it was).\n";
}
