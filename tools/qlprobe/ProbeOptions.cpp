/*
 * Turns the probe's command line into a ParsedOptions value and turns some of those choices back
 * into words. ParseProbeOptions walks the arguments once, splits each option into a name and a
 * value, and hands the pair to Apply, which picks the parser for that value. The first bad
 * argument ends the walk with an error text. A line that parses to the end is then checked for
 * options that exclude each other. The format and clock texts printed in the report come from here
 * too, so they read in the spelling the command line accepts.
 */
#include "tools/qlprobe/ProbeOptions.h"

#include <cerrno>
#include <cmath>
#include <cwchar>
#include <string_view>

namespace {

// One word of --clock paired with the choice it stands for.
struct NamedClock {
    const wchar_t* name;
    ClockChoice clock;
};
// Read in both directions: ParseClock goes from word to choice, ClockChoiceName from choice to
// word. A clock added here is therefore accepted and printed alike, but ProbeUsage lists the words
// separately.
constexpr NamedClock kClocks[] = {
    {L"graph", ClockChoice::Graph},   {L"filter", ClockChoice::Filter},
    {L"system", ClockChoice::System}, {L"renderer", ClockChoice::Renderer},
    {L"none", ClockChoice::None},
};

// Matches the whole word, case included, so "Null" is refused. On a refusal the renderer keeps the
// value it had.
bool ParseRenderer(std::wstring_view text, ProbeOptions* options) {
    if (text == L"null") {
        options->renderer = RendererChoice::Null;
    } else if (text == L"dsound") {
        options->renderer = RendererChoice::DSound;
    } else {
        return false;
    }
    return true;
}

bool ParseClock(std::wstring_view text, ProbeOptions* options) {
    for (const NamedClock& named : kClocks) {
        // Compares the characters, not the pointers, because text is a string_view.
        if (text == named.name) {
            options->clock = named.clock;
            return true;
        }
    }
    return false;
}

// Only says how the filter is obtained. The device's name stays as it is, so "--source device"
// alone binds the default name.
bool ParseSource(std::wstring_view text, ProbeOptions* options) {
    if (text == L"class") {
        options->source = SourceChoice::Class;
    } else if (text == L"device") {
        options->source = SourceChoice::Device;
    } else {
        return false;
    }
    return true;
}

// Like the other word parsers, it writes the option only when it returns true.
bool ParseBuilder(std::wstring_view text, ProbeOptions* options) {
    if (text == L"direct") {
        options->builder = BuilderChoice::Direct;
    } else if (text == L"capture") {
        options->builder = BuilderChoice::Capture;
    } else {
        return false;
    }
    return true;
}

// A decimal count from 1 to max; digits only, so no sign, space or overflow slips through.
std::optional<uint32_t> ParseCount(const std::wstring& text, uint32_t max) {
    // The empty text needs its own test, since find_first_not_of finds no wrong character in it.
    if (text.empty() || text.find_first_not_of(L"0123456789") != std::wstring::npos) return {};
    if (text.size() > 9) return std::nullopt;  // no count the probe takes has more digits
    // At most nine digits arrive here, so the largest value is 999999999. That fits a 32-bit
    // unsigned long, and errno need not be looked at.
    const unsigned long count = std::wcstoul(text.c_str(), nullptr, 10);
    // Zero is refused for each count. With max 256, "256" gives 256, while "0" and "257" give
    // nothing.
    if (count == 0 || count > max) return std::nullopt;
    return static_cast<uint32_t>(count);
}

// Stores the result even when it is empty, so a refused value also clears an earlier --frames.
// ParseProbeOptions stops with an error in that case.
bool ParseFrames(const std::wstring& text, ProbeOptions* options) {
    options->frames = ParseCount(text, kMaxFramesPerBuffer);
    return options->frames.has_value();
}

bool ParseBufferMs(const std::wstring& text, ProbeOptions* options) {
    options->bufferMs = ParseCount(text, kMaxBufferMs);
    return options->bufferMs.has_value();
}

bool ParseStreams(const std::wstring& text, ProbeOptions* options) {
    // streams is a plain number with a default of 1, not an optional, so the count is held here
    // first and copied only when it is valid.
    const std::optional<uint32_t> streams = ParseCount(text, kMaxStreams);
    if (!streams) return false;
    options->streams = *streams;
    return true;
}

// Takes what wcstod takes, so "2.5" and "1e1" (10 seconds) both work, within kMinSeconds and
// kMaxSeconds inclusive.
bool ParseSeconds(const std::wstring& text, ProbeOptions* options) {
    if (text.empty()) return false;
    wchar_t* end = nullptr;
    // wcstod sets errno on a range error but does not clear it on success. A value left over from
    // an earlier call would make a good number look bad.
    errno = 0;
    const double seconds = std::wcstod(text.c_str(), &end);
    // A character left at end means trailing text, as in "5s". The isfinite test is needed because
    // wcstod reads "nan" and "inf" as numbers, and a NaN would pass the range test below: both of
    // its comparisons are false.
    if (errno != 0 || *end != L'\0' || !std::isfinite(seconds)) return false;
    if (seconds < kMinSeconds || seconds > kMaxSeconds) return false;
    options->seconds = seconds;
    return true;
}

// One field of a format request: empty (not named) or digits up to max.
bool ParseFormatField(std::wstring_view text, uint32_t max, uint32_t* value) {
    *value = 0;
    if (text.empty()) return true;
    if (text.size() > 6 || text.find_first_not_of(L"0123456789") != std::wstring_view::npos) {
        return false;
    }
    *value = static_cast<uint32_t>(std::wcstoul(std::wstring(text).c_str(), nullptr, 10));
    // A typed 0 is refused because 0 already stands for a field left empty.
    return *value > 0 && *value <= max;
}

bool ParseFormat(const std::wstring& text, ProbeOptions* options) {
    options->format = ParseFormatRequest(text);
    return options->format.has_value();
}

// Applies one option with its value; false when the value is not one the option takes.
bool Apply(std::wstring_view name, const std::wstring& value, ProbeOptions* options) {
    // The names here and in TakesValue must match. A name only here is reported as unknown before
    // Apply is reached, and a name only in TakesValue ends at the last return and is reported as a
    // bad value.
    if (name == L"--source") return ParseSource(value, options);
    if (name == L"--builder") return ParseBuilder(value, options);
    if (name == L"--renderer") return ParseRenderer(value, options);
    if (name == L"--clock") return ParseClock(value, options);
    if (name == L"--frames") return ParseFrames(value, options);
    if (name == L"--buffer-ms") return ParseBufferMs(value, options);
    if (name == L"--streams") return ParseStreams(value, options);
    if (name == L"--seconds") return ParseSeconds(value, options);
    if (name == L"--format") return ParseFormat(value, options);
    if (name == L"--wav") {
        // The path is stored before it is tested. An empty one, as from "--wav=", returns false
        // and becomes a bad value error.
        options->wavPath = value;
        return !value.empty();
    }
    if (name == L"--device") {
        options->deviceName = value;
        // Options apply in the order given, so a later "--source class" undoes this and leaves
        // only the name behind.
        options->source = SourceChoice::Device;
        return !value.empty();
    }
    if (name == L"--save") {
        options->savePath = value;
        return !value.empty();
    }
    if (name == L"--load") {
        options->loadPath = value;
        return !value.empty();
    }
    if (name == L"--machine") {
        options->machinePath = value;
        return !value.empty();
    }
    return false;
}

// Decides whether the following argument belongs to this option, and also which names are known at
// all. The options without a value are handled before it is asked.
bool TakesValue(std::wstring_view name) {
    return name == L"--source" || name == L"--builder" || name == L"--renderer" ||
           name == L"--clock" || name == L"--frames" || name == L"--buffer-ms" ||
           name == L"--streams" || name == L"--seconds" || name == L"--wav" ||
           name == L"--format" || name == L"--device" || name == L"--save" || name == L"--load" ||
           name == L"--machine";
}

// Options that are each valid but cannot go together; empty when there is no such pair.
std::wstring ConflictIn(const ProbeOptions& options) {
    // Both are optionals, so this sees whether each was given, not what its value is.
    if (options.frames && options.bufferMs) {
        return L"--frames and --buffer-ms both set the buffer size: give one of them";
    }
    if (options.streams > 1 && !options.wavPath.empty()) {
        return L"--wav writes one stream: it cannot go with --streams above 1";
    }
    // Catches --device as well, since that option sets the same source.
    if (!options.loadPath.empty() && options.source == SourceChoice::Device) {
        return L"--load creates the filter from its file: it cannot go with --source device";
    }
    if (options.streams > 1 &&
        (!options.savePath.empty() || !options.loadPath.empty() || options.properties)) {
        return L"--save, --load and --properties are for one filter: they cannot go with "
               L"--streams above 1";
    }
    return {};
}

}  // namespace

ParsedOptions ParseProbeOptions(int argc, const wchar_t* const* argv) {
    ParsedOptions parsed;
    // argv[0] is the program's name, so the options start at 1.
    for (int i = 1; i < argc; ++i) {
        std::wstring_view arg = argv[i];
        // The walk goes on after a help request, so help can be true while error is also set by a
        // later argument.
        if (arg == L"--help" || arg == L"-h" || arg == L"/?") {
            parsed.options.help = true;
            continue;
        }
        if (arg == L"--list-formats") {
            parsed.options.listFormats = true;
            continue;
        }
        if (arg == L"--properties") {
            parsed.options.properties = true;
            continue;
        }
        std::wstring_view name = arg;
        std::wstring value;
        bool missing = false;
        // Splits at the first equals sign only: "--device=a=b" gives the name "--device" and the
        // value "a=b". An option without a value, such as "--properties=1", has not matched above
        // and ends as unknown.
        if (const size_t eq = arg.find(L'='); eq != std::wstring_view::npos) {
            name = arg.substr(0, eq);
            value = std::wstring(arg.substr(eq + 1));
        } else if (TakesValue(name)) {
            // The next option where the value should be: the value was left out, and taking
            // the option's name as one would write a file called "--clock". --wav=--x.wav
            // still names such a file on purpose.
            missing = i + 1 == argc || std::wstring_view(argv[i + 1]).substr(0, 2) == L"--";
            // The increment consumes the value, so that the loop does not read it as an option
            // next.
            if (!missing) value = argv[++i];
        }
        // Tested after the split so that it covers both spellings, with and without an equals
        // sign. The message quotes the whole argument.
        if (!TakesValue(name)) {
            parsed.error = L"unknown option " + std::wstring(arg);
            return parsed;
        }
        if (missing) {
            parsed.error = L"missing value for " + std::wstring(name);
            return parsed;
        }
        if (!Apply(name, value, &parsed.options)) {
            parsed.error = L"bad value for " + std::wstring(name) + L": \"" + value + L"\"";
            return parsed;
        }
    }
    // Checked only once everything is read, so the order of two conflicting options does not
    // matter. The text is empty when there is no conflict, which is what marks the result as
    // valid.
    parsed.error = ConflictIn(parsed.options);
    return parsed;
}

// The ranges and defaults are written out as text and do not follow the constants and initial
// values in the header. Change both together.
const wchar_t* ProbeUsage() {
    return L"usage: qlprobe [--source class|device] [--builder direct|capture]\n"
           L"               [--renderer null|dsound] [--clock graph|filter|system|renderer|none]\n"
           L"               [--frames N | --buffer-ms N] [--streams N] [--seconds S] [--wav FILE]\n"
           L"               [--format RATE/CHANNELS/BITS[f]] [--list-formats]\n"
           L"               [--device NAME] [--save FILE] [--load FILE] [--properties]\n"
           L"       qlprobe --machine FILE\n"
           L"\n"
           L"Creates the QL Silence Filter (QLSilenceSource.dll must be registered), runs it into "
           L"a\n"
           L"Sample Grabber and a renderer, and reports what arrived.\n"
           L"  --source    class: CoCreateInstance of its class identifier (default); device: "
           L"bind\n"
           L"              the audio capture device \"QL Silence Filter\" from the system device\n"
           L"              enumerator (qldevice install first)\n"
           L"  --builder   direct: connect pin to pin (default); capture: the capture graph\n"
           L"              builder's RenderStream(PIN_CATEGORY_CAPTURE, MEDIATYPE_Audio)\n"
           L"  --renderer  null: the Null Renderer (default); dsound: the DirectSound Renderer\n"
           L"  --clock     graph: the graph's own choice (default); filter: the filter's clock;\n"
           L"              system: CLSID_SystemClock; renderer: the renderer's clock;\n"
           L"              none: no graph clock (the filter paces on its own clock)\n"
           L"  --frames    sample frames per buffer, 1..268435456 (the filter's default is 480),\n"
           L"              through the filter's private interface; the filter takes at most\n"
           L"              1 GiB per buffer, so fewer frames of a larger format\n"
           L"  --buffer-ms buffer length in ms, 1..10000, asked through the pin's\n"
           L"              IAMBufferNegotiation before it connects\n"
           L"  --streams   run N filters, each in a graph of its own, at once, 1..256 (default 1)\n"
           L"  --seconds   run time, 1..86400 (default 5)\n"
           L"  --wav       write the received stream to FILE as a WAV file (one stream only)\n"
           L"  --format    ask for a format through the pin's IAMStreamConfig as a capture host\n"
           L"              does: the first capability with these fields, e.g. 44100/1/16,\n"
           L"              96000/6/24, 48000/2/32f (f: float); a field left empty takes the\n"
           L"              first capability's (44100// is 44100 Hz, 2 channels, 16 bits)\n"
           L"  --list-formats  print the pin's capabilities as a host sees them, and exit\n"
           L"  --device    bind the audio capture device of that name (implies --source device),\n"
           L"              for example one made by qldevice install --name ... --format ...\n"
           L"  --save      save the filter as set up (OleSaveToStream) to FILE before it runs\n"
           L"  --load      create the filter from a FILE saved so (OleLoadFromStream)\n"
           L"  --properties  open the filter's property page before it runs; the run goes on\n"
           L"              once it is closed\n"
           L"  --machine   print the processor FILE (a DLL or program) is built for: x64, x86\n"
           L"              or other (NNNN), from its PE header, and exit; 2 when it is not a\n"
           L"              Windows program or DLL or cannot be read\n"
           L"Exit codes: 0 ok, 1 bad command line, 2 the graph could not be built or run,\n"
           L"3 the stream failed a check (data not all zero, stamps not contiguous).\n";
}

std::optional<FormatRequest> ParseFormatRequest(const std::wstring& text) {
    const size_t first = text.find(L'/');
    // Without a first slash, second becomes npos as well, so the next test covers no slash and one
    // slash together.
    const size_t second = first == std::wstring::npos ? first : text.find(L'/', first + 1);
    // Exactly two slashes are required: "44100" and "1/2/3/4" are both refused.
    if (second == std::wstring::npos || text.find(L'/', second + 1) != std::wstring::npos) {
        return std::nullopt;
    }
    const std::wstring_view all(text);
    std::wstring_view bits = all.substr(second + 1);
    FormatRequest request;
    // The suffix is taken off before the digits are parsed: "32f" leaves "32" and sets isFloat. A
    // lone "f" is refused, because float without a bit count names no sample size.
    if (!bits.empty() && (bits.back() == L'f' || bits.back() == L'F')) {
        request.isFloat = true;
        bits.remove_suffix(1);
        if (bits.empty()) return std::nullopt;
    }
    uint32_t rate = 0, channels = 0, sampleBits = 0;
    // For "48000/2/32f", first is 5 and second is 7, so the middle field starts at 6 and is one
    // character long.
    if (!ParseFormatField(all.substr(0, first), 1000000, &rate) ||
        !ParseFormatField(all.substr(first + 1, second - first - 1), 64, &channels) ||
        !ParseFormatField(bits, 64, &sampleBits)) {
        return std::nullopt;
    }
    request.rate = rate;
    // Neither cast can lose anything, since both fields were held to 64 at most.
    request.channels = static_cast<uint16_t>(channels);
    request.bits = static_cast<uint16_t>(sampleBits);
    return request;
}

// The reverse of ParseFormatRequest: zero fields come out empty, so a rate of 44100 alone gives
// "44100//".
std::wstring FormatRequestText(const FormatRequest& request) {
    auto field = [](uint32_t value) { return value ? std::to_wstring(value) : std::wstring(); };
    return field(request.rate) + L"/" + field(request.channels) + L"/" + field(request.bits) +
           (request.isFloat ? L"f" : L"");
}

const wchar_t* RendererName(RendererChoice renderer) {
    return renderer == RendererChoice::DSound ? L"DirectSound Renderer" : L"Null Renderer";
}

const wchar_t* ClockChoiceName(ClockChoice clock) {
    for (const NamedClock& named : kClocks) {
        if (named.clock == clock) return named.name;
    }
    // Reached only for a value that has no entry in kClocks.
    return L"?";
}
