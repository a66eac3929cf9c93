// ms42k decode [FILE]: decodes frame texts, one per line, with the window's decoder.
#include <QCommandLineParser>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "cli/cli.h"
#include "meter/decoder.h"
#include "meter/meterframe.h"

namespace {
void Write(const std::string& s) { std::fwrite(s.data(), 1, s.size(), stdout); }

// One input line as a frame text: blanks removed, upper-cased.
std::string FrameText(const std::string& line) {
    std::string out;
    out.reserve(line.size());
    for (char c : line) {
        // The six whitespace characters are dropped anywhere in the line, so "0a 1b\r" becomes
        // "0A1B".
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') continue;
        // The cast to unsigned char keeps bytes above 127 from reaching toupper as negative
        // values.
        out.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    }
    return out;
}

// Decodes every line; returns the number of lines that did not decode (each one is said on
// standard error with its line number; its output line is "incomplete" or "error").
size_t DecodeLines(std::istream& in) {
    // The header is written even for empty input, and its eight columns match the fields joined
    // below.
    Write("value\tunit\tdc_ac\tauto\tnval\tgauge\tbar\twave\n");
    const ScaleConstants scale;
    std::string line;
    size_t number = 0, failed = 0;
    while (std::getline(in, line)) {
        ++number;
        const std::string frame = FrameText(line);
        // A blank line gives no output line, but it still counts in number, so the line numbers on
        // standard error match the input.
        if (frame.empty()) continue;
        if (!IsCompleteFrame(frame)) {
            Write("incomplete\n");
            ++failed;
            std::fprintf(stderr, "ms42k decode: line %zu: not a complete frame (%zu hex digits)\n", number,
                         frame.size());
            continue;
        }
        const DecodeResult r = DecodeFrame(frame, scale);
        if (!r.Ok()) {
            Write("error\n");
            ++failed;
            std::fprintf(stderr, "ms42k decode: line %zu: %s\n", number, r.Error.c_str());
            continue;
        }
        // The value is cast to long long, which drops any fraction. The wave samples go
        // comma-joined into the last column, which stays empty when Wave is empty.
        std::string out = r.ValueText + '\t' + r.SymbolText + '\t' + r.AcDcText + '\t' + r.AutoText + '\t' +
                          std::to_string(static_cast<long long>(r.ValueNum)) + '\t' + std::to_string(r.GaugePosition) +
                          '\t' + std::to_string(r.BarShown) + '\t';
        for (size_t i = 0; i < r.Wave.size(); ++i) {
            if (i) out += ',';
            out += std::to_string(r.Wave[i]);
        }
        out += '\n';
        Write(out);
    }
    return failed;
}
}  // namespace

namespace {
const std::string kSynopsis = "decode [FILE]   (standard input without FILE or with -)";
}  // namespace

int CmdDecode(const CliArgs& args) {
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("FILE"), QStringLiteral("frame texts, one per line"));
    // A status of 0 or above means help was printed or a usage error was said.
    if (const int status = ParseSubcommandArgs(parser, {}, kSynopsis, args); status >= 0) return status;
    const QStringList files = parser.positionalArguments();
    if (files.size() > 1) return SubcommandUsageError(kSynopsis, "one FILE at most");
    const std::string file = files.isEmpty() ? std::string() : files[0].toLocal8Bit().toStdString();
    size_t failed = 0;
    if (file.empty() || file == "-") {
        failed = DecodeLines(std::cin);
    } else {
        // In binary mode a CRLF line keeps its \r, and FrameText then removes it.
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "ms42k decode: cannot open '%s'\n", file.c_str());
            return 1;
        }
        failed = DecodeLines(in);
    }
    std::fflush(stdout);
    // One failed line makes the status 1, even though the lines that did decode were already
    // written.
    if (failed == 0) return kExitOk;
    std::fprintf(stderr, "ms42k decode: %zu line%s did not decode\n", failed, failed == 1 ? "" : "s");
    return kExitFailure;
}
